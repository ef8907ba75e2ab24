/*
 * Assembles the settings and callbacks that error reporting needs from the build, the platform
 * services and the start arguments, then creates the one Reporting object and registers it with
 * the owners. Plain values are taken once, at registration, while the folder, the Windows build
 * and the clock are callbacks evaluated when called. Those callbacks hold references to the owners
 * and the registry, so both must stay alive as long as the callbacks can run.
 */
#include "reports/owner.hpp"

#include "app/autostart.hpp"
#include "korvel/build_settings.hpp"
#include "platform/services.hpp"
#include "reports/reporting.hpp"
#include "reports/sentry.hpp"
#include "support/time.hpp"
#include "terms/legal_texts.hpp"

#include <cstdlib>
#include <filesystem>

namespace korvel::reports {
namespace {

constexpr std::string_view kBuildKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kBuildValue = "CurrentBuildNumber";

#ifdef KORVEL_TEST_HOOKS
// Test builds only: a DSN that points at the fixture server's ingestion route.
constexpr const char* kTestDsnVariable = "KORVEL_TEST_SENTRY_DSN";
#endif

std::string build_dsn() {
#ifdef KORVEL_TEST_HOOKS
    if (const char* dsn = std::getenv(kTestDsnVariable)) return dsn;
#endif
    return std::string(settings::kSentryDsn);
}

std::optional<std::uint64_t> unix_now() {
    auto seconds = datetime::system_unix_seconds();
    if (!seconds) return std::nullopt;
    return *seconds;
}

} // namespace

void register_owner(app::Owners& owners, const app::CoreServices& services) {
    ReportingConfig config;
    // Looks up app_data_dir on each call rather than copying it now, so a function assigned after
    // this registration is still found. An unset function gives an empty path.
    config.diagnostics_folder = [&owners]() -> std::filesystem::path {
        if (!owners.data_root.app_data_dir) return {};
        // No data root: no folder, never a relative one in the working folder.
        const auto root = owners.data_root.app_data_dir();
        return root && !root->empty() ? *root / kDiagnosticsFolder : std::filesystem::path();
    };
    config.windows_build = [&registry = services.platform.registry] {
        return app::read_registry_string(registry, platform::Hive::local_machine, kBuildKey, kBuildValue);
    };
    config.version = std::string(settings::kProductVersion);
    config.unix_now = unix_now;
    config.preview = services.mode.preview;
    config.verify_sentry = app::has_argument(services.arguments, kVerifySentryArgument);
    config.consent_text = std::string(terms::builtin_reports_text());
    // The non-throwing overload: if the working folder cannot be read, working_dir is left empty
    // and startup goes on.
    std::error_code error;
    config.working_dir = std::filesystem::current_path(error);
    config.capture_crashes = true;
    // The DSN is resolved once, when this callback is built, and kept in it by value. The time is
    // read for each event, with 0 standing in when the clock gives none.
    config.send = [dsn = build_dsn()](const json::object& event) {
        return send_event(dsn, event, unix_now().value_or(0));
    };

    // Lives for the process: the panic hook and the delivery thread hold it.
    auto& reporting = *new Reporting(std::move(config));

    // Comes after the configuration has been moved into Reporting, so the registered seams see a
    // complete object.
    register_reporting(owners, reporting);
}

} // namespace korvel::reports

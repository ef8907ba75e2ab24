#include "reports/owner.hpp"

#include "app/autostart.hpp"
#include "app/frame.hpp"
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

Result<void> change_consent(Reporting& reporting, const app::MessageContext& context, bool accept) {
    if (auto changed = reporting.set_consent(accept); !changed) return changed;
    json::object event;
    event["reporting"] = reporting.reporting_on();
    app::emit_ostrel(context.frame.app, std::move(event));
    return {};
}

std::optional<Kind> plain_kind(std::string_view name) {
    const auto kind = kind_from_name(name);
    // Connection carries data, and a test report is never stored.
    if (!kind || *kind == KindName::Connection || *kind == KindName::SentryTest) return std::nullopt;
    return Kind{*kind};
}

} // namespace

void register_owner(app::Owners& owners, const app::CoreServices& services) {
    ReportingConfig config;
    config.diagnostics_folder = [&owners]() -> std::filesystem::path {
        if (!owners.data_root.app_data_dir) return {};
        const auto root = owners.data_root.app_data_dir();
        return root.empty() ? root : root / kDiagnosticsFolder;
    };
    config.windows_build = [&registry = services.platform.registry] {
        return app::read_registry_string(registry, platform::Hive::local_machine, kBuildKey, kBuildValue);
    };
    config.version = std::string(settings::kProductVersion);
    config.unix_now = unix_now;
    config.preview = services.mode.preview;
    config.verify_sentry = app::has_argument(services.arguments, kVerifySentryArgument);
    config.consent_text = std::string(terms::builtin_reports_text());
    std::error_code error;
    config.working_dir = std::filesystem::current_path(error);
    config.send = [dsn = build_dsn()](const json::object& event) {
        return send_event(dsn, event, unix_now().value_or(0));
    };

    // Lives for the process: the panic hook and the delivery thread hold it.
    auto& reporting = *new Reporting(std::move(config));

    owners.reporting.init = [&reporting] { reporting.init(); };
    owners.reporting.enabled = [&reporting] { return reporting.reporting_on(); };
    owners.reporting.record_dispatch_error = [&reporting](std::string_view message, std::string_view error) {
        return reporting.record_dispatch_error(message, error);
    };
    owners.reporting.record_unclean_exit = [&reporting](std::source_location where) {
        reporting.record_unclean_exit(where);
    };
    owners.reporting.record_report = [&reporting](std::string_view name,
                                                  std::source_location where) -> std::optional<std::string> {
        const auto kind = plain_kind(name);
        if (!kind) return std::nullopt;
        return reporting.record_report(*kind, where);
    };
    owners.reporting.pending_reports = [&reporting] { return reporting.pending_reports(); };

    owners.messages.add_word("reportsOn", [&reporting](const app::MessageContext& context, std::string_view) {
        return change_consent(reporting, context, true);
    });
    owners.messages.add_word("reportsOff", [&reporting](const app::MessageContext& context, std::string_view) {
        return change_consent(reporting, context, false);
    });
    owners.messages.add_prefix("jsFault:", [&reporting](const app::MessageContext&, std::string_view argument) {
        reporting.record_js_error(argument);
        return Result<void>{};
    });
}

} // namespace korvel::reports

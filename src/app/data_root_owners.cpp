/*
 * Fills the callback slots in Owners with lambdas that join the data root, the profile, the
 * navigation filter, the legacy command and the crash guard to the platform services. The lambdas
 * read LOCALAPPDATA and the drive map when called, while the run mode, process id and safe-mode
 * argument are fixed at registration.
 */
#include "app/data_root_owners.hpp"

#include "app/crash_guard.hpp"
#include "app/data_root.hpp"
#include "app/frame.hpp"
#include "app/migration.hpp"
#include "app/navigation_filter.hpp"
#include "platform/services.hpp"

#include <filesystem>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// Passes on an earlier failure unchanged, so a caller can hand over a Result without testing it
// first.
Result<fs::path> as_host_path(const platform::DriveMap& drives, const Result<std::string>& windows_path) {
    if (!windows_path) return std::unexpected(windows_path.error());
    auto host = drives.to_host(*windows_path);
    if (!host) return std::unexpected(std::move(host.error()));
    return fs::path(*host);
}

} // namespace

// The callbacks keep references to the environment and to `owners`, so both must outlive them.
void register_data_root_owners(Owners& owners, const CoreServices& services) {
    platform::Environment& environment = services.platform.environment;
    const bool preview = services.mode.preview;
    // LOCALAPPDATA is read at each use, like the data root itself, which is
    // decided anew on every call.
    const auto places = [&environment] { return DataPlaces::from_environment(environment); };

    owners.data_root.app_data_dir = [places]() -> Result<fs::path> {
        auto root = app_data_host_dir(places());
        if (!root) return std::unexpected(std::move(root.error()));
        return fs::path(*root);
    };
    owners.data_root.prepare_webview_profile = [places, preview]() -> Result<fs::path> {
        // One reading serves both the profile path and its conversion, so the two can't use
        // different drive maps.
        const DataPlaces here = places();
        return as_host_path(here.drives, prepare_webview_profile(here, preview));
    };
    owners.data_root.navigation_filter = allows_navigation;

    owners.commands.legacy = [places](Frame& frame, std::string_view window) -> Result<bool> {
        return run_legacy_command(frame.app, window, app_data_host_dir(places()));
    };

    const std::uint32_t pid = services.platform.processes.current_pid();
    const bool safe_mode_argument = has_safe_mode_argument(services.arguments);
    // Builds a new CrashGuard for each call. That lets it pick up a record_unclean_exit registered
    // after this function has run; a copy taken here would miss it.
    const auto guard = [places, pid, preview, safe_mode_argument, &owners] {
        CrashGuard g{.places = places(), .pid = pid, .preview = preview, .safe_mode_argument = safe_mode_argument};
        if (owners.reporting.record_unclean_exit) g.record_unclean_exit = owners.reporting.record_unclean_exit;
        return g;
    };
    owners.crash_guard.startup_guard = [guard](bool restarted) { return startup_guard(guard(), restarted); };
    owners.crash_guard.write_marker = [guard](std::uint8_t count) { write_startup_marker(guard(), count); };
    owners.crash_guard.clear_marker = [guard] { clear_startup_marker(guard()); };
}

} // namespace korvel::app

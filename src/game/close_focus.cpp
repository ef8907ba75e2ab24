/*
 * Each request takes a fresh process scan, compares the running program's file with the expected
 * one, and only then acts on a window. Both entry points refuse preview mode first, then pass
 * through is_expected_image to window_search, and the first step that fails ends the call with its
 * own text. The order matters: no window is touched before the image path has matched. Nothing is
 * kept between calls.
 */
#include "game/close_focus.hpp"

#include "app/message_grammar.hpp"
#include "game/client_location.hpp"
#include "game/game_status.hpp"
#include "game/installations.hpp"
#include "game/launch.hpp"
#include "platform/win_path.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace korvel::game {
namespace {

constexpr const char* kRageClosed = "RAGE MP уже закрыт";
constexpr const char* kRageUnchecked = "Не удалось проверить процесс RAGE MP";
constexpr const char* kOtherRageCopy = "Открыта другая копия RAGE MP";
constexpr const char* kRageWindowMissing = "Окно RAGE MP недоступно. Проверьте клиент через Alt+Tab.";
constexpr const char* kGameChanged = "Состояние игры изменилось. Проверьте окно GTA V.";
constexpr const char* kCheckGamePath = "Проверьте путь GTA V в настройках";
constexpr const char* kGameUnchecked = "Нет доступа к окну GTA V. Выйдите через меню игры.";
constexpr const char* kOtherGamePath = "Путь запущенной игры отличается. Выйдите через меню GTA V.";
constexpr const char* kGameWindowMissing = "Окно GTA V недоступно. Выйдите через меню игры.";
constexpr const char* kPathUnresolved = "Не удалось проверить путь программы";

enum class Mode { focus, close };

// The path as the file system finally names it: through the drive map, links followed ("C:\..." and "Z:\..."
// forms of one file are equal).
Result<std::string> canonical(const platform::DriveMap& drives, std::string_view path) {
    auto host = drives.to_host(path);
    if (!host) return std::unexpected(host.error());
    std::error_code ec;
    // std::filesystem::canonical needs the file to exist, so a missing file ends here as an error
    // and is never taken for a mere mismatch.
    auto resolved = std::filesystem::canonical(*host, ec);
    if (ec) return fail(kPathUnresolved, ec.message());
    return resolved.string();
}

// Whether the running process's image is the expected executable; the image path's own failure is `unchecked`.
Result<bool> is_expected_image(const platform::Services& services, std::uint32_t pid, std::string_view expected,
                               const char* unchecked) {
    auto image = services.processes.image_path(pid);
    if (!image) return fail(unchecked);
    // One drive map serves both sides, so the running image and the expected file are translated
    // by the same rules before they are compared.
    const auto drives = services.environment.drive_map();
    auto running = canonical(drives, *image);
    if (!running) return std::unexpected(running.error());
    auto wanted = canonical(drives, expected);
    if (!wanted) return std::unexpected(wanted.error());
    return *running == *wanted;
}

// The first of the process's windows that is visible and has no owner, and for which the action succeeds.
bool window_search(const platform::Services& services, std::uint32_t pid, Mode mode) {
    // A null window service, a failed listing and a process with no willing window all give false,
    // so the caller reports them with a single text.
    if (services.windows == nullptr) return false;
    auto windows = services.windows->top_windows(pid);
    if (!windows) return false;
    for (const auto& window : *windows) {
        if (!window.visible || window.owned) continue;
        const auto done =
            mode == Mode::focus ? services.windows->bring_to_front(window) : services.windows->ask_to_close(window);
        // One success ends the search, so at most one window accepts a close request. A window
        // that refuses passes the turn to the next.
        if (done) return true;
    }
    return false;
}

} // namespace

Result<void> focus_rage_client(const platform::Services& services, bool preview) {
    if (preview) return fail(kPreview);
    auto scan = scan_game_processes(services.processes);
    if (!scan) return std::unexpected(scan.error());
    // Tested before the lookup, so a client that does not run is reported as closed even when its
    // path is unknown.
    if (scan->rage_pid == 0) return fail(kRageClosed);
    const auto exe = find_ragemp_exe(services);
    if (!exe) return fail(kPickRage);
    auto same = is_expected_image(services, scan->rage_pid, *exe, kRageUnchecked);
    if (!same) return std::unexpected(same.error());
    if (!*same) return fail(kOtherRageCopy);
    if (!window_search(services, scan->rage_pid, Mode::focus)) return fail(kRageWindowMissing);
    return {};
}

Result<void> close_game(const platform::Services& services, bool preview, std::string_view pid_text) {
    if (preview) return fail(kPreview);
    auto pid = app::parse_unsigned_32(pid_text);
    if (!pid) return std::unexpected(pid.error());
    auto scan = scan_game_processes(services.processes);
    if (!scan) return std::unexpected(scan.error());
    // Zero is refused by itself because game_pid is also 0 when no game runs, and the two would
    // match. If the page sends "4120" and the scan now finds the game as 5236, the request is
    // stale and nothing is closed.
    if (*pid == 0 || *pid != scan->game_pid) return fail(kGameChanged);
    const auto games = find_games(services);
    // The scan gives only the edition, so the folder comes from the installation list. An edition
    // missing there leaves no path to compare with.
    const auto game = std::find_if(games.begin(), games.end(), [&](const Game& g) { return g.edition == scan->game; });
    if (game == games.end()) return fail(kCheckGamePath);
    // A nonzero game_pid is set only together with the edition, so whatever is not Legacy here is
    // Enhanced.
    const auto expected = platform::join(game->dir, scan->game == app::kEditionLegacy ? kLegacyExe : kEnhancedExe);
    auto same = is_expected_image(services, *pid, expected, kGameUnchecked);
    if (!same) return std::unexpected(same.error());
    if (!*same) return fail(kOtherGamePath);
    if (!window_search(services, *pid, Mode::close)) return fail(kGameWindowMissing);
    return {};
}

} // namespace korvel::game

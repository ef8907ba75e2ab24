/*
 * Reduces a process list to the running game and client, and builds two JSON answers from it. The
 * builders treat a failed scan differently: game_status_snapshot goes on as if nothing ran, while
 * launch_status hands the error back. launch_status also changes shared state, since it may end
 * the pending launch it reports on.
 */
#include "game/game_status.hpp"

#include "game/client_location.hpp"
#include "game/installations.hpp"
#include "korvel/build_settings.hpp"
#include "platform/bounded_read.hpp"

#include <algorithm>

namespace korvel::game {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_image_name(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // "gta5.EXE" equals "GTA5.exe".
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

bool official_installed(const platform::Services& services) {
    const auto host = services.environment.drive_map().to_host(official_launcher_path(services));
    return host && platform::regular_file_size(*host).has_value();
}

} // namespace

Result<ProcessScan> scan_game_processes(const platform::Processes& processes) {
    auto entries = processes.scan();
    // Only an incomplete scan keeps a text of its own; other failures become the general one.
    if (!entries)
        return fail(entries.error().message == platform::kScanIncomplete ? kProcessListIncomplete : kStatusUnavailable);
    // The walk always sees this process itself, so an empty one read nothing.
    if (entries->empty()) return fail(kProcessListUnreadable);
    ProcessScan scan;
    for (const auto& entry : *entries) {
        // Enhanced overwrites what was found, Legacy only fills an empty result: Legacy 300,
        // Enhanced 410, Legacy 520 gives Enhanced with pid 410.
        if (same_image_name(entry.image_name, kEnhancedExe)) {
            scan.game = app::kEditionEnhanced;
            scan.game_pid = entry.pid;
        } else if (same_image_name(entry.image_name, kLegacyExe)) {
            if (scan.game.empty()) {
                scan.game = app::kEditionLegacy;
                scan.game_pid = entry.pid;
            }
        } else if (same_image_name(entry.image_name, kRageExe)) {
            scan.rage_pid = entry.pid;
        }
    }
    return scan;
}

json::object game_status_snapshot(const platform::Services& services, const std::vector<app::Game>& games) {
    // "edition" is the installation marked active and "game" is what runs, so the two can differ.
    const auto active = std::find_if(games.begin(), games.end(), [](const app::Game& g) { return g.active; });
    const auto scan = scan_game_processes(services.processes).value_or(ProcessScan{});
    return json::object{
        {"pid", scan.game_pid},
        {"rageRunning", scan.rage_pid != 0},
        {"official", official_installed(services)},
        {"rage", find_ragemp_exe(services).has_value()},
        {"edition", active == games.end() ? std::string() : active->edition},
        {"game", scan.game},
        {"version", settings::kProductVersion},
    };
}

Result<json::object> launch_status(app::State& state, const platform::Processes& processes,
                                   const MonotonicClock& clock) {
    // Held to the end so that the launch that is measured is also the one that is reset and
    // reported.
    auto lock = state.pending_launch.lock();
    auto& pending = state.pending_launch.unsafe_value();
    auto scan = scan_game_processes(processes);
    if (!scan) return std::unexpected(scan.error());

    std::int64_t elapsed = 0;
    if (pending) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - pending->started);
        // Whole seconds, rounded down: 89.9 s counts as 89 and the launch still waits.
        elapsed = std::max<std::int64_t>(0, waited.count());
    }
    const bool game_runs = !scan->game.empty();
    // Reset comes before the answer is built, but elapsed keeps its value. At 90 s without a game
    // the answer has timedOut true and pending null; the next call finds no launch, so elapsed is
    // 0 and timedOut false.
    if (game_runs || elapsed >= kLaunchWaitLimit.count()) pending.reset();

    return json::object{
        {"game", scan->game},
        {"pid", scan->game_pid},
        {"rageRunning", scan->rage_pid != 0},
        {"elapsed", elapsed},
        {"pending", pending ? json::value(pending->server) : json::value(nullptr)},
        {"waitId", pending ? json::value(pending->wait_id) : json::value(nullptr)},
        {"timedOut", !game_runs && elapsed >= kLaunchWaitLimit.count()},
    };
}

} // namespace korvel::game

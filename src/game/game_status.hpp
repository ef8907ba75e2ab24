#pragma once
// What runs (one process scan), the game status snapshot the pages get at start-up and after some actions, and
// the launch status that follows a pending launch until the game runs or the wait runs out.
#include "app/game.hpp"
#include "app/state.hpp"
#include "platform/services.hpp"
#include "support/clock.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::game {

inline constexpr const char* kStatusUnavailable = "Не удалось получить состояние игры";
inline constexpr const char* kProcessListUnreadable = "Не удалось прочитать список процессов";
inline constexpr const char* kProcessListIncomplete = "Неполный список процессов";

// A launch that has not brought the game up within this wait has failed.
inline constexpr std::chrono::seconds kLaunchWaitLimit{90};

struct ProcessScan {
    std::string game; // "Enhanced", "Legacy" or empty
    std::uint32_t game_pid = 0;
    std::uint32_t rage_pid = 0;

    friend bool operator==(const ProcessScan&, const ProcessScan&) = default;
};

// Reads what runs: GTA5_Enhanced.exe wins over GTA5.exe (the first GTA5.exe is kept), the last ragemp_v.exe
// counts. Names compare by length and ignoring ASCII case. Errors are the three plain texts above.
[[nodiscard]] Result<ProcessScan> scan_game_processes(const platform::Processes& processes);

// {"pid", "rageRunning", "official", "rage", "edition", "game", "version"}: installed programs looked up afresh,
// a failed scan read as nothing running. Never fails.
[[nodiscard]] json::object game_status_snapshot(const platform::Services& services,
                                                const std::vector<app::Game>& games);

// {"game", "pid", "rageRunning", "elapsed", "pending", "waitId", "timedOut"}. Holds the pending-launch lock across
// the scan and ends the pending launch once the game runs or the wait limit has passed; a failed scan answers
// its error and leaves the pending launch as it was.
[[nodiscard]] Result<json::object> launch_status(app::State& state, const platform::Processes& processes,
                                                 const MonotonicClock& clock);

} // namespace korvel::game

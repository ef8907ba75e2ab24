#pragma once
// The game watch: after the first "ready", one thread follows the launch status for the life of the process,
// sends it when it matters, turns a launch that waited too long into a report, and lets the web view sleep while
// the window is in the tray and nothing needs the pages.
#include "app/frame.hpp"
#include "app/state.hpp"
#include "platform/processes.hpp"
#include "support/clock.hpp"
#include "support/json.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvel::game {

// Waits, by what is going on (first match wins).
inline constexpr std::chrono::milliseconds kWaitPending{1000};
inline constexpr std::chrono::milliseconds kWaitTraySuspended{20000};
inline constexpr std::chrono::milliseconds kWaitTray{10000};
inline constexpr std::chrono::milliseconds kWaitGameRuns{5000};
inline constexpr std::chrono::milliseconds kWaitIdle{2500};

struct WatchHooks {
    std::function<void(json::object)> emit;
    std::function<void(bool suspended)> suspend_webview;
    // Records the "LaunchTimeout" report; its id, or none when none was stored. Empty: no report store.
    std::function<std::optional<std::string>()> record_timeout;
    // A wait that a restore from the tray can cut short.
    std::function<void(std::chrono::milliseconds)> wait;
};

class GameWatch {
public:
    GameWatch(app::State& state, const platform::Processes& processes, const MonotonicClock& clock, WatchHooks hooks)
        : state_(state), processes_(processes), clock_(clock), hooks_(std::move(hooks)) {}

    // The wait the next cycle starts with.
    [[nodiscard]] std::chrono::milliseconds next_wait() const;
    // One cycle: the wait, then the status, the sleep decision, the report, the resume, the send, the suspend.
    void cycle();

private:
    app::State& state_;
    const platform::Processes& processes_;
    const MonotonicClock& clock_;
    WatchHooks hooks_;
    std::optional<json::object> previous_;

    void observe();
};

// Starts the watch thread for the frame (detached, for the life of the process). A thread that cannot start is
// logged and skipped.
void start_game_watch(app::Frame& frame);

} // namespace korvel::game

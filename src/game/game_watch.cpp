#include "game/game_watch.hpp"

#include "app/window_tray.hpp"
#include "game/game_status.hpp"
#include "support/parker.hpp"

#include <cstdio>
#include <memory>
#include <source_location>

namespace korvel::game {

std::chrono::milliseconds GameWatch::next_wait() const {
    const bool pending = state_.pending_launch.with([](const auto& p) { return p.has_value(); });
    if (pending) return kWaitPending;
    if (state_.in_tray.load()) return state_.webview_suspended.load() ? kWaitTraySuspended : kWaitTray;
    if (previous_) {
        const auto* game = previous_->if_contains("game");
        if (game && game->is_string() && !game->get_string().empty()) return kWaitGameRuns;
    }
    return kWaitIdle;
}

void GameWatch::cycle() {
    hooks_.wait(next_wait());
    // A cycle that fails (a scan error, memory) is dropped as a whole; the watch goes on.
    try {
        observe();
    } catch (...) {
    }
}

void GameWatch::observe() {
    auto status = launch_status(state_, processes_, clock_);
    // A failed scan leaves previous_ and the web view's state as they were.
    if (!status) return;
    auto& s = *status;
    const bool game_runs = !s["game"].as_string().empty();
    // launch_status has already cleared a launch that timed out, so sleep can be true in that same
    // cycle; the report and the send still come before the suspend.
    const bool sleep = !state_.watch_slots.load() && state_.in_tray.load() && !game_runs && s["pending"].is_null() &&
                       !(s["rageRunning"].is_bool() && s["rageRunning"].as_bool()) && !state_.installing.load();

    if (s["timedOut"].is_bool() && s["timedOut"].as_bool()) {
        std::optional<std::string> id;
        if (hooks_.record_timeout) id = hooks_.record_timeout();
        // Added before the comparison and the send, so the page gets the report's id with the
        // timeout itself.
        s["eventId"] = id ? json::value(*id) : json::value(nullptr);
    }

    // Awake before the status that woke the page is sent.
    if (!sleep && state_.webview_suspended.exchange(false)) hooks_.suspend_webview(false);

    // While a game runs, the status goes out each cycle even if unchanged; otherwise only a
    // difference is sent.
    if (game_runs || !previous_ || *previous_ != s) {
        // Copied first, because the next line moves s away.
        previous_ = s;
        hooks_.emit(std::move(s));
    }

    // exchange returns the old value, so the hook runs only when the state really changes.
    if (sleep && !state_.webview_suspended.exchange(true)) hooks_.suspend_webview(true);
}

void start_game_watch(app::Frame& frame) {
    auto parker = std::make_shared<Parker>();
    // The slot is set once; a second start finds it taken and only the first thread is ever woken.
    frame.state.watch_thread.register_parker(parker);
    WatchHooks hooks{
        .emit = [&frame](json::object status) { app::emit_ostrel(frame.app, std::move(status)); },
        .suspend_webview = [&frame](bool suspended) { app::suspend_webview(frame, suspended); },
        .record_timeout = [&frame]() -> std::optional<std::string> {
            if (!frame.owners.reporting.record_report) return std::nullopt;
            return frame.owners.reporting.record_report("LaunchTimeout", std::source_location::current());
        },
        .wait = [parker](std::chrono::milliseconds timeout) { (void)parker->park_for(timeout); },
    };
    const bool started =
        frame.workers.start("korvel-game", [&frame, parker, hooks = std::move(hooks)](std::stop_token stop) mutable {
            // A stop cuts the wait short; the cycle under way ends and the watch with it.
            const std::stop_callback wake(stop, [&parker] { parker->unpark(); });
            GameWatch watch(frame.state, frame.platform.processes, steady_clock(), std::move(hooks));
            while (!stop.stop_requested()) watch.cycle();
        });
    if (!started) std::fprintf(stderr, "korvel: game watch not started\n");
}

} // namespace korvel::game

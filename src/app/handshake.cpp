#include "app/handshake.hpp"

#include "app/self_check.hpp"
#include "app/window_tray.hpp"

#include <array>
#include <cstdio>

namespace korvel::app {
namespace {

void tick_after(host::Application& app, std::chrono::milliseconds interval) {
    // The application runs and drops its own timed tasks, so the tick may hold it.
    (void)app.run_after(interval, [&app, interval] {
        if (app.emit(kPreviewTickEvent)) tick_after(app, interval);
    });
}

Result<void> decide_window(Frame& frame, std::string_view window) {
    // A start in the tray on a desktop without one would leave no way to the window: it is shown instead.
    if (!frame.mode.preview && !frame.state.safe_mode && frame.mode.tray && hide_to_tray(frame, window)) return {};
    if (frame.mode.preview) return {};
    if (auto shown = frame.show_main_window(); !shown) return shown;
    (void)frame.focus_main_window();
    return {};
}

} // namespace

void start_preview_ticker(host::Application& app, std::chrono::milliseconds interval) { tick_after(app, interval); }

Result<void> on_ui_ready(Frame& frame, std::string_view window) {
    const auto& owners = frame.owners;

    GameReport games;
    const bool have_games = static_cast<bool>(owners.handshake.games);
    if (have_games) games = owners.handshake.games(frame);
    json::object snapshot = std::move(games.status);
    if (frame.state.safe_mode && owners.handshake.previous_patch)
        snapshot["previousPatch"] = owners.handshake.previous_patch();
    if (owners.reporting.enabled) snapshot["reporting"] = owners.reporting.enabled();
    if (frame.state.restarted && owners.handshake.release_notes)
        snapshot["releaseNotes"] = owners.handshake.release_notes();
    if (!snapshot.empty()) emit_ostrel(frame.app, std::move(snapshot));
    if (have_games) emit_ostrel(frame.app, {{"games", std::move(games.games)}});

    std::optional<json::object> desktop;
    if (owners.handshake.autostart_state) {
        auto state = owners.handshake.autostart_state(frame);
        if (!state) return std::unexpected(state.error());
        desktop = std::move(*state);
    }

    if (claim(frame.state.ui_ready)) {
        if (frame.mode.preview && frame.mode.soak) start_preview_ticker(frame.app, kPreviewTickInterval);
        if (owners.threads.start_release_watch) owners.threads.start_release_watch(frame);
        if (owners.threads.start_game_watch) owners.threads.start_game_watch(frame);
        if (auto decided = decide_window(frame, window); !decided) return decided;
    }

    if (desktop) emit_ostrel(frame.app, std::move(*desktop));

    if (owners.threads.refresh) {
        // A refresh that cannot start is skipped: the handshake still answers, and the next "ready" tries again.
        for (const auto kind : {RefreshKind::list, RefreshKind::projects, RefreshKind::dev_blog})
            if (!frame.workers.start("korvel-ready",
                                     [&frame, kind](std::stop_token) { frame.owners.threads.refresh(frame, kind); }))
                std::fprintf(stderr, "korvel: refresh not started\n");
    }
    return {};
}

} // namespace korvel::app

#include "app/window_tray.hpp"

#include "app/message_grammar.hpp"
#include "support/crash_capture.hpp"

#include <thread>

namespace korvel::app {

Result<void> hide_to_tray(Frame& frame, std::string_view window) {
    if (frame.state.installing.load()) return {};
    const auto tray = frame.app.tray(kTrayId);
    // An icon that nothing shows would leave the window unreachable: it stays where it is.
    if (!tray || !tray->has_area().value_or(false)) return fail(std::string(kTrayUnavailable));
    if (auto shown = tray->set_visible(true); !shown) return shown;
    const auto target = frame.app.window(window);
    if (!target) return fail(host::kWindowClosed);
    if (auto hidden = target->hide(); !hidden) return hidden;
    frame.state.in_tray.store(true);
    emit_ostrel(frame.app, {{"inTray", true}});
    return {};
}

void restore_from_tray(Frame& frame) {
    if (const auto window = frame.main_window()) {
        // Cleared before the resume is queued, so a suspend still waiting for the main thread
        // reads the new values and does nothing.
        frame.state.in_tray.store(false);
        frame.state.webview_suspended.store(false);
        suspend_webview(frame, false);
        frame.state.watch_thread.wake();
        emit_ostrel(frame.app, {{"inTray", false}});
        (void)window->show();
        (void)window->unminimize();
        (void)window->focus();
    }
    // Outside the window check, so the icon is hidden even when there is no main window.
    if (const auto tray = frame.app.tray(kTrayId)) (void)tray->set_visible(false);
}

void suspend_webview(Frame& frame, bool suspended) {
    (void)frame.app.run_on_main([&app = frame.app, &state = frame.state, suspended] {
        // A suspend queued around a restore from the tray would put the view of a shown window to sleep; it
        // applies only while the window is still in the tray and the flag still says suspended. A resume always
        // applies.
        if (suspended && (!state.in_tray.load() || !state.webview_suspended.load())) return;
        if (const auto window = app.window(kMainWindow)) (void)window->set_suspended(suspended);
    });
}

void end_application(Frame& frame, int code) {
    if (frame.ending.exchange(true)) return;
    const auto window = frame.main_window();
    const auto asked = window ? window->emit_and_wait(kLeavingEvent, std::nullopt, kPageSaveBound,
                                                      [&app = frame.app, code](bool) { app.exit(code); })
                              : Result<void>(fail(host::kWindowClosed));
    if (!asked) frame.app.exit(code);
}

void on_tray_menu_event(Frame& frame, std::string_view item_id) {
    if (item_id == kTrayExitItem) {
        if (!frame.state.installing.load()) end_application(frame, 0);
    } else if (item_id == kTrayRestoreItem) {
        restore_from_tray(frame);
    }
}

void on_tray_icon_event(Frame& frame, const host::TrayIconEvent& event) {
    if (event.kind == host::TrayIconEvent::Kind::click && event.button == host::MouseButton::left &&
        event.state == host::ButtonState::up)
        restore_from_tray(frame);
}

host::CloseDecision on_main_window_close(Frame& frame) {
    if (frame.state.installing.load()) return host::CloseDecision::refuse;
    // The window stays until the page has saved; the application's end then takes it with it.
    end_application(frame, 0);
    return host::CloseDecision::refuse;
}

void instance_listener(Frame& frame, platform::Event& event, std::stop_token stop) {
    for (;;) {
        const auto waited = event.wait(platform::kInfinite);
        if (!waited || *waited != platform::WaitResult::signaled || stop.stop_requested()) return;
        // A signal that arrives before the pages are shown is held here, not dropped; stop is
        // checked between steps, so it is noticed after about 50 ms.
        while (!frame.state.ui_shown.load()) {
            if (stop.stop_requested()) return;
            std::this_thread::sleep_for(kShownPollStep);
        }
        if (!frame.mode.preview) restore_from_tray(frame);
        if (frame.main_window()) emit_ostrel(frame.app, {{"alreadyRunning", true}});
    }
}

} // namespace korvel::app

namespace korvel::app {

void start_instance_listener(Frame& frame, std::shared_ptr<platform::Event> event) {
    frame.listener_event = event;
    frame.listener = std::jthread([&frame, event = std::move(event)](std::stop_token stop) {
        const crash::CrashStack stack("korvel-instance");
        instance_listener(frame, *event, stop);
        frame.listener_ended.store(true);
    });
}

} // namespace korvel::app

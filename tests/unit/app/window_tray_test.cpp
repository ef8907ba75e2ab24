/*
 * Exercises hiding the main window to the tray, restoring it, ending the application and the
 * free-slot notice against a fake application that records calls instead of a real desktop. A test
 * builds its frame, opens the "main" window where one is needed, calls a function with the frame,
 * then reads back the window, the tray icon, the flags in state and the "ostrel" events. Queued
 * work runs in app.drain() and timed work in app.advance(), so checks before and after those calls
 * separate what happens at once from what is deferred.
 */
#include "app/window_tray.hpp"

#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korvel::app {
namespace {

using testing::FrameTest;
using testing::MemoryEvent;

class WindowTrayTest : public FrameTest {};

TEST_F(WindowTrayTest, HideToTrayShowsTheIconAndHidesTheWindow) {
    make_frame();
    const auto window = open_main_window();
    // Shown first, so that the later visible() == false can come only from the hide.
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    EXPECT_FALSE(window->visible());
    EXPECT_TRUE(app.fake_tray("ostrel")->visible());
    EXPECT_TRUE(state->in_tray.load());
    ASSERT_EQ(ostrel_events().size(), 1u);
    EXPECT_EQ(json::stringify(ostrel_events()[0]), R"({"inTray":true})");
}

TEST_F(WindowTrayTest, AFailedEmitNeverFailsItsSender) {
    make_frame();
    open_main_window();
    // The event is a notification, not a condition of hiding: with the emit failing, the hide
    // still succeeds and in_tray is still set, while no event is recorded.
    app.fail("app", "emit", "приложение завершается", -1);
    EXPECT_TRUE(hide_to_tray(*frame, "main"));
    EXPECT_TRUE(state->in_tray.load());
    EXPECT_TRUE(ostrel_events().empty());
}

TEST_F(WindowTrayTest, HideToTrayDoesNothingWhileAnUpdateInstalls) {
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(window->show());
    state->installing.store(true);
    // The refusal is reported as success, so a caller cannot tell from the result that the window
    // stayed. Only the window, the icon and in_tray show it.
    EXPECT_TRUE(hide_to_tray(*frame, "main"));
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    EXPECT_FALSE(state->in_tray.load());
}

TEST_F(WindowTrayTest, HideToTrayNeedsTheTray) {
    make_frame();
    host::WindowOptions options;
    options.label = "main";
    // The window is created directly and not through open_main_window(), after which the other
    // tests find the "ostrel" icon. Here there is a window to hide but no icon to bring it back
    // with.
    ASSERT_TRUE(app.create_window(options));
    const auto hidden = hide_to_tray(*frame, "main");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message, kTrayUnavailable);
}

// A desktop with nowhere to show the icon keeps the window: hidden, it could not be reached again.
TEST_F(WindowTrayTest, WithoutATrayAreaTheWindowStays) {
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(window->show());
    // The icon exists this time and only its area is missing. The error is the same as for a
    // missing icon, and the checks below require that window, icon, flag and events all stay as
    // they were.
    app.fake_tray("ostrel")->set_has_area(false);
    const auto hidden = hide_to_tray(*frame, "main");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message, kTrayUnavailable);
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    EXPECT_FALSE(state->in_tray.load());
    EXPECT_TRUE(ostrel_events().empty());
}

TEST_F(WindowTrayTest, HideToTrayReportsTheHostsFailure) {
    make_frame();
    open_main_window();
    // The host's message must reach the caller unchanged, and in_tray may become true only when
    // the window was really hidden.
    app.fail("main", "hide", "окно не скрыто", 1);
    const auto hidden = hide_to_tray(*frame, "main");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message, "окно не скрыто");
    EXPECT_FALSE(state->in_tray.load());
}

TEST_F(WindowTrayTest, RestoreBringsEverythingBackAndWakesTheWatch) {
    make_frame();
    const auto window = open_main_window();
    auto parker = std::make_shared<Parker>();
    // A parker registered by the test takes the place of a waiting watch thread, so the wake-up
    // can be checked without starting one.
    state->watch_thread.register_parker(parker);
    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    ASSERT_TRUE(window->minimize());
    ASSERT_TRUE(window->set_suspended(true));
    state->webview_suspended.store(true);
    app.fail("main", "unminimize", "не вышло", 1); // a failure on the way does not stop the rest

    restore_from_tray(*frame);
    // Checking after the drain makes the test indifferent to whether a step of the restore ran at
    // once or was queued.
    app.drain();
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(app.was_called("main", "focus"));
    EXPECT_FALSE(window->suspended());
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    EXPECT_FALSE(state->in_tray.load());
    EXPECT_FALSE(state->webview_suspended.load());
    // The zero timeout leaves no time to be woken here, so true means that the restore had already
    // released the parker.
    EXPECT_TRUE(parker->park_for(std::chrono::milliseconds(0)));
    // The hide has sent its own event before, so the restore's event is the last one, not the only
    // one.
    EXPECT_EQ(json::stringify(ostrel_events().back()), R"({"inTray":false})");
}

TEST_F(WindowTrayTest, TrayMenuAndLeftClickRelease) {
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    // These three events each differ from the accepted one in a single field: the button, then the
    // state, then the kind. The window has to stay hidden until a click, with the left button, on
    // its release.
    on_tray_icon_event(*frame, {host::TrayIconEvent::Kind::click, host::MouseButton::right, host::ButtonState::up});
    on_tray_icon_event(*frame, {host::TrayIconEvent::Kind::click, host::MouseButton::left, host::ButtonState::down});
    on_tray_icon_event(*frame,
                       {host::TrayIconEvent::Kind::double_click, host::MouseButton::left, host::ButtonState::up});
    EXPECT_FALSE(window->visible());
    on_tray_icon_event(*frame, {host::TrayIconEvent::Kind::click, host::MouseButton::left, host::ButtonState::up});
    EXPECT_TRUE(window->visible());

    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    // An unknown menu id is ignored, not treated as a restore.
    on_tray_menu_event(*frame, "other");
    EXPECT_FALSE(window->visible());
    on_tray_menu_event(*frame, "restore");
    EXPECT_TRUE(window->visible());
}

TEST_F(WindowTrayTest, ExitAndCloseAreRefusedWhileAnUpdateInstalls) {
    make_frame();
    const auto window = open_main_window();
    state->installing.store(true);
    on_tray_menu_event(*frame, "exit");
    // A close is refused outside an installation too, because the application ends later by its
    // own path. What differs here is that the page is not even asked, as the missing emit_and_wait
    // shows.
    EXPECT_EQ(on_main_window_close(*frame), host::CloseDecision::refuse);
    app.drain();
    EXPECT_FALSE(app.exit_code());
    EXPECT_FALSE(app.was_called("main", "emit_and_wait"));

    state->installing.store(false);
    // The refused exit left nothing pending or latched: once the flag is cleared, the same menu
    // entry ends the application with code 0.
    on_tray_menu_event(*frame, "exit");
    app.drain();
    EXPECT_EQ(app.exit_code(), 0);
}

// Every way out asks the page to save before the application ends, and ends even when the page never answers.
TEST_F(WindowTrayTest, EveryWayOutLetsThePageSaveFirst) {
    using Leave = std::function<void(Frame&, host::testing::FakeApplication&)>;
    // Each entry pairs a name for the failure output with one way to leave. The lambdas share one
    // signature, so each ignores the argument it does not need. An ASSERT inside a lambda returns
    // from that lambda alone, not from the test.
    const std::pair<const char*, Leave> ways[] = {
        {"the window's close",
         [](Frame& f, auto&) { EXPECT_EQ(on_main_window_close(f), host::CloseDecision::refuse); }},
        {"the close button", [](Frame&, auto& a) { ASSERT_TRUE(a.fake_window("main")->request_close()); }},
        {"the tray's exit", [](Frame& f, auto&) { on_tray_menu_event(f, "exit"); }},
        {"an update's restart", [](Frame& f, auto&) { end_application(f, 0); }},
    };
    for (const bool answers : {true, false}) {
        for (const auto& [name, leave] : ways) {
            SCOPED_TRACE(std::string(name) + (answers ? "" : ", the page hung"));
            // Exit codes and events would carry over between the eight runs, so each gets its own
            // application, state and frame. The variable does not get in the way of
            // host::WindowOptions below, since a name in front of :: is never looked up as a
            // variable.
            host::testing::FakeApplication host;
            State fresh{StartupFlags{}};
            const std::vector<std::string> args{"/opt/korvel/Korvel-Launcher.exe"};
            Frame local(fresh, owners, host, services(), RunMode::from_arguments(args), args, pool_runner(),
                        std::filesystem::temp_directory_path());
            host::WindowOptions options;
            options.label = "main";
            ASSERT_TRUE(host.create_window(options));
            // The close button's request_close() gets to on_main_window_close() through this
            // handler, while the first way calls that function directly.
            host.fake_window("main")->set_close_handler([&local] { return on_main_window_close(local); });
            host.fake_window("main")->set_page_answers(answers);

            leave(local, host);
            // Nothing may end before the drain: the page has been sent its one event and the
            // window is still open, so it can still save.
            EXPECT_FALSE(host.exit_code()) << "ended before the page was asked";
            EXPECT_FALSE(host.fake_window("main")->is_closed());
            const auto events = host.events();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].target, "main");
            EXPECT_EQ(events[0].name, kLeavingEvent);
            EXPECT_TRUE(host.was_called("main", "emit_and_wait"));
            // A second way out while the first waits changes nothing.
            on_tray_menu_event(local, "exit");
            EXPECT_EQ(host.events().size(), 1u);

            // The drain completes the wait whether the page answers or not, and both outcomes end
            // with code 0.
            host.drain();
            EXPECT_EQ(host.exit_code(), 0);
        }
    }
}

TEST_F(WindowTrayTest, WithoutAWindowTheEndComesAtOnce) {
    make_frame();
    // There is no page to ask, so the exit code is set without a drain, and the caller's 3 is
    // passed on unchanged.
    end_application(*frame, 3);
    EXPECT_EQ(app.exit_code(), 3);
}

TEST_F(WindowTrayTest, TheListenerWaitsForThePagesAndMergesSignals) {
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    // Three starts before the pages were ever shown: an auto-reset event keeps them as one signal.
    MemoryEvent event;
    ASSERT_TRUE(event.set());
    ASSERT_TRUE(event.set());
    ASSERT_TRUE(event.set());
    // The listener blocks in its wait, so it needs a thread of its own. It takes no stop token;
    // closing the event is what lets it return and join() finish.
    std::jthread listener([&] { instance_listener(*frame, event); });
    EXPECT_FALSE(window->visible());

    // The signal has been pending since before the thread started, but it is acted on only once
    // this flag says the pages are shown.
    state->ui_shown.store(true);
    event.wait_for_waiter(1); // back at the wait with the signal used up
    event.close();
    listener.join();

    EXPECT_TRUE(window->visible());
    std::vector<std::string> payloads;
    for (const auto& payload : ostrel_events()) payloads.push_back(json::stringify(payload));
    // The first entry comes from the hide above. The single signal then restores the window before
    // it tells the pages, and three set() calls give one alreadyRunning, not three.
    EXPECT_EQ(payloads,
              (std::vector<std::string>{R"({"inTray":true})", R"({"inTray":false})", R"({"alreadyRunning":true})"}));
    // One wait took the merged signal and the second was ended by close().
    EXPECT_EQ(event.waits(), 2);
}

TEST_F(WindowTrayTest, InASelfCheckRunTheListenerOnlyTellsThePages) {
    make_frame({"--preview", "--test-instance"});
    const auto window = open_main_window();
    // Set before the listener starts, so it has no pages to wait for and handles the signal
    // straight away.
    state->ui_shown.store(true);
    MemoryEvent event;
    ASSERT_TRUE(event.set());
    std::jthread listener([&] { instance_listener(*frame, event); });
    event.wait_for_waiter(1); // the signal handled, back at the wait
    event.close();
    listener.join();
    EXPECT_FALSE(window->visible());
    // A restore would have added an inTray event, so a single event shows that it was skipped
    // entirely.
    ASSERT_EQ(ostrel_events().size(), 1u);
    EXPECT_EQ(json::stringify(ostrel_events()[0]), R"({"alreadyRunning":true})");
}

TEST_F(WindowTrayTest, FreeSlotNoticeIsWithdrawnAfterItsLifetimeAndOneAtATime) {
    using std::chrono::milliseconds;
    make_frame();
    open_main_window();
    frame->notices.notify(app, std::string(200, 'n'));
    frame->notices.notify(app, "second");
    ASSERT_EQ(app.notifications().size(), 1u);
    EXPECT_EQ(app.notifications()[0].title, "Korvel Launcher");
    // The prefix is 23 characters long and 105 of the 200 letters follow it, which makes a body of
    // 128 characters. The rest is cut off.
    EXPECT_EQ(app.notifications()[0].body, "Есть свободные места · " + std::string(105, 'n'));

    // One millisecond short of the lifetime the first notice still blocks others, and nothing has
    // been withdrawn.
    app.advance(kNoticeLifetime - milliseconds(1));
    frame->notices.notify(app, "still shown");
    EXPECT_EQ(app.notifications().size(), 1u);
    EXPECT_FALSE(app.was_called("app", "withdraw_notification"));

    app.advance(milliseconds(1));
    EXPECT_EQ(app.calls_to("app").back(), (host::testing::Call{"app", "withdraw_notification", "1"}));
    EXPECT_FALSE(frame->notices.showing());
    frame->notices.notify(app, "again");
    // The total is two, the first notice and this one. Notices sent while another is showing are
    // dropped, not queued for later.
    EXPECT_EQ(app.notifications().size(), 2u);
}

// The withdrawal holds only the notice's id, its flag and the application it runs in, so a frame that goes first
// leaves nothing dangling.
TEST_F(WindowTrayTest, AFreeSlotNoticeOutlivesItsFrameSafely) {
    make_frame();
    open_main_window();
    frame->notices.notify(app, "Korvel #1");
    frame.reset();
    // The timed withdrawal is still pending after the frame is gone, and it is the one task that
    // runs here.
    EXPECT_EQ(app.advance(kNoticeLifetime), 1u);
    EXPECT_TRUE(app.was_called("app", "withdraw_notification"));
}

// Without a timed task the notice is withdrawn at once rather than left in the notification area.
TEST_F(WindowTrayTest, AFreeSlotNoticeThatCannotBeTimedIsWithdrawnAtOnce) {
    make_frame();
    open_main_window();
    app.fail("app", "run_after", "приложение завершается", 1);
    frame->notices.notify(app, "Korvel #1");
    EXPECT_TRUE(app.was_called("app", "withdraw_notification"));
    // The flag has to be cleared on this path too, or every later notice would be taken for a
    // second one and dropped.
    EXPECT_FALSE(frame->notices.showing());
}

TEST_F(WindowTrayTest, FreeSlotNoticeNeedsTheMainWindow) {
    make_frame();
    // No window was opened, so the notice is dropped silently instead of being shown for an
    // application without a page.
    frame->notices.notify(app, "Korvel #1");
    EXPECT_TRUE(app.notifications().empty());
}

} // namespace
} // namespace korvel::app

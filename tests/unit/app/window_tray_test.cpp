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
    EXPECT_TRUE(hide_to_tray(*frame, "main"));
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    EXPECT_FALSE(state->in_tray.load());
}

TEST_F(WindowTrayTest, HideToTrayNeedsTheTray) {
    make_frame();
    host::WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(app.create_window(options));
    const auto hidden = hide_to_tray(*frame, "main");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message, kTrayUnavailable);
}

TEST_F(WindowTrayTest, HideToTrayReportsTheHostsFailure) {
    make_frame();
    open_main_window();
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
    state->watch_thread.register_parker(parker);
    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    ASSERT_TRUE(window->minimize());
    ASSERT_TRUE(window->set_suspended(true));
    state->webview_suspended.store(true);
    app.fail("main", "unminimize", "не вышло", 1); // a failure on the way does not stop the rest

    restore_from_tray(*frame);
    app.drain();
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(app.was_called("main", "focus"));
    EXPECT_FALSE(window->suspended());
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    EXPECT_FALSE(state->in_tray.load());
    EXPECT_FALSE(state->webview_suspended.load());
    EXPECT_TRUE(parker->park_for(std::chrono::milliseconds(0)));
    EXPECT_EQ(json::stringify(ostrel_events().back()), R"({"inTray":false})");
}

TEST_F(WindowTrayTest, TrayMenuAndLeftClickRelease) {
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    on_tray_icon_event(*frame, {host::TrayIconEvent::Kind::click, host::MouseButton::right, host::ButtonState::up});
    on_tray_icon_event(*frame, {host::TrayIconEvent::Kind::click, host::MouseButton::left, host::ButtonState::down});
    on_tray_icon_event(*frame,
                       {host::TrayIconEvent::Kind::double_click, host::MouseButton::left, host::ButtonState::up});
    EXPECT_FALSE(window->visible());
    on_tray_icon_event(*frame, {host::TrayIconEvent::Kind::click, host::MouseButton::left, host::ButtonState::up});
    EXPECT_TRUE(window->visible());

    ASSERT_TRUE(hide_to_tray(*frame, "main"));
    on_tray_menu_event(*frame, "other");
    EXPECT_FALSE(window->visible());
    on_tray_menu_event(*frame, "restore");
    EXPECT_TRUE(window->visible());
}

TEST_F(WindowTrayTest, ExitAndCloseAreRefusedWhileAnUpdateInstalls) {
    make_frame();
    open_main_window();
    state->installing.store(true);
    on_tray_menu_event(*frame, "exit");
    EXPECT_FALSE(app.exit_code());
    EXPECT_EQ(on_main_window_close(*frame), host::CloseDecision::refuse);

    state->installing.store(false);
    EXPECT_EQ(on_main_window_close(*frame), host::CloseDecision::allow);
    on_tray_menu_event(*frame, "exit");
    EXPECT_EQ(app.exit_code(), 0);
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
    std::jthread listener([&] { instance_listener(*frame, event); });
    EXPECT_FALSE(window->visible());

    state->ui_shown.store(true);
    event.wait_for_waiter(1); // back at the wait with the signal used up
    event.close();
    listener.join();

    EXPECT_TRUE(window->visible());
    std::vector<std::string> payloads;
    for (const auto& payload : ostrel_events()) payloads.push_back(json::stringify(payload));
    EXPECT_EQ(payloads,
              (std::vector<std::string>{R"({"inTray":true})", R"({"inTray":false})", R"({"alreadyRunning":true})"}));
    EXPECT_EQ(event.waits(), 2);
}

TEST_F(WindowTrayTest, InASelfCheckRunTheListenerOnlyTellsThePages) {
    make_frame({"--preview", "--test-instance"});
    const auto window = open_main_window();
    state->ui_shown.store(true);
    MemoryEvent event;
    ASSERT_TRUE(event.set());
    std::jthread listener([&] { instance_listener(*frame, event); });
    event.wait_for_waiter(1); // the signal handled, back at the wait
    event.close();
    listener.join();
    EXPECT_FALSE(window->visible());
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
    EXPECT_EQ(app.notifications()[0].body, "Есть свободные места · " + std::string(105, 'n'));

    app.advance(kNoticeLifetime - milliseconds(1));
    frame->notices.notify(app, "still shown");
    EXPECT_EQ(app.notifications().size(), 1u);
    EXPECT_FALSE(app.was_called("app", "withdraw_notification"));

    app.advance(milliseconds(1));
    EXPECT_EQ(app.calls_to("app").back(), (host::testing::Call{"app", "withdraw_notification", "1"}));
    EXPECT_FALSE(frame->notices.showing());
    frame->notices.notify(app, "again");
    EXPECT_EQ(app.notifications().size(), 2u);
}

// The withdrawal holds only the notice's id, its flag and the application it runs in, so a frame that goes first
// leaves nothing dangling.
TEST_F(WindowTrayTest, AFreeSlotNoticeOutlivesItsFrameSafely) {
    make_frame();
    open_main_window();
    frame->notices.notify(app, "Korvel #1");
    frame.reset();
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
    EXPECT_FALSE(frame->notices.showing());
}

TEST_F(WindowTrayTest, FreeSlotNoticeNeedsTheMainWindow) {
    make_frame();
    frame->notices.notify(app, "Korvel #1");
    EXPECT_TRUE(app.notifications().empty());
}

} // namespace
} // namespace korvel::app

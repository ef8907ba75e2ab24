#include "app/window_tray.hpp"
#include "game/game_watch.hpp"

#include "platform/testing/fakes.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvel::game {
namespace {

using namespace std::chrono_literals;

// The watch's suspend and a restore from the tray, through the real frame operations on the host double, whose
// main-thread queue runs only when the test drains it.
class WatchRaceTest : public app::testing::FrameTest {
protected:
    void SetUp() override {
        make_frame();
        window = open_main_window();
    }
    std::shared_ptr<host::testing::FakeWindow> window;
};

TEST_F(WatchRaceTest, ASuspendQueuedBeforeARestoreNeverPutsTheShownViewToSleep) {
    // The watch swapped the flag and queued its suspend; the user restored the window before the main thread ran.
    state->in_tray.store(true);
    ASSERT_FALSE(state->webview_suspended.exchange(true));
    app::suspend_webview(*frame, true);
    app::restore_from_tray(*frame);
    app.drain();
    EXPECT_FALSE(window->suspended());
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(state->webview_suspended.load());
}

TEST_F(WatchRaceTest, RestoresRacingTheWatchLeaveAShownWindowAwake) {
    platform::testing::FakeProcesses processes;
    processes.processes = {{1, "systemd"}};
    auto parker = std::make_shared<Parker>();
    ASSERT_TRUE(state->watch_thread.register_parker(parker));
    std::atomic<int> suspends{0};
    GameWatch watch(*state, processes, steady_clock(),
                    {.emit = [](json::object) {},
                     .suspend_webview =
                         [&](bool s) {
                             if (s) ++suspends;
                             app::suspend_webview(*frame, s);
                         },
                     .record_timeout = {},
                     .wait = [](std::chrono::milliseconds) {}});
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load()) watch.cycle();
    });
    for (int round = 0; round < 300; ++round) {
        state->in_tray.store(true);
        (void)window->hide();
        std::this_thread::sleep_for(100us);
        app::restore_from_tray(*frame);
        app.drain();
        // Shown now: whatever the watch queued before, the view is awake unless the watch has since seen the
        // window back in the tray (it is not: in_tray stays false until the next round).
        EXPECT_TRUE(window->visible());
        EXPECT_FALSE(window->suspended()) << "round " << round;
    }
    stop.store(true);
    loop.join();
    app.drain();
    EXPECT_FALSE(window->suspended());
    EXPECT_GT(suspends.load(), 0) << "the watch never tried to suspend: the race was not exercised";
}

} // namespace
} // namespace korvel::game

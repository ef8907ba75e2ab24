/*
 * Runs the watch one cycle at a time and compares the ordered log of its waits, sends and
 * suspensions with the expected one. The rig's wait hook moves a manual clock by the requested
 * time, so waits of up to 20 s cost no real time. Tests change the app state or the process list
 * between runs; the watch sees those changes and still remembers what it sent before. The last
 * test leaves the rig aside and runs the cycle on a real thread with a parker, to show that a wake
 * ends a wait early.
 */
#include "game/game_watch.hpp"

#include "platform/testing/fakes.hpp"

#include "support/parker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvel::game {
namespace {

using namespace std::chrono_literals;

// One watch on the doubles: every wait moves the manual clock, and waits, sends and suspensions go to one log in
// the order they happen.
struct WatchRig {
    // One process that is no game, so a scan succeeds and gives the idle status.
    WatchRig() { processes.processes = {{1, "systemd"}}; }

    // The hooks capture this rig, so it must outlive the watch and stay at its address. State and
    // processes may still be changed after this call; the next cycle sees them.
    GameWatch make(bool with_reports = false) {
        WatchHooks hooks{
            .emit = [this](json::object status) { log.push_back("emit " + json::stringify(status)); },
            .suspend_webview = [this](bool s) { log.push_back(s ? "suspend" : "resume"); },
            .record_timeout = {},
            .wait =
                [this](std::chrono::milliseconds ms) {
                    // Logged before the clock moves. The clock then advances by just the time
                    // asked for, so elapsed seconds can be worked out from the waits.
                    log.push_back("wait " + std::to_string(ms.count()));
                    clock.advance(ms);
                },
        };
        // With the hook left empty, the timed-out status carries a null eventId; with it, the id
        // returned here.
        if (with_reports) hooks.record_timeout = [] { return std::optional<std::string>("report-7"); };
        return GameWatch(state, processes, clock, std::move(hooks));
    }
    // The log is emptied first, so the result covers these cycles only. The watch is not reset: a
    // status sent in an earlier run still counts as sent.
    std::vector<std::string> run(GameWatch& watch, int cycles) {
        log.clear();
        for (int i = 0; i < cycles; ++i) watch.cycle();
        return log;
    }
    // The launch starts at the manual clock's present time, so elapsed is 1 after one 1000 ms
    // wait.
    void pend() { state.pending_launch.set(app::PendingLaunch{"Korvel 3", clock.now(), "w-1"}); }

    // Statuses are compared as serialised text, so the order of keys counts. Text in extra lands
    // before the closing brace and has to bring its own comma.
    static std::string idle(std::string_view extra = "") {
        return R"(emit {"game":"","pid":0,"rageRunning":false,"elapsed":0,"pending":null,"waitId":null,)"
               R"("timedOut":false)" +
               std::string(extra) + "}";
    }
    static std::string running(std::string_view edition, int pid) {
        return R"(emit {"game":")" + std::string(edition) + R"(","pid":)" + std::to_string(pid) +
               R"(,"rageRunning":false,"elapsed":0,"pending":null,"waitId":null,"timedOut":false})";
    }

    app::State state{app::StartupFlags{}};
    ManualClock clock;
    platform::testing::FakeProcesses processes;
    std::vector<std::string> log;
};

// Deriving from the rig gives tests its members directly, while a table test can still build a
// separate rig for each row.
class GameWatchTest : public ::testing::Test, public WatchRig {};

// A cycle waits first and scans afterwards, so even the first status follows a 2500 ms wait.
// Cycles two and three find the same status and send nothing.
TEST_F(GameWatchTest, SendsTheFirstStatusThenOnlyChanges) {
    auto watch = make();
    EXPECT_EQ(run(watch, 3), (std::vector<std::string>{"wait 2500", idle(), "wait 2500", "wait 2500"}));
    // Changes rageRunning alone: the game stays empty and the wait stays at 2500 ms. The second
    // cycle is silent again.
    processes.processes.push_back({9, "ragemp_v.exe"});
    EXPECT_EQ(run(watch, 2),
              (std::vector<std::string>{
                  "wait 2500",
                  R"(emit {"game":"","pid":0,"rageRunning":true,"elapsed":0,"pending":null,"waitId":null,)"
                  R"("timedOut":false})",
                  "wait 2500"}));
}

// The first wait is chosen before a scan has seen the game, hence 2500 ms. From then on it is 5000
// ms, and the status goes out although nothing in it changed.
TEST_F(GameWatchTest, ARunningGameIsRepeatedEveryFiveSeconds) {
    processes.processes.push_back({40, "GTA5.exe"});
    auto watch = make();
    EXPECT_EQ(run(watch, 3), (std::vector<std::string>{"wait 2500", running("Legacy", 40), "wait 5000",
                                                       running("Legacy", 40), "wait 5000", running("Legacy", 40)}));
}

TEST_F(GameWatchTest, APendingLaunchIsReportedEverySecondUntilItTimesOutOnce) {
    for (const bool with_reports : {false, true}) {
        // Both passes share one state, so a launch left from the first is cleared. The clock runs
        // on, which makes no difference as elapsed counts from pend().
        state.pending_launch.set(std::nullopt);
        auto watch = make(with_reports);
        pend();
        const auto first = run(watch, 2);
        ASSERT_EQ(first.size(), 4u);
        EXPECT_EQ(first[0], "wait 1000");
        EXPECT_NE(first[1].find(R"("elapsed":1,"pending":"Korvel 3","waitId":"w-1")"), std::string::npos);
        EXPECT_NE(first[3].find(R"("elapsed":2,)"), std::string::npos);

        // Two cycles took 2 s and this adds 87, so the next 1000 ms wait brings elapsed to 90,
        // where the launch times out.
        clock.advance(87s);
        const auto timed_out = run(watch, 3);
        EXPECT_EQ(timed_out,
                  (std::vector<std::string>{
                      "wait 1000",
                      R"(emit {"game":"","pid":0,"rageRunning":false,"elapsed":90,"pending":null,"waitId":null,)"
                      R"("timedOut":true,"eventId":)" +
                          std::string(with_reports ? R"("report-7")" : "null") + "}",
                      "wait 2500", idle(), "wait 2500"}))
            << with_reports;
    }
}

TEST_F(GameWatchTest, SleepsInTheTrayOnlyWhenNothingNeedsThePages) {
    struct Case {
        const char* name;
        std::function<void(WatchRig&)> setup;
        std::vector<std::string> expected;
    };
    // In the tray the wait is 10000 ms while the view is awake and 20000 ms once it is suspended.
    // The suspension follows the status of the same cycle.
    const std::vector<Case> cases{
        {"idle in the tray: suspended after the cycle, then long waits",
         {},
         {"wait 10000", idle(), "suspend", "wait 20000", "wait 20000"}},
        {"a free-slot watch keeps it awake",
         [](WatchRig& t) { t.state.watch_slots.store(true); },
         {"wait 10000", idle(), "wait 10000", "wait 10000"}},
        {"an install keeps it awake",
         [](WatchRig& t) { t.state.installing.store(true); },
         {"wait 10000", idle(), "wait 10000", "wait 10000"}},
        {"a running game keeps it awake and is sent every cycle",
         [](WatchRig& t) {
             // The tray sets the pace here: 10000 ms, not the 5000 ms a running game gets outside
             // it.
             t.processes.processes.push_back({40, "GTA5_Enhanced.exe"});
         },
         {"wait 10000", running("Enhanced", 40), "wait 10000", running("Enhanced", 40), "wait 10000",
          running("Enhanced", 40)}},
        {"a failed scan sends nothing and leaves the suspension alone",
         [](WatchRig& t) {
             // Without a scan result the watch can't tell that no game runs, so it neither sends
             // an idle status nor suspends.
             t.processes.scan_error = Error{"нет", {}};
         },
         {"wait 10000", "wait 10000", "wait 10000"}},
    };
    for (const auto& c : cases) {
        WatchRig t;
        t.state.in_tray.store(true);
        // The first row has an empty function, and calling one would throw.
        if (c.setup) c.setup(t);
        auto watch = t.make();
        EXPECT_EQ(t.run(watch, 3), c.expected) << c.name;
    }
}

TEST_F(GameWatchTest, AGameStartedWhileAsleepResumesTheViewBeforeItsStatus) {
    state.in_tray.store(true);
    auto watch = make();
    EXPECT_EQ(run(watch, 2), (std::vector<std::string>{"wait 10000", idle(), "suspend", "wait 20000"}));
    // Seen only after the full 20000 ms wait, as nothing wakes the watch here. Then the resume
    // must come before the status.
    processes.processes.push_back({41, "GTA5.exe"});
    EXPECT_EQ(run(watch, 1), (std::vector<std::string>{"wait 20000", "resume", running("Legacy", 41)}));
    EXPECT_FALSE(state.webview_suspended.load());
}

// Conditions are added and not cleared, so the steps show which one wins: a pending launch over a
// suspended view, that over the tray, and the tray over the default.
TEST_F(GameWatchTest, TheNextWaitFollowsTheTable) {
    auto watch = make();
    EXPECT_EQ(watch.next_wait(), 2500ms);
    state.in_tray.store(true);
    EXPECT_EQ(watch.next_wait(), 10000ms);
    state.webview_suspended.store(true);
    EXPECT_EQ(watch.next_wait(), 20000ms);
    pend();
    EXPECT_EQ(watch.next_wait(), 1000ms);
}

TEST(GameWatchThread, AWakeCutsTheLongTrayWaitShort) {
    app::State state{app::StartupFlags{}};
    state.in_tray.store(true);
    state.webview_suspended.store(true);
    platform::testing::FakeProcesses processes;
    processes.processes = {{1, "systemd"}};
    auto parker = std::make_shared<Parker>();
    // Registering the parker is what lets wake() below reach the thread parked in the wait hook.
    ASSERT_TRUE(state.watch_thread.register_parker(parker));
    std::atomic<int> statuses{0};
    std::atomic<int> resumes{0};
    GameWatch watch(state, processes, steady_clock(),
                    {.emit = [&](json::object) { ++statuses; },
                     .suspend_webview = [&](bool s) { resumes += s ? 0 : 1; },
                     .record_timeout = {},
                     .wait = [&](std::chrono::milliseconds ms) { (void)parker->park_for(ms); }});
    ASSERT_EQ(watch.next_wait(), 20000ms);
    // Declared after the watch and what its hooks capture, so it is destroyed, and joined, before
    // them.
    std::jthread loop([&](std::stop_token stop) {
        while (!stop.stop_requested()) watch.cycle();
    });
    // As a restore from the tray does: the flags first, then the wake.
    const auto woken_at = std::chrono::steady_clock::now();
    // Cleared before the wake so that the woken cycle reads the restored state and finds nothing
    // to resume.
    state.in_tray.store(false);
    state.webview_suspended.store(false);
    ASSERT_TRUE(state.watch_thread.wake());
    while (statuses.load() == 0 && std::chrono::steady_clock::now() - woken_at < 15s) std::this_thread::sleep_for(5ms);
    // The loop goes on cycling, but an unchanged idle status is not sent again, so the count stays
    // at 1.
    EXPECT_EQ(statuses.load(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - woken_at, 15s) << "the 20-s wait was not cut short";
    EXPECT_EQ(resumes.load(), 0) << "the restore already resumed the view";
    // Stop comes before the unpark: in the reverse order the loop could begin another wait before
    // it sees the request, and the join would last as long.
    loop.request_stop();
    parker->unpark();
}

} // namespace
} // namespace korvel::game

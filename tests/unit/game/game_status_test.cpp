/*
 * Checks how a process list becomes the game's state: a scan picks the game and client by name,
 * launch_status sets that against a pending launch and the clock, and a snapshot adds what is
 * installed. The pending launch lives in the shared state, and a status call can clear it, so the
 * order of calls in these tests matters. In the launch tests, time moves only when a test advances
 * the clock.
 */
#include "game/game_status.hpp"

#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

namespace korvel::game {
namespace {

using namespace std::chrono_literals;
using platform::ProcessEntry;
using testing::GameWorld;

// An empty list counts as a failed read, so even the row where nothing runs needs this one entry.
std::vector<ProcessEntry> with_self(std::vector<ProcessEntry> entries) {
    entries.insert(entries.begin(), ProcessEntry{1, "systemd"});
    return entries;
}

TEST(ScanGameProcesses, AppliesTheNameRules) {
    struct Row {
        const char* name;
        std::vector<ProcessEntry> entries;
        // Edition, the game's pid and the client's pid; 0 stands for not running.
        ProcessScan expected;
    };
    // Enhanced wins over Legacy in either order. Among equals it is the last Enhanced, the first
    // Legacy and the last client: Enhanced 10 and 20 give 20, Legacy 10 and 20 give 10.
    const std::vector<Row> rows{
        {"nothing runs", {}, {}},
        {"Enhanced after Legacy", {{10, "GTA5.exe"}, {20, "GTA5_Enhanced.exe"}}, {"Enhanced", 20, 0}},
        {"Enhanced before Legacy", {{10, "GTA5_Enhanced.exe"}, {20, "GTA5.exe"}}, {"Enhanced", 10, 0}},
        {"the later Enhanced", {{10, "GTA5_Enhanced.exe"}, {20, "gta5_enhanced.exe"}}, {"Enhanced", 20, 0}},
        {"the first of two Legacy", {{10, "GTA5.exe"}, {20, "GTA5.exe"}}, {"Legacy", 10, 0}},
        {"letter case ignored", {{30, "gta5.EXE"}}, {"Legacy", 30, 0}},
        {"longer names do not count", {{30, "GTA5.exe.bak"}, {31, "xGTA5.exe"}, {32, "GTA5.ex"}}, {}},
        {"non-ASCII never folds", {{30, "GTA5.exé"}}, {}},
        {"the last client", {{40, "ragemp_v.exe"}, {41, "RAGEMP_V.exe"}}, {"", 0, 41}},
        {"game and client", {{40, "ragemp_v.exe"}, {50, "GTA5.exe"}}, {"Legacy", 50, 40}},
    };
    for (const auto& row : rows) {
        platform::testing::FakeProcesses processes;
        processes.processes = with_self(row.entries);
        const auto scan = scan_game_processes(processes);
        ASSERT_TRUE(scan) << row.name;
        EXPECT_EQ(*scan, row.expected) << row.name;
    }
}

TEST(ScanGameProcesses, NamesEachWayTheScanFails) {
    platform::testing::FakeProcesses processes;
    // The two scan errors are kept apart: an incomplete list has its own message, while this one
    // becomes a general text. The causes are dropped in both.
    processes.scan_error = Error{"Не удалось получить список процессов", {"Нет доступа"}};
    auto failed = scan_game_processes(processes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Не удалось получить состояние игры");
    EXPECT_TRUE(failed.error().causes.empty());

    processes.scan_error = Error{std::string(platform::kScanIncomplete), {"Ошибка ввода-вывода"}};
    failed = scan_game_processes(processes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Неполный список процессов");
    EXPECT_TRUE(failed.error().causes.empty());

    processes.scan_error.reset();
    processes.processes.clear();
    failed = scan_game_processes(processes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Не удалось прочитать список процессов");
}

class LaunchStatusTest : public ::testing::Test {
protected:
    app::State state{app::StartupFlags{}};
    ManualClock clock;
    platform::testing::FakeProcesses processes;

    void SetUp() override { processes.processes = with_self({}); }
    // Backdates the launch, so the elapsed time can be set without moving the clock.
    void pend(std::chrono::milliseconds ago) {
        state.pending_launch.set(
            app::PendingLaunch{"Korvel 1", clock.now() - ago, "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b"});
    }
    std::string status() {
        auto s = launch_status(state, processes, clock);
        EXPECT_TRUE(s);
        // On failure the empty text makes the caller's comparison fail too, without reading a
        // missing value.
        return s ? json::stringify(*s) : std::string();
    }
};

TEST_F(LaunchStatusTest, EndsThePendingLaunchWhenTheGameRunsOrTheWaitRunsOut) {
    EXPECT_EQ(status(), R"({"game":"","pid":0,"rageRunning":false,"elapsed":0,"pending":null,"waitId":null,)"
                        R"("timedOut":false})");

    // 89.9 s is cut to 89 and still under the 90 s limit, so the launch stays pending.
    pend(89'900ms);
    EXPECT_EQ(status(), R"({"game":"","pid":0,"rageRunning":false,"elapsed":89,"pending":"Korvel 1",)"
                        R"("waitId":"1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b","timedOut":false})");
    EXPECT_TRUE(state.pending_launch.get().has_value());

    // 100 ms more make exactly 90 s, which already counts as timed out. The call clears the
    // launch, so the next one reports neither a time nor a timeout.
    clock.advance(100ms);
    EXPECT_EQ(status(), R"({"game":"","pid":0,"rageRunning":false,"elapsed":90,"pending":null,"waitId":null,)"
                        R"("timedOut":true})");
    EXPECT_FALSE(state.pending_launch.get().has_value());
    EXPECT_EQ(status(), R"({"game":"","pid":0,"rageRunning":false,"elapsed":0,"pending":null,"waitId":null,)"
                        R"("timedOut":false})");
}

TEST_F(LaunchStatusTest, AGameStartingWhilePendingEndsTheWait) {
    // 12.5 s is cut to 12. The elapsed time is still reported in the call that clears the wait.
    pend(12'500ms);
    processes.processes = with_self({{70, "ragemp_v.exe"}, {71, "GTA5_Enhanced.exe"}});
    EXPECT_EQ(status(), R"({"game":"Enhanced","pid":71,"rageRunning":true,"elapsed":12,"pending":null,)"
                        R"("waitId":null,"timedOut":false})");
    EXPECT_FALSE(state.pending_launch.get().has_value());

    // A game that runs past the wait limit is not a timed-out launch.
    pend(120s);
    EXPECT_EQ(status(), R"({"game":"Enhanced","pid":71,"rageRunning":true,"elapsed":120,"pending":null,)"
                        R"("waitId":null,"timedOut":false})");
}

TEST_F(LaunchStatusTest, AFailedScanLeavesThePendingLaunchAlone) {
    // 95 s is past the limit, so a call that judged the time before the scan succeeded would clear
    // the launch here.
    pend(95s);
    processes.scan_error = Error{std::string(platform::kScanIncomplete), {}};
    auto failed = launch_status(state, processes, clock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Неполный список процессов");
    ASSERT_TRUE(state.pending_launch.get().has_value());
    EXPECT_EQ(state.pending_launch.get()->server, "Korvel 1");
}

TEST(GameStatusSnapshot, ReportsWhatIsInstalledAndWhatRuns) {
    GameWorld world;
    world.processes.processes = with_self({{50, "GTA5.exe"}, {60, "ragemp_v.exe"}});
    // The active game is Enhanced while Legacy runs: "edition" comes from the list, "game" from
    // the processes.
    const std::vector<app::Game> games{{"C:\\A", "Legacy", "steam", false}, {"C:\\B", "Enhanced", "", true}};
    EXPECT_EQ(json::stringify(game_status_snapshot(world.services(), games)),
              R"({"pid":50,"rageRunning":true,"official":false,"rage":false,"edition":"Enhanced",)"
              R"("game":"Legacy","version":"0.8.35"})");

    world.write("C:\\Program Files (x86)\\Korvel\\KorvelLauncher.exe", "");
    world.write("C:\\RAGEMP\\ragemp_v.exe", "");
    // Unlike launch_status, the snapshot turns a failed scan into nothing running; the installed
    // flags come from the disk and stay true.
    world.processes.scan_error = Error{"Не удалось получить список процессов", {}};
    EXPECT_EQ(json::stringify(game_status_snapshot(world.services(), {{"C:\\A", "Legacy", "steam", false}})),
              R"({"pid":0,"rageRunning":false,"official":true,"rage":true,"edition":"","game":"",)"
              R"("version":"0.8.35"})");
}

} // namespace
} // namespace korvel::game

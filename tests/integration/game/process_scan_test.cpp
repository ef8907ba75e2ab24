/*
 * Starts real processes from copies of the fixture program and checks that the scan reports the
 * game's edition and pid and the client's pid from the executable names. The single test adds and
 * removes copies step by step, so each expectation depends on the copies left running by the steps
 * before it.
 */
#include "game/game_status.hpp"

#include "platform/services.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace korvel::game {
namespace {

using korvel::testing::TempDir;

// Copies of the fixture program under the game's and the client's names, killed by pid at the end.
class ProcessScanTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& child : children) {
            ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
            (void)child->wait();
        }
    }

    std::uint32_t start_copy(const std::string& name) {
        const std::string path = dir / name;
        std::filesystem::copy_file(KORVEL_GAME_FIXTURE, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        auto child = processes->start({drives.from_host(path), {"60"}, "", {}});
        EXPECT_TRUE(child) << (child ? "" : child.error().full_text());
        // The failure is already recorded above; 0 only lets the caller carry on without a child.
        if (!child) return 0;
        children.push_back(std::move(*child));
        return children.back()->pid();
    }

    TempDir dir;
    // Declared before processes, because members are initialised in order and make_proc_processes
    // takes this map.
    platform::DriveMap drives = platform::DriveMap::from_lookup([](std::string_view) { return std::nullopt; });
    std::unique_ptr<platform::Processes> processes = platform::make_proc_processes(drives);
    std::vector<std::unique_ptr<platform::ChildProcess>> children;
};

TEST_F(ProcessScanTest, FindsTheRunningCopiesByTheirExecutableNames) {
    auto scan = scan_game_processes(*processes);
    ASSERT_TRUE(scan) << scan.error().message;
    // A game or client already open on the machine would spoil the later comparisons, so it is
    // reported here first.
    EXPECT_EQ(*scan, ProcessScan{}) << "a game or client copy is already running";

    const auto legacy = start_copy("GTA5.exe");
    const auto rage = start_copy("ragemp_v.exe");
    scan = scan_game_processes(*processes);
    ASSERT_TRUE(scan);
    EXPECT_EQ(*scan, (ProcessScan{"Legacy", legacy, rage}));

    // Longer than the 15 bytes a process title keeps, and started after the Legacy copy.
    const auto enhanced = start_copy("GTA5_Enhanced.exe");
    scan = scan_game_processes(*processes);
    ASSERT_TRUE(scan);
    // With both editions running, the scan names the Enhanced one and its pid; the Legacy copy
    // does not show.
    EXPECT_EQ(*scan, (ProcessScan{"Enhanced", enhanced, rage}));

    ::kill(static_cast<pid_t>(enhanced), SIGKILL);
    (void)children.back()->wait();
    // The Enhanced copy was started last, so it is the back element. It is dropped once reaped, so
    // that TearDown does not signal its old pid.
    children.pop_back();
    scan = scan_game_processes(*processes);
    ASSERT_TRUE(scan);
    EXPECT_EQ(*scan, (ProcessScan{"Legacy", legacy, rage}));
}

} // namespace
} // namespace korvel::game

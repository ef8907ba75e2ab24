/*
 * Runs the /proc-based process service against real children. A helper program, copied into a
 * temporary folder under the name a test needs, either sleeps until killed or writes down the
 * folder, arguments and environment it was given. start() takes Windows-style paths, so tests
 * convert host paths through the drive map first. Results are checked through the process list,
 * the child handle or the report file.
 */
#include "platform/services.hpp"
#include "unit/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace korvel::platform {
namespace {

using korvel::testing::read_text;
using korvel::testing::TempDir;
using namespace std::chrono_literals;

class ProcessesTest : public ::testing::Test {
protected:
    TempDir dir;
    // The lookup finds no variable at all, yet host paths still convert, under Z: as the last test
    // shows. The map is declared before processes because that member is built from it.
    DriveMap drives = DriveMap::from_lookup([](std::string_view) { return std::optional<std::string>(); });
    std::unique_ptr<Processes> processes = make_proc_processes(drives);

    // The helper copied under a game's executable name, longer than the 15 bytes a process title keeps.
    std::string install_as(const std::string& name) {
        const std::string path = dir / name;
        std::filesystem::copy_file(KORVEL_PROCESS_HELPER, path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
};

TEST_F(ProcessesTest, ScanNamesProcessesByTheirExecutable) {
    const std::string exe = install_as("GTA5_Enhanced.exe");
    auto child = processes->start({drives.from_host(exe), {"sleep"}, "", {}});
    ASSERT_TRUE(child) << child.error().full_text();
    const auto pid = (*child)->pid();
    auto scan = processes->scan();
    ASSERT_TRUE(scan);
    const auto it = std::find_if(scan->begin(), scan->end(), [&](const auto& e) { return e.pid == pid; });
    ASSERT_NE(it, scan->end());
    // The kernel's title for this process is cut to the 15 bytes "GTA5_Enhanced.e", so the full
    // 17-byte name must come from the executable.
    EXPECT_EQ(it->image_name, "GTA5_Enhanced.exe");
    EXPECT_TRUE(std::is_sorted(scan->begin(), scan->end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
    EXPECT_EQ(processes->image_path(pid), drives.from_host(exe));

    EXPECT_EQ((*child)->has_ended(), false);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // A child ended by a signal reports 128 plus the signal number, as shells do: 128 + 9 = 137
    // for SIGKILL.
    EXPECT_EQ((*child)->wait(), 128 + SIGKILL);
    EXPECT_EQ((*child)->has_ended(), true);
    EXPECT_FALSE(processes->image_path(pid).has_value());
}

TEST_F(ProcessesTest, StartsWithArgumentVectorFolderAndEnvironment) {
    const std::string exe = install_as("ragemp_v.exe");
    const std::string report = dir / "report.txt";
    const std::string folder = dir / "work dir";
    std::filesystem::create_directories(folder);
    ::setenv("KORVEL_TEST_REMOVED", "still here", 1);
    // The last argument would run touch in the working folder if a shell ever interpreted it. An
    // empty optional removes a variable the child would otherwise inherit, which is why that
    // variable is set in this process first.
    StartRequest request{drives.from_host(exe),
                         {"report", report, "KORVEL_TEST_SET", "KORVEL_TEST_REMOVED", "$(touch pwned) \"q\" 'x' ; |"},
                         drives.from_host(folder),
                         {{"KORVEL_TEST_SET", "значение"}, {"KORVEL_TEST_REMOVED", std::nullopt}}};
    auto child = processes->start(request);
    ASSERT_TRUE(child) << child.error().full_text();
    EXPECT_EQ((*child)->wait(), 3);
    ::unsetenv("KORVEL_TEST_REMOVED");
    const std::string text = read_text(report);
    // The helper takes everything after the file name as variable names too, so the last argument
    // appears a second time, as an unset variable.
    EXPECT_EQ(text, folder + "\n" + "arg:" + exe + "\narg:report\narg:" + report +
                        "\narg:KORVEL_TEST_SET\narg:KORVEL_TEST_REMOVED\narg:$(touch pwned) \"q\" 'x' ; |\n"
                        "env:KORVEL_TEST_SET=значение\nenv:KORVEL_TEST_REMOVED=<unset>\n"
                        "env:$(touch pwned) \"q\" 'x' ; |=<unset>\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
}

TEST_F(ProcessesTest, DroppedChildrenAreReaped) {
    const std::string exe = install_as("quick.exe");
    std::uint32_t pid = 0;
    {
        auto child = processes->start({drives.from_host(exe), {"report", dir / "r.txt"}, "", {}});
        ASSERT_TRUE(child);
        // The pid is copied out because the handle is destroyed at the end of this block, without
        // wait() having been called.
        pid = (*child)->pid();
    }
    // The exit is collected in the background; poll /proc as a safety net until the entry goes.
    const std::string entry = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(ProcessesTest, StartFailuresAreClearErrors) {
    auto missing = processes->start({drives.from_host(dir / "missing.exe"), {}, "", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Файл или папка не найдены");
    EXPECT_FALSE(processes->start({"relative.exe", {}, "", {}}).has_value());
    const std::string exe = install_as("x.exe");
    EXPECT_FALSE(processes->start({drives.from_host(exe), {}, drives.from_host(dir / "no such folder"), {}}));
    // The explicit length keeps the NUL inside the string. A program's argument ends at its first
    // NUL, so the child would see just "a"; the start is refused instead.
    EXPECT_FALSE(processes->start({drives.from_host(exe), {std::string("a\0b", 3)}, "", {}}).has_value());
}

TEST_F(ProcessesTest, KnowsItself) {
    EXPECT_EQ(processes->current_pid(), static_cast<std::uint32_t>(::getpid()));
    auto exe = processes->current_exe_path();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->starts_with("Z:\\"));
    EXPECT_TRUE(exe->ends_with("\\platform_test")) << *exe;
    EXPECT_EQ(processes->image_path(processes->current_pid()), *exe);
}

} // namespace
} // namespace korvel::platform

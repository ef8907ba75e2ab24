/*
 * Checks what the process reports about its own arguments and executable path, including after the
 * file on disk has been replaced. For that case the test copies its own binary and runs the copy
 * with an environment variable set. A static initialiser in the copy sees the variable, swaps the
 * file, writes a report and exits, and the parent reads the report.
 */
#include "support/process_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace korvel::process_info {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildReport = "KORVEL_PROCESS_INFO_REPORT";

TEST(ProcessInfo, CapturesTheArgumentsWithTheProgramPathFirst) {
    const auto& args = arguments();
    // The test depends on the binary being called support_test.
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(fs::path(args[0]).filename(), "support_test");
    EXPECT_TRUE(has_argument(args[0]));
    EXPECT_FALSE(has_argument("--preview-not-given"));
    EXPECT_FALSE(has_argument(""));
}

TEST(ProcessInfo, NamesTheRunningExecutable) {
    const auto path = executable_path();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_TRUE(fs::path(*path).is_absolute());
    EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

// Started as the child of the test below, this program replaces its own file, writes what it still reports and
// ends before any test runs.
[[maybe_unused]] const bool kRanAsChild = [] {
    // This runs during static initialisation, so the arguments and path must already be available
    // before main.
    const char* report = std::getenv(kChildReport);
    if (report == nullptr) return false;
    const auto original = executable_path();
    if (!original) std::_Exit(2);
    // Linux refuses to open a running executable for writing, so the new content is written beside
    // it and renamed over it.
    const fs::path replacement = fs::path(*original).string() + ".new";
    std::ofstream(replacement) << "replaced";
    fs::rename(replacement, *original);
    // The temporary stream is closed at the end of this statement, which matters because _Exit
    // flushes nothing.
    std::ofstream(report) << *executable_path() << '\n' << arguments().size() << '\n' << has_argument("--extra");
    std::_Exit(0);
}();

TEST(ProcessInfo, KeepsThePathCapturedAtStartAfterTheFileIsReplaced) {
    const auto self = executable_path();
    ASSERT_TRUE(self);
    const fs::path dir = fs::temp_directory_path() / ("korvel-process-info-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "copy_test";
    const fs::path report = dir / "report.txt";
    fs::copy_file(*self, copy, fs::copy_options::overwrite_existing);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // If exec fails the child leaves with 127, which the parent's check for 0 turns into a
    // failure.
    if (child == 0) {
        ::setenv(kChildReport, report.c_str(), 1);
        ::execl(copy.c_str(), copy.c_str(), "--gtest_filter=ProcessInfo.ChildReportsAfterItsFileWasReplaced", "--extra",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in(report);
    std::string reported_path;
    std::string count;
    std::string extra;
    std::getline(in, reported_path);
    std::getline(in, count);
    std::getline(in, extra);
    EXPECT_EQ(reported_path, copy.string());
    // Three arguments: the program path, the filter and --extra. The filter only adds to the
    // count, since the child exits before GoogleTest reads it.
    EXPECT_EQ(count, "3");
    EXPECT_EQ(extra, "1");
    fs::remove_all(dir);
}

} // namespace
} // namespace korvel::process_info

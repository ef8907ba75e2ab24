/*
 * Runs the core as child processes over one temporary profile, so that what one start leaves on
 * disk is there for the next. A test launches a start with a probe mode, reads its words in order,
 * compares the marker file, and then kills the start or waits for its exit. Starts of one test
 * share the folders under the root, while each has its own pipe. Teardown ends what still runs
 * before it deletes the folders.
 */
#pragma once
// Real starts of the core (the probe program: the core with every owner of this build and a probe page), each a
// process of its own with its own window under the test display, reporting through a pipe what its page saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace korvel::testing {

namespace fs = std::filesystem;

// Only a safety net: a start that shows its probe page takes well under a second.
inline constexpr auto kWordTimeout = std::chrono::seconds(60);

// Puts "Z:" in front and turns each slash into a backslash: "/tmp/a/local" becomes
// "Z:\tmp\a\local". The path must be absolute, or the result has no root after the drive.
inline std::string windows_form(const fs::path& host) {
    std::string out = "Z:";
    for (const char c : host.string()) out += c == '/' ? '\\' : c;
    return out;
}

// For both numbers -1 means nothing is left to reap or close. The buffer keeps bytes read beyond
// the last word handed out.
struct Start {
    pid_t pid = -1;
    int words = -1; // read end of the probe's word pipe
    std::string buffered;
};

class CoreStarts : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (scripts/with-display)";
        // mkdtemp replaces the X's in place, so the pattern must be a writable string.
        std::string pattern = (fs::temp_directory_path() / "korvel-crash-guard-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* folder : {"local", "data", "config", "registry", "runtime"})
            fs::create_directories(root_ / folder);
        // The XDG rules want the runtime directory open to its owner only, whatever the umask gave
        // it.
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    // Also runs after a skipped SetUp, when the root is still empty and there is nothing to
    // remove.
    void TearDown() override {
        for (auto& start : running_) kill_hard(start);
        if (!root_.empty()) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

    Start& start(const std::string& mode, std::vector<std::string> extra_arguments = {}) {
        int pipe_ends[2];
        EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe_ends[1], 3); // dup2 clears close-on-exec on the copy
            ::setenv("KORVEL_PROBE_FD", "3", 1);
            ::setenv("KORVEL_PROBE_MODE", mode.c_str(), 1);
            ::setenv("LOCALAPPDATA", windows_form(root_ / "local").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
            ::setenv("KORVEL_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
            ::setenv("KORVEL_OBJECTS_DIR", (root_ / "runtime" / "objects").c_str(), 1);
            std::vector<std::string> arguments{KORVEL_CORE_RUNNER, KORVEL_TEST_CORE};
            arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
            // These pointers refer into the strings of arguments, which must not change before
            // execv.
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe_ends[1]);
        // The parent has closed its write end by now, so a read reports end of file once no
        // process holds the pipe's other end.
        running_.push_back(Start{child, pipe_ends[0], {}});
        return running_.back();
    }

    // The probe's next word, or "" when the process ended or the safety net ran out.
    static std::string next_word(Start& start) {
        // Set once for the whole word, so partial reads don't extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + kWordTimeout;
        for (;;) {
            // One read may bring several words: from "probeNormal\nprobeShown\n" the first is
            // returned and the second waits for the next call.
            if (const auto end = start.buffered.find('\n'); end != std::string::npos) {
                std::string word = start.buffered.substr(0, end);
                start.buffered.erase(0, end + 1);
                return word;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd pfd{start.words, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the time check above ends the
            // loop.
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(start.words, buffer, sizeof buffer);
            if (got <= 0) return {};
            start.buffered.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Can be called twice on one start, as teardown does for those a test already killed.
    static void kill_hard(Start& start) {
        if (start.pid > 0) {
            ::kill(start.pid, SIGKILL);
            ::waitpid(start.pid, nullptr, 0);
            start.pid = -1;
        }
        if (start.words >= 0) {
            ::close(start.words);
            start.words = -1;
        }
    }

    // Blocks without a time limit, and gives no value when a signal ended the process. The pipe
    // stays open for kill_hard to close.
    static std::optional<int> wait_exit(Start& start) {
        int status = 0;
        if (::waitpid(start.pid, &status, 0) != start.pid) return std::nullopt;
        // Cleared once reaped, since the system may give the number to another process that
        // teardown would then kill.
        start.pid = -1;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }

    [[nodiscard]] fs::path data_root() const { return root_ / "local" / "Korvel Launcher"; }

    // No value means no file, while an empty file gives an empty string.
    [[nodiscard]] std::optional<std::string> marker() const {
        const fs::path path = data_root() / "startup-v1";
        if (!fs::exists(path)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Process 4242 with count 2 gives "4242 2". Call it before the start is killed or waited for,
    // since both reset the pid to -1.
    static std::string marker_of(const Start& start, int count) {
        return std::to_string(start.pid) + " " + std::to_string(count);
    }

    fs::path root_;
    std::deque<Start> running_; // a deque keeps references to earlier starts valid
};

} // namespace korvel::testing

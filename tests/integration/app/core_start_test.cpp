// A second start of the core while one runs, and a self-check run beside an ordinary instance, as real processes
// under a display.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. SetUp walks the array to build the children's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Safety net only: each step normally takes well under a second.
constexpr auto kPatience = 60s;

// Owns one child process from spawn to reaping. status_ is filled once waitpid has collected the
// child; from then on the pid may belong to another process, so kill and waitpid are used only
// while status_ is empty.
class CoreProcess {
public:
    CoreProcess(const fs::path& work, std::vector<std::string> extra, const std::vector<std::string>& env)
        : work_(work) {
        fs::create_directories(work_);
        // The runner loads its first argument and calls the entry without parameters, so the extra
        // words reach the core only through the process's command line.
        std::vector<std::string> args = {KORVEL_CORE_RUNNER, KORVEL_TEST_CORE};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // These pointers refer into args, which must stay alive and unchanged until posix_spawn
        // returns.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = env;
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Takes effect in the child before the program is executed, so relative names the core
        // writes land in work_, where wait_for_file looks. A relative runner or core path would be
        // resolved from there too.
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, (work_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (work_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // After a failed spawn the pid is unspecified; -1 makes started() false and keeps the
        // destructor from signalling it.
        if (spawned != 0) pid_ = -1;
    }
    ~CoreProcess() {
        // A failed ASSERT leaves the test early, so a child may still run here. SIGKILL cannot be
        // caught, and the blocking wait afterwards leaves no zombie.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // Check it before the waiting methods: waitpid takes -1 to mean any child.
    [[nodiscard]] bool started() const { return pid_ > 0; }

    // The exit code, or none when the process did not end in time (or was killed by a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds patience = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // A status collected earlier, here or by wait_for_file, skips the loop, so repeated calls
        // give the same answer.
        while (!status_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                break;
            }
            // Tested after the poll, so a child that has already ended is reported even with zero
            // patience.
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    void terminate() {
        // A child that outlasts the wait after SIGTERM is left to the destructor's SIGKILL.
        if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
        (void)wait_exit();
    }

    // Waits for a file the page's test words write; false when the process ended first or time ran out.
    bool wait_for_file(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!fs::exists(work_ / name)) {
            int status = 0;
            if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            // Looks for the file once more, since the child may have written it and exited after
            // the loop's check.
            if (status_ || std::chrono::steady_clock::now() > deadline) return fs::exists(work_ / name);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // A missing file reads as an empty string.
    [[nodiscard]] std::string output(const std::string& name = "stdout.txt") const {
        std::ifstream in(work_ / name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] bool has_file(const std::string& name) const { return fs::exists(work_ / name); }

private:
    fs::path work_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class CoreStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "needs a display: run under scripts/with-display";
        // The pid keeps concurrent test processes apart; a leftover folder from an earlier process
        // with the same pid is removed first.
        root_ = fs::temp_directory_path() / ("korvel-core-start-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "objects");
        fs::permissions(root_ / "objects", fs::perms::owner_all);
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            // Drops inherited settings that could lead a child to the user's own data. The XDG
            // entries must go before the new ones are added, or the name would occur twice.
            if (text.starts_with("KORVEL_") || text.starts_with("XDG_DATA_HOME=") ||
                text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("LOCALAPPDATA=") ||
                text.starts_with("APPDATA="))
                continue;
            env_.push_back(text);
        }
        // Processes of one test share this folder while their working folders differ.
        env_.push_back("KORVEL_OBJECTS_DIR=" + (root_ / "objects").string());
        env_.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env_.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    }
    void TearDown() override {
        // Still empty when SetUp skipped for want of a display.
        if (root_.empty()) return;
        // A web-engine child of a terminated core can still be writing its storage for a moment.
        std::error_code error;
        // Up to 20 tries 100 ms apart, so about two seconds before the failure is recorded.
        for (int attempt = 0; attempt < 20; ++attempt) {
            fs::remove_all(root_, error);
            if (!error) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "cannot remove " << root_ << ": " << error.message();
    }

    std::vector<std::string> objects() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "objects")) names.push_back(entry.path().filename());
        return names;
    }

    fs::path root_;
    std::vector<std::string> env_;
};

TEST_F(CoreStart, ASecondStartHandsOverToTheRunningInstance) {
    CoreProcess first(root_ / "first", {}, env_);
    ASSERT_TRUE(first.started());
    // The second start must wait for this file, or the two would race to be first.
    ASSERT_TRUE(first.wait_for_file("shown.txt")) << first.output("stderr.txt");

    CoreProcess second(root_ / "second", {}, env_);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(), 0) << second.output("stderr.txt");
    // The runner prints this line only after the entry returns, so the match also rules out an
    // exit from inside the core.
    EXPECT_EQ(second.output(), "ostrel_start returned\n");
    EXPECT_FALSE(second.has_file("shown.txt"));

    EXPECT_TRUE(first.wait_for_file("already-running.txt")) << first.output("stderr.txt");
    first.terminate();
}

TEST_F(CoreStart, ASelfCheckRunWithoutTestInstanceLeavesTheInstanceEventAlone) {
    CoreProcess ordinary(root_ / "ordinary", {}, env_);
    ASSERT_TRUE(ordinary.started());
    ASSERT_TRUE(ordinary.wait_for_file("shown.txt")) << ordinary.output("stderr.txt");
    // Taken before the self-check starts, so an object it adds or removes shows up in the later
    // comparison.
    const auto before = objects();

    CoreProcess check(root_ / "check", {"--preview"}, env_);
    ASSERT_TRUE(check.started());
    ASSERT_TRUE(check.wait_for_file("shown.txt")) << check.output("stderr.txt");
    EXPECT_EQ(check.output(), ""); // it runs; it did not hand over
    EXPECT_EQ(objects(), before);
    for (const auto& name : objects()) EXPECT_EQ(name.find("Korvel-Community-true"), std::string::npos) << name;
    EXPECT_FALSE(ordinary.has_file("already-running.txt"));

    check.terminate();
    ordinary.terminate();
    // Repeated once both processes were told to end, to catch a hand-over that came after the
    // first look.
    EXPECT_FALSE(ordinary.has_file("already-running.txt"));
}

} // namespace

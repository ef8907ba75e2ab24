// The real core in a self-check run with "--verify-sentry": one test event with the verification thread's stack
// reaches the fixture's ingestion route over real TLS, its id lands in "sentry-test-id.txt" only after a 2xx, and
// the user's report files stay as they were.
#include "fixtures/server/sentry_ingest.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

// Runs the core as a child process on a scratch data root and compares what the fixture server
// received with the files the core left behind. A test takes a snapshot of the diagnostics folder
// and sets the server's answer before start(), because the core sends its event without further
// prompting. It then polls for files in the working folder and compares the snapshot again at the
// end. TearDown kills the core, which the tests leave running.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives empty text and no error, so this can be called while the core
// may still be writing.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Maps each regular file's path to its bytes, so comparing two snapshots finds added, removed and
// changed files. Empty folders and file times are not covered.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out[entry.path().string()] = read_text(entry.path());
    return out;
}

constexpr int kCoreFd = 7;

class VerifySentry : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here still leads to TearDown, with root_ empty and pid_ at -1, which is why both
        // are checked there.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "needs a display: run under scripts/with-display";
        root_ = fs::temp_directory_path() / ("korvel-verify-sentry-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "objects");
        fs::permissions(root_ / "objects", fs::perms::owner_all);
        fs::create_directories(work());
        // The user's own queue and an invalid consent, which a self-check run must leave alone.
        fs::create_directories(diagnostics());
        std::ofstream(diagnostics() / "consent-v2") << "not a record";
        // The JSON breaks off inside a string, so it does not parse as a report, yet it must
        // remain byte for byte.
        std::ofstream(diagnostics() / "00000000-0000-4000-8000-000000000001.json") << R"({"id":"torn)";
        ingest_ = std::make_unique<korvel::fixtures::SentryIngest>(server_);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // Comes after the core has been killed and reaped, so nothing is writing into the folder
        // while it is removed.
        if (!root_.empty()) fs::remove_all(root_);
    }

    fs::path work() const { return root_ / "work"; }
    fs::path diagnostics() const { return root_ / "data" / "Korvel Launcher" / "Diagnostics"; }

    void start() {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.starts_with("KORVEL_") || text.starts_with("XDG_DATA_HOME=") ||
                text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("LOCALAPPDATA=") ||
                text.starts_with("APPDATA="))
                continue;
            env.push_back(text);
        }
        env.push_back("KORVEL_OBJECTS_DIR=" + (root_ / "objects").string());
        env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env.push_back("KORVEL_TEST_CONNECT_TO=" + server_.connect_to());
        env.push_back("KORVEL_TEST_CA_FILE=" + server_.ca_file().string());
        env.push_back("KORVEL_TEST_SENTRY_DSN=" + korvel::fixtures::fixture_sentry_dsn());
        // Loaded from an open descriptor, as the launcher program loads the core: the line table is read back
        // through that name.
        std::vector<std::string> args = {KORVEL_CORE_RUNNER, "/proc/self/fd/" + std::to_string(kCoreFd), "--preview",
                                         "--verify-sentry"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, kCoreFd, KORVEL_TEST_CORE, O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, work().c_str());
        posix_spawn_file_actions_addopen(&actions, 2, (root_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The core's own page says it is shown: by then start-up, and reporting's set-up, are done.
    bool wait_for(const fs::path& file) const {
        // The steady clock keeps the limit at 60 seconds even if the system time is changed during
        // the wait.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // Looks once more after the loop, so a file that appears just as the time runs out still
        // counts.
        return fs::exists(file);
    }

    korvel::fixtures::FixtureServer server_;
    std::unique_ptr<korvel::fixtures::SentryIngest> ingest_;
    fs::path root_;
    pid_t pid_ = -1;
};

TEST_F(VerifySentry, ADeliveredTestEventLeavesItsId) {
    const auto before = snapshot(diagnostics());
    ingest_->answer({200});
    start();
    ASSERT_TRUE(wait_for(work() / "sentry-test-id.txt")) << read_text(root_ / "stderr.txt");
    ASSERT_TRUE(wait_for(work() / "shown.txt"));
    const auto events = ingest_->events();
    ASSERT_EQ(events.size(), 1u);
    // The file may be seen before its bytes are written; the id is 36 characters without a line end.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_text(work() / "sentry-test-id.txt").size() < 36 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::string id = read_text(work() / "sentry-test-id.txt");
    ASSERT_EQ(id.size(), 36u);
    std::string simple = id;
    std::erase(simple, '-');
    EXPECT_EQ(events[0].event.at("event_id").as_string(), simple);
    EXPECT_EQ(events[0].event.at("environment").as_string(), "verification");
    // The verification thread's own stack, mapped through the core's line table, outermost first: the start of the
    // reporting service's own worker (the shared helpers' label), then in the reporting module the body it gave
    // that worker and, innermost, the test itself.
    const auto& frames = events[0].event.at("exception").at("values").at(0).at("stacktrace").at("frames").as_array();
    ASSERT_GE(frames.size(), 3u) << events[0].event;
    EXPECT_EQ(frames[0].at("filename").as_string(), "src/lib.cpp") << frames;
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].at("filename").as_string(), "src/reporting.cpp") << frames;
    EXPECT_NE(frames[1].at("lineno"), frames[frames.size() - 1].at("lineno"));
    EXPECT_EQ(snapshot(diagnostics()), before);
}

TEST_F(VerifySentry, AFailedSendLeavesNoFile) {
    const auto before = snapshot(diagnostics());
    ingest_->answer({500});
    start();
    // Waits on the server's request count, because a failed send leaves no file to wait for.
    ASSERT_TRUE(ingest_->wait_for_requests(1, 60s)) << read_text(root_ / "stderr.txt");
    ASSERT_TRUE(wait_for(work() / "shown.txt"));
    // The answer was sent before the page showed; give the core a moment to act on it as it would on a 200.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(work() / "sentry-test-id.txt"));
    EXPECT_EQ(snapshot(diagnostics()), before);
}

} // namespace

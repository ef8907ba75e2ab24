// The crash capture in real processes (crash_probe.cpp): each crash dies exactly as the same program dies without
// the capture, and leaves a record that names the crashing function; a handler that locks or allocates is caught.
#include "support/crash_capture.hpp"
#include "support/crash_record.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvel::crash {
namespace {

using namespace std::chrono_literals;

// Only a safety net: a probe dies within milliseconds; one that is still alive after this hangs in its handler.
constexpr auto kHangBound = 60s;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The crash functions are a few instructions; far less than this even with sanitizer checks.
constexpr std::uint64_t kFunctionBytes = 1024;

struct Outcome {
    int status = 0;
    bool hung = false;
    std::string out;
};

class CrashCapture : public ::testing::Test {
protected:
    Outcome run(const std::string& mode, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {KORVEL_CRASH_PROBE, mode, record()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        Outcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (waitpid(pid, &outcome.status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &outcome.status, 0);
                outcome.hung = true;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        char buffer[256];
        for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, got);
        close(out[0]);
        return outcome;
    }

    [[nodiscard]] std::string record() const { return dir_ / "crash-pending"; }
    [[nodiscard]] std::optional<CrashRecord> parsed() const {
        const std::string bytes = korvel::testing::read_text(record());
        return parse_record(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    void forget_record() const { std::filesystem::remove(record()); }

    korvel::testing::TempDir dir_;
};

struct Case {
    const char* mode;
    Cause cause;
    int signal; // the record's; the process's own end is whatever it was without the capture
};

constexpr Case kCases[] = {
    {"null", Cause::signal, SIGSEGV},
    {"abort", Cause::signal, SIGABRT},
    {"throw", Cause::terminate, 0},
    {"overflow", Cause::signal, SIGSEGV},
};

// The innermost frame of our own program must lie in the function that crashed.
void expect_names_function(const CrashRecord& record, const std::string& function_offset) {
    const std::uint64_t start = std::stoull(function_offset, nullptr, 16);
    const RecordFrame* innermost = nullptr;
    for (const auto& frame : record.frames)
        if (frame.module == kCoreModule) {
            innermost = &frame;
            break;
        }
    ASSERT_NE(innermost, nullptr);
    EXPECT_GE(innermost->offset, start);
    EXPECT_LT(innermost->offset, start + kFunctionBytes);
}

TEST_F(CrashCapture, EachCrashDiesAsBeforeAndLeavesARecordNamingTheCrashingFunction) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        const Outcome before = run(c.mode, {"--no-capture"});
        ASSERT_FALSE(before.hung);
        // A sanitizer's own handler ends the process its way; the capture must not change that either.
        if (!kSanitized) {
            EXPECT_TRUE(WIFSIGNALED(before.status));
        }
        forget_record();
        const Outcome captured = run(c.mode);
        ASSERT_FALSE(captured.hung);
        EXPECT_EQ(captured.status, before.status);
        const auto crash = parsed();
        ASSERT_TRUE(crash);
        EXPECT_EQ(crash->cause, c.cause);
        EXPECT_EQ(crash->signal, static_cast<std::uint32_t>(c.signal));
        EXPECT_EQ(crash->version, "9.9.9");
        EXPECT_EQ(crash->thread, "probe-worker");
        EXPECT_FALSE(crash->core_build_id.empty());
        expect_names_function(*crash, captured.out);
        // No frame above the thread's start: the walk stopped inside its bounds.
        EXPECT_LE(crash->frames.size(), kMaxFrames);
    }
}

TEST_F(CrashCapture, DisarmedItWritesNothingAndTheCrashIsUnchanged) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        const Outcome before = run(c.mode, {"--no-capture"});
        const Outcome disarmed = run(c.mode, {"--disarmed"});
        EXPECT_EQ(disarmed.status, before.status);
        EXPECT_FALSE(std::filesystem::exists(record()));
    }
}

TEST_F(CrashCapture, TheHandlersThatWereThereBeforeStillRunAfterTheRecord) {
    for (const auto& [mode, code] : {std::pair{"null", 42}, {"abort", 42}, {"throw", 43}}) {
        SCOPED_TRACE(mode);
        forget_record();
        const Outcome outcome = run(mode, {"--previous"});
        ASSERT_TRUE(WIFEXITED(outcome.status));
        EXPECT_EQ(WEXITSTATUS(outcome.status), code);
        EXPECT_TRUE(parsed());
    }
}

// Another thread holds the standard error lock and the loader's module list, and (without sanitizers) every
// allocation after the crash ends the probe with 97; under ThreadSanitizer an allocation in a handler is a report
// of its own. A handler that prints, lists modules, takes a lock or allocates hangs or exits differently.
TEST_F(CrashCapture, TheHandlerNeitherLocksNorAllocates) {
    for (const char* mode : {"null", "abort", "overflow"}) {
        SCOPED_TRACE(mode);
        const Outcome before = run(mode, {"--no-capture", "--hold-locks"});
        ASSERT_FALSE(before.hung);
        forget_record();
        const Outcome held = run(mode, {"--hold-locks"});
        ASSERT_FALSE(held.hung) << "the handler waited for a lock another thread holds";
        EXPECT_EQ(held.status, before.status);
        EXPECT_FALSE(WIFEXITED(held.status) && WEXITSTATUS(held.status) == 97) << "the handler allocated";
        const auto crash = parsed();
        ASSERT_TRUE(crash);
        expect_names_function(*crash, held.out);
    }
}

TEST(CrashStackTest, PutsBackTheStackThatWasThere) {
    std::vector<char> own(64 * 1024);
    stack_t mine{};
    mine.ss_sp = own.data();
    mine.ss_size = own.size();
    stack_t before{};
    ASSERT_EQ(sigaltstack(&mine, &before), 0);
    {
        const CrashStack stack("crash-stack-test");
        stack_t during{};
        ASSERT_EQ(sigaltstack(nullptr, &during), 0);
        EXPECT_NE(during.ss_sp, own.data());
        EXPECT_GE(during.ss_size, 64u * 1024);
    }
    stack_t after{};
    ASSERT_EQ(sigaltstack(nullptr, &after), 0);
    EXPECT_EQ(after.ss_sp, own.data());
    EXPECT_EQ(after.ss_size, own.size());
    ASSERT_EQ(sigaltstack(&before, nullptr), 0);
}

} // namespace
} // namespace korvel::crash

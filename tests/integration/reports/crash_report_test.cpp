// The real core crashing on a worker thread, by a null write, abort() and an exception leaving a thread: it dies
// by the same signal as without the capture, the crash guard's marker stays behind, and the next start sends one
// CorePanic event over real TLS whose innermost frame names the crashing line. Without consent nothing is written
// and nothing is sent.
#include "fixtures/server/sentry_ingest.hpp"
#include "integration/crash_guard/core_starts.hpp"
#include "support/testing/crash_points.hpp"
#include "terms/acceptance.hpp"
#include "terms/legal_texts.hpp"

#include <csignal>
#include <thread>

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using crash::testing::CrashPoint;

class CrashReports : public CoreStarts {
protected:
    void SetUp() override {
        CoreStarts::SetUp();
        if (IsSkipped()) return;
        ingest_ = std::make_unique<fixtures::SentryIngest>(server_);
        ingest_->answer({200});
        ::setenv("KORVEL_TEST_CONNECT_TO", server_.connect_to().c_str(), 1);
        ::setenv("KORVEL_TEST_CA_FILE", server_.ca_file().c_str(), 1);
        ::setenv("KORVEL_TEST_SENTRY_DSN", fixtures::fixture_sentry_dsn().c_str(), 1);
    }

    [[nodiscard]] fs::path diagnostics() const { return data_root() / "Diagnostics"; }

    void consent() const {
        ASSERT_TRUE(terms::save_acceptance(diagnostics() / "consent-v2", terms::builtin_reports_text()));
    }

    // The process's end as waitpid gives it.
    static int wait_status(Start& start) {
        int status = 0;
        EXPECT_EQ(::waitpid(start.pid, &status, 0), start.pid);
        start.pid = -1;
        return status;
    }

    // The CorePanic events the ingest has, once at least `count` arrived (a safety net bounds the wait).
    std::vector<boost::json::object> core_panics(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + kWordTimeout;
        for (;;) {
            std::vector<boost::json::object> found;
            for (const auto& received : ingest_->events()) {
                const auto& type = received.event.at("exception").at("values").at(0).at("type");
                if (type.as_string() == "CorePanic") found.push_back(received.event);
            }
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
            std::this_thread::sleep_for(20ms);
        }
    }

    fixtures::FixtureServer server_;
    std::unique_ptr<fixtures::SentryIngest> ingest_;
};

struct Case {
    const char* mode;
    CrashPoint point;
    int signal;        // how the process ends, as it did before there was a capture
    const char* cause; // what the report names
};

TEST_F(CrashReports, EachCrashDiesAsBeforeAndTheNextStartSendsOneReportNamingTheLine) {
    consent();
    const Case cases[] = {
        {"null", CrashPoint::null_write, SIGSEGV, "SIGSEGV"},
        {"abort", CrashPoint::abort_call, SIGABRT, "SIGABRT"},
        {"throw", CrashPoint::throw_out, SIGABRT, "terminate"},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Start& crashing = start(c.mode);
        const pid_t pid = crashing.pid;
        const int status = wait_status(crashing);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        // The crash guard sees the crash as it always did: the marker of the dead process stays.
        const auto left = marker();
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->starts_with(std::to_string(pid) + " ")) << *left;
        ASSERT_GT(fs::file_size(diagnostics() / "crash-pending"), 0u);

        Start& next = start("show");
        ASSERT_EQ(next_word(next), "shown");
        const auto panics = core_panics(seen + 1);
        ASSERT_EQ(panics.size(), seen + 1);
        const auto& exception = panics.back().at("exception").at("values").at(0).as_object();
        const auto& mechanism = exception.at("mechanism").as_object();
        const std::string cause = mechanism.contains("meta")
                                      ? std::string(mechanism.at("meta").at("signal").at("name").as_string())
                                      : std::string(mechanism.at("type").as_string());
        EXPECT_EQ(cause, c.cause);
        const auto& frames = exception.at("stacktrace").at("frames").as_array();
        ASSERT_FALSE(frames.empty());
        // Innermost last: the crash site, through the table entry our support code is reported under.
        EXPECT_EQ(frames.back().at("filename").as_string(), "src/lib.cpp");
        EXPECT_EQ(frames.back().at("lineno").to_number<std::uint32_t>(), crash::testing::crash_line(c.point));
        // Read once: the new start armed an empty record of its own.
        EXPECT_EQ(fs::file_size(diagnostics() / "crash-pending"), 0u);
        kill_hard(next);
        seen = panics.size();
    }
    // No second report of any crash came later.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(core_panics(0).size(), seen);
}

TEST_F(CrashReports, WithoutConsentACrashWritesNothingAndSendsNothing) {
    Start& crashing = start("null");
    const int status = wait_status(crashing);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_FALSE(fs::exists(diagnostics() / "crash-pending"));

    Start& next = start("show");
    ASSERT_EQ(next_word(next), "shown");
    kill_hard(next);
    EXPECT_FALSE(fs::exists(diagnostics() / "crash-pending"));
    if (fs::exists(diagnostics()))
        for (const auto& entry : fs::directory_iterator(diagnostics())) ADD_FAILURE() << entry.path();
    EXPECT_TRUE(ingest_->events().empty());
}

} // namespace
} // namespace korvel::testing

// Panics in child processes (death tests fork): each installs the process-wide hooks of its own.
#include "support/blocking_pool.hpp"
#include "support/crash_record.hpp"
#include "support/panic.hpp"
#include "unit/reports/reporting_fixture.hpp"

#include <cstdlib>
#include <future>
#include <thread>

namespace korvel::reports {
namespace {

using testing::read_text;

// Runs panics and escaping exceptions in forked children, then inspects from the parent what they
// left in the fixture's folder. A panic inside a pool task is survived, and the child stores its
// report itself. An exception that leaves a thread ends the child, which leaves only the
// crash-pending file; the next Reporting to run init() on the same folder turns that into a
// report. The last test needs no child and checks directly what the installed hook is handed.
class PanicTest : public testing::ReportingTest {
protected:
    // A started service in the child: consent as asked, hooks installed, delivery thread running without a DSN.
    Reporting& started(bool consent) {
        ReportingConfig c = base_config();
        // Never deleted: the children end through _Exit or terminate, so no destructor has to run
        // while the delivery thread is using the object.
        auto* r = new Reporting(c);
        // Consent is given before init(); without it the setting is left untouched rather than set
        // to false.
        if (consent) (void)r->set_consent(true);
        r->init();
        return *r;
    }

    ReportingConfig base_config() {
        ReportingConfig c;
        // The path is copied into the lambda, so the callback does not reach back into the
        // fixture.
        c.diagnostics_folder = [folder = folder()] { return folder; };
        c.version = "0.8.35";
        c.unix_now = []() -> std::optional<std::uint64_t> { return testing::kNow; };
        c.consent_text = std::string(testing::kConsentText);
        c.pass_interval = std::chrono::hours(1);
        // This file stands in for a core file, so the panic's own position can be seen in the report.
        c.locate = [](const std::source_location& where) {
            return std::string_view(where.file_name()).ends_with("panic_test.cpp")
                       ? map_source_path("src/lib.cpp", where.line(), where.column())
                       : std::nullopt;
        };
        c.capture_crashes = true;
        return c;
    }

    // Gives nullopt when the bytes do not parse as a whole record.
    [[nodiscard]] std::optional<crash::CrashRecord> pending_record() const {
        const std::string bytes = read_text(folder() / "crash-pending");
        return crash::parse_record(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    std::vector<Report> reports() {
        std::vector<Report> out;
        // A file that does not parse is skipped, so the size checks in the tests count readable
        // reports only.
        for (const auto& file : queue())
            if (auto report = parse_stored_report(read_text(file))) out.push_back(std::move(*report));
        return out;
    }
};

TEST_F(PanicTest, APanicInAPoolTaskIsReportedWithItsPositionAndThePoolCarriesOn) {
    EXPECT_EXIT(
        {
            started(true);
            // One thread, so the next task runs only once the panicking one was handled.
            BlockingPool pool(BlockingPool::Options{.max_threads = 1});
            pool.submit([] { panic("broken invariant"); });
            auto next = pool.run([] { return 7; });
            std::_Exit(next.get() == 7 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // No wait is needed: the child exits only after the second task, and by then the single pool
    // thread has dealt with the panic.
    const auto stored = reports();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].kind.name, KindName::CorePanic);
    ASSERT_EQ(stored[0].frames.size(), 1u);
    EXPECT_EQ(stored[0].frames[0].file, "src/lib.cpp");
    // Only a non-zero line is asked for, so edits that move the panic call do not break the test.
    EXPECT_GT(stored[0].frames[0].line, 0u);
}

TEST_F(PanicTest, AnExceptionLeavingAThreadLeavesARecordThatTheNextStartReportsOnce) {
    EXPECT_DEATH(
        {
            started(true);
            std::thread([] { throw std::runtime_error("escaped"); }).join();
        },
        "");
    // Nothing is stored by the dying process itself: the record waits for the next start.
    EXPECT_TRUE(reports().empty());
    // Read before the restart, because init() consumes the file, as the last check shows.
    const auto record = pending_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->cause, crash::Cause::terminate);
    EXPECT_EQ(record->version, "0.8.35");
    EXPECT_FALSE(record->frames.empty());

    ReportingConfig next = base_config();
    // The restart runs in the test process itself, so it must not put its own crash capture there.
    next.capture_crashes = false;
    std::vector<crash::CrashRecord> mapped;
    // Stands in for the real mapping: it keeps the record it was given and answers with one fixed
    // position, which the stored report must then carry.
    next.crash_frames = [&](const crash::CrashRecord& seen) {
        mapped.push_back(seen);
        return std::vector<Position>{*map_source_path("src/lib.cpp", 12, 3)};
    };
    // Lives on like the core's: its delivery thread holds it.
    auto& restarted = *new Reporting(next);
    restarted.init();
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].frames, record->frames);
    const auto stored = reports();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].kind.name, KindName::CorePanic);
    EXPECT_EQ(stored[0].signal, "terminate");
    EXPECT_EQ(stored[0].frames, (std::vector<Position>{{"src/lib.cpp", 12, 3}}));
    EXPECT_FALSE(std::filesystem::exists(folder() / "crash-pending"));
}

TEST_F(PanicTest, ATerminateHandlerInstalledBeforeStillRunsAfterTheRecord) {
    // The old handler has to be in place before started(), which can only pass on to a handler it
    // finds. Exit code 7 shows that it ran, and the record shows that the capture ran too.
    EXPECT_EXIT(
        {
            std::set_terminate([] { std::_Exit(7); });
            started(true);
            std::thread([] { panic("broken in a thread"); }).join();
        },
        ::testing::ExitedWithCode(7), "");
    const auto record = pending_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->cause, crash::Cause::terminate);
}

TEST_F(PanicTest, WithReportingOffNothingIsWrittenAndTheOldBehaviourFollows) {
    // Covers both paths in one child. The empty second task makes sure the pool's panic is over
    // before the thread throws, and code 7 can only come from the earlier terminate handler.
    EXPECT_EXIT(
        {
            std::set_terminate([] { std::_Exit(7); });
            started(false);
            BlockingPool pool(BlockingPool::Options{.max_threads = 1});
            pool.submit([] { panic("broken invariant"); });
            (void)pool.run([] {}).get();
            std::thread([] { throw std::runtime_error("escaped"); }).join();
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_TRUE(queue().empty());
    EXPECT_FALSE(std::filesystem::exists(folder() / "crash-pending"));
}

TEST(PanicHook, ReportsThePanicsOwnPositionAndNoneForOtherExceptions) {
    std::vector<std::optional<std::uint32_t>> seen;
    install_panic_hook([&](const std::source_location* where) {
        seen.push_back(where ? std::optional(where->line()) : std::nullopt);
    });
    std::uint32_t line = 0;
    try {
        // The assignment completes before the throw, so the value survives into the final check.
        // The panic call must stay on the very next line, or the + 1 is wrong.
        line = std::source_location::current().line() + 1;
        panic("x");
    } catch (...) {
        report_panic();
    }
    try {
        throw 42;
    } catch (...) {
        report_panic();
    }
    // A null exception still reaches the hook, with no position, hence the third entry.
    report_panic(nullptr);
    EXPECT_EQ(seen, (std::vector<std::optional<std::uint32_t>>{line, std::nullopt, std::nullopt}));
}

} // namespace
} // namespace korvel::reports

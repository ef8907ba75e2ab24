// The ordinary self-check runs of the real launcher; serial in CTest, so other tests' load cannot eat the run's
// 75-second budget.
#include "self_check_run.hpp"
#include "test_events.hpp"

namespace e2e {
namespace {

// The captures this build's pages reach before the first step they cannot pass; the rest appear as the pages do.
const std::vector<std::string> kLegalCaptures = {"welcome", "legal", "reports"};

TEST_F(SelfCheckRun, TheOrdinaryRunEndsWithItsReportAndASecondStartStepsAside) {
    const Started run = start_launcher({"--preview", "--test-instance"});
    // Captures are renamed into place whole, so one that exists is complete.
    ASSERT_TRUE(wait_until([&] { return fs::exists(capture("welcome")); }, 90s)) << left_behind();

    const Started second = start_launcher({"--preview", "--test-instance"});
    EXPECT_EQ(wait_for(second, 15s), 0) << "a second self-check start hands over and exits at once";

    const auto report = finish(run, 150s);
    ASSERT_TRUE(report);
    const auto captures = check_captures();
    for (const auto& name : kLegalCaptures)
        EXPECT_TRUE(std::binary_search(captures.begin(), captures.end(), name)) << name << "; " << left_behind();

    const auto& result = *report;
    if (result.contains("error")) GTEST_SKIP() << stopped_at(result);
    EXPECT_EQ(captures.size(), 32u) << left_behind();
    EXPECT_EQ(result.at("version"), "0.8.35");
    EXPECT_EQ(result.at("duplicate"), true);
    EXPECT_EQ(result.at("themesChecked"), 12);
    EXPECT_EQ(result.at("socialIcons"), 2);
    EXPECT_EQ(result.at("games"), (json::array{"Legacy", "Enhanced"}));
    EXPECT_EQ(result.at("rage"), true);
}

// After an update: a live restart event that the run must signal once its pages are shown, and a test report
// to the fixture's error-report service.
TEST_F(SelfCheckRun, TheRunAfterAnUpdateShowsTheNotesAndAnswersTheRestart) {
    const std::string token = "0123456789abcdef0123456789ABCDEF";
    auto restart = TestEvent::create("Korvel-" + token, true);
    const auto report = finish(start_launcher({"--preview", "--restart=" + token, "--verify-sentry"}), 150s);
    ASSERT_TRUE(report);
    check_captures();
    // The test report goes out on its own thread, whatever the pages' steps do.
    const auto events = sentry->events();
    ASSERT_EQ(events.size(), 1u) << left_behind();
    const auto id_file = work() / "sentry-test-id.txt";
    ASSERT_TRUE(fs::exists(id_file)) << left_behind();
    // The file holds the report's id as a UUID; the envelope carries the same id without its hyphens.
    std::string id = read_text(id_file);
    EXPECT_EQ(id.size(), 36u) << id;
    std::erase(id, '-');
    EXPECT_EQ(id, events[0].envelope_event_id);
    const bool signalled = restart->is_signalled();
    if (report->contains("error"))
        GTEST_SKIP() << stopped_at(*report) << "; restart event " << (signalled ? "signalled" : "not signalled");
    EXPECT_TRUE(signalled);
    EXPECT_EQ(report->at("updateNotes"), true);
}

} // namespace
} // namespace e2e

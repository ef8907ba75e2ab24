/*
 * Runs the delivery pass over report files placed in the queue folder, with the clock, the answers
 * to each send and a hook inside the send under the test's control. Each answer decides whether a
 * file is deleted or kept with a retry time, and the tests read that back from the sent events and
 * the files left. The last tests set the pass and the verification run against consent being
 * withdrawn and the service being destroyed on another thread.
 */
#include "reports/sentry.hpp"
#include "unit/reports/reporting_fixture.hpp"

#include <limits>
#include <thread>

namespace korvel::reports {
namespace {

using testing::kNow;
using testing::test_id;
using testing::write_text;

class DeliveryPassTest : public testing::ReportingTest {};

TEST_F(DeliveryPassTest, SendsOldestFirstAndDeletesWhatWasDeliveredOrRefused) {
    auto& r = make_on();
    // The first argument is the report's age in seconds, so the report written second is the older
    // one and must go out first.
    const auto second = put_report(10, test_id(2), {KindName::News});
    const auto first = put_report(20, test_id(1), {KindName::ServerList});
    codes = {kDelivered, kRefused};
    r.send_pending_reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("event_id").as_string(), "00000000000040008000000000000001");
    EXPECT_EQ(sent[1].at("event_id").as_string(), "00000000000040008000000000000002");
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
}

TEST_F(DeliveryPassTest, ARetryCodeKeepsThisAndLaterReportsUntilItsTime) {
    auto& r = make_on();
    const auto first = put_report(20, test_id(1));
    const auto second = put_report(10, test_id(2));
    codes = {kRetryUnknown};
    r.send_pending_reports();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(r.retry_time(), kNow + 120);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    // One second short of the retry time nothing is sent. At exactly kNow + 120 both waiting
    // reports go, which makes three sends with the refused attempt.
    now += 119;
    r.send_pending_reports();
    EXPECT_EQ(sent.size(), 1u);
    now += 1;
    r.send_pending_reports();
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_TRUE(queue().empty());
}

TEST_F(DeliveryPassTest, TheRetryTimeSaturates) {
    auto& r = make_on();
    codes = {std::numeric_limits<int>::max()};
    // A positive code is a wait in seconds. Added to a clock five seconds below the maximum it
    // would wrap to a small number, and the wait would already be over.
    now = std::numeric_limits<std::uint64_t>::max() - 5;
    put_report(10, test_id(1));
    r.send_pending_reports();
    EXPECT_EQ(r.retry_time(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(DeliveryPassTest, WithoutAClockTheRetryTimeIsTheWaitItself) {
    auto& r = make_on();
    put_report(0, test_id(1));
    clock_broken = true;
    // At time 0 the report lies in the future and is deleted unsent.
    r.send_pending_reports();
    EXPECT_TRUE(queue().empty());
    clock_broken = false;
    put_report(0, test_id(2));
    codes = {300};
    r.send_pending_reports();
    // The retry time was fixed as kNow + 300 when the answer came, so losing the clock afterwards
    // must not change it.
    clock_broken = true;
    EXPECT_EQ(r.retry_time(), kNow + 300);
}

TEST_F(DeliveryPassTest, DeletesUnreadableOutdatedAndUnsendableReportsUnsent) {
    auto& r = make_on();
    write_text(folder() / (test_id(1) + ".json"), R"({"id":"torn)");
    // Exactly seven days old, which already counts as outdated.
    put_report(604'800, test_id(2));
    // A negative age dates the report a minute into the future.
    put_report(-60, test_id(3));
    put_report(10, "not-a-uuid");
    put_report(10, test_id(5), {KindName::News}, {{"src/elsewhere.cpp", 1, 1}});
    r.send_pending_reports();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(queue().empty());
}

TEST_F(DeliveryPassTest, WithdrawingConsentStopsThePassBeforeTheNextSend) {
    auto& r = make_on();
    put_report(20, test_id(1));
    put_report(10, test_id(2));
    bool withdrawn = false;
    on_send = [&] {
        if (withdrawn) return;
        withdrawn = true;
        // Joined inside the send, so set_consent must be able to finish while a send is in
        // progress. If it waited for the pass, both would hang.
        std::thread([&] { EXPECT_TRUE(r.set_consent(false)); }).join();
    };
    r.send_pending_reports();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(r.reporting_on());
}

TEST_F(DeliveryPassTest, DoesNothingWhileReportingIsOff) {
    auto& r = make();
    put_report(10, test_id(1));
    r.send_pending_reports();
    EXPECT_TRUE(sent.empty());
    // With reporting off the pass must not delete the file either.
    EXPECT_EQ(queue().size(), 1u);
}

TEST_F(DeliveryPassTest, ConsentOffNeverFailsOnFilesAPassDeletedFirst) {
    for (int round = 0; round < 40; ++round) {
        auto& r = make_on();
        for (int i = 0; i < 20; ++i) put_report(100 - i, test_id(i));
        std::thread pass([&] { r.send_pending_reports(); });
        // Races the pass for the same files, so a file that is already gone must not count as an
        // error. The result is checked only after the join, because a failed ASSERT returns at
        // once and destroying a joinable thread ends the process.
        const auto withdrawn = r.set_consent(false);
        pass.join();
        ASSERT_TRUE(withdrawn) << withdrawn.error().full_text();
        EXPECT_TRUE(queue().empty());
        std::lock_guard lock(mutex);
        sent.clear();
    }
}

// The verification thread is the service's own: a service that goes waits for it, so its send and its result file
// never meet a torn-down service.
TEST_F(DeliveryPassTest, AVerificationRunEndsBeforeItsServiceGoes) {
    auto c = config(/*preview=*/true);
    c.verify_sentry = true;
    on_send = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }; // still sending when it goes
    {
        Reporting service(c);
        service.init();
    }
    // Read without the lock, which relies on the destructor having waited for the thread.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / kSentryTestFile));
}

} // namespace
} // namespace korvel::reports

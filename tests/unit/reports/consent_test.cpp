// The consent messages and the fault prefix through the real router, on a frame over the host's test double.
#include "app/router.hpp"
#include "reports/owner.hpp"
#include "terms/acceptance.hpp"
#include "unit/app/frame_fixture.hpp"
#include "unit/reports/reporting_fixture.hpp"

namespace korvel::reports {
namespace {

using testing::read_text;
using testing::test_id;
using testing::write_text;

// Changes consent as a page does, by routing text messages, and then compares three things that
// must agree: the state of the service, the files in its folder and the events sent back.
class ConsentTest : public app::testing::FrameTest {
protected:
    // The report side of the fixture, for its folder, clock and queue.
    struct Store : testing::ReportingTest {
        void TestBody() override {}
    };

    // This does not call init, so a consent file on disk is not read and reporting stays off until
    // a test routes "reportsOn". For a preview, both the service and the frame have to be told.
    Reporting& start(bool preview = false) {
        reporting = std::make_unique<Reporting>(store.config(preview));
        register_reporting(owners, *reporting);
        app::StartupFlags flags;
        flags.terms_accepted = true;
        make_frame(preview ? std::vector<std::string>{"--preview"} : std::vector<std::string>{}, flags);
        return *reporting;
    }

    Result<void> route(std::string_view message) { return app::route_message(*frame, "main", message); }

    std::vector<json::value> reporting_events() {
        std::vector<json::value> out;
        for (const auto& event : ostrel_events())
            if (const auto* flag = event.if_contains("reporting")) out.push_back(*flag);
        return out;
    }

    std::filesystem::path consent() const { return store.folder() / kConsentFile; }

    // For services that init: their panic hook and delivery thread outlive the test, so they hold copies only.
    ReportingConfig detached_config() const {
        ReportingConfig c;
        // The folder path is captured by value. A reference to store would dangle once the test
        // ends, while the delivery thread may still call this.
        c.diagnostics_folder = [folder = store.folder()] { return folder; };
        c.version = "0.8.35";
        c.unix_now = []() -> std::optional<std::uint64_t> { return testing::kNow; };
        c.consent_text = std::string(testing::kConsentText);
        c.pass_interval = std::chrono::hours(1);
        return c;
    }

    Store store;
    std::unique_ptr<Reporting> reporting;
};

TEST_F(ConsentTest, ReportsOnWritesTheConsentAndTurnsReportingOn) {
    auto& r = start();
    ASSERT_TRUE(route("reportsOn"));
    EXPECT_TRUE(r.reporting_on());
    EXPECT_TRUE(terms::is_accepted(consent(), testing::kConsentText));
    EXPECT_EQ(reporting_events(), std::vector<json::value>{json::value(true)});
}

TEST_F(ConsentTest, ReportsOnWhileOnKeepsTheQueue) {
    auto& r = start();
    ASSERT_TRUE(route("reportsOn"));
    ASSERT_TRUE(r.store_report({KindName::News}, {}));
    // Turning reporting on clears the queue only when it was off. Here the report must survive,
    // yet the page still gets a second event as the answer to its message.
    ASSERT_TRUE(route("reportsOn"));
    EXPECT_EQ(store.queue().size(), 1u);
    EXPECT_EQ(r.pending_reports(), 1u);
    EXPECT_EQ(reporting_events(), (std::vector<json::value>{json::value(true), json::value(true)}));
}

TEST_F(ConsentTest, ReportsOffWhileOffStillRemovesEveryConsentAndReport) {
    auto& r = start();
    write_text(consent(), "damaged");
    write_text(store.folder() / kOldConsentFile, "{}");
    store.put_report(10, test_id(1));
    store.put_report(20, test_id(2));
    EXPECT_EQ(r.pending_reports(), 0u); // off: nothing counts as pending
    // Reporting was never on in this test, and the consent file is damaged. The deletion must
    // depend on neither, or old reports would stay on disk after the user said no.
    ASSERT_TRUE(route("reportsOff"));
    EXPECT_FALSE(std::filesystem::exists(consent()));
    EXPECT_FALSE(std::filesystem::exists(store.folder() / kOldConsentFile));
    EXPECT_TRUE(store.queue().empty());
    EXPECT_EQ(reporting_events(), std::vector<json::value>{json::value(false)});
}

TEST_F(ConsentTest, ConsentAgainStartsWithAnEmptyQueueAndRecentList) {
    auto& r = start();
    ASSERT_TRUE(route("reportsOn"));
    ASSERT_TRUE(r.store_report({KindName::News}, {}));
    ASSERT_TRUE(route("reportsOff"));
    // While reporting is off the call gives no id. The attempt must not be remembered either, or
    // the last one below would count as a duplicate.
    EXPECT_FALSE(r.store_report({KindName::News}, {}));
    ASSERT_TRUE(route("reportsOn"));
    EXPECT_TRUE(store.queue().empty());
    EXPECT_TRUE(r.store_report({KindName::News}, {})); // not a duplicate of the withdrawn one
}

TEST_F(ConsentTest, AFailedDeletionFailsTheChangeWithReportingOff) {
    auto& r = start();
    ASSERT_TRUE(route("reportsOn"));
    std::filesystem::remove(consent());
    std::filesystem::create_directory(consent()); // a folder where the record was: it cannot be removed as a file
    // std::filesystem::remove deletes an empty folder, so the file inside is what makes the
    // deletion fail.
    write_text(consent() / "inside", "x");
    const auto refused = route("reportsOff");
    ASSERT_FALSE(refused);
    // Reporting goes off even though the deletion failed. The page learns of the failure from the
    // error alone: no event with false follows the first one.
    EXPECT_FALSE(r.reporting_on());
    EXPECT_EQ(refused.error().message, kDeleteFailed);
    EXPECT_EQ(reporting_events(), std::vector<json::value>{json::value(true)});
}

TEST_F(ConsentTest, AStaleConsentIsWithdrawnAtStart) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
    };
    const std::vector<Case> cases = {
        {"another text", [](const auto& file) { ASSERT_TRUE(terms::save_acceptance(file, "Редакция 2")); }},
        {"513 bytes",
         [](const auto& file) {
             ASSERT_TRUE(terms::save_acceptance(file, testing::kConsentText));
             std::string text = read_text(file);
             // Spaces go in before the last character to make the record exactly 513 bytes; a
             // record of 200 bytes would get 313. The accepted text is unchanged, so the length
             // alone makes it stale. The record must not be longer than 513 to begin with, or the
             // subtraction would wrap.
             text.insert(text.size() - 1, std::string(513 - text.size(), ' '));
             write_text(file, text);
         }},
        {"missing", [](const auto&) {}},
    };
    // The cases share one folder, so each one relies on the files of the previous one having been
    // removed.
    for (const auto& c : cases) {
        // init installs the panic hook and the delivery thread, which keep the service for the process.
        auto* r = new Reporting(detached_config());
        c.write(consent());
        write_text(store.folder() / kOldConsentFile, "{}");
        store.put_report(10, test_id(1));
        // A consent that does not hold is treated as withdrawn: init removes both consent files
        // and the waiting reports, even when there was no current record at all.
        r->init();
        EXPECT_FALSE(r->reporting_on()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(consent())) << c.name;
        EXPECT_FALSE(std::filesystem::exists(store.folder() / kOldConsentFile)) << c.name;
        EXPECT_TRUE(store.queue().empty()) << c.name;
    }
}

TEST_F(ConsentTest, AValidConsentTurnsReportingOnAtStart) {
    ASSERT_TRUE(terms::save_acceptance(consent(), testing::kConsentText));
    auto* r = new Reporting(detached_config());
    r->init();
    EXPECT_TRUE(r->reporting_on());
    EXPECT_TRUE(std::filesystem::exists(consent()));
}

// Snapshot of every file under the folder: name, bytes and write time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>
snapshot(const std::filesystem::path& root) {
    // Folders are listed too, with empty contents. Their write time usually changes when a file is
    // added or removed, so a file that was created and deleted again can still show up.
    std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        out[entry.path().string()] = {entry.is_regular_file() ? read_text(entry.path()) : std::string(),
                                      entry.last_write_time()};
    return out;
}

TEST_F(ConsentTest, ASelfCheckRunTouchesNoneOfTheUsersFiles) {
    write_text(consent(), "not a record"); // invalid, which an ordinary start would withdraw
    write_text(store.folder() / kOldConsentFile, "{}");
    store.put_report(10, test_id(1));
    write_text(store.folder() / (test_id(2) + ".json"), "torn");
    // Taken before the service is constructed, so the comparison at the end covers the constructor
    // and init as well as the messages.
    const auto before = snapshot(store.temp.path());

    auto* r = new Reporting(store.config(/*preview=*/true));
    // The fixture owns this service although init is called on it, so in a preview init must leave
    // nothing behind that would use it after the test.
    reporting.reset(r);
    register_reporting(owners, *r);
    app::StartupFlags flags;
    flags.terms_accepted = true;
    make_frame({"--preview"}, flags);
    r->init();
    for (const char* message : {"reportsOn", "reportsOff"}) {
        const auto refused = route(message);
        ASSERT_FALSE(refused) << message;
        EXPECT_EQ(refused.error().message, kPreviewRefused) << message;
    }
    // Consent messages are refused in a preview, but a page fault is still answered with success;
    // the snapshot shows that it is not written anywhere.
    EXPECT_TRUE(route("jsFault:error|ui/app.js:1:2"));
    r->send_pending_reports();
    EXPECT_FALSE(r->reporting_on());
    EXPECT_EQ(snapshot(store.temp.path()), before);
    EXPECT_TRUE(reporting_events().empty());
}

TEST_F(ConsentTest, PageFaultsAlwaysSucceedAndEmitNothing) {
    auto& r = start();
    EXPECT_TRUE(route("jsFault:error|ui/app.js:1:2"));
    EXPECT_TRUE(store.queue().empty());
    ASSERT_TRUE(route("reportsOn"));
    for (const char* message : {"jsFault:promise|ui/app.js:1:2", "jsFault:nonsense", "jsFault:"})
        EXPECT_TRUE(route(message)) << message;
    // Three faults, two of them malformed, leave a single report, while each message succeeded.
    // The page cannot tell from the answer whether its fault was kept.
    EXPECT_EQ(store.queue().size(), 1u);
    EXPECT_EQ(r.pending_reports(), 1u);
    EXPECT_EQ(ostrel_events().size(), 1u); // the consent's own event only
}

TEST_F(ConsentTest, RecordsPlainKindsThroughTheSeam) {
    auto& r = start();
    ASSERT_TRUE(route("reportsOn"));
    const auto id = owners.reporting.record_report("ServerList", std::source_location::current());
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::filesystem::exists(store.folder() / (*id + ".json")));
    // A connection report needs an edition and a part, which a bare name cannot carry, so
    // "Connection" is refused here along with unknown and empty names.
    for (const char* kind : {"Connection", "SentryTest", "Unknown", ""})
        EXPECT_FALSE(owners.reporting.record_report(kind, std::source_location::current())) << kind;
    EXPECT_EQ(r.pending_reports(), 1u);
}

} // namespace
} // namespace korvel::reports

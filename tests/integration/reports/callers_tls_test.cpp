// The callers that fetch over the network record their kinds through their real paths, against fixture hosts that
// have nothing to give: the release check ("history") and the feed refreshes ("refresh", "projects").
#include "app/router.hpp"
#include "fixtures/server/fixture_server.hpp"
#include "platform/testing/fakes.hpp"
#include "portal/owner.hpp"
#include "reports/owner.hpp"
#include "unit/app/frame_fixture.hpp"
#include "unit/reports/reporting_fixture.hpp"
#include "updates/owner.hpp"

#include "korvel/build_settings.hpp"

namespace korvel::reports {
namespace {

// Routes page messages through a real frame while the network has nothing to offer, then reads
// back the report files that the failures left. Each test builds a Reporting on the store's
// config, gives consent, registers Reporting and one feature owner, and only then makes the frame
// and routes a message. The server is shared by the whole suite, while the store is a member and
// so is built anew for each test.
class NetworkCallersTest : public app::testing::FrameTest {
protected:
    struct Store : testing::ReportingTest {
        // GoogleTest's TestBody is pure virtual, so a fixture held as a plain member needs an
        // empty body to be constructed. GoogleTest does not run this object, so it calls neither
        // SetUp nor TearDown on it.
        void TestBody() override {}
    };

    static void SetUpTestSuite() {
        server = new fixtures::FixtureServer();
        // The shared web client reads the mapping once, at its first use.
        server->export_environment();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static inline fixtures::FixtureServer* server = nullptr;
    Store store;
};

TEST_F(NetworkCallersTest, AFailedReleaseCheckRecordsItsKindWithTheUpdatesFrame) {
    Reporting reporting(store.config());
    ASSERT_TRUE(reporting.set_consent(true));
    register_reporting(owners, reporting);
    platform::testing::FakeServices fakes;
    platform::Services services = fakes.services();
    const std::vector<std::string> arguments{"Korvel-Launcher.exe"};
    const app::RunMode mode;
    updates::register_owner(owners, app::CoreServices{services, arguments, mode});
    app::StartupFlags flags;
    flags.terms_accepted = true;
    make_frame({}, flags);

    ASSERT_TRUE(app::route_message(*frame, "main", "history"));
    // A lower bound, because the server is shared by the suite and its count is not cleared here.
    EXPECT_GE(server->total_hits(), 1u);
    // Read straight after routing, without a wait, so the fetch and the recording must both have
    // finished when route_message returns.
    const auto files = store.queue();
    ASSERT_EQ(files.size(), 1u);
    const auto report = parse_stored_report(testing::read_text(files[0]));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind.name, KindName::ReleaseCheck);
    ASSERT_EQ(report->frames.size(), 1u);
    EXPECT_EQ(report->frames[0].file, "src/updates.cpp");
    const auto events = ostrel_events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().contains("releaseError"));
}

TEST_F(NetworkCallersTest, FailedFeedRefreshesRecordTheirKindsWithThePortalFrame) {
    Reporting reporting(store.config());
    ASSERT_TRUE(reporting.set_consent(true));
    register_reporting(owners, reporting);
    platform::testing::FakeServices fakes;
    platform::Services services = fakes.services();
    const std::vector<std::string> arguments{"Korvel-Launcher.exe"};
    const app::RunMode mode;
    portal::register_owner(owners, app::CoreServices{services, arguments, mode});
    app::StartupFlags flags;
    flags.terms_accepted = true;
    make_frame({}, flags);

    struct Case {
        const char* message;
        KindName kind;
    };
    for (const Case& c : {Case{"refresh", KindName::ServerList}, Case{"projects", KindName::News}}) {
        // The store carries over from one round to the next, so growth is measured and not the
        // total: "projects" starts with one file and must end with two.
        const auto before = store.queue().size();
        ASSERT_TRUE(app::route_message(*frame, "main", c.message)) << c.message;
        const auto files = store.queue();
        ASSERT_EQ(files.size(), before + 1) << c.message;
        bool found = false;
        for (const auto& file : files) {
            const auto report = parse_stored_report(testing::read_text(file));
            // In the second round the queue still holds the first round's report, so the match is
            // by kind and not by position.
            if (!report || report->kind.name != c.kind) continue;
            found = true;
            ASSERT_EQ(report->frames.size(), 1u) << c.message;
            EXPECT_EQ(report->frames[0].file, "src/portal.cpp") << c.message;
        }
        EXPECT_TRUE(found) << c.message;
    }
}

} // namespace
} // namespace korvel::reports

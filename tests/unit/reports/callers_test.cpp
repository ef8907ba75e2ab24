// Each caller that is part of the build records its kind through its real path, with the frame of its own code.
#include "app/commands.hpp"
#include "app/crash_guard.hpp"
#include "reports/owner.hpp"
#include "unit/app/data_root_fixture.hpp"
#include "unit/app/frame_fixture.hpp"
#include "unit/reports/reporting_fixture.hpp"

namespace korvel::reports {
namespace {

using testing::read_text;

class CallersTest : public app::testing::FrameTest {
protected:
    // TestBody is pure virtual in GoogleTest, so the empty override is what allows a fixture to be
    // used as a plain member. This lends its folder and queue without a second Test base class.
    struct Store : testing::ReportingTest {
        void TestBody() override {}
    };
    struct Data : app::testing::LocalAppData {
        void TestBody() override {}
        app::DataPlaces places() const { return places_; }
    };

    void SetUp() override {
        reporting = std::make_unique<Reporting>(store.config());
        // Consent comes first because nothing is stored while reporting is off.
        ASSERT_TRUE(reporting->set_consent(true));
        register_reporting(owners, *reporting);
        app::StartupFlags flags;
        flags.terms_accepted = true;
        make_frame({}, flags);
    }

    // Files that do not parse are left out, so the count grows only for reports that can be read
    // back.
    std::vector<Report> stored() {
        std::vector<Report> out;
        for (const auto& file : store.queue())
            if (auto report = parse_stored_report(read_text(file))) out.push_back(std::move(*report));
        return out;
    }

    Store store;
    Data data;
    // Declared after store, so it is destroyed first, while the fixture that supplied its
    // configuration still exists.
    std::unique_ptr<Reporting> reporting;
};

TEST_F(CallersTest, EachCallerRecordsItsKindWithItsOwnFrame) {
    struct Case {
        const char* caller;
        std::function<std::optional<std::string>()> call; // the id the caller saw, when it sees one
        Kind kind;
        const char* frame;
    };
    ASSERT_TRUE(owners.messages.set_launch(
        [](const app::MessageContext&, std::string_view) -> Result<void> { return fail("Не найдена папка RAGE MP"); }));
    const std::vector<Case> cases = {
        {"crash guard",
         [&]() -> std::optional<std::string> {
             data.write("Korvel Launcher/startup-v1", "99 1"); // another process died before its pages showed
             app::CrashGuard guard{.places = data.places(), .pid = 4242};
             // This is the callback that register_reporting installed, so the report takes the
             // same way into the queue as in the app.
             guard.record_unclean_exit = owners.reporting.record_unclean_exit;
             (void)app::startup_guard(guard, false);
             return std::nullopt;
         },
         {KindName::UncleanExit},
         "src/startup.cpp"},
        {"failed launch message",
         [&]() -> std::optional<std::string> {
             EXPECT_TRUE(app::dispatch_task(*frame, "main", "server3:Enhanced"));
             const auto events = ostrel_events();
             if (events.empty() || !events.back().at("eventId").is_string()) return std::nullopt;
             return std::string(events.back().at("eventId").as_string());
         },
         Kind::connection(Edition::Enhanced, ConnectionPart::Client), "src/reporting.cpp"},
    };
    for (const auto& c : cases) {
        // Reports of earlier cases stay in the queue. Each call must therefore add exactly one,
        // and its report is looked up by kind, not by position.
        const auto before = stored().size();
        const auto seen = c.call();
        const auto reports = stored();
        ASSERT_EQ(reports.size(), before + 1) << c.caller;
        const auto it = std::find_if(reports.begin(), reports.end(), [&](const Report& r) { return r.kind == c.kind; });
        ASSERT_NE(it, reports.end()) << c.caller;
        ASSERT_EQ(it->frames.size(), 1u) << c.caller;
        EXPECT_EQ(it->frames[0].file, c.frame) << c.caller;
        // The id sent to the page has to be that of the stored report, so that a user can quote
        // it.
        if (seen) {
            EXPECT_EQ(*seen, it->id) << c.caller;
        }
    }
}

TEST_F(CallersTest, ALaunchAlreadyUnderWayIsAnsweredWithoutAReport) {
    // The route is the same as for the failed launch above, and only the error text differs. The
    // page still gets its one event, but with a null eventId, and nothing is stored.
    ASSERT_TRUE(owners.messages.set_launch([](const app::MessageContext&, std::string_view) -> Result<void> {
        return fail("GTA V или RAGE MP уже запущены. Проверьте окно клиента и завершите предыдущий запуск.");
    }));
    EXPECT_TRUE(app::dispatch_task(*frame, "main", "server3:Enhanced"));
    const auto events = ostrel_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].at("eventId").is_null());
    EXPECT_TRUE(stored().empty());
}

} // namespace
} // namespace korvel::reports

/*
 * Checks how a refresh turns a feed reader's result, error or exception into one event, and how a
 * free-slots message becomes a desktop notice. The refresh tests put lambdas in place of the
 * readers and the cache, run refresh_feed on the fixture's frame, then compare the emitted events
 * as JSON text and, where failures matter, the recorded report kinds. The slots tests take the
 * name list first as a plain function, then the whole route from a message through the router to
 * the notification.
 */
#include "portal/refresh.hpp"

#include "app/router.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

namespace korvel::portal {
namespace {

using app::RefreshKind;

class RefreshFeedTest : public app::testing::FrameTest {
protected:
    void SetUp() override {
        // Keeps only the kind of each report. The lock is there because a refresh may run on a
        // thread other than the test's own.
        owners.reporting.record_report = [this](std::string_view kind, std::source_location) {
            std::lock_guard lock(reports_mutex);
            reports.emplace_back(kind);
            return std::optional<std::string>{};
        };
        make_frame();
    }
    // Returns a copy made under the lock, so a caller can compare it while another thread still
    // reports.
    std::vector<std::string> recorded() {
        std::lock_guard lock(reports_mutex);
        return reports;
    }
    // Events are compared as text, which pins the order of the keys as well as their values.
    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (const auto& event : ostrel_events()) out.push_back(json::stringify(event));
        return out;
    }

    std::mutex reports_mutex;
    std::vector<std::string> reports;
};

// The match is exact and case-sensitive, and any other text falls back to the list: "Projects"
// with a capital gives list, not projects.
TEST_F(RefreshFeedTest, MessagesPickTheirKind) {
    EXPECT_EQ(refresh_kind("projects"), RefreshKind::projects);
    EXPECT_EQ(refresh_kind("devRefresh"), RefreshKind::dev_blog);
    EXPECT_EQ(refresh_kind("refresh"), RefreshKind::list);
    EXPECT_EQ(refresh_kind("Projects"), RefreshKind::list);
    EXPECT_EQ(refresh_kind(""), RefreshKind::list);
}

// A reader that throws must not leave its guard set: the next run of the kind reads again.
TEST_F(RefreshFeedTest, AThrowingReaderLeavesItsKindUsable) {
    int calls = 0;
    FeedSources sources;
    sources.list = [&](app::State&) -> Result<json::object> {
        if (++calls == 1) throw std::runtime_error("boom");
        return json::object{{"list", json::array{}}, {"news", json::array{}}};
    };
    // Throws an int, so a handler that caught only std::exception would let this one escape.
    sources.projects = [&](app::State&) -> Result<json::object> { throw 42; };
    // Starts with one online server, so the empty map after the failed list read is the refresh's
    // doing and not the initial state.
    state->servers.set({{"server1", app::ServerEntry{.name = "A", .online = true}}});

    // The first list run throws and answers offline, the second reads again and succeeds. Both
    // projects runs throw, and each must still answer with an empty project array.
    refresh_feed(*frame, RefreshKind::list, sources);
    EXPECT_TRUE(state->servers.get().empty());
    refresh_feed(*frame, RefreshKind::list, sources);
    refresh_feed(*frame, RefreshKind::projects, sources);
    refresh_feed(*frame, RefreshKind::projects, sources);

    EXPECT_EQ(calls, 2);
    EXPECT_EQ(payloads(), (std::vector<std::string>{
                              R"({"offline":true})",
                              R"({"list":[],"news":[]})",
                              R"({"project":[],"unavailable":"project"})",
                              R"({"project":[],"unavailable":"project"})",
                          }));
    // One entry per failed run: ServerList for the first list run, nothing for the second, then
    // News for each projects run.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"ServerList", "News", "News"}));
    EXPECT_FALSE(state->refreshing_list.load());
    EXPECT_FALSE(state->refreshing_projects.load());
}

// Kinds not built yet answer nothing at all, and failures still answer when no one records reports.
TEST_F(RefreshFeedTest, AnUnbuiltKindRunsNothingAndAbsentReportingIsSkipped) {
    owners.reporting.record_report = nullptr;
    FeedSources sources;
    sources.projects = [](app::State&) -> Result<json::object> { return fail("Новости недоступны"); };
    // The kind is passed once as the enum and once as message text, so both overloads are held to
    // the same silence.
    refresh_feed(*frame, RefreshKind::dev_blog, sources);
    refresh_feed(*frame, "devRefresh", sources);
    EXPECT_TRUE(payloads().empty());
    EXPECT_FALSE(state->refreshing_dev_blog.load());

    // An error returned as a value gives the same payload as the thrown one in the test above.
    refresh_feed(*frame, "projects", sources);
    EXPECT_EQ(payloads(), std::vector<std::string>{R"({"project":[],"unavailable":"project"})"});
}

TEST_F(RefreshFeedTest, TheSavedCopyIsKeptAndServedThroughItsSeam) {
    bool fail_read = false;
    std::vector<std::string> saved;
    FeedSources sources;
    sources.projects = [&](app::State&) -> Result<json::object> {
        if (fail_read) return fail("Новости недоступны");
        return json::object{{"project", json::array{"a"}}};
    };
    // Records the kind beside the payload: the cache is keyed by "project", the payload's own key,
    // while the message is called "projects".
    sources.cache.save = [&](app::State&, std::string_view kind, const json::object& result) {
        saved.push_back(std::string(kind) + "=" + json::stringify(result));
    };
    // The extra "cached" field shows that the loaded object is passed on whole, with "unavailable"
    // added after its own keys.
    sources.cache.load = [&](app::State&, std::string_view kind) -> std::optional<json::object> {
        return json::object{{kind, json::array{"old"}}, {"cached", 17}};
    };
    refresh_feed(*frame, RefreshKind::projects, sources);
    fail_read = true;
    refresh_feed(*frame, RefreshKind::projects, sources);
    // One entry after two runs: the failed run must not save, or it would overwrite the good copy
    // it needs to fall back on.
    EXPECT_EQ(saved, std::vector<std::string>{R"(project={"project":["a"]})"});
    EXPECT_EQ(payloads(), (std::vector<std::string>{
                              R"({"project":["a"]})",
                              R"({"project":["old"],"cached":17,"unavailable":"project"})",
                          }));
}

// The second request while a run of its kind is in progress returns at once; other kinds run meanwhile.
TEST_F(RefreshFeedTest, EachKindRunsOnceAtATime) {
    // The first latch tells the test that the list reader has been entered, the second holds the
    // reader there until the test lets it go.
    std::latch entered(1);
    std::latch release(1);
    int list_calls = 0;
    FeedSources sources;
    sources.list = [&](app::State&) -> Result<json::object> {
        ++list_calls;
        entered.count_down();
        release.wait();
        return json::object{{"list", json::array{}}, {"news", json::array{}}};
    };
    sources.projects = [](app::State&) -> Result<json::object> { return json::object{{"project", json::array{}}}; };
    std::jthread first([&] { refresh_feed(*frame, RefreshKind::list, sources); });
    entered.wait();
    // Runs on the test's own thread. If the guard let it into the reader, it would block on
    // release, which only this thread counts down, so a broken guard shows as a hang.
    refresh_feed(*frame, RefreshKind::list, sources);
    refresh_feed(*frame, RefreshKind::projects, sources);
    // Must stay an EXPECT: leaving the test here would destroy the jthread, whose join would wait
    // forever for a reader that was never released.
    EXPECT_EQ(payloads(), std::vector<std::string>{R"({"project":[]})"});
    release.count_down();
    first.join();
    // The plain int is safe to read only after the join, as the reader increments it on the other
    // thread.
    EXPECT_EQ(list_calls, 1);
    EXPECT_EQ(payloads().size(), 2u);
}

TEST(FreeSlotNames, KnownOnlineServersInMessageOrder) {
    std::map<std::string, app::ServerEntry> servers;
    for (int i = 1; i <= 9; ++i)
        servers["server" + std::to_string(i)] = app::ServerEntry{.name = "S" + std::to_string(i), .online = true};
    servers["server5"].online = false;
    struct Case {
        std::string ids;
        std::string names;
    };
    // The limit is eight ids, counted before unknown and offline ones are dropped. With server1 to
    // server9 the ninth id is cut and the offline server5 still uses a place, leaving seven names.
    // Ids are matched exactly, without trimming, so "Server1" and " server1" both find nothing.
    const std::vector<Case> cases = {
        {"server3,server1", "S3, S1"},
        {"server1,server2,server3,server4,server6,server7,server8,server9,server9", "S1, S2, S3, S4, S6, S7, S8, S9"},
        {"server1,server2,server3,server4,server5,server6,server7,server8,server9", "S1, S2, S3, S4, S6, S7, S8"},
        {"server5", ""},
        {"server77,server2", "S2"},
        {"", ""},
        {",,server1", "S1"},
        {"Server1, server1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(free_slot_names(c.ids, servers), c.names) << c.ids;
}

// One row of the table below: the state the app is in, the ids that follow the message prefix, and
// the notice bodies expected. An empty list means that no notice may appear.
struct SlotsCase {
    const char* what;
    bool preview;
    bool in_tray;
    bool watching;
    const char* ids;
    std::vector<std::string> notices;
};

class SlotsFreeTest : public app::testing::FrameTest, public ::testing::WithParamInterface<SlotsCase> {};

TEST_P(SlotsFreeTest, ShowsTheNamesOnlyWhileWatchedInTheTray) {
    const auto& c = GetParam();
    owners.messages.add_prefix("slotsFree:", [](const app::MessageContext& context, std::string_view ids) {
        return on_slots_free(context.frame, ids);
    });
    make_frame(c.preview ? std::vector<std::string>{"--preview"} : std::vector<std::string>{},
               app::StartupFlags{.terms_accepted = true});
    open_main_window();
    std::map<std::string, app::ServerEntry> servers;
    // Ten servers with server2 offline leave nine online, enough for a message in which every id
    // is good and only the limit drops one.
    for (int i = 1; i <= 10; ++i)
        servers["server" + std::to_string(i)] =
            app::ServerEntry{.name = "Korvel #" + std::to_string(i), .online = true};
    servers["server2"].online = false;
    state->servers.set(servers);
    state->in_tray.store(c.in_tray);
    state->watch_slots.store(c.watching);

    // The message counts as handled in every case, also when no notice is shown.
    EXPECT_TRUE(app::route_message(*frame, "main", std::string("slotsFree:") + c.ids)) << c.what;
    std::vector<std::string> shown;
    for (const auto& notice : app.notifications()) shown.push_back(notice.body);
    EXPECT_EQ(shown, c.notices) << c.what;
}

const std::string kLead = "Есть свободные места · ";

// The second, third and fourth cases each change one condition of the first: preview on, window
// not in the tray, watch off. The nine ids lose server10 to the limit of eight, and the last case
// has no name left, which must give no notice instead of a bare lead text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotsFreeTest,
    ::testing::Values(
        SlotsCase{"watched in the tray", false, true, true, "server3,server1", {kLead + "Korvel #3, Korvel #1"}},
        SlotsCase{"self-check run", true, true, true, "server3", {}},
        SlotsCase{"visible window", false, false, true, "server3", {}},
        SlotsCase{"watch off", false, true, false, "server3", {}},
        SlotsCase{"nine ids",
                  false,
                  true,
                  true,
                  "server1,server3,server4,server5,server6,server7,server8,server9,server10",
                  {kLead + "Korvel #1, Korvel #3, Korvel #4, Korvel #5, Korvel #6, Korvel #7, Korvel #8, Korvel #9"}},
        SlotsCase{"unknown and offline ids", false, true, true, "server77,server2,server4", {kLead + "Korvel #4"}},
        SlotsCase{"no name left", false, true, true, "server77,server2", {}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "self-check
        // run" becomes "self_check_run". Two descriptions that differ only in punctuation would
        // collide.
        std::string name = info.param.what;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

} // namespace
} // namespace korvel::portal

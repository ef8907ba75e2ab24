// The refresh words and threads over real TLS against the fixture site, through the real router on the host's
// test double.
#include "app/handshake.hpp"
#include "app/router.hpp"
#include "fixtures/server/dev_blog_site.hpp"
#include "integration/portal/test_sites.hpp"
#include "portal/owner.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvel::portal {
namespace {

using fixtures::Reply;
using fixtures::site_url;

// Sends words through the router as a page would and reads back the events they cause. Refreshes
// started by "ready" end on other threads, so tests wait on a counter before checking their
// results.
class RefreshOverTlsTest : public app::testing::FrameTest {
protected:
    void SetUp() override {
        site().clear();
        fixtures::serve_project_site(site());
        const std::vector<std::string> arguments{"/opt/korvel/Korvel-Launcher.exe"};
        const app::RunMode mode;
        // Registration comes before the wrapper below, which captures the refresh function present
        // at that moment and calls it. Registering afterwards could replace the wrapper and leave
        // the counter at zero.
        register_owner(owners, app::CoreServices{services_holder(), arguments, mode});
        // "ready" runs each refresh on a detached thread that holds the frame; counting their ends lets the test
        // wait for them instead of tearing the frame down under a refresh still running.
        owners.threads.refresh = [this, refresh = owners.threads.refresh](app::Frame& frame, app::RefreshKind kind) {
            // The refresh runs to its end on this thread before the counter moves, so a counted
            // refresh has finished its work with the frame.
            refresh(frame, kind);
            std::lock_guard lock(refreshes_mutex_);
            ++refreshes_ended_;
            refreshes_cv_.notify_all();
        };
        make_frame({}, app::StartupFlags{.terms_accepted = true});
    }
    // Waits before the base class takes the frame apart. A test that never sent "ready" expects
    // zero ends, so the wait returns at once.
    void TearDown() override {
        EXPECT_TRUE(wait_for_refreshes(refreshes_started_)) << "a refresh thread outlived the test";
        FrameTest::TearDown();
    }
    static fixtures::FixtureServer& site() { return test::sites().site; }
    // Keeps the services in a member so that the reference handed to CoreServices stays valid
    // after SetUp returns. A second call would replace the object behind that reference.
    platform::Services& services_holder() {
        platform_services.emplace(services());
        return *platform_services;
    }

    Result<void> send(std::string_view message) { return app::route_message(*frame, "main", message); }
    // The expected count grows before the word is sent, so TearDown already knows about threads
    // that start during the call.
    Result<void> send_ready() {
        refreshes_started_ += 3; // the list, the project news and the dev blog
        return send("ready");
    }
    // The count is cumulative over the whole test, so a second round has to wait for 6, not 3. The
    // predicate is also checked before sleeping, so a refresh that ended earlier isn't missed.
    // False means 60 seconds passed.
    bool wait_for_refreshes(int count) {
        std::unique_lock lock(refreshes_mutex_);
        return refreshes_cv_.wait_for(lock, std::chrono::seconds(60), [&] { return refreshes_ended_ >= count; });
    }
    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (const auto& event : ostrel_events()) out.push_back(json::stringify(event));
        return out;
    }

    std::optional<platform::Services> platform_services;

private:
    // Guards refreshes_ended_, which the refresh threads write. refreshes_started_ is used only by
    // the test's own thread and needs no lock.
    std::mutex refreshes_mutex_;
    std::condition_variable refreshes_cv_;
    int refreshes_ended_ = 0;
    int refreshes_started_ = 0;
};

TEST_F(RefreshOverTlsTest, TwoRefreshesWhileTheFirstIsHeldMakeOneRequestAndOneEvent) {
    auto home = site_url("/");
    // The held reply keeps the first refresh in flight until release, giving the second one
    // something to overlap with.
    site().set(home,
               Reply{.body = fixtures::next_data_page(fixtures::project_site_home_values(), "Korvel"), .hold = true});
    // Starts as a failure, so the later check passes only if the thread stored a success. It is
    // read after the join, when the thread can no longer write it.
    Result<void> first = fail("не ответил");
    std::jthread pressed([&] { first = send("refresh"); });
    // Once the request has arrived, the first refresh is certainly under way. Without this wait
    // the second word could overtake it and be the one that blocks.
    ASSERT_TRUE(site().wait_for_hits(home, 1));
    // The second word succeeds at once without a request or event of its own; the single hit and
    // single event checked after the release confirm it.
    EXPECT_TRUE(send("refresh"));
    EXPECT_TRUE(app.events().empty());
    site().release(home);
    pressed.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(site().hits(home), 1u);
    const auto events = ostrel_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().at("list").as_array().size(), 4u);
    EXPECT_EQ(state->servers.get().size(), 4u);
    EXPECT_FALSE(state->refreshing_list.load());
}

TEST_F(RefreshOverTlsTest, AFailedListGoesOfflineAndForgetsTheServers) {
    const std::vector<std::pair<const char*, Reply>> failures = {
        {"server error", Reply{.status = 500, .body = "oops"}},
        {"dropped connection",
         Reply{.body = fixtures::next_data_page(fixtures::project_site_home_values(), "Korvel"), .drop_after = 300}},
    };
    // Each round first restores the good pages and loads four servers, so the empty map at the end
    // is the work of the failed refresh and not a leftover of the previous round.
    for (const auto& [what, reply] : failures) {
        app.clear_calls();
        fixtures::serve_project_site(site());
        ASSERT_TRUE(send("refresh")) << what;
        ASSERT_EQ(state->servers.get().size(), 4u) << what;
        site().set(site_url("/"), reply);
        ASSERT_TRUE(send("refresh")) << what;
        EXPECT_TRUE(state->servers.get().empty()) << what;
        const auto all = payloads();
        ASSERT_FALSE(all.empty());
        // The successful refresh in the same round emitted an event too, so only the last payload
        // belongs to the failure.
        EXPECT_EQ(all.back(), R"({"offline":true})") << what;
    }
}

// The word itself succeeds both times. A failed read is reported inside the event, as an empty
// list plus the name of the unavailable part.
TEST_F(RefreshOverTlsTest, ProjectNewsAnswersExactlyOnSuccessAndFailure) {
    ASSERT_TRUE(send("projects"));
    site().set(site_url("/news"), Reply{.status = 503});
    ASSERT_TRUE(send("projects"));
    const auto events = ostrel_events();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[0].size(), 1u);
    EXPECT_EQ(events[0].at("project").as_array().size(), 6u);
    EXPECT_EQ(json::stringify(events[1]), R"({"project":[],"unavailable":"project"})");
}

TEST_F(RefreshOverTlsTest, EachReadyRunsTheListTheProjectNewsAndTheDevBlog) {
    fixtures::serve_dev_blog(site());
    open_main_window();
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(send_ready());
        // Two rounds expect 3 and then 6 ended refreshes. The flags below are read after this wait
        // because a running refresh may still hold them.
        ASSERT_TRUE(wait_for_refreshes(3 * round));
        // Page hits are checked as lower bounds; the exact number of refreshes is proved by the
        // event totals after the loop.
        EXPECT_GE(site().hits(site_url("/")), static_cast<std::size_t>(round));
        EXPECT_GE(site().hits(site_url("/news")), static_cast<std::size_t>(round));
        EXPECT_GE(site().hits(fixtures::dev_blog_page_url()), static_cast<std::size_t>(round));
        EXPECT_FALSE(state->refreshing_list.load());
        EXPECT_FALSE(state->refreshing_projects.load());
        EXPECT_FALSE(state->refreshing_dev_blog.load());
    }
    int lists = 0;
    int projects = 0;
    int patches = 0;
    for (const auto& event : ostrel_events()) {
        // contains() adds 0 or 1, so each total is the number of events of that kind over both
        // rounds.
        lists += event.contains("list");
        projects += event.contains("project");
        patches += event.contains("patches");
        if (event.contains("patches")) {
            EXPECT_EQ(event.at("patches").as_array().size(), 37u);
        }
    }
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(projects, 2);
    EXPECT_EQ(patches, 2);
    EXPECT_TRUE(send("devRefresh"));
}

} // namespace
} // namespace korvel::portal

/*
 * Runs the release watch loop against the fixture server in virtual time, so an hour of polling
 * needs no real waiting. run_for wires the loop to a manual clock and ends it through the sleep
 * hook. HEAD polls are counted afterwards from the server's request log, while full checks are
 * noted with their virtual time by a wrapped fetch_text. A test serves its feed first, then calls
 * run_for, which blocks until the span is used up.
 */
#include "update_harness.hpp"
#include "updates/update_status.hpp"

#include <thread>

namespace korvel::updates {
namespace {

using namespace std::chrono_literals;
using fixtures::FixtureRelease;
using fixtures::Reply;
using test::update_server;

// The loop in virtual time: every sleep moves the clock; the loop ends after the given virtual span.
class ReleaseWatchTest : public ::testing::Test {
protected:
    test::UpdateHarness harness;
    fixtures::FixtureServer& server = update_server().server;
    ManualClock clock;
    // Must stay declared after clock, which its initializer reads.
    MonotonicClock::time_point start = clock.now();
    std::vector<std::chrono::seconds> checks; // virtual times of full checks, from the loop's start
    std::function<void(std::chrono::seconds)> after_sleep;

    // The server is shared by the whole process, so requests of an earlier test would otherwise
    // enter this one's counts.
    void SetUp() override { server.clear(); }

    void serve(std::vector<FixtureRelease> releases) {
        fixtures::serve_releases(server, update_server().signer, update_server().site,
                                 {.releases = std::move(releases)});
    }
    std::chrono::seconds now() const { return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start); }

    // The span counts from start, not from this call: a second run must pass the sum of both spans
    // or reset start first.
    void run_for(std::chrono::seconds span) {
        auto client = make_watch_client();
        ASSERT_TRUE(client);
        WatchHooks hooks;
        hooks.clock = &clock;
        hooks.head_location = *client;
        hooks.sleep = [&, span](std::chrono::seconds pause) {
            // A pause ending exactly at the span is still taken. With 30 s pauses and a span of
            // 300 s the tenth sleep reaches 300 and the eleventh ends the loop, which gives ten
            // polls.
            if (now() + pause > span) return false;
            clock.advance(pause);
            if (after_sleep) after_sleep(now());
            return true;
        };
        auto context = harness.context();
        // Copied before the hook is replaced; calling context.fetch_text inside the wrapper would
        // recurse into itself.
        auto fetch = context.fetch_text;
        context.fetch_text = [&, fetch](std::string_view url) {
            checks.push_back(now());
            return fetch(url);
        };
        release_watch_loop(context, hooks);
    }
    std::size_t heads() const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path.ends_with("/releases/latest")) ++n;
        return n;
    }
};

TEST_F(ReleaseWatchTest, PollsOnlyWhileWatchingAndNotInstalling) {
    serve({{.tag = "v0.8.35", .asset = "same"}});
    run_for(300s);
    EXPECT_EQ(server.total_hits(), 0u);

    harness.state.watch_releases = true;
    harness.state.installing = true;
    // The clock already stands at 300 s from the first run, so this adds another 300 s.
    run_for(300s + 300s);
    EXPECT_EQ(server.total_hits(), 0u);

    harness.state.installing = false;
    start = clock.now();
    run_for(300s);
    EXPECT_EQ(heads(), 10u);
    EXPECT_TRUE(checks.empty());
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "HEAD");
        EXPECT_EQ(request.headers.at("user-agent"), "Korvel-Launcher");
        // A request for the tag page would mean that the client had followed the redirect instead
        // of just reading its target.
        EXPECT_FALSE(request.path.find("/releases/tag/") != std::string::npos);
    }
}

TEST_F(ReleaseWatchTest, ChecksFullyEveryHalfHourWhenNothingIsNew) {
    serve({{.tag = "v0.8.35", .asset = "same"}});
    harness.state.watch_releases = true;
    run_for(3700s);
    EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{1800s, 3600s}));
    // Integer division gives 123: the last poll is at 3690 s, and the next sleep would end at 3720
    // s, past the span.
    EXPECT_EQ(heads(), 3700u / 30u);
}

TEST_F(ReleaseWatchTest, ChecksSoonAfterANewerSignedTagThenOnlyHalfHourly) {
    serve({{.tag = "v0.8.36", .asset = "newer"}});
    harness.state.watch_releases = true;
    run_for(1000s);
    // The first poll sees the tag; afterwards the offered version is the known one.
    EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{30s}));
    ASSERT_TRUE(harness.state.available_update.get());
    EXPECT_EQ(harness.events().size(), 1u);
}

TEST_F(ReleaseWatchTest, RepeatsTheCheckAboutEveryNinetySecondsWhileTheNewerTagStaysUnsigned) {
    serve({{.tag = "v0.8.36", .asset = "newer", .signed_release = false}});
    harness.state.watch_releases = true;
    run_for(400s);
    // Each repeat falls on the third 30 s poll after the previous check; the one after 390 s would
    // come at 480 s, outside the span.
    EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{30s, 120s, 210s, 300s, 390s}));
    for (const auto& event : harness.events()) EXPECT_EQ(event.at("unsigned"), true);
}

TEST_F(ReleaseWatchTest, AFailedCheckEmitsReleaseErrorWithoutAReport) {
    serve({{.tag = "v0.8.36", .asset = "newer"}});
    // Replaces the list route alone, after serve has set it up. The HEAD poll still finds the
    // newer tag, and the full check it starts then fails.
    server.set(fixtures::release_list_route(update_server().site), Reply{.status = 503});
    harness.state.watch_releases = true;
    run_for(60s);
    const auto events = harness.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::value(events[0]), json::parse(R"({"releaseError": true})").value());
    EXPECT_TRUE(harness.reports().empty());
    EXPECT_FALSE(harness.state.available_update.get());
}

TEST_F(ReleaseWatchTest, StopReleasesDuringACheckLetsItFinishThenStaysIdle) {
    serve({{.tag = "v0.8.36", .asset = "newer"}});
    // The feed is held until the watch has been stopped.
    auto feed = json::array{
        fixtures::release_record(update_server().signer, update_server().site, {.tag = "v0.8.36", .asset = "newer"})};
    server.set(fixtures::release_list_route(update_server().site),
               Reply{.body = json::stringify(feed), .content_type = "application/json", .hold = true});
    harness.state.watch_releases = true;
    // run_for blocks in the held request on the test's thread, so the stop has to come from
    // another one. The flag is cleared before the feed is released; the other way round, the loop
    // could finish the check and poll again while still watching.
    std::thread stopper([&] {
        ASSERT_TRUE(server.wait_for_hits(fixtures::release_list_route(update_server().site), 1));
        harness.state.watch_releases = false;
        server.release_all();
    });
    run_for(600s);
    stopper.join();
    ASSERT_EQ(harness.events().size(), 1u);
    EXPECT_EQ(harness.events()[0].at("available"), "0.8.36");
    EXPECT_EQ(heads(), 1u);
    EXPECT_EQ(checks.size(), 1u);
}

} // namespace
} // namespace korvel::updates

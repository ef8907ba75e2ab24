/*
 * Checks how the release feed becomes a status event and a stored offer, and how one release is
 * fetched by its tag. The fixture server is shared and cleared before each test, while events,
 * reports and the offer live in a harness. Tests that loop over cases build a harness for each, so
 * counts start from nothing. Releases are served first, then a context is taken from the harness
 * and refresh_update_status, handle_history or fetch_release is called with it.
 */
#include "update_harness.hpp"
#include "updates/update_status.hpp"

#include <sys/time.h>

#include <thread>

namespace korvel::updates {
namespace {

using fixtures::FixtureRelease;
using fixtures::Reply;
using test::update_server;

class UpdateStatusTest : public ::testing::Test {
protected:
    test::UpdateHarness harness;
    fixtures::FixtureServer& server = update_server().server;

    void SetUp() override { server.clear(); }

    void serve(std::vector<FixtureRelease> releases) {
        fixtures::serve_releases(server, update_server().signer, update_server().site,
                                 {.releases = std::move(releases)});
    }
    // EXPECT_EQ records a wrong count but does not stop, so the empty case returns an empty object
    // instead of calling front on an empty vector.
    json::object only_event() {
        const auto events = harness.events();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? json::object() : events.front();
    }
    // Keeps the order of the history rows, which the tests compare as well as the tags themselves.
    static std::vector<std::string> tags(const json::object& status) {
        std::vector<std::string> out;
        for (const auto& row : status.at("history").as_array()) out.emplace_back(row.at("tag").as_string());
        return out;
    }
};

TEST_F(UpdateStatusTest, OlderReleasesOnlyPutTheRunningVersionFirstDatedByTheProgram) {
    // 2026-12-24T22:30:43Z
    const timeval times[2] = {{1798151443, 0}, {1798151443, 0}};
    // Gives the program file a known modification time, which must appear as the date of the row
    // for the running version.
    ASSERT_EQ(::utimes(harness.exe_host.c_str(), times), 0);
    serve({{.tag = "v0.8.30", .asset = "a"}, {.tag = "v0.8.20", .asset = "b"}});
    auto context = harness.context();
    ASSERT_TRUE(refresh_update_status(context));
    const json::object status = only_event();
    EXPECT_TRUE(status.at("available").is_null());
    EXPECT_TRUE(status.at("updateSize").is_null());
    EXPECT_EQ(status.at("unsigned"), false);
    // The feed lacks 0.8.35, so a row for the running version is added in front, with built-in
    // notes as its body.
    EXPECT_EQ(tags(status), (std::vector<std::string>{"v0.8.35", "v0.8.30", "v0.8.20"}));
    const auto& first = status.at("history").as_array()[0];
    EXPECT_EQ(first.at("date"), "2026-12-24T22:30:43Z");
    EXPECT_EQ(first.at("body"), "Korvel Launcher 0.8.35 · встроенные заметки");
    EXPECT_FALSE(harness.state.available_update.get());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole refresh takes one request, asking for up to 30 releases.
    EXPECT_EQ(requests[0].query, "per_page=30");
}

TEST_F(UpdateStatusTest, OffersTheSignedNewerReleaseAndStoresItForTheInstaller) {
    const std::string asset = test::program_bytes(5000);
    // The running version is in the feed this time, so the history has two rows and no added
    // third.
    serve({{.tag = "v0.8.36", .asset = asset}, {.tag = "v0.8.35", .asset = test::kOldProgram}});
    auto context = harness.context();
    ASSERT_TRUE(refresh_update_status(context));
    const json::object status = only_event();
    EXPECT_EQ(status.at("available"), "0.8.36");
    EXPECT_EQ(status.at("updateSize"), asset.size());
    EXPECT_EQ(status.at("unsigned"), false);
    EXPECT_EQ(tags(status), (std::vector<std::string>{"v0.8.36", "v0.8.35"}));
    // The installer reads this stored offer later, so its digest and address must be those of the
    // release named in the event.
    const auto stored = harness.state.available_update.get();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sha256_hex, fixtures::sha256_hex(asset));
    EXPECT_EQ(stored->download_url, fixtures::asset_url(update_server().site, "v0.8.36"));
}

TEST_F(UpdateStatusTest, NewerReleasesThatCannotBeOfferedAreUnsignedOnlyWhenPublished) {
    struct Case {
        std::string name;
        FixtureRelease newer;
        bool unsigned_flag;
        bool in_history;
    };
    const Case cases[] = {
        {"unsigned", {.tag = "v0.8.36", .asset = "x", .signed_release = false}, true, true},
        {"draft", {.tag = "v0.8.36", .asset = "x", .draft = true}, false, false},
        {"pre-release", {.tag = "v0.8.36", .asset = "x", .prerelease = true}, false, false},
    };
    for (const auto& c : cases) {
        server.clear();
        // A harness for each case; the fixture's own would collect events across the loop and
        // break the count of one.
        test::UpdateHarness local;
        serve({c.newer, {.tag = "v0.8.35", .asset = "old"}});
        auto context = local.context();
        ASSERT_TRUE(refresh_update_status(context)) << c.name;
        const auto events = local.events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_TRUE(events[0].at("available").is_null()) << c.name;
        EXPECT_EQ(events[0].at("unsigned"), c.unsigned_flag) << c.name;
        // Compares two truth values: the newer tag leads the history exactly when the case says
        // so. For the draft and the pre-release, v0.8.35 comes first instead.
        EXPECT_EQ(tags(events[0]).front() == "v0.8.36", c.in_history) << c.name;
    }
}

TEST_F(UpdateStatusTest, FeedFailuresKeepTheOfferAndReportOnlyForTheirPageRequest) {
    struct Case {
        std::string name;
        Reply reply;
    };
    // Most bodies have one fault each. The 404 and 500 carry a valid empty list, so only the
    // status can reject them, and the large one is a valid array of spaces two bytes above 12 MiB.
    const Case cases[] = {
        {"404", {.status = 404, .body = "[]"}},
        {"500", {.status = 500, .body = "[]"}},
        {"over 12 MiB", {.body = "[" + std::string(12 * 1024 * 1024, ' ') + "]"}},
        {"invalid UTF-8", {.body = "[{\"tag_name\": \"v0.8.36\xff\"}]"}},
        {"malformed JSON", {.body = "[{\"tag_name\": "}},
        {"an object for the array", {.body = "{\"tag_name\": \"v0.8.36\"}"}},
        {"too deep", {.body = std::string(100, '[') + std::string(100, ']')}},
    };
    const fixtures::ReleaseSite& site = update_server().site;
    for (const auto& c : cases) {
        server.clear();
        test::UpdateHarness local;
        // Version 0.8.40 appears in none of the replies, so finding it afterwards shows that the
        // old offer survived.
        const app::AvailableUpdate kept{"https://example/x", std::string(64, 'a'), 10, {0, 8, 40}};
        local.state.available_update.set(kept);
        server.set(fixtures::release_list_route(site), c.reply);
        auto context = local.context();
        handle_history(context);
        const auto events = local.events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(json::value(events[0]), json::parse(R"({"releaseError": true})").value()) << c.name;
        // The failure reaches the page as a bare releaseError flag and is recorded as a report of
        // its own kind.
        EXPECT_EQ(local.reports(), std::vector<std::string>{"ReleaseCheck"}) << c.name;
        ASSERT_TRUE(local.state.available_update.get()) << c.name;
        EXPECT_EQ(local.state.available_update.get()->version, kept.version) << c.name;
    }
}

TEST_F(UpdateStatusTest, HistoryWaitsWhileAnInstallHoldsTheUpdateLock) {
    serve({{.tag = "v0.8.30", .asset = "a"}});
    auto context = harness.context();
    // Taken before the thread starts, otherwise the check could get the lock first and send its
    // request.
    std::unique_lock held(harness.state.update_lock);
    std::thread check([&] { handle_history(context); });
    // The check cannot start its request while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.total_hits(), 0u);
    EXPECT_TRUE(harness.events().empty());
    // Must come before join: the thread is waiting for this lock, and joining first would block
    // forever.
    held.unlock();
    check.join();
    EXPECT_EQ(server.total_hits(), 1u);
    EXPECT_EQ(harness.events().size(), 1u);
}

TEST_F(UpdateStatusTest, FetchReleaseAnswersTheCandidateOrOneOfThreeTexts) {
    const fixtures::ReleaseSite& site = update_server().site;
    // The second release exists but is unsigned, so its page can be fetched and is refused for the
    // missing signature.
    serve({{.tag = "v0.8.36", .asset = "good"}, {.tag = "v0.8.37", .asset = "bad", .signed_release = false}});
    // A tag whose page answers another release's record.
    server.set(fixtures::release_tag_route(site, "v0.8.38"),
               Reply{.body = json::stringify(
                         fixtures::release_record(update_server().signer, site, {.tag = "v0.8.36", .asset = "good"})),
                     .content_type = "application/json"});
    auto context = harness.context();
    auto good = fetch_release(context, "v0.8.36");
    ASSERT_TRUE(good) << good.error().full_text();
    EXPECT_EQ(good->version, (Version{0, 8, 36}));
    struct Case {
        std::string tag;
        std::string text;
    };
    // v0.8.99 was never served, so the fetch itself fails. v0.8.38 answers with a properly signed
    // 0.8.36 record, which leaves the version as the only thing wrong.
    const Case cases[] = {
        {"v0.8.37", kReleaseUnsigned},
        {"v0.8.99", kReleaseFetchFailed},
        {"v0.8.38", kReleaseVersionMismatch},
    };
    for (const auto& c : cases) {
        auto result = fetch_release(context, c.tag);
        ASSERT_FALSE(result) << c.tag;
        EXPECT_EQ(result.error().message, c.text) << c.tag;
    }
    // An older signed release qualifies too: the rollback reads one.
    serve({{.tag = "v0.8.34", .asset = "older"}});
    EXPECT_TRUE(fetch_release(context, "v0.8.34"));
}

} // namespace
} // namespace korvel::updates

// The fixture server's own behaviours that other tests build on, driven through the real client.
#include "integration/portal/test_sites.hpp"
#include "korvel/build_settings.hpp"
#include "portal/http_client.hpp"
#include "portal/site_data.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvel::fixtures {
namespace {

// One server serves all tests in the process. SetUp drops the routes and counts of earlier tests,
// and TearDown lets go of answers still held, so that no client is kept waiting by a finished
// test.
class FixtureServerTest : public ::testing::Test {
protected:
    void SetUp() override { site().clear(); }
    void TearDown() override { site().release_all(); }
    static FixtureServer& site() { return test::sites().site; }
};

TEST_F(FixtureServerTest, HoldsAnAnswerUntilReleased) {
    const std::string url = site_url("/held");
    site().set(url, Reply{.body = "отпущено", .hold = true});
    std::atomic<bool> answered{false};
    Result<std::string> text;
    std::thread client([&] {
        text = portal::fetch_text(url);
        answered = true;
    });
    // The hit shows that the request has arrived. Only then does the unset flag mean that the
    // answer is held and not merely that the client has yet to start.
    ASSERT_TRUE(site().wait_for_hits(url, 1));
    EXPECT_FALSE(answered.load());
    site().release(url);
    // The join also orders the memory: text is a plain variable written by the client thread and
    // may be read only after this.
    client.join();
    ASSERT_TRUE(text) << text.error().full_text();
    EXPECT_EQ(*text, "отпущено");
}

TEST_F(FixtureServerTest, CountsRequestsPerRouteAndAnswersUnknownOnesWith404) {
    // The route is set without a query, and both requests below match it although their ranges
    // differ.
    site().set(site_url("/api/servers/korvel/1"), Reply{.body = "{}", .delay = std::chrono::milliseconds(50)});
    ASSERT_TRUE(portal::fetch_text(site_url("/api/servers/korvel/1?range=24h")));
    ASSERT_TRUE(portal::fetch_text(site_url("/api/servers/korvel/1?range=7d")));
    auto unknown = portal::fetch_text(site_url("/nowhere"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Сервер ответил с кодом 404");

    // Hits are counted by address without the query, hence 2 for the ranges together. An unknown
    // address is counted as well, which brings the total to 3.
    EXPECT_EQ(site().hits(site_url("/api/servers/korvel/1")), 2u);
    EXPECT_EQ(site().hits(site_url("/nowhere")), 1u);
    EXPECT_EQ(site().total_hits(), 3u);
    const auto requests = site().requests();
    ASSERT_EQ(requests.size(), 3u);
    // The log keeps what the counter drops: the query of each request, in order of arrival.
    EXPECT_EQ(requests[0].query, "range=24h");
    EXPECT_EQ(requests[1].query, "range=7d");
    EXPECT_EQ(requests[0].host, std::string(settings::kSiteHost));
}

TEST_F(FixtureServerTest, ServesTheProjectSiteWithItsPageData) {
    serve_project_site(site());
    for (const char* path : {"", "/news"}) {
        auto page = portal::fetch_text(site_url(path));
        ASSERT_TRUE(page) << path;
        EXPECT_NE(page->find("<script id=\"__NEXT_DATA__\" type=\"application/json\">"), std::string::npos);
        EXPECT_NE(page->find("Korvel Role Play"), std::string::npos);
    }
}

TEST_F(FixtureServerTest, LiveModeMovesTheCountsAndFreesTheFullServerAfterThreeLists) {
    serve_project_site(site());
    // Called after the whole site has been served, so that the changing home page takes the place
    // of the fixed one.
    serve_live_home(site());
    std::vector<std::int64_t> full;
    std::vector<std::int64_t> first;
    for (int i = 0; i < 5; ++i) {
        auto page = portal::fetch_text(site_url("/"));
        ASSERT_TRUE(page);
        auto values = portal::extract_page_data(*page);
        ASSERT_TRUE(values);
        const auto& servers = values->at("servers").as_array();
        first.push_back(servers.at(0).at("players").as_int64());
        full.push_back(servers.at(1).at("players").as_int64());
    }
    // The count of the second server stays at 1000 for three fetches and drops to 990 from the
    // fourth on. Each fetch of the home page moves this on, so an extra request would shift the
    // list.
    EXPECT_EQ(full, (std::vector<std::int64_t>{1000, 1000, 1000, 990, 990}));
    // For the first server only a change between two fetches is required, not a certain number.
    EXPECT_NE(first[0], first[1]);
}

} // namespace
} // namespace korvel::fixtures

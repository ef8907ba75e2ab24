/*
 * Checks how refresh_portal turns the site's home and news pages into a JSON result plus the
 * server and link maps in the state, and how refresh_portal_and_emit also passes that result to a
 * callback. Tests change the served page, run a read, and compare the result, the state and the
 * recorded payloads. The home page replaces the server map and the news page leaves it alone,
 * while both add links. A failed read keeps the old servers and emits nothing. The fixture server
 * is shared, so each test clears it and serves the pages again before reading.
 */
#include "portal/site_reader.hpp"

#include "integration/portal/test_sites.hpp"
#include "korvel/build_settings.hpp"
#include "portal/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvel::portal {
namespace {

namespace js = boost::json;
using fixtures::Reply;
using fixtures::site_url;

const std::string kDomain(settings::kSiteHost);

class SiteReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        site().clear();
        fixtures::serve_project_site(site());
    }
    static fixtures::FixtureServer& site() { return test::sites().site; }

    void serve_home(const js::value& values) {
        site().set(site_url("/"), Reply{.body = fixtures::next_data_page(values, "Korvel")});
    }
    // Plants one server that the fixture pages don't contain. Its presence afterwards shows that
    // the map was left alone, and its absence that the map was replaced.
    void keep_old_servers() {
        state.servers.set({{"server77", app::ServerEntry{.address = "old." + kDomain, .name = "Старый"}}});
    }

    app::State state{app::StartupFlags{}};
    std::vector<std::string> emitted;
    // Records payloads as text in call order, so a test can count the calls and compare the
    // content exactly.
    OstrelEmitter emit = [this](const json::object& payload) { emitted.push_back(json::stringify(payload)); };
};

TEST_F(SiteReaderTest, ReadsTheHomePageIntoTheStateAndEmitsTheResult) {
    keep_old_servers();
    auto result = refresh_portal_and_emit(state, false, emit);
    ASSERT_TRUE(result) << result.error().full_text();

    const auto& list = result->at("list").as_array();
    ASSERT_EQ(list.size(), 4u);
    // Comparing the whole row as text fixes the set of fields and their order as well as the
    // values, so an added or renamed field fails here.
    EXPECT_EQ(json::stringify(list.at(0)), R"({"id":"server1","name":"Korvel | Север","icon":"https://)" +
                                               std::string(settings::kSiteHost) +
                                               R"(/sidico/1.png?v=2","players":987,"max":1000,"online":true})");
    EXPECT_EQ(list.at(1).at("icon").as_string(), "https://" + std::string(settings::kImagesHost) + "/servers/2.png");
    EXPECT_EQ(list.at(3).at("online"), false);
    const auto& news = result->at("news").as_array();
    ASSERT_EQ(news.size(), 4u);
    EXPECT_EQ(news.at(0).at("id"), "article138");
    EXPECT_EQ(news.at(0).at("large").as_string(),
              "https://" + std::string(settings::kImagesHost) + "/images/news/vice-city-large.png");
    EXPECT_EQ(news.at(1).at("id"), "article412");
    EXPECT_EQ(news.at(1).at("title"), "Зимнее обновление: снег, гонки на льду и новые квартиры");

    ASSERT_EQ(emitted.size(), 1u);
    // The callback gets the same content that the caller receives, once per read.
    EXPECT_EQ(emitted.front(), json::stringify(*result));

    const auto servers = state.servers.get();
    EXPECT_EQ(servers.size(), 4u);
    // The map is replaced and not merged: a server missing from the new page disappears.
    EXPECT_FALSE(servers.contains("server77"));
    EXPECT_EQ(servers.at("server3").address, "s3." + kDomain);
    EXPECT_EQ(servers.at("server3").port, 22005);
    // Links are keyed by the same "article" identifier that the news rows carry, and the value is
    // the full address on the site.
    EXPECT_EQ(state.links.get().at("article409"), "https://" + kDomain + "/news/otkrytie-servera-vostok");
}

TEST_F(SiteReaderTest, ReadsTheNewsPageWithoutTouchingTheServers) {
    keep_old_servers();
    auto result = refresh_portal_and_emit(state, true, emit);
    ASSERT_TRUE(result) << result.error().full_text();
    const auto& news = result->at("project").as_array();
    ASSERT_EQ(news.size(), 6u);
    // The pinned item comes first in the page and appears again in the full list: one row, at the first place.
    EXPECT_EQ(news.at(0).at("id"), "article138");
    EXPECT_EQ(news.at(1).at("id"), "article412");
    EXPECT_EQ(news.at(2).at("id"), "article409");
    EXPECT_EQ(news.at(5).at("id"), "article391");
    // The one entry is the server planted at the start, so reading the news neither cleared nor
    // extended the map.
    EXPECT_EQ(state.servers.get().size(), 1u);
    EXPECT_EQ(state.links.get().size(), 6u);
    EXPECT_EQ(emitted.size(), 1u);
}

// Adds faulty entries beside good ones. Each is dropped on its own, and the page still succeeds
// with its original four servers and four news items.
TEST_F(SiteReaderTest, SkipsItemsWithWrongTypesForeignHostsAndBadSlugs) {
    js::object values = fixtures::project_site_home_values();
    auto& servers = values["servers"].as_array();
    // Each added server breaks one rule: a text identifier, a host outside the site's domain, the
    // bare domain without a subdomain, a numeric name, and port 70000, which is above the 65535
    // maximum.
    servers.push_back(js::object{{"id", "5"}, {"name", "Строка"}, {"host", "s5." + kDomain}, {"port", 22005}});
    servers.push_back(js::object{{"id", 6}, {"name", "Чужой"}, {"host", "s6.evil.example.net"}, {"port", 22005}});
    servers.push_back(js::object{{"id", 7}, {"name", "Голый"}, {"host", kDomain}, {"port", 22005}});
    servers.push_back(js::object{{"id", 8}, {"name", 8}, {"host", "s8." + kDomain}, {"port", 22005}});
    servers.push_back(js::object{{"id", 9}, {"name", "Порт"}, {"host", "s9." + kDomain}, {"port", 70000}});
    auto& news = values["news"].as_object()["data"].as_array();
    // The aliases with path steps or a dot are refused as slugs, and the third item has a numeric
    // title. Their identifiers would become article1 to article3, the keys looked for at the end.
    news.push_back(js::object{{"id", 1}, {"alias", "../../etc"}, {"title", "Т"}, {"published_at", "д"}});
    news.push_back(js::object{{"id", 2}, {"alias", "evil.html"}, {"title", "Т"}, {"published_at", "д"}});
    news.push_back(js::object{{"id", 3}, {"alias", "ok"}, {"title", 3}, {"published_at", "д"}});
    serve_home(values);

    auto result = refresh_portal(state, false);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->at("list").as_array().size(), 4u);
    EXPECT_EQ(result->at("news").as_array().size(), 4u);
    EXPECT_EQ(state.servers.get().size(), 4u);
    for (const char* id : {"article1", "article2", "article3"}) EXPECT_FALSE(state.links.get().contains(id)) << id;
}

TEST_F(SiteReaderTest, FailsWithoutUsablePageDataAndKeepsTheServerMap) {
    std::string deep;
    // Opens 100,000 nested objects and closes none. The expected message is the one about depth,
    // so the parser must stop at its nesting limit before it reaches the unfinished end.
    for (int i = 0; i < 100'000; ++i) deep += "{\"a\":";
    // Only the server list is removed and the news stays, so this case fails after part of the
    // page has been found usable.
    js::object no_servers = fixtures::project_site_home_values();
    no_servers.erase("servers");
    const struct {
        const char* name;
        Reply reply;
        std::string message;
    } cases[] = {
        {"no page data", Reply{.body = "<html><body>Технические работы</body></html>"}, "Формат портала изменился"},
        {"not json", Reply{.body = fixtures::page_with_raw_data("{\"props\": {oops}")}, "Данные не в формате JSON"},
        {"deep", Reply{.body = fixtures::page_with_raw_data(deep)}, "Слишком глубокая вложенность JSON"},
        {"no values", Reply{.body = fixtures::page_with_raw_data(R"({"props":{"pageProps":{}}})")}, "Нет данных"},
        {"values not object", Reply{.body = fixtures::next_data_page(js::array{1, 2}, "К")}, "Нет данных"},
        {"no servers", Reply{.body = fixtures::next_data_page(no_servers, "К")}, "Нет серверов"},
        {"not found", Reply{.status = 404, .body = "Не найдено"}, "Сервер ответил с кодом 404"},
    };
    for (const auto& c : cases) {
        // The marker is set again for every case, so each failure is judged against a known map of
        // one server.
        keep_old_servers();
        site().set(site_url("/"), c.reply);
        auto result = refresh_portal_and_emit(state, false, emit);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        const auto servers = state.servers.get();
        EXPECT_EQ(servers.size(), 1u) << c.name;
        EXPECT_TRUE(servers.contains("server77")) << c.name;
    }
    // Checked once for all the cases: a failed read returns its error to the caller and leaves the
    // callback unused.
    EXPECT_TRUE(emitted.empty());
    // The page without servers still carried news, and their links stay.
    EXPECT_TRUE(state.links.get().contains("article412"));
}

TEST_F(SiteReaderTest, ReadsAPageOfExactlyTwelveMebibytesAndRefusesALargerOne) {
    js::object values = fixtures::project_site_home_values();
    auto& servers = values["servers"].as_array();
    // A copy rather than a reference, because push_back may move the array's elements while the
    // loop is still reading from this one.
    const js::value first = servers.at(0);
    // The 30,000 identifiers from 100 to 30099 stay clear of the four fixture servers, so none
    // overwrites another in the map and the total is 30,004.
    for (int id = 100; id < 30'100; ++id) {
        js::object copy = first.as_object();
        copy["id"] = id;
        servers.push_back(copy);
    }
    // The key is added empty before measuring, so its own bytes are already part of the page size.
    // Each 'p' then adds exactly one byte because it needs no escaping. Measuring without the key
    // would overshoot the limit.
    values["padding"] = "";
    std::string page = fixtures::next_data_page(values, "Korvel");
    // Guards the subtraction below: the sizes are unsigned, so a page already over the limit would
    // wrap round to a huge padding length.
    ASSERT_LT(page.size(), kTextLimit);
    values["padding"] = std::string(kTextLimit - page.size(), 'p');
    page = fixtures::next_data_page(values, "Korvel");
    ASSERT_EQ(page.size(), kTextLimit);

    site().set(site_url("/"), Reply{.body = page});
    auto result = refresh_portal(state, false);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->at("list").as_array().size(), 30'004u);
    EXPECT_EQ(state.servers.get().size(), 30'004u);

    // A single extra space leaves the content the same, so the refusal can come only from the
    // size.
    site().set(site_url("/"), Reply{.body = page + " "});
    auto over = refresh_portal(state, false);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Слишком большой ответ");
}

// Eight threads share one state and make 32 reads in all, 16 of each page. The final sizes match
// what single reads of the two pages give, so no update was lost or doubled.
TEST_F(SiteReaderTest, ConcurrentReadsOfBothPagesLeaveConsistentMaps) {
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The parity of thread plus round picks the page. In every round four threads read the
            // home page and four the news, and each thread switches page from one round to the
            // next.
            for (int round = 0; round < 4; ++round)
                if (!refresh_portal(state, (t + round) % 2 == 1)) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(state.servers.get().size(), 4u);
    EXPECT_EQ(state.links.get().size(), 6u);
}

} // namespace
} // namespace korvel::portal

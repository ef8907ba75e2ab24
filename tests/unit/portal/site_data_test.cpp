/*
 * Follows a portal page from its HTML to the app's shared state: extract_page_data takes the
 * values object out of the __NEXT_DATA__ script, then read_portal_values goes through its entries,
 * builds the JSON answer and fills state.servers and state.links. The helpers build items that
 * pass, and most tests spoil one field at a time, so that a skipped item points to that field.
 * Each fixture test starts with a fresh state, so the tests that expect earlier servers to survive
 * put them there first.
 */
#include "portal/site_data.hpp"

#include "korvel/build_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::portal {
namespace {

// Expected hosts and article links are built from this setting, so the tests hold for whatever
// domain the build uses.
const std::string kDomain(settings::kSiteHost);

std::string host(std::string_view label) { return std::string(label) + "." + kDomain; }

// The data goes in without escaping, which lets a test pass broken JSON. Because there are script
// elements on both sides, the extraction has to find the right one and stop at its own end tag.
std::string page(std::string_view data) {
    return "<html><head><script src=\"/a.js\"></script></head><body><div id=\"__next\"></div>"
           "<script id=\"__NEXT_DATA__\" type=\"application/json\">" +
           std::string(data) + "</script><script>late()</script></body></html>";
}

std::string page_with_values(const json::value& values) {
    json::object data{{"props", json::object{{"pageProps", json::object{{"values", values}}}}}};
    return page(json::stringify(data));
}

// Servers with different ids share their host, name and port, so a test tells them apart by the
// id, which comes out as "server" plus the number. Tests that need a bad item change a copy of
// this one.
json::object good_server(std::int64_t id) {
    return json::object{
        {"id", id},      {"name", "Korvel | Север"}, {"host", host("s1")},        {"port", 22005}, {"status", true},
        {"players", 10}, {"max_players", 50},        {"ico", "https://img/1.png"}};
}

// The id comes out as "article" plus the number, and the alias becomes the last part of the
// article's link.
json::object good_news(std::int64_t id, std::string_view alias) {
    return json::object{{"id", id},
                        {"alias", alias},
                        {"title", "Зимнее обновление"},
                        {"published_at", "2026-12-18T15:00:00.000000Z"},
                        {"img_link", "https://img/s.webp"},
                        {"game_img_link", "https://img/l.webp"}};
}

class SiteData : public ::testing::Test {
protected:
    app::State state{app::StartupFlags{}};
    // Taken once per test and handed to every read, so a stored time can be compared exactly
    // instead of within a tolerance.
    app::MonotonicInstant now = std::chrono::steady_clock::now();

    // With projects false this reads a home page: the answer holds "list" and "news", and at least
    // one server is required. With true it reads a news page: servers are ignored, the articles
    // come under "project", and at least one article is required.
    Result<json::object> read(const json::value& values, bool projects = false) {
        return read_portal_values(values, projects, state, now);
    }
};

TEST(ProjectHost, AcceptsExactlyOneLowerCaseLabelBeforeTheDomain) {
    // DNS allows at most 63 characters in a label. The refused case with one more "a" has 64, so
    // both sides of the limit are covered.
    const std::string long_label(63, 'a');
    // Several refused hosts are near misses for a plain suffix or substring test: "s1" joined to
    // the domain without a dot, "s1.evil-" in front of it, and the domain followed by another one.
    // The form with a trailing dot is refused too, although DNS would accept it.
    const struct {
        std::string host;
        bool ok;
    } cases[] = {
        {host("s1"), true},
        {host("game-01"), true},
        {host(long_label), true},
        {host("0"), true},
        {kDomain, false},
        {"." + kDomain, false},
        {host(long_label + "a"), false},
        {host("a.b"), false},
        {host("S1"), false},
        {host("-s1"), false},
        {host("s1-"), false},
        {host("s_1"), false},
        {host("s1 "), false},
        {"s1" + kDomain, false},
        {"s1.evil-" + kDomain, false},
        {"s1." + kDomain + ".evil.net", false},
        {host("s1") + ".", false},
        {"", false},
        {host("с1"), false}, // Cyrillic "с"
    };
    for (const auto& c : cases) EXPECT_EQ(is_project_host(c.host), c.ok) << c.host;
}

TEST(Slug, AcceptsOnlyAsciiLettersDigitsUnderscoreAndHyphen) {
    // The empty string passes here, so is_slug alone is not enough for an alias: a news item with
    // an empty one is still skipped, as SkipsMalformedNewsItemsAndKeepsTheRest checks.
    for (std::string_view ok : {"", "abc", "A-b_9", "zimnee-obnovlenie-2026"}) EXPECT_TRUE(is_slug(ok)) << ok;
    // An alias ends up in a link, where "/", "?" or ".." would change what the link points to.
    // Refusing "%" also keeps out an encoded slash such as "%2F".
    for (std::string_view bad : {"a/b", "a.b", "..", "a b", "новости", "a%2F", "a\\b", "a?b"})
        EXPECT_FALSE(is_slug(bad)) << bad;
}

TEST(PageData, ReadsTheValuesOfTheDataElement) {
    // Only what lies under props.pageProps.values comes back; the sibling "page" is dropped.
    auto values = extract_page_data(page(R"({"props":{"pageProps":{"values":{"a":[1],"b":2}}},"page":"/"})"));
    ASSERT_TRUE(values) << values.error().message;
    EXPECT_EQ(json::stringify(*values), R"({"a":[1],"b":2})");

    // The JSON text starts after the element's own ">", whatever attributes come before it.
    auto spaced = extract_page_data(
        "<script id=\"__NEXT_DATA__\" nonce=\"x\"  type=\"application/json\">{\"props\":{\"pageProps\":"
        "{\"values\":7}}}</script>");
    ASSERT_TRUE(spaced);
    // Extraction does not ask what type the values have, so a bare 7 is returned as it is. It is
    // read_portal_values that refuses anything but an object.
    EXPECT_EQ(*spaced, json::value(7));
}

TEST(PageData, FailsCleanlyOnBrokenPages) {
    // The 100,000 objects are never closed. The expected message is still the one about depth, so
    // the limit has to stop the parser before it reaches the missing ends.
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    // The message tells which stage failed. The start tag is matched literally, so an id in single
    // quotes or an upper-case tag counts as a changed format, as does an element that never ends.
    // Once the element is found, its text can fail as JSON, by a number such as 1e400 that no
    // double can hold, by its depth, or by lacking the values. An array under "props" has to end
    // in an error, not an exception.
    const struct {
        std::string page;
        std::string message;
    } cases[] = {
        {"<html><body>Сайт на обслуживании</body></html>", "Формат портала изменился"},
        {"<script id=\"__NEXT_DATA__\" type=\"application/json\"", "Формат портала изменился"},
        {"<script id=\"__NEXT_DATA__\">{\"props\":{}}", "Формат портала изменился"},
        {"<script id='__NEXT_DATA__'>{}</script>", "Формат портала изменился"},
        {"<SCRIPT id=\"__NEXT_DATA__\">{}</script>", "Формат портала изменился"},
        {page("{\"props\":"), "Данные не в формате JSON"},
        {page("window.__DATA__ = {}"), "Данные не в формате JSON"},
        {page(""), "Данные не в формате JSON"},
        {page("{\"props\":{\"pageProps\":{\"values\":{\"a\":[1e400]}}}}"),
         "Число в JSON не помещается в допустимый диапазон"},
        {page("{\"props\":{\"pageProps\":{}}}"), "Нет данных"},
        {page("{\"props\":[]}"), "Нет данных"},
        {page(std::string(100000, '[') + std::string(100000, ']')), "Слишком глубокая вложенность JSON"},
        {page(deep_objects), "Слишком глубокая вложенность JSON"},
    };
    for (const auto& c : cases) {
        auto values = extract_page_data(c.page);
        // Some of these pages are hundreds of kilobytes long, for example 500,000 bytes of nested
        // objects, so a failure prints only the first 80.
        ASSERT_FALSE(values) << c.page.substr(0, 80);
        EXPECT_EQ(values.error().message, c.message) << c.page.substr(0, 80);
    }
}

TEST_F(SiteData, ReadsServersAndNewsInPageOrder) {
    // Entries are recognised by their shape, not their name: an array is read as servers, and an
    // object with a "data" array as news. "first" and "second" therefore both feed the server
    // list, while "seo" has neither shape and adds nothing.
    json::object values;
    values["seo"] = json::object{{"title", "Korvel"}};
    values["first"] = json::array{good_server(2), good_server(1)};
    values["news"] = json::object{{"data", json::array{good_news(7, "b-news"), good_news(3, "a-news")}}};
    values["second"] = json::array{good_server(3)};
    values["more"] = json::object{{"data", json::array{good_news(9, "c-news")}}};

    auto result = read(values);
    ASSERT_TRUE(result) << result.error().message;
    // Comparing the serialised text also fixes the order and the names of the keys: "ico" becomes
    // "icon", "max_players" becomes "max" and "status" becomes "online". The host and port are not
    // in the answer; they are kept only in state.servers, checked below.
    EXPECT_EQ(json::stringify(result->at("list")),
              R"([{"id":"server2","name":"Korvel | Север","icon":"https://img/1.png","players":10,"max":50,)"
              R"("online":true},{"id":"server1","name":"Korvel | Север","icon":"https://img/1.png","players":10,)"
              R"("max":50,"online":true},{"id":"server3","name":"Korvel | Север","icon":"https://img/1.png",)"
              R"("players":10,"max":50,"online":true}])");
    EXPECT_EQ(json::stringify(result->at("news").at(0)),
              R"({"id":"article7","title":"Зимнее обновление","date":"2026-12-18T15:00:00.000000Z",)"
              R"("image":"https://img/s.webp","large":"https://img/l.webp"})");
    ASSERT_EQ(result->at("news").as_array().size(), 3u);
    EXPECT_EQ(result->at("news").at(1).at("id"), "article3");
    EXPECT_EQ(result->at("news").at(2).at("id"), "article9");

    const auto servers = state.servers.get();
    ASSERT_EQ(servers.size(), 3u);
    const auto& entry = servers.at("server1");
    EXPECT_EQ(entry.address, host("s1"));
    EXPECT_EQ(entry.name, "Korvel | Север");
    EXPECT_EQ(entry.port, 22005);
    EXPECT_TRUE(entry.online);
    EXPECT_EQ(entry.fetched_at, now);

    const auto links = state.links.get();
    // The answer carries no address for an article. The link is kept in the state under the
    // article's id, built from the domain and the alias.
    EXPECT_EQ(links.at("article7"), "https://" + kDomain + "/news/b-news");
    EXPECT_EQ(links.at("article9"), "https://" + kDomain + "/news/c-news");
}

TEST_F(SiteData, SkipsMalformedServerItemsAndKeepsTheRest) {
    // value_from keeps the type of v, so 22005.0 becomes a JSON double and nullptr a JSON null.
    // The cases below depend on that difference.
    auto with = [](std::string_view key, const auto& v) {
        json::object item = good_server(100);
        item[key] = boost::json::value_from(v);
        return item;
    };
    auto without = [](std::string_view key) {
        json::object item = good_server(100);
        item.erase(key);
        return item;
    };
    // A port must be a JSON integer from 1 to 65535: 0, 65536 and -1 are out of range, and 22005.0
    // is refused for its type although its value is whole. Items that are not objects are passed
    // over in the same way.
    const json::value skipped[] = {
        with("port", 0),
        with("port", 65536),
        with("port", -1),
        with("port", 22005.0),
        with("port", "22005"),
        with("host", kDomain),
        with("host", "a." + host("s1")),
        with("host", host("S1")),
        with("host", "evil.example.net"),
        with("host", 5),
        with("id", -3),
        with("id", "1"),
        with("id", 1.5),
        with("name", 12),
        with("name", nullptr),
        without("host"),
        without("port"),
        without("id"),
        without("name"),
        json::value("server"),
        json::value(nullptr),
        json::array{},
    };
    json::array items;
    for (const auto& item : skipped) items.push_back(item);
    // The good server comes last, so it is reached only if reading goes on after every bad item.
    items.push_back(good_server(1));
    json::object values{{"servers", items}};

    auto result = read(values);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->at("list").as_array().size(), 1u);
    EXPECT_EQ(result->at("list").at(0).at("id"), "server1");
    EXPECT_EQ(state.servers.get().size(), 1u);
}

TEST_F(SiteData, FillsOptionalServerFieldsWithDefaults) {
    // Just the four required fields, with the lowest port that is accepted; the highest, 65535, is
    // covered further down.
    json::object bare{{"id", 5}, {"name", "Юг"}, {"host", host("s5")}, {"port", 1}};
    // An optional field with a wrong type or a negative number falls back to its default and does
    // not cost the item its place: "true" as text gives offline, -4 players give 0, and a numeric
    // icon gives null.
    json::object text_status = good_server(6);
    text_status["status"] = "true";
    text_status["players"] = -4;
    text_status["max_players"] = "много";
    text_status["ico"] = 7;
    json::object highest = good_server(7);
    highest["port"] = 65535;
    json::object values{{"servers", json::array{bare, text_status, highest}}};

    auto result = read(values);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(json::stringify(result->at("list").at(0)),
              R"({"id":"server5","name":"Юг","icon":null,"players":0,"max":0,"online":false})");
    EXPECT_EQ(json::stringify(result->at("list").at(1)),
              R"({"id":"server6","name":"Korvel | Север","icon":null,"players":0,"max":0,"online":false})");
    EXPECT_FALSE(state.servers.get().at("server6").online);
    EXPECT_EQ(state.servers.get().at("server7").port, 65535);
}

TEST_F(SiteData, ALaterServerWithTheSameIdReplacesTheMapEntryButBothRowsStay) {
    json::object later = good_server(1);
    later["name"] = "Второй";
    // Each item adds a row, but the map is keyed by "server1", so the second write replaces the
    // first. The page then shows two rows that both lead to the later entry.
    json::object values{{"a", json::array{good_server(1)}}, {"b", json::array{later}}};
    auto result = read(values);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("list").as_array().size(), 2u);
    EXPECT_EQ(state.servers.get().at("server1").name, "Второй");
}

TEST_F(SiteData, SkipsMalformedNewsItemsAndKeepsTheRest) {
    auto with = [](std::string_view key, const auto& v) {
        json::object item = good_news(50, "ok-alias");
        item[key] = boost::json::value_from(v);
        return item;
    };
    json::object no_title = good_news(51, "x");
    no_title.erase("title");
    // The title and the date must both be strings, so a date given as the number 20261218 is
    // refused, and a missing title is treated like a null one.
    const json::value skipped[] = {
        with("alias", ""),
        with("alias", "a/b"),
        with("alias", "a.b"),
        with("alias", "../x"),
        with("alias", 5),
        with("alias", "новость"),
        with("id", -1),
        with("id", "50"),
        with("title", 12),
        with("title", nullptr),
        with("published_at", 20261218),
        no_title,
        json::value(3),
    };
    json::array items;
    for (const auto& item : skipped) items.push_back(item);
    json::object plain = good_news(8, "plain");
    plain["img_link"] = 42; // copied whatever its type
    plain.erase("game_img_link");
    items.push_back(plain);
    // The good server is needed because a home page without servers fails as a whole, and there
    // would be no news list to look at.
    json::object values{{"servers", json::array{good_server(1)}}, {"news", json::object{{"data", items}}}};

    auto result = read(values);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->at("news").as_array().size(), 1u);
    EXPECT_EQ(json::stringify(result->at("news").at(0)),
              R"({"id":"article8","title":"Зимнее обновление","date":"2026-12-18T15:00:00.000000Z",)"
              R"("image":42,"large":null})");
    // A skipped article must not leave a link behind either.
    EXPECT_EQ(state.links.get().size(), 1u);
}

TEST_F(SiteData, RepeatedNewsIdKeepsItsFirstPlaceWithTheLaterContent) {
    // Article 1 is seen first in "pinned" and again after article 3. The order stays 1, 2, 3,
    // while the title and the link come from the second copy. Servers behave differently: a
    // repeated id there keeps both rows.
    json::object later = good_news(1, "second-alias");
    later["title"] = "Исправленный заголовок";
    json::object values{
        {"pinned", json::object{{"data", json::array{good_news(1, "first-alias"), good_news(2, "two")}}}},
        {"news", json::object{{"data", json::array{good_news(3, "three"), later}}}},
    };
    auto result = read(values, true);
    ASSERT_TRUE(result) << result.error().message;
    const auto& news = result->at("project").as_array();
    ASSERT_EQ(news.size(), 3u);
    EXPECT_EQ(news.at(0).at("id"), "article1");
    EXPECT_EQ(news.at(0).at("title"), "Исправленный заголовок");
    EXPECT_EQ(news.at(1).at("id"), "article2");
    EXPECT_EQ(news.at(2).at("id"), "article3");
    EXPECT_EQ(state.links.get().at("article1"), "https://" + kDomain + "/news/second-alias");
}

TEST_F(SiteData, NewsPageIgnoresServersAndLeavesTheServerMapAlone) {
    // Without an entry from before, an untouched map could not be told from one that was replaced
    // by an empty one.
    state.servers.set({{"server9", app::ServerEntry{.address = host("old"), .name = "Старый"}}});
    json::object values{{"servers", json::array{good_server(1)}},
                        {"news", json::object{{"data", json::array{good_news(4, "four")}}}}};
    auto result = read(values, true);
    ASSERT_TRUE(result);
    // The whole answer is searched, so a server leaking out under some other key would be noticed
    // too.
    EXPECT_EQ(json::stringify(*result).find("server1"), std::string::npos);
    EXPECT_FALSE(result->contains("list"));
    ASSERT_EQ(state.servers.get().size(), 1u);
    EXPECT_TRUE(state.servers.get().contains("server9"));
}

TEST_F(SiteData, HomePageWithoutServersFailsButKeepsTheNewsLinks) {
    state.servers.set({{"server9", app::ServerEntry{.address = host("old"), .name = "Старый"}}});
    json::object broken = good_server(1);
    broken["port"] = 0;
    json::object values{{"servers", json::array{broken}},
                        {"news", json::object{{"data", json::array{good_news(4, "four")}}}}};
    auto result = read(values);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Нет серверов");
    // A failed read must not replace the known servers with an empty map. The links of the same
    // page are stored all the same, so a caller cannot take an error to mean that the state is
    // unchanged.
    EXPECT_TRUE(state.servers.get().contains("server9"));
    EXPECT_EQ(state.links.get().at("article4"), "https://" + kDomain + "/news/four");
}

TEST_F(SiteData, EmptyListsAndNonObjectValuesFail) {
    EXPECT_EQ(read(json::object{{"news", json::object{{"data", json::array{}}}}}, true).error().message,
              "Новости недоступны");
    // The same empty object gives a different message for each kind of page, because each requires
    // a list of its own.
    EXPECT_EQ(read(json::object{}, true).error().message, "Новости недоступны");
    EXPECT_EQ(read(json::object{}).error().message, "Нет серверов");
    // The type of the values is checked before either list, so both kinds of page give the same
    // message here.
    for (const json::value& not_object : {json::value(json::array{}), json::value("x"), json::value(nullptr)}) {
        EXPECT_EQ(read(not_object).error().message, "Нет данных");
        EXPECT_EQ(read(not_object, true).error().message, "Нет данных");
    }
    // A home page may carry no news at all.
    auto result = read(json::object{{"servers", json::array{good_server(1)}}});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->at("news").as_array().empty());
}

TEST_F(SiteData, ReadsTensOfThousandsOfEntriesAndKeepsTheirOrder) {
    constexpr int kEntries = 50'000;
    json::object values;
    values.reserve(kEntries);
    // Each server gets an entry of its own, so it is the number of keys that is large, not one
    // array. Boost.JSON objects keep insertion order, which is why server0 must come out first and
    // server49999 last.
    for (int i = 0; i < kEntries; ++i) values.emplace("group" + std::to_string(i), json::array{good_server(i)});
    auto parsed = extract_page_data(page_with_values(values));
    ASSERT_TRUE(parsed) << parsed.error().message;
    auto result = read(*parsed);
    ASSERT_TRUE(result) << result.error().message;
    const auto& list = result->at("list").as_array();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(list.front().at("id"), "server0");
    EXPECT_EQ(list.back().at("id").as_string(), "server" + std::to_string(kEntries - 1));
    EXPECT_EQ(state.servers.get().size(), static_cast<std::size_t>(kEntries));
}

TEST_F(SiteData, ARepeatedEntryNameTakesTheFirstPlaceWithTheLastValue) {
    // Boost.JSON keeps one member per key: the last value, at the first key's position.
    const std::string text = std::string(R"({"props":{"pageProps":{"values":{)") + R"("a":[)" +
                             json::stringify(good_server(1)) + R"(],"b":[)" + json::stringify(good_server(2)) +
                             R"(],"a":[)" + json::stringify(good_server(3)) + "]}}}}";
    auto parsed = extract_page_data(page(text));
    ASSERT_TRUE(parsed);
    auto result = read(*parsed);
    ASSERT_TRUE(result);
    const auto& list = result->at("list").as_array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(0).at("id"), "server3");
    EXPECT_EQ(list.at(1).at("id"), "server2");
}

} // namespace
} // namespace korvel::portal

/*
 * Runs the developer blog reader and the article excerpt reader against a fixture server and
 * compares the JSON they return with exact expected text. The server is shared and refilled before
 * each test, while the app state, temporary folder and cache belong to one test, so the link map
 * and the saved copies begin empty. Article tests call read_news() first, because
 * fetch_article_text() is given only an id and the refresh is what puts the matching address into
 * state.links. Failure tests then replace single routes with site().set() and check the error
 * texts, the saved copy or an untouched link map.
 */
#include "portal/article_reader.hpp"
#include "portal/dev_blog.hpp"
#include "portal/site_reader.hpp"

#include "app/links.hpp"
#include "fixtures/server/article_pages.hpp"
#include "fixtures/server/dev_blog_site.hpp"
#include "integration/portal/test_sites.hpp"
#include "korvel/build_settings.hpp"
#include "portal/site_data.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::portal {
namespace {

using fixtures::Reply;
using fixtures::site_url;

class ContentTest : public ::testing::Test {
protected:
    // The server outlives a test, so clear() has to come before the pages are served; otherwise
    // extra routes and hit counts of an earlier test would carry over.
    void SetUp() override {
        site().clear();
        fixtures::serve_project_site(site());
        fixtures::serve_articles(site());
        fixtures::serve_dev_blog(site());
    }
    static fixtures::FixtureServer& site() { return test::sites().site; }

    // The news page puts every article's address into the link map, as a refresh does.
    void read_news() { ASSERT_TRUE(refresh_portal(state, true)); }

    // Success and failure both go through excerpt_payload(): a failed fetch still gives an object
    // with the id and empty lines, but without a video key.
    json::object excerpt(std::string_view id) {
        return excerpt_payload(fetch_article_text(state, cache, id), "excerpt:" + std::string(id));
    }

    app::State state{app::StartupFlags{}};
    testing::TempDir dir;
    // Must stay below dir: the callback copies dir.path() while the cache is being built, and
    // reverse destruction ends the cache before the folder.
    Cache cache{[path = dir.path()] { return path; }, false, 77};
};

TEST_F(ContentTest, ReadsTheDeveloperBlogFromTheWiki) {
    auto result = fetch_dev_blog(state);
    ASSERT_TRUE(result) << result.error().full_text();
    const auto& patches = result->at("patches").as_array();
    ASSERT_EQ(patches.size(), 37u); // a short id, a repeated id and a dangling reference are skipped
    // Dates are year-first text of fixed width, so string order is date order, and "9999" lets the
    // first entry pass. Equal neighbouring dates are accepted.
    std::string previous = "9999";
    for (const auto& entry : patches) {
        const std::string date(entry.at("date").as_string());
        EXPECT_LE(date, previous);
        previous = date;
        EXPECT_GE(entry.at("count").as_uint64(), 1u);
        // Reading the blog also fills the link map, with the blog address plus "#" and the patch
        // id for each patch returned.
        EXPECT_EQ(state.links.get().at(std::string(entry.at("id").as_string())),
                  app::dev_blog_url() + "#" + std::string(entry.at("id").as_string()));
    }
    EXPECT_EQ(patches.front().at("date"), "2026-03-01"); // the repeated id of 2027 lost to its first entry
    EXPECT_EQ(state.links.get().size(), 37u);

    const auto spring = std::find_if(patches.begin(), patches.end(),
                                     [](const json::value& e) { return e.at("title") == "Растаял снег"; });
    ASSERT_NE(spring, patches.end());
    // The count is not the size of lines: here two lines, a heading and one dashed item, give a
    // count of 1.
    EXPECT_EQ(json::stringify(*spring), R"({"id":"p-65fc155c0c1e9a4b7d2f0064","date":"2026-03-01",)"
                                        R"("title":"Растаял снег","lines":["Весна","- Растаял снег"],"count":1})");
    const auto first = std::find_if(patches.begin(), patches.end(),
                                    [](const json::value& e) { return e.at("id") == "p-65f000000c1e9a4b7d2f0000"; });
    ASSERT_NE(first, patches.end());
    EXPECT_EQ(first->at("lines").as_array().front(), "Транспорт");
    EXPECT_EQ(first->at("count"), 3);
}

TEST_F(ContentTest, TheBlogReadsTheSameWhereverTheChunksAreCut) {
    const std::string stream = fixtures::dev_blog_stream(fixtures::dev_blog_notes());
    auto reference = fetch_dev_blog(state);
    ASSERT_TRUE(reference);
    // The notes stay the same and only the seed for cutting the stream changes, so a parser that
    // depends on where a chunk ends would give a different value for some seed.
    for (std::uint32_t seed : {1u, 7u, 99u, 4096u, 65537u}) {
        site().set(fixtures::dev_blog_page_url(), Reply{.body = fixtures::dev_blog_page(stream, seed)});
        auto again = fetch_dev_blog(state);
        ASSERT_TRUE(again) << seed;
        EXPECT_EQ(*again, *reference) << seed;
    }
}

TEST_F(ContentTest, BlogFailuresCarryTheirTexts) {
    const struct {
        const char* name;
        Reply reply;
        std::string error;
    } cases[] = {
        {"no chunk", Reply{.body = "<html><body>Блог переехал</body></html>"}, kArchiveNotFound},
        {"entries empty", Reply{.body = fixtures::dev_blog_page("1:{\"entries\":[]}\n", 3)}, kEmptyJournal},
        {"nothing after the key", Reply{.body = fixtures::dev_blog_page("1:{\"entries\":\n", 3)}, kNoEntries},
    };
    for (const auto& c : cases) {
        site().set(fixtures::dev_blog_page_url(), c.reply);
        auto result = fetch_dev_blog(state);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
    }
    site().set(fixtures::dev_blog_page_url(), Reply{.status = 503, .body = "busy"});
    EXPECT_FALSE(fetch_dev_blog(state));
    // Four failed reads in a row have left the map empty, so a failure adds no links. This works
    // as a check only because state is new for this test.
    EXPECT_TRUE(state.links.get().empty());
}

TEST_F(ContentTest, ExcerptsCarryTheArticleTextAndVideo) {
    read_news();
    EXPECT_EQ(json::stringify(excerpt("article412")),
              R"({"articleId":"article412","lines":["Зимнее обновление",)"
              R"("На улицах штата выпал снег, а на озере открылась ледовая трасса.","Что нового:",)"
              R"("гонки на льду — каждые выходные;","новые квартиры в «Северном квартале»;",)"
              R"("скидки до 30 % в магазинах одежды.","Подробности…","в нашем Telegram."],"video":"Xq3Zt8LpW0a"})");
    EXPECT_EQ(json::stringify(excerpt("article409")),
              R"({"articleId":"article409","lines":["Сервер «Восток» открывается 12 декабря в 18:00 по Москве.",)"
              R"("Первые 1000 игроков получат подарок — автомобиль и квартиру.","Ждём вас!"],"video":null})");
    // Empty lines alone do not mean failure: this article consists of a video only, and its
    // payload still has the video key.
    EXPECT_EQ(json::stringify(excerpt("article405")), R"({"articleId":"article405","lines":[],"video":"kS9-ab_Cd12"})");
    EXPECT_EQ(json::stringify(excerpt("article391")),
              R"({"articleId":"article391","lines":["Осенний марафон: двойной опыт все выходные!","€ € © Korvel"],)"
              R"("video":null})");
    // This is the page of article405. A successful fetch leaves a copy in the cache under the page
    // address, not under the article id.
    EXPECT_TRUE(load_article(cache, site_url("/news/konkurs-skrinshotov")));
}

TEST_F(ContentTest, ExcerptsFallBackToTheSavedCopyOnlyForArticles) {
    read_news();
    // This fetch saves the copy that is needed once the page answers 502; article409 is
    // deliberately not fetched before its page goes down.
    ASSERT_TRUE(fetch_article_text(state, cache, "article412"));
    site().set(site_url("/news/zimnee-obnovlenie-2026"), Reply{.status = 502, .body = "down"});
    site().set(site_url("/news/otkrytie-servera-vostok"), Reply{.status = 502, .body = "down"});
    // The saved copy has the same video and eight lines as the live page, and savedStory marks it
    // as coming from the cache.
    const auto saved = excerpt("article412");
    EXPECT_EQ(saved.at("savedStory"), true);
    EXPECT_EQ(saved.at("video"), "Xq3Zt8LpW0a");
    EXPECT_EQ(saved.at("lines").as_array().size(), 8u);
    EXPECT_EQ(json::stringify(excerpt("article409")), R"({"articleId":"article409","lines":[]})");

    // A page without an article body, and one that is not page data, are network failures too.
    site().set(site_url("/news/konkurs-skrinshotov"),
               Reply{.body = fixtures::next_data_page(json::object{{"seo", json::object{}}}, "x")});
    EXPECT_EQ(fetch_article_text(state, cache, "article405").error().message, kNoPublication);

    ASSERT_TRUE(fetch_dev_blog(state));
    // A blog id is in the link map as well, so being found there is not enough: the excerpt is
    // still refused for an id that is no article.
    const std::string blog_id = "p-65fc155c0c1e9a4b7d2f0064";
    ASSERT_TRUE(state.links.get().contains(blog_id));
    const struct {
        std::string message;
    } refused[] = {{"excerpt:" + blog_id}, {"excerpt:article1"}, {"excerpt:"}, {"excerpt:server1"}};
    for (const auto& c : refused) {
        // "excerpt:" is eight characters long, so the rest is the id. For the bare prefix the id
        // is empty and the payload still carries it as an empty articleId.
        const std::string id = c.message.substr(8);
        EXPECT_EQ(json::stringify(excerpt_payload(fetch_article_text(state, cache, id), c.message)),
                  R"({"articleId":")" + id + R"(","lines":[]})");
    }
    EXPECT_EQ(fetch_article_text(state, cache, "article1").error().message, kArticleNotFound);
}

TEST_F(ContentTest, HostileArticleBodiesEndWithoutHarm) {
    read_news();
    // The piece is 15 bytes long and neither its quote nor its tag is ever closed. The loop stops
    // at the first multiple of 15 that reaches 11 MiB: 768,956 pieces, or 11,534,340 bytes.
    std::string iframes;
    while (iframes.size() < 11 * 1024 * 1024) iframes += "<iframe src=\"//";
    // The attribute is closed but the tag is not, so a scan for the closing bracket runs over the
    // whole 1 MiB value.
    const std::string one_tag = "<p data-x=\"" + std::string(1024 * 1024, 'a') + "\"";
    for (const auto& body : {iframes, one_tag}) {
        site().set(site_url("/news/osennij-marafon"),
                   Reply{.body = fixtures::next_data_page(fixtures::article_values(body), "x")});
        auto result = fetch_article_text(state, cache, "article391");
        ASSERT_TRUE(result) << result.error().full_text();
        // Broken markup is not an error: the fetch succeeds with a single line, and an iframe
        // address that never ends yields no video.
        EXPECT_EQ(result->at("lines").as_array().size(), 1u);
        EXPECT_TRUE(result->at("video").is_null());
    }
}

} // namespace
} // namespace korvel::portal

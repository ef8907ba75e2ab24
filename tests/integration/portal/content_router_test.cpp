// The content messages through the real router on the host's test double, over real TLS against the fixture site.
#include "app/router.hpp"
#include "fixtures/server/article_pages.hpp"
#include "fixtures/server/dev_blog_site.hpp"
#include "fixtures/server/image_storage.hpp"
#include "integration/portal/test_sites.hpp"
#include "portal/owner.hpp"
#include "portal/site_reader.hpp"
#include "support/hash.hpp"
#include "testing/temp_dir.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvel::portal {
namespace {

namespace fs = std::filesystem;
using fixtures::Reply;
using fixtures::site_url;

// Each test drives the router with message texts and compares the events it emits. The fixture
// site is shared between tests, while the data folder belongs to one test.
class ContentRouterTest : public app::testing::FrameTest {
protected:
    void SetUp() override {
        // The site outlives a single test, so replies changed by an earlier one, such as a 503,
        // must go before the pages are served again.
        site().clear();
        fixtures::serve_project_site(site());
        fixtures::serve_articles(site());
        fixtures::serve_image_storage(site());
        fixtures::serve_dev_blog(site());
        register_for({});
    }
    // Builds the arguments, mode, services, owners and frame anew. Called a second time inside a
    // test it stands for a restart: dir is not touched, so files saved on disk remain. The data
    // folder is set before register_owner runs, and the run mode is derived from the same
    // arguments that the services receive.
    void register_for(std::vector<std::string> extra) {
        arguments = {"/opt/korvel/Korvel-Launcher.exe"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        mode = app::RunMode::from_arguments(arguments);
        platform_services.emplace(services());
        owners = app::Owners{};
        owners.data_root.app_data_dir = [path = dir.path()] { return path; };
        register_owner(owners, app::CoreServices{*platform_services, arguments, mode});
        make_frame(extra, app::StartupFlags{.terms_accepted = true});
    }
    static fixtures::FixtureServer& site() { return test::sites().site; }
    Result<void> send(std::string_view message) { return app::route_message(*frame, "main", message); }
    // The newest event as JSON text, or an empty string when there is none. Tests compare this
    // text exactly, so the order of the keys matters too.
    std::string last_payload() const {
        const auto events = ostrel_events();
        return events.empty() ? std::string() : json::stringify(events.back());
    }

    testing::TempDir dir;
    std::vector<std::string> arguments;
    app::RunMode mode;
    std::optional<platform::Services> platform_services;
};

TEST_F(ContentRouterTest, ExcerptAlwaysSucceedsWithOnePayload) {
    // The news list has to be read first: it supplies the links by which an excerpt finds its
    // article.
    ASSERT_TRUE(send("projects"));
    ASSERT_TRUE(send("excerpt:article405"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article405","lines":[],"video":"kS9-ab_Cd12"})");
    // An unknown article still succeeds, with no lines and no video.
    ASSERT_TRUE(send("excerpt:article77"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article77","lines":[]})");

    // This link is planted by hand and leads outside the fixture site; the excerpt must again come
    // back empty rather than fail.
    state->links.with([](auto& links) { links["p-" + std::string(24, 'a')] = "https://wiki/#x"; });
    ASSERT_TRUE(send("excerpt:p-" + std::string(24, 'a')));
    EXPECT_EQ(last_payload(), R"({"articleId":"p-)" + std::string(24, 'a') + R"(","lines":[]})");

    // From here on these pages fail. article405 was fetched above, so its saved copy answers and
    // is marked savedStory; article391 was never requested, so it has no copy and gets the empty
    // answer.
    site().set(site_url("/news/konkurs-skrinshotov"), Reply{.status = 503});
    site().set(site_url("/news/osennij-marafon"), Reply{.status = 503});
    ASSERT_TRUE(send("excerpt:article405"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article405","lines":[],"video":"kS9-ab_Cd12","savedStory":true})");
    ASSERT_TRUE(send("excerpt:article391"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article391","lines":[]})");
    // One event for the list and one for each of the five excerpts, so no request answered twice
    // or stayed silent.
    EXPECT_EQ(ostrel_events().size(), 6u);
    EXPECT_TRUE(fs::exists(dir.path() / "Cache"));
}

TEST_F(ContentRouterTest, ASelfCheckRunKeepsItsCopiesApart) {
    // Registering again with the flag switches the run mode before anything is fetched, so the
    // normal cache folder is never created.
    register_for({"--preview"});
    ASSERT_TRUE(send("projects"));
    ASSERT_TRUE(send("devRefresh"));
    ASSERT_TRUE(send("excerpt:article409"));
    EXPECT_TRUE(fs::exists(dir.path() / "PreviewCache" / "patches.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "PreviewCache" / "project.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "PreviewCache"));
    EXPECT_FALSE(fs::exists(dir.path() / "Cache"));
}

TEST_F(ContentRouterTest, ClearCacheDeletesCacheFilesOnly) {
    ASSERT_TRUE(send("projects"));
    ASSERT_TRUE(send("excerpt:article409"));
    const std::string cover = fixtures::news_image_url("cover.jpg");
    // The cover is requested directly from the owner's command, which leaves one image file in the
    // cache for the clearing to delete.
    ASSERT_EQ(frame->owners.commands.covers(*frame, "src=" + cover).status, 200);
    const fs::path root = dir.path() / "Cache";
    ASSERT_TRUE(send("devRefresh"));
    ASSERT_TRUE(fs::exists(root / "patches.json"));
    ASSERT_TRUE(fs::exists(root / "project.json"));
    const fs::path stray = root / "patches.4242.tmp";
    const fs::path other = root / "readme.txt";
    const fs::path folder = root / "sub";
    const fs::path target = dir.path() / "kept.bin";
    // The link bears the name of a cached image but points outside the cache. Clearing must leave
    // both it and its target alone, so a matching name is not enough for deletion.
    const fs::path link = root / (hash::sha256_hex("l") + ".img");
    for (const auto& path : {stray, other, target}) testing::write_text(path.string(), "keep");
    fs::create_directory(folder);
    fs::create_symlink(target, link);
    std::size_t cache_files = 0;
    for (const auto& entry : fs::directory_iterator(root))
        cache_files += entry.path().extension() == ".img" || entry.path().extension() == ".article";
    EXPECT_EQ(cache_files, 3u); // the image, the article and the link

    ASSERT_TRUE(send("clearCache"));
    // The size is reported as zero although two text files with content are still in the folder:
    // files that are not cache files do not count.
    EXPECT_EQ(last_payload(), R"({"cacheBytes":0})");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted. The link comes first because its
    // name starts with a hex digit, which sorts before the "p" of "patches".
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{link.filename().string(), "patches.4242.tmp", "readme.txt", "sub"}));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(ContentRouterTest, ClearCacheRefusesALinkedFolder) {
    const fs::path real = dir.path() / "real";
    testing::write_text((real / "patches.json").string(), "[]");
    fs::create_directory_symlink(real, dir.path() / "Cache");
    // The count is taken before the request to show that a refusal emits no event at all.
    const auto events = ostrel_events().size();
    auto refused = send("clearCache");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Папка кэша — ссылка, очистка отменена");
    EXPECT_EQ(ostrel_events().size(), events);
    EXPECT_TRUE(fs::exists(real / "patches.json"));
}

TEST_F(ContentRouterTest, SavedCopiesAnswerAfterARestartWithoutNetworkAndRestoreTheirLinks) {
    ASSERT_TRUE(send("projects"));
    ASSERT_TRUE(send("devRefresh"));
    ASSERT_TRUE(send("excerpt:article412"));
    ASSERT_TRUE(send("excerpt:article405"));
    // Events are in the order of the requests: index 0 holds the news, index 1 the blog, and the
    // last two the excerpts.
    const auto fresh_events = ostrel_events();
    ASSERT_EQ(fresh_events.size(), 4u);
    const json::array blog = fresh_events[1].at("patches").as_array();
    const json::array news = fresh_events[0].at("project").as_array();
    const std::string blog_id(blog.front().at("id").as_string());

    // A new process: nothing in the link map, the sites down.
    site().clear();
    join_pool();
    app.clear_calls();
    // The data folder is the same as before, so the files saved there are the only source left for
    // the answers below.
    register_for({});
    ASSERT_TRUE(state->links.get().empty());
    ASSERT_TRUE(send("excerpt:article412"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article412","lines":[]})") << "no link before the copies are read";

    // The blog list must equal the one fetched earlier; "unavailable" and "cached" tell the page
    // that it is a saved copy.
    ASSERT_TRUE(send("devRefresh"));
    auto payload = ostrel_events().back();
    EXPECT_EQ(payload.at("patches"), blog);
    EXPECT_EQ(payload.at("unavailable"), "patches");
    EXPECT_NE(std::string(payload.at("cached").as_string()).find('T'), std::string::npos);

    ASSERT_TRUE(send("projects"));
    payload = ostrel_events().back();
    EXPECT_EQ(payload.at("unavailable"), "project");
    const auto& saved_news = payload.at("project").as_array();
    ASSERT_EQ(saved_news.size(), news.size());
    // The first four stories carry the video of their saved article, or null.
    bool article412_in_first_four = false;
    for (std::size_t i = 0; i < saved_news.size(); ++i) {
        const auto& story = saved_news[i].as_object();
        EXPECT_EQ(story.contains("video"), i < 4) << i;
        if (i >= 4) continue;
        const std::string id(story.at("id").as_string());
        // Only article412 and article405 were opened before the restart, so any other story among
        // the first four has no saved article and carries null.
        const json::value expected = id == "article412"   ? json::value("Xq3Zt8LpW0a")
                                     : id == "article405" ? json::value("kS9-ab_Cd12")
                                                          : json::value(nullptr);
        EXPECT_EQ(story.at("video"), expected) << id;
        article412_in_first_four |= id == "article412";
    }
    // Without this check the loop would still pass if article412 had moved out of the first four
    // and its video had never been compared.
    EXPECT_TRUE(article412_in_first_four);

    // The restored links open their pages, and the saved article answers.
    ASSERT_TRUE(send(blog_id));
    // A blog entry opens as the blog page with its id as the fragment, a news story at its own
    // address. Both links come from the saved lists, as the sites are down.
    ASSERT_TRUE(send("article412"));
    EXPECT_EQ(links.opened, (std::vector<std::string>{fixtures::dev_blog_page_url() + "#" + blog_id,
                                                      site_url("/news/zimnee-obnovlenie-2026")}));
    // The same request was answered empty before the lists were read; now the restored link leads
    // to the saved article.
    ASSERT_TRUE(send("excerpt:article412"));
    EXPECT_NE(last_payload().find(R"("savedStory":true)"), std::string::npos);
}

TEST_F(ContentRouterTest, WithoutASavedCopyTheSlowListsAnswerEmpty) {
    // The data folder is new and the sites are down, so there is nothing to fall back on. The
    // requests still succeed, and the missing "cached" key distinguishes this answer from one made
    // from a saved copy.
    site().clear();
    ASSERT_TRUE(send("devRefresh"));
    EXPECT_EQ(last_payload(), R"({"patches":[],"unavailable":"patches"})");
    ASSERT_TRUE(send("projects"));
    EXPECT_EQ(last_payload(), R"({"project":[],"unavailable":"project"})");
}

} // namespace
} // namespace korvel::portal

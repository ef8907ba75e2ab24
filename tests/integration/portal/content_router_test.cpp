// The content messages through the real router on the host's test double, over real TLS against the fixture site.
#include "app/router.hpp"
#include "fixtures/server/article_pages.hpp"
#include "fixtures/server/image_storage.hpp"
#include "integration/portal/test_sites.hpp"
#include "portal/content_owner.hpp"
#include "portal/dev_blog.hpp"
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

class ContentRouterTest : public app::testing::FrameTest {
protected:
    void SetUp() override {
        site().clear();
        fixtures::serve_project_site(site());
        fixtures::serve_articles(site());
        fixtures::serve_image_storage(site());
        owners.data_root.app_data_dir = [path = dir.path()] { return path; };
        register_for({});
    }
    void register_for(std::vector<std::string> extra) {
        arguments = {"/opt/korvel/Korvel-Launcher.exe"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        mode = app::RunMode::from_arguments(arguments);
        platform_services.emplace(services());
        owners = app::Owners{};
        owners.data_root.app_data_dir = [path = dir.path()] { return path; };
        register_content(owners, make_cache(owners, app::CoreServices{*platform_services, arguments, mode}));
        make_frame(extra, app::StartupFlags{.terms_accepted = true});
    }
    static fixtures::FixtureServer& site() { return test::sites().site; }
    Result<void> send(std::string_view message) { return app::route_message(*frame, "main", message); }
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
    ASSERT_TRUE(refresh_portal(*state, true));
    ASSERT_TRUE(send("excerpt:article405"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article405","lines":[],"video":"kS9-ab_Cd12"})");
    ASSERT_TRUE(send("excerpt:article77"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article77","lines":[]})");

    state->links.with([](auto& links) { links["p-" + std::string(24, 'a')] = "https://wiki/#x"; });
    ASSERT_TRUE(send("excerpt:p-" + std::string(24, 'a')));
    EXPECT_EQ(last_payload(), R"({"articleId":"p-)" + std::string(24, 'a') + R"(","lines":[]})");

    site().set(site_url("/news/konkurs-skrinshotov"), Reply{.status = 503});
    site().set(site_url("/news/osennij-marafon"), Reply{.status = 503});
    ASSERT_TRUE(send("excerpt:article405"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article405","lines":[],"video":"kS9-ab_Cd12","savedStory":true})");
    ASSERT_TRUE(send("excerpt:article391"));
    EXPECT_EQ(last_payload(), R"({"articleId":"article391","lines":[]})");
    EXPECT_EQ(ostrel_events().size(), 5u);
    EXPECT_TRUE(fs::exists(dir.path() / "Cache"));
}

TEST_F(ContentRouterTest, ASelfCheckRunKeepsItsCopiesApart) {
    register_for({"--preview"});
    ASSERT_TRUE(refresh_portal(*state, true));
    ASSERT_TRUE(send("excerpt:article409"));
    EXPECT_TRUE(fs::exists(dir.path() / "PreviewCache"));
    EXPECT_FALSE(fs::exists(dir.path() / "Cache"));
}

TEST_F(ContentRouterTest, ClearCacheDeletesCacheFilesOnly) {
    ASSERT_TRUE(refresh_portal(*state, true));
    ASSERT_TRUE(send("excerpt:article409"));
    const std::string cover = fixtures::news_image_url("cover.jpg");
    ASSERT_EQ(frame->owners.commands.covers(*frame, "src=" + cover).status, 200);
    const fs::path root = dir.path() / "Cache";
    testing::write_text((root / "patches.json").string(), "[]");
    testing::write_text((root / "project.json").string(), "[]");
    const fs::path stray = root / "patches.4242.tmp";
    const fs::path other = root / "readme.txt";
    const fs::path folder = root / "sub";
    const fs::path target = dir.path() / "kept.bin";
    const fs::path link = root / (hash::sha256_hex("l") + ".img");
    for (const auto& path : {stray, other, target}) testing::write_text(path.string(), "keep");
    fs::create_directory(folder);
    fs::create_symlink(target, link);
    std::size_t cache_files = 0;
    for (const auto& entry : fs::directory_iterator(root))
        cache_files += entry.path().extension() == ".img" || entry.path().extension() == ".article";
    EXPECT_EQ(cache_files, 3u); // the image, the article and the link

    ASSERT_TRUE(send("clearCache"));
    EXPECT_EQ(last_payload(), R"({"cacheBytes":0})");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{link.filename().string(), "patches.4242.tmp", "readme.txt", "sub"}));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(ContentRouterTest, ClearCacheRefusesALinkedFolder) {
    const fs::path real = dir.path() / "real";
    testing::write_text((real / "patches.json").string(), "[]");
    fs::create_directory_symlink(real, dir.path() / "Cache");
    const auto events = ostrel_events().size();
    auto refused = send("clearCache");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Папка кэша — ссылка, очистка отменена");
    EXPECT_EQ(ostrel_events().size(), events);
    EXPECT_TRUE(fs::exists(real / "patches.json"));
}

} // namespace
} // namespace korvel::portal

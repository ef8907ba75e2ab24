// The demo run's site as the launcher's own readers see it: every story its feeds name has its text (or its
// video), every video its poster through the covers download and a player page on the host the pages play from.
#include "portal/article_reader.hpp"
#include "portal/covers.hpp"
#include "portal/http_client.hpp"
#include "portal/site_reader.hpp"

#include "fixtures/server/article_pages.hpp"
#include "fixtures/server/demo_site.hpp"
#include "fixtures/server/image_storage.hpp"
#include "integration/portal/test_sites.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace korvel::portal {
namespace {

TEST(DemoSite, EveryStoryHasItsTextAndEveryVideoItsPosterAndPlayer) {
    auto& site = test::sites().site;
    site.clear();
    fixtures::serve_demo_site(site);
    app::State state{app::StartupFlags{}};
    testing::TempDir dir;
    const Cache cache{[path = dir.path()] { return path; }, false, 41};

    std::map<std::string, std::string> stories; // id -> title
    auto home = refresh_portal(state, false);
    ASSERT_TRUE(home) << home.error().full_text();
    auto project = refresh_portal(state, true);
    ASSERT_TRUE(project) << project.error().full_text();
    for (const auto* list : {&home->at("news").as_array(), &project->at("project").as_array()})
        for (const auto& story : *list)
            stories.emplace(std::string(story.at("id").as_string()), std::string(story.at("title").as_string()));
    ASSERT_GE(stories.size(), 6u);

    std::set<std::string> videos;
    for (const auto& [id, title] : stories) {
        auto text = fetch_article_text(state, cache, id);
        if (!text) {
            ADD_FAILURE() << id << " " << title << ": " << text.error().full_text();
            continue;
        }
        const bool has_lines = !text->at("lines").as_array().empty();
        const bool has_video = text->at("video").is_string();
        EXPECT_TRUE(has_lines || has_video) << id << " " << title << " shows neither text nor video";
        if (has_video) videos.emplace(text->at("video").as_string());
    }
    // Both ways an article embeds a video: from the no-cookie host with text, and a video alone.
    EXPECT_EQ(videos, (std::set<std::string>{"Xq3Zt8LpW0a", "kS9-ab_Cd12"}));

    for (const auto& video : videos) {
        // The pages take the first of these that loads; each must, so no size leaves a poster missing.
        for (const char* file : {"maxresdefault.jpg", "sddefault.jpg", "mqdefault.jpg"}) {
            auto poster = fetch_image(cache, fixtures::thumbnail_url(video, file));
            EXPECT_TRUE(poster && image_type(*poster) == "image/jpeg")
                << video << "/" << file << ": " << (poster ? "not a JPEG" : poster.error().full_text());
        }
        auto player = fetch_text(fixtures::embed_url(video));
        EXPECT_TRUE(player && player->find("data-video=\"" + video + "\"") != std::string::npos)
            << video << ": " << (player ? "another page" : player.error().full_text());
    }
}

} // namespace
} // namespace korvel::portal

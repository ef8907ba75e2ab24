// The self-check scenario as the launcher's own readers see it: the counts a self-check report compares with it
// hold only when the site reader, the blog reader and the population reader accept every served item.
#include "portal/dev_blog.hpp"
#include "portal/population.hpp"
#include "portal/site_reader.hpp"

#include "fixtures/releases/release_signer.hpp"
#include "fixtures/server/self_check_scenario.hpp"
#include "integration/portal/test_sites.hpp"
#include "korvel/build_settings.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvel::portal {
namespace {

// Walks the served scenario with the real readers and compares what they accept with the counts
// the scenario declares. A reader that silently skips one item breaks an equality here.
TEST(SelfCheckScenario, EveryServedItemIsReadAsTheReportCountsIt) {
    auto& site = test::sites().site;
    site.clear();
    const fixtures::ReleaseSigner signer;
    const auto scenario = fixtures::serve_self_check_scenario(site, signer);
    app::State state{app::StartupFlags{}};

    auto home = refresh_portal(state, false);
    ASSERT_TRUE(home) << home.error().full_text();
    const auto& list = home->at("list").as_array();
    ASSERT_EQ(list.size(), scenario.servers);
    std::size_t online = 0;
    std::size_t free = 0;
    for (const auto& server : list) {
        const auto& row = server.as_object();
        // The pages load a badge only from the site's own icon path.
        EXPECT_TRUE(std::string(row.at("icon").as_string()).starts_with(fixtures::site_url("/sidico/")));
        if (row.at("online").as_bool()) {
            ++online;
            // Counts online servers with room left. Together with the bounds after the loop, this
            // proves that the scenario has at least one joinable server and at least one online
            // server that is full.
            if (row.at("players").to_number<double>() < row.at("max").to_number<double>()) ++free;
        }
        const std::string id(row.at("id").as_string());
        for (const char* range : {"24h", "7d", "30d"}) {
            // The identifier is "server" followed by digits, so dropping six characters turns
            // "server12" into 12. The name goes along as listed, and every server, online or not,
            // must have a non-empty history in all three ranges.
            auto history = fetch_population_history(static_cast<std::uint32_t>(std::stoul(id.substr(6))),
                                                    std::string(row.at("name").as_string()), range);
            ASSERT_TRUE(history) << id << " " << range << ": " << history.error().full_text();
            EXPECT_FALSE(history->empty()) << id << " " << range;
        }
    }
    EXPECT_EQ(online, 3u);
    EXPECT_GE(free, 1u);
    EXPECT_LT(free, online);
    EXPECT_EQ(home->at("news").as_array().size(), scenario.home_news);
    EXPECT_GE(scenario.home_news, 4u);

    // The flag selects the page: false read the home page above, true reads the project news.
    auto project = refresh_portal(state, true);
    ASSERT_TRUE(project) << project.error().full_text();
    const auto& stories = project->at("project").as_array();
    ASSERT_EQ(stories.size(), scenario.project_news);
    EXPECT_EQ(stories.at(3).at("id"), "article138") << "the story with the packed cover is fourth";

    auto blog = fetch_dev_blog(state);
    ASSERT_TRUE(blog) << blog.error().full_text();
    const auto& patches = blog->at("patches").as_array();
    EXPECT_EQ(patches.size(), scenario.blog_entries);
    EXPECT_EQ(scenario.blog_entries, 45u);
    std::set<std::string> years;
    // The first four characters of the date are taken as the year, and the set removes repeats, so
    // the entries must fall in exactly two different years.
    for (const auto& entry : patches) years.insert(std::string(entry.at("date").as_string()).substr(0, 4));
    EXPECT_EQ(years.size(), 2u);

    // The first tag has to match the version this build reports, and at least one more release
    // must be served beside it.
    EXPECT_EQ(scenario.release_tags.front(), "v" + std::string(settings::kProductVersion));
    EXPECT_GE(scenario.release_tags.size(), 2u);
}

} // namespace
} // namespace korvel::portal

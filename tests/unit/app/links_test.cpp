/*
 * Follows a link from its key to the browser: link_url reads the fixed table, lookup_link falls
 * back to the article links kept in State, and open_link hands only https addresses to the opener.
 * The openers here are lambdas that record or refuse, so no browser is started.
 */
#include "app/links.hpp"

#include "korvel/build_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::app {
namespace {

TEST(LinkTable, HoldsSeventeenHttpsKeysWithTheirPaths) {
    // Eleven of the seventeen keys have their path pinned here. The other six, such as "vk" and
    // "wiki", are only checked for https in the second loop.
    const std::pair<const char*, std::string> expected_paths[] = {
        {"buy", "/purchase"},
        {"news", "/news"},
        {"music", "/user/boombox"},
        {"donate", "/donate"},
        {"profile", "/login"},
        {"support", "/user/report"},
        {"release", std::string("/") + std::string(settings::kReleasesRepo) + "/releases/latest"},
        {"devblog", "/dev-blog"},
        {"download", "/download"},
        {"requirements", "/en/game/buy-gta-v"},
        {"releaseArchive", std::string("/") + std::string(settings::kReleasesRepo) + "/releases"},
    };
    for (const auto& [key, path] : expected_paths) {
        const auto url = link_url(key);
        ASSERT_TRUE(url) << key;
        // Compares the end of the address only; the host is pinned below, for "news" and
        // "release".
        EXPECT_TRUE(url->ends_with(path)) << key << " " << *url;
    }
    int found = 0;
    for (const char* key :
         {"vk", "buy", "news", "wiki", "music", "forum", "donate", "profile", "support", "discord", "youtube",
          "release", "devblog", "download", "telegram", "requirements", "releaseArchive"}) {
        const auto url = link_url(key);
        ASSERT_TRUE(url) << key;
        EXPECT_TRUE(url->starts_with("https://")) << key;
        ++found;
    }
    EXPECT_EQ(found, 17);
    // Whole addresses, built from the same settings as the table, so a changed host or repository
    // needs no edit here.
    EXPECT_EQ(*link_url("news"), "https://" + std::string(settings::kSiteHost) + "/news");
    EXPECT_EQ(*link_url("release"), "https://" + std::string(settings::kReleasesHost) + "/" +
                                        std::string(settings::kReleasesRepo) + "/releases/latest");
}

TEST(LinkTable, KeysMatchExactly) {
    // Keys are neither trimmed nor case-folded, and an article key is not in the table.
    for (const char* word : {"Forum", "FORUM", "forum ", " forum", "", "refresh", "Refresh", "article1"})
        EXPECT_FALSE(link_url(word)) << word;
}

TEST(LookupLink, FallsBackToArticleLinksOnlyWhenTheTableHasNoAnswer) {
    State state({});
    EXPECT_FALSE(lookup_link(state, link_url("article7"), "article7"));
    state.links.with([](auto& links) {
        links["article7"] = "https://korvel.example.com/news/7";
        // "forum" is also in the table, so this entry must lose: the stored links cannot override
        // a built-in address.
        links["forum"] = "https://elsewhere.example/forum";
    });
    EXPECT_EQ(lookup_link(state, link_url("article7"), "article7"), "https://korvel.example.com/news/7");
    EXPECT_EQ(lookup_link(state, link_url("forum"), "forum"), link_url("forum"));
}

TEST(OpenLink, RefusesAnythingButHttpsBeforeAskingTheDesktop) {
    std::vector<std::string> opened;
    const BrowserOpener opener = [&](std::string_view url) -> Result<void> {
        opened.emplace_back(url);
        return {};
    };
    for (const char* url : {"http://korvel.example.com/", "file:///etc/passwd", "javascript:alert(1)", "HTTPS://x"}) {
        const auto result = open_link(opener, url);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().message, kNotHttpsLink);
    }
    // Stays empty because the check comes before the opener is called; only the https address
    // below reaches it.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(open_link(opener, "https://korvel.example.com/news"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://korvel.example.com/news"});
}

TEST(OpenLink, ADesktopFailureBecomesTheUsersText) {
    // The opener's own message is for the desktop's side; the caller gets kOpenLinkFailed in its
    // place.
    const BrowserOpener refusing = [](std::string_view) -> Result<void> { return fail("gio: no handler"); };
    const auto result = open_link(refusing, "https://korvel.example.com/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kOpenLinkFailed);
}

} // namespace
} // namespace korvel::app

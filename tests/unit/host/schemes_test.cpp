/*
 * Checks the small rules behind custom URL schemes: content type by extension, building and
 * recognising page addresses, which names may be registered, and the responder's single answer.
 * The origin and name checks matter most, because they decide what counts as the application's own
 * page.
 */
#include "host/schemes.hpp"

#include <gtest/gtest.h>

namespace korvel::host {
namespace {

TEST(Schemes, MimeTypesByExtension) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/core/bridge.js", "text/javascript; charset=utf-8"},
        {"/styles/base.css", "text/css; charset=utf-8"},
        {"/media/vice-city-138.png", "image/png"},
        {"/fonts/Inter.WOFF2", "font/woff2"},
        {"/logo.svg", "image/svg+xml"},
        {"/legal/terms", "application/octet-stream"},
        {"/dir.js/readme", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // Matching ignores case, as WOFF2 shows, and looks only at the last path segment, so
    // "/dir.js/readme" has no extension.
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(Schemes, PageUrlsAndOrigins) {
    EXPECT_EQ(page_url("index.html"), "korvel://localhost/index.html");
    EXPECT_EQ(page_url("//core/a.js"), "korvel://localhost/core/a.js");
    EXPECT_EQ(scheme_origin("covers"), "covers://localhost");
    EXPECT_TRUE(is_page_origin("korvel://localhost/index.html#skip"));
    EXPECT_TRUE(is_page_origin("korvel://localhost"));
    // The host must end where "localhost" ends. A plain prefix test would accept this port and the
    // two hosts below; in the last one "localhost" is merely user info before the real host
    // "evil".
    EXPECT_FALSE(is_page_origin("korvel://localhost:8080/index.html"));
    EXPECT_FALSE(is_page_origin("korvel://localhost.evil/index.html"));
    EXPECT_FALSE(is_page_origin("korvel://localhost@evil/index.html"));
    EXPECT_FALSE(is_page_origin("https://localhost/index.html"));
}

TEST(Schemes, SchemeNamesThatMayBeRegistered) {
    EXPECT_TRUE(check_scheme_name("covers"));
    EXPECT_TRUE(check_scheme_name("a1+b-c.d"));
    // Rejected are names that are empty, hold capitals, a space or a colon, or start with a digit,
    // and also well-formed ones already spoken for, such as the page scheme itself.
    for (const char* bad : {"", "Covers", "1abc", "korvel", "https", "file", "co vers", "c:x"})
        EXPECT_FALSE(check_scheme_name(bad)) << bad;
}

TEST(SchemeResponder, AnswersOnceAnd404WhenDropped) {
    std::vector<int> statuses;
    {
        SchemeResponder responder([&](SchemeResponse r) { statuses.push_back(r.status); });
        EXPECT_TRUE(responder.respond({200, "image/png", {}, "x"}));
        EXPECT_FALSE(responder.respond({500, "", {}, ""}));
    }
    {
        SchemeResponder dropped([&](SchemeResponse r) { statuses.push_back(r.status); });
    }
    // The refused 500 leaves no trace, and the responder dropped unanswered reports 404 by itself.
    EXPECT_EQ(statuses, (std::vector<int>{200, 404}));
}

} // namespace
} // namespace korvel::host

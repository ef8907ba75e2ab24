#include "app/app_context.hpp"
#include "host/testing/asset_fixture.hpp"
#include "host/testing/fake_host.hpp"

#include <gtest/gtest.h>

namespace korvel::app {

// The store the core links from the packed pages; here a small one packed in memory.
host::AssetStore packed_page_assets() {
    // Defined outside the unnamed namespace so that it has external linkage and the core can link
    // to it. Adding an entry changes the asset count checked below, and adding a script changes
    // the digest count.
    return host::testing::make_asset_store({
        {"/index.html", "<!doctype html><title>Korvel</title>"},
        {"/core/bridge.js", "export function post() {}\n"},
        {"/servers.html", "servers page"},
        {"/legal/index.html", "legal index"},
        {"/logo.svg", "<svg>packed</svg>"},
    });
}

namespace {

TEST(AppContext, LookupChainOrder) {
    const auto store = packed_page_assets();
    // "/logo.svg" exists in the store as well, so it shows which side wins; the font and
    // "/about.html" exist only here.
    const BrandAssetLookup brand = [](std::string_view path) -> std::optional<std::string> {
        if (path == "/logo.svg" || path == "/fonts/Gotham-Bold.woff2") return "brand:" + std::string(path);
        if (path == "/about.html") return std::string("brand about");
        return std::nullopt;
    };
    // The path column is the name that matched, not the one requested. "/legal" misses as itself
    // and as "/legal.html" before "/legal/index.html" is found.
    const struct {
        const char* request;
        const char* path;
        const char* bytes;
    } cases[] = {
        {"/core/bridge.js", "/core/bridge.js", "export function post() {}\n"},
        {"/logo.svg", "/logo.svg", "<svg>packed</svg>"}, // the store wins
        {"/fonts/Gotham-Bold.woff2", "/fonts/Gotham-Bold.woff2", "brand:/fonts/Gotham-Bold.woff2"},
        {"/servers", "/servers.html", "servers page"},                              // ".html" appended
        {"/about", "/about.html", "brand about"},                                   // ... looked up both ways
        {"/legal", "/legal/index.html", "legal index"},                             // then "/index.html"
        {"/nowhere/at/all", "/index.html", "<!doctype html><title>Korvel</title>"}, // then the start page
        {"/", "/index.html", "<!doctype html><title>Korvel</title>"},
    };
    for (const auto& c : cases) {
        const auto found = lookup_page_asset(store, brand, c.request);
        ASSERT_TRUE(found) << c.request;
        EXPECT_EQ(found->path, c.path) << c.request;
        EXPECT_EQ(found->bytes, c.bytes) << c.request;
    }
}

TEST(AppContext, WithoutBrandAssetsTheLogoOfAnEmptyStoreIsTheStartPageOrNothing) {
    const auto store = host::testing::make_asset_store({{"/index.html", "start"}});
    // Passes an empty brand function and a path without its leading slash; both must be tolerated.
    const auto logo = lookup_page_asset(store, {}, "logo.svg");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->path, "/index.html"); // served as HTML: the image does not decode, the text brand stays
    // The start page is the last resort, so a store without one has no answer even for its own
    // name.
    EXPECT_FALSE(lookup_page_asset(host::AssetStore(), {}, "/index.html"));
}

TEST(AppContext, AppliedToTheHostItServesPagesAndGrantsOnlyMain) {
    host::testing::FakeApplication app;
    apply_context(app, generate_context());
    const auto page = app.request_page("/servers");
    EXPECT_EQ(page.status, 200);
    // The request has no extension, so the type has to follow from the matched path,
    // "/servers.html".
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body, "servers page");
    EXPECT_EQ(app.request_page("/core/bridge.js").content_type, "text/javascript; charset=utf-8");
    const auto main = app.page_permissions("main");
    EXPECT_TRUE(main.bridge && main.listen && main.unlisten);
    // A window whose label is not in the capability's list gets no bridge.
    EXPECT_FALSE(app.page_permissions("other").bridge);
}

} // namespace
} // namespace korvel::app

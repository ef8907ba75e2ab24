/*
 * Feeds an asset store packed tables built by hand, so that broken data shows up as a missing page
 * instead of a crash or garbage. The store is built over an entry table and one blob, then asked
 * by path. The last test goes one layer up, through the page scheme of the fake application, whose
 * resolver records each path it is asked for.
 */
#include "host/asset_store.hpp"
#include "host/testing/asset_fixture.hpp"
#include "host/testing/fake_host.hpp"

#include <gtest/gtest.h>

namespace korvel::host {
namespace {

TEST(AssetStore, DamagedOrOutOfRangeStreamsReadAsMissing) {
    const auto good = testing::make_asset_store({{"/a.js", "export const a = 1;"}});
    ASSERT_EQ(good.read("/a.js"), "export const a = 1;");

    const std::string data = "not brotli at all";
    // The blob is 17 bytes, so the second entry, 100 bytes from offset 4, runs past its end.
    const PackedEntry damaged[] = {{"/a.js", 0, data.size(), 19, ""}, {"/b.js", 4, 100, 1, ""}};
    const AssetStore store(damaged, data);
    EXPECT_TRUE(store.contains("/a.js"));
    EXPECT_FALSE(store.read("/a.js"));
    EXPECT_FALSE(store.read("/b.js"));
}

TEST(AssetStore, AnUnsortedTableIsRefusedWhole) {
    const PackedEntry unsorted[] = {{"/b", 0, 0, 0, ""}, {"/a", 0, 0, 0, ""}};
    const AssetStore store(unsorted, "");
    // Order is checked at construction, and one misplaced entry empties the whole table.
    EXPECT_EQ(store.size(), 0u);
}

TEST(AssetStore, PageSchemeDecodesPercentEscapesBeforeTheLookup) {
    testing::FakeApplication app;
    std::vector<std::string> asked;
    app.set_page_resolver([&](std::string_view path) -> std::optional<PageAsset> {
        asked.emplace_back(path);
        return PageAsset{std::string(path), "x"};
    });
    EXPECT_EQ(app.request_page("/fonts/%D0%9B%D0%B8.txt").status, 200);
    EXPECT_EQ(app.request_page("/a%2").status, 404);   // a broken escape
    EXPECT_EQ(app.request_page("/a%00b").status, 404); // a NUL
    EXPECT_EQ(app.request_page("/a%FFb").status, 404); // not UTF-8
    // One recorded path means the three bad escapes were answered 404 before the resolver ran.
    EXPECT_EQ(asked, (std::vector<std::string>{"/fonts/Ли.txt"}));
}

} // namespace
} // namespace korvel::host

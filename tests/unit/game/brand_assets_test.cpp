// The official launcher's brand assets: archives built here byte by byte, hostile ones included, and the map the
// page lookups share.
#include "game/brand_assets.hpp"
#include "support/json.hpp"
#include "unit/game/brand_archive.hpp"
#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace korvel::game {
namespace {

constexpr std::string_view kOfficial = "C:\\Program Files (x86)\\Korvel\\KorvelLauncher.exe";
constexpr std::string_view kArchive = "C:\\Program Files (x86)\\Korvel\\gui\\resources\\app.asar";

using testing::Archive;
using testing::kLogo;

class BrandArchive : public ::testing::Test {
protected:
    Result<BrandMap> load(const Archive& archive) {
        world.write(kArchive, archive.bytes());
        return load_client_theme(world.drives(), kOfficial);
    }
    // Keeps the map's own order, which the expected lists follow: "letters-light.svg" precedes
    // "letters.svg" because "-" sorts before ".".
    std::vector<std::string> keys(const BrandMap& map) {
        std::vector<std::string> out;
        for (const auto& [key, _] : map) out.push_back(key);
        return out;
    }
    testing::GameWorld world;
};

TEST_F(BrandArchive, ExtractsTheLogoAndFontsAndDerivesFourVariants) {
    const auto map = load(Archive{});
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_EQ(keys(*map), (std::vector<std::string>{"fonts/Gotham-Black.woff2", "fonts/Gotham-Bold.woff2",
                                                    "fonts/Gotham-Medium.woff2", "letters-light.svg", "letters.svg",
                                                    "logo-light.svg", "logo.svg", "star.svg"}));
    EXPECT_EQ(map->at("logo.svg"), kLogo);
    EXPECT_EQ(map->at("fonts/Gotham-Bold.woff2"), "bold");
    // letters.svg drops the gradient fill and keeps #ECEDF0. The light variants swap that colour
    // for #20232B, and star.svg reverses letters.svg: the gradient stays and the plain colour
    // turns into none.
    EXPECT_EQ(map->at("letters.svg"), R"~(<svg><path fill="none" stroke="#ECEDF0"/><path fill="#ECEDF0"/></svg>)~");
    EXPECT_EQ(map->at("letters-light.svg"),
              R"~(<svg><path fill="none" stroke="#20232B"/><path fill="#20232B"/></svg>)~");
    EXPECT_EQ(map->at("logo-light.svg"),
              R"~(<svg><path fill="url(#g)" stroke="#20232B"/><path fill="#20232B"/></svg>)~");
    EXPECT_EQ(map->at("star.svg"), R"~(<svg><path fill="url(#g)" stroke="none"/><path fill="none"/></svg>)~");
}

TEST_F(BrandArchive, HostileArchivesFailWholeOrLoseOnlyTheirBadEntries) {
    struct Case {
        const char* name;
        Archive archive;
        std::optional<std::string_view> error; // the whole load fails with it
        std::vector<std::string> kept;         // else these keys, exactly
    };
    // Without a usable logo there is nothing to derive from, so the five SVG keys go together and
    // the three fonts stay.
    const std::vector<std::string> fonts = {"fonts/Gotham-Black.woff2", "fonts/Gotham-Bold.woff2",
                                            "fonts/Gotham-Medium.woff2"};
    auto fonts_and_logo = fonts;
    fonts_and_logo.push_back("logo.svg");
    // Builds a hook that edits the index entry of logo.svg and leaves the others as they are. The
    // inner lambda must copy `change`, since it outlives this call's parameter.
    const auto logo_entry = [](std::function<void(json::object&)> change) {
        return [change](const std::string& path, json::object& entry) {
            if (path == "logo.svg") change(entry);
        };
    };
    std::vector<Case> cases;
    cases.push_back({"first field 5", Archive{.first = 5}, kBadArchiveHeader, {}});
    cases.push_back({"index length 4194305", Archive{.index_length = 4194305}, kBadArchiveHeader, {}});
    cases.push_back({"header beyond the end", Archive{.header_size = 1 << 30}, kBadArchiveHeader, {}});
    // 0xFFFFFFFC plus 4 is 0 in 32 bits, so an end check on a 32-bit sum would take this huge size
    // for a small one.
    cases.push_back({"header size wrapping 32 bits", Archive{.header_size = 0xFFFFFFFCU}, kBadArchiveHeader, {}});
    cases.push_back({"no theme root", Archive{.theme_folder = "other"}, kNoTheme, {}});
    cases.push_back({"offset plus size past the end",
                     Archive{.entry = logo_entry([](json::object& e) { e["size"] = 4096; })}, std::nullopt, fonts});
    // This is 2^64 - 1: adding a size of 1 already wraps to 0, so comparing a plain sum with the
    // file's end would let it through.
    cases.push_back({"offset near the top of 64 bits",
                     Archive{.entry = logo_entry([](json::object& e) { e["offset"] = "18446744073709551615"; })},
                     std::nullopt, fonts});
    // An offset counts only as a string of plain digits, so the number 0 and the text "+0" both
    // cost the logo.
    cases.push_back({"offset as a number", Archive{.entry = logo_entry([](json::object& e) { e["offset"] = 0; })},
                     std::nullopt, fonts});
    cases.push_back({"offset with a sign", Archive{.entry = logo_entry([](json::object& e) { e["offset"] = "+0"; })},
                     std::nullopt, fonts});
    cases.push_back(
        {"size 0", Archive{.entry = logo_entry([](json::object& e) { e["size"] = 0; })}, std::nullopt, fonts});
    // The first file is the logo. Its size alone, one byte over 1 MiB (1048576 + 1), makes the
    // loader drop it.
    Archive big;
    big.files[0].second = std::string(1048577, 'x');
    cases.push_back({"logo of 1048577 bytes", big, std::nullopt, fonts});
    // The byte 0xFF never occurs in UTF-8. The logo is still kept, but the variants need text and
    // are left out.
    Archive not_utf8;
    not_utf8.files[0].second = "<svg>\xff</svg>";
    cases.push_back({"logo not UTF-8", not_utf8, std::nullopt, fonts_and_logo});
    for (const auto& c : cases) {
        const auto map = load(c.archive);
        if (c.error) {
            ASSERT_FALSE(map) << c.name;
            EXPECT_EQ(map.error().message, *c.error) << c.name;
        } else {
            ASSERT_TRUE(map) << c.name << ": " << map.error().message;
            EXPECT_EQ(keys(*map), c.kept) << c.name;
        }
    }
}

TEST_F(BrandArchive, MissingArchiveOrAPipeAtItsPathFailsAtOnce) {
    EXPECT_FALSE(load_client_theme(world.drives(), kOfficial));
    EXPECT_EQ(load_client_theme(world.drives(), "KorvelLauncher.exe").error().message, kNoClient);
    world.pipe_at(kArchive);
    // Opening a pipe for reading normally blocks until a writer comes, and none does here. A
    // loader that waited would hang the test.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(load_client_theme(world.drives(), kOfficial));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(BrandSvg, GradientFillsBecomeNoneAndNothingElseChanges) {
    // A fill is replaced when at least one character stands between "url(#" and ")" and the
    // closing quote follows at once. The last row shows that a rejected fill does not stop the
    // search: the second one still becomes none.
    const std::pair<std::string, std::string> cases[] = {
        {R"~(<a fill="url(#g)"/><b fill="url(#h2)"/>)~", R"~(<a fill="none"/><b fill="none"/>)~"},
        {R"~(<a fill="url(#)"/>)~", R"~(<a fill="url(#)"/>)~"},     // nothing between "#" and ")"
        {R"~(<a fill="url(#g"/>)~", R"~(<a fill="url(#g"/>)~"},     // no ")"
        {R"~(<a fill="url(#g)x"/>)~", R"~(<a fill="url(#g)x"/>)~"}, // ")" is not last
        {R"~(<a fill="url(#g)"/><b fill="url(#g)")~", R"~(<a fill="none"/><b fill="none")~"},
        {R"~(fill="url(#)" fill="url(#a)")~", R"~(fill="url(#)" fill="none")~"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unfill_gradients(in), out) << in;
    // An id of 1048576 characters could exhaust the stack of a matcher that recurses once per
    // character.
    const auto huge = "<a fill=\"url(#" + std::string(1 << 20, 'g') + ")\"/>";
    EXPECT_EQ(unfill_gradients(huge), "<a fill=\"none\"/>");
}

TEST(BrandAssetMap, PathsWithAndWithoutTheSlashAndConcurrentFirstLookupsBuildOnce) {
    std::atomic<int> builds{0};
    // The 50 ms sleep holds the first build open while the other threads arrive, so a second build
    // would show in the count. The counters are captured by reference and must outlive the object.
    BrandAssets assets([&]() -> Result<BrandMap> {
        ++builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return BrandMap{{"logo.svg", "first"}};
    });
    std::vector<std::thread> lookups;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i)
        lookups.emplace_back([&, i] {
            if (assets.lookup(i % 2 ? "/logo.svg" : "logo.svg") == "first") ++found;
        });
    for (auto& t : lookups) t.join();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(found, 8);
    EXPECT_EQ(assets.lookup("//logo.svg"), "first");
    EXPECT_EQ(assets.lookup("fonts/Gotham-Bold.woff2"), std::nullopt);
}

TEST(BrandAssetMap, StartedBuildIsAwaitedAndReloadSwapsAndAFailureIsEmpty) {
    std::atomic<int> builds{0};
    BrandAssets assets([&]() -> Result<BrandMap> {
        // The first call sees 0 and returns "first", the second raises the count to 2 and returns
        // "second", the third finds 3 and fails.
        if (builds++ == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return BrandMap{{"logo.svg", "first"}};
        }
        if (builds == 2) return BrandMap{{"logo.svg", "second"}};
        return fail("no archive");
    });
    // The second start must not begin another build: the final total of 3 covers one start and two
    // reloads.
    assets.start();
    assets.start();
    EXPECT_EQ(assets.lookup("logo.svg"), "first") << "the lookup waits for the running build";
    assets.reload();
    EXPECT_EQ(assets.lookup("/logo.svg"), "second");
    // A failed reload does not fall back to the map before it: "second" is gone and the lookup
    // finds nothing.
    assets.reload();
    EXPECT_EQ(assets.lookup("logo.svg"), std::nullopt);
    EXPECT_EQ(builds, 3);
}

} // namespace
} // namespace korvel::game

/*
 * Checks how find_games() gathers candidate folders and keeps at most one Legacy and one Enhanced
 * game, in that order. Candidates come from the saved folder, the folder configured for the
 * client, Steam's libraries, Epic's manifests and Rockstar's registry values, and for each edition
 * an earlier source beats a later one. Rows get a fresh GameWorld, fill its files and registry,
 * and compare the complete result, so an extra entry fails as well as a missing one. The last
 * tests take the text and path helpers one at a time.
 */
#include "game/installations.hpp"

#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace korvel::game {
namespace {

using platform::Hive;
using testing::GameWorld;

constexpr std::string_view kSteamKey = "Software\\Valve\\Steam";
constexpr std::string_view kEpicFolder = "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests";

// Used for failure messages alone, so that a mismatch shows every field of the games found.
std::string describe(const std::vector<Game>& games) {
    std::string out;
    for (const auto& g : games)
        out += "{" + g.dir + " | " + g.edition + " | " + g.platform + " | " + (g.active ? "active" : "inactive") + "} ";
    return out;
}

struct Case {
    const char* name;
    // Runs on an empty world, so a row has to create everything it relies on.
    std::function<void(GameWorld&)> setup;
    std::vector<Game> expected;
};

void steam_root(GameWorld& w, std::string_view root) { w.set_string(Hive::current_user, kSteamKey, "SteamPath", root); }
// Sets the client's own game folder. A game counts as active when its folder is this one.
void configure(GameWorld& w, std::string_view dir) {
    w.set_string(Hive::current_user, "Software\\RAGE-MP", "game_v_path", dir);
}

TEST(FindGames, PicksOneInstallationPerEditionFromEverySource) {
    const std::vector<Case> cases{
        {"nothing installed", [](GameWorld&) {}, {}},
        {"both executables in one folder are the Enhanced edition",
         [](GameWorld& w) {
             // The newer executable decides: a folder that also holds GTA5.exe is Enhanced and
             // does not count a second time as Legacy.
             w.install("C:\\Games\\GTA V", {"GTA5.exe", "GTA5_Enhanced.exe"});
             configure(w, "C:\\Games\\GTA V");
         },
         {{"C:\\Games\\GTA V", "Enhanced", "", true}}},
        // Component by component "Steam" sorts before "Steam-Old", while as text "-" sorts before the "\" after
        // "Steam"; the file lists them the other way round too.
        {"of two Steam libraries the first in path order, component by component, wins",
         [](GameWorld& w) {
             // Written with slashes and in lower case, while the files below use backslashes. The
             // root has to be brought to one form before anything under it can be found.
             steam_root(w, "c:/program files (x86)/steam");
             // The file format doubles each backslash and the C++ literal doubles it once more, so
             // four here stand for one in the path, such as D:\Steam\Lib.
             w.write("c:\\program files (x86)\\steam\\steamapps\\libraryfolders.vdf",
                     "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Steam-Old\"\n\t}\n"
                     "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Steam\\\\Lib\"\n\t}\n}\n");
             w.legacy("D:\\Steam-Old\\steamapps\\common\\Grand Theft Auto V");
             w.legacy("D:\\Steam\\Lib\\steamapps\\common\\Grand Theft Auto V Legacy");
         },
         {{"D:\\Steam\\Lib\\steamapps\\common\\Grand Theft Auto V Legacy", "Legacy", "steam", false}}},
        {"the configured folder found by Steam in other spelling is Steam's, active",
         [](GameWorld& w) {
             steam_root(w, "c:\\games\\steam");
             w.write("c:\\games\\steam\\steamapps\\appmanifest_271590.acf",
                     "\"AppState\"\n{\n\t\"appid\"\t\t\"271590\"\n\t\"installdir\"\t\t\"gta v\"\n}\n");
             // This spelling is what Steam's root and manifest lead to, and it is the one the
             // result reports.
             w.legacy("c:\\games\\steam\\steamapps\\common\\gta v");
             // Lookups are exact here, so the other spelling is a folder of its own.
             w.legacy("C:\\Games\\Steam\\steamapps\\common\\GTA V");
             // Differs from Steam's spelling in letter case and separators, yet it counts as the
             // same folder: there is one entry, and it is active.
             configure(w, "C:/Games/Steam/steamapps/common/GTA V");
             // Would be the platform text if the entry came from the configuration. The expected
             // "steam" shows that Steam's entry is the one kept.
             w.set_string(Hive::current_user, "Software\\RAGE-MP", "type", "rgl");
         },
         {{"c:\\games\\steam\\steamapps\\common\\gta v", "Legacy", "steam", true}}},
        {"a trailing separator keeps a folder from being the configured one",
         [](GameWorld& w) {
             // With the backslash at its end this is not the same path as the configured folder.
             // The configured entry is kept, so the platform is empty and not "rgl".
             w.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                          "C:\\Games\\GTA V\\");
             w.legacy("C:\\Games\\GTA V");
             configure(w, "C:\\Games\\GTA V");
         },
         {{"C:\\Games\\GTA V", "Legacy", "", true}}},
        {"the saved folder beats the configured one of its edition",
         [](GameWorld& w) {
             w.legacy("D:\\Mine\\GTA");
             w.legacy("C:\\Games\\GTA V");
             configure(w, "C:\\Games\\GTA V");
             // The blanks around the path and the line end are trimmed. The entry is inactive
             // because the client is still configured for the other folder.
             w.save("game-directory.txt", "  D:\\Mine\\GTA\r\n");
         },
         {{"D:\\Mine\\GTA", "Legacy", "", false}}},
        {"the configured folder carries RAGE Multiplayer's platform text",
         [](GameWorld& w) {
             w.enhanced("D:\\Games\\GTA");
             configure(w, "D:\\Games\\GTA");
             // A text that is none of the known platform names is passed on as it stands, Cyrillic
             // included.
             w.set_string(Hive::current_user, "Software\\RAGE-MP", "type", "своя");
         },
         {{"D:\\Games\\GTA", "Enhanced", "своя", true}}},
        {"Steam's machine-wide record is the fallback",
         [](GameWorld& w) {
             // The current user has no SteamPath in this row, so the machine's InstallPath is
             // used.
             w.set_string(Hive::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath", "C:\\Steam");
             w.enhanced("C:\\Steam\\steamapps\\common\\Grand Theft Auto V Enhanced");
         },
         {{"C:\\Steam\\steamapps\\common\\Grand Theft Auto V Enhanced", "Enhanced", "steam", false}}},
        {"both Rockstar bases are read",
         [](GameWorld& w) {
             w.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                          "C:\\Rockstar\\GTA V");
             // The two values lie under different base keys and name different editions, so
             // neither displaces the other and both are reported.
             w.set_string(Hive::local_machine, "SOFTWARE\\WOW6432Node\\Rockstar Games\\Grand Theft Auto V Enhanced",
                          "InstallFolder", "D:\\Rockstar\\GTA V Enhanced");
             w.legacy("C:\\Rockstar\\GTA V");
             w.enhanced("D:\\Rockstar\\GTA V Enhanced");
         },
         {{"C:\\Rockstar\\GTA V", "Legacy", "rgl", false}, {"D:\\Rockstar\\GTA V Enhanced", "Enhanced", "rgl", false}}},
        {"relative, drive-relative, UNC and device paths never pass",
         [](GameWorld& w) {
             w.legacy("C:\\Games\\GTA V");
             configure(w, "Games\\GTA V");
             w.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                          "\\\\?\\C:\\Games\\GTA V");
             w.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V Legacy", "InstallFolder",
                          "C:Games\\GTA V");
             w.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V Enhanced", "InstallFolder",
                          "\\\\server\\share\\GTA V");
             w.save("game-directory.txt", "\\\\server\\share\\GTA V");
         },
         {}},
        {"at most two entries, Legacy first, from every source",
         [](GameWorld& w) {
             // Five candidates for two places. For Legacy the configured folder beats Steam's and
             // Epic's, and for Enhanced Steam's beats Rockstar's.
             steam_root(w, "C:\\Steam");
             w.enhanced("C:\\Steam\\steamapps\\common\\Grand Theft Auto V Enhanced");
             w.legacy("C:\\Steam\\steamapps\\common\\Grand Theft Auto V Legacy");
             w.write(std::string(kEpicFolder) + "\\a.item", R"({"InstallLocation": "D:\\Epic\\GTAV"})");
             w.legacy("D:\\Epic\\GTAV");
             w.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V Enhanced", "InstallFolder",
                          "D:\\Rockstar");
             w.enhanced("D:\\Rockstar");
             w.legacy("D:\\Configured");
             configure(w, "D:\\Configured");
         },
         {{"D:\\Configured", "Legacy", "", true},
          {"C:\\Steam\\steamapps\\common\\Grand Theft Auto V Enhanced", "Enhanced", "steam", false}}},
    };
    for (const auto& c : cases) {
        GameWorld world;
        c.setup(world);
        const auto games = find_games(world.services());
        EXPECT_EQ(games, c.expected) << c.name << ": " << describe(games);
    }
}

// The manifest's folder is tried only when its first "installdir" line holds a plain name; the standard names
// of the library are tried in every case.
TEST(FindGames, TakesTheManifestFolderOnlyFromAPlainFirstInstalldirLine) {
    struct Manifest {
        const char* name;
        std::string text;
        // Whether the folder "Custom" is expected. The Enhanced game is expected in every row.
        bool custom_found;
    };
    // A value is taken only if it names one folder directly below "common": separators, colons,
    // inner quotes and dot names are refused. In the lone quote row a single quote must not serve
    // as both the opening and the closing one. A bad first line is not made good by a later one,
    // and a bad byte anywhere rejects the whole file.
    const std::vector<Manifest> manifests{
        {"plain name", "\"installdir\"\t\t\"Custom\"\n", true},
        {"spaces inside, trimmed line", "  \t\"installdir\"   \"Custom\"  \r\n", true},
        {"backslash", "\"installdir\" \"a\\b\"\n", false},
        {"slash", "\"installdir\" \"a/b\"\n", false},
        {"colon", "\"installdir\" \"a:b\"\n", false},
        {"inner quote", "\"installdir\" \"a\"b\"\n", false},
        {"dot", "\"installdir\" \".\"\n", false},
        {"dot dot", "\"installdir\" \"..\"\n", false},
        {"no closing quote", "\"installdir\" \"Custom\n", false},
        {"a lone quote", "\"installdir\" \"\n", false},
        {"empty", "\"installdir\" \"\"\n", false},
        {"a good line after a bad one", "\"installdir\" \"a:b\"\n\"installdir\" \"Custom\"\n", false},
        {"no installdir line", "\"name\" \"Custom\"\n", false},
        {"not UTF-8", "\"installdir\" \"Custom\"\n\"name\" \"\xff\"\n", false},
    };
    for (const auto& m : manifests) {
        GameWorld world;
        steam_root(world, "C:\\Steam");
        const std::string common = "C:\\Steam\\steamapps\\common";
        world.write("C:\\Steam\\steamapps\\appmanifest_271590.acf", "\"AppState\"\n{\n" + m.text + "}\n");
        // A Legacy executable wherever a bad value could lead.
        for (const auto* dir : {"\\Custom", "\\a:b", "\\a\\b", "\\a\"b", "", "\\.."}) world.legacy(common + dir);
        // Stands under one of the standard names, so finding it shows that a refused manifest does
        // not cost the library its other games.
        world.enhanced(common + "\\Grand Theft Auto V Enhanced");
        const auto games = find_games(world.services());
        std::vector<Game> expected;
        // Legacy is added first because the result lists it first.
        if (m.custom_found) expected.push_back({common + "\\Custom", "Legacy", "steam", false});
        expected.push_back({common + "\\Grand Theft Auto V Enhanced", "Enhanced", "steam", false});
        EXPECT_EQ(games, expected) << m.name << ": " << describe(games);
    }
}

TEST(FindGames, ReadsEpicManifestsWithinTheirLimit) {
    // This is 4 MiB in bytes, and the limit itself is still accepted. The last two rows of the
    // table sit on it and one byte above it.
    constexpr std::uint64_t kLimit = 4'194'304;
    const std::string location = R"({"InstallLocation": "D:\\Epic\\GTAV"})";
    // Spaces after the closing brace are still valid JSON, so the two sizes differ in nothing but
    // length.
    auto padded = [&](std::uint64_t size) { return location + std::string(size - location.size(), ' '); };
    // Well-formed, with a usable location in front of the nesting. It has to be refused as a
    // whole, without the parser running out of stack on 100,000 levels.
    std::string deep =
        R"({"InstallLocation": "D:\\Epic\\GTAV", "x": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    struct Manifest {
        const char* name;
        std::string file;
        std::string bytes;
        bool found;
    };
    // The extension is matched in lower case only, and a name that is nothing but ".item" has no
    // extension. A byte-order mark is skipped, while bytes that are not UTF-8 reject the file even
    // when they stand in another member.
    const std::vector<Manifest> manifests{
        {"plain", "a.item", location, true},
        {"byte-order mark", "a.item", "\xEF\xBB\xBF" + location, true},
        {"extension in capitals", "a.ITEM", location, false},
        {"only an extension", ".item", location, false},
        {"other extension", "a.item.bak", location, false},
        {"location not text", "a.item", R"({"InstallLocation": 5})", false},
        {"not an object", "a.item", R"(["D:\\Epic\\GTAV"])", false},
        {"broken JSON", "a.item", R"({"InstallLocation": "D:\\Epic\\GTAV")", false},
        {"not UTF-8", "a.item", "{\"InstallLocation\": \"D:\\\\Epic\\\\GTAV\", \"n\": \"\xC0\xAF\"}", false},
        {"100 000-deep nesting", "a.item", deep, false},
        {"exactly the limit", "a.item", padded(kLimit), true},
        {"one byte over the limit", "a.item", padded(kLimit + 1), false},
    };
    for (const auto& m : manifests) {
        GameWorld world;
        // The game is there in every row, so an empty result can come only from the manifest.
        world.legacy("D:\\Epic\\GTAV");
        world.write(std::string(kEpicFolder) + "\\" + m.file, m.bytes);
        const auto games = find_games(world.services());
        std::vector<Game> expected;
        if (m.found) expected.push_back({"D:\\Epic\\GTAV", "Legacy", "egs", false});
        EXPECT_EQ(games, expected) << m.name << ": " << describe(games);
    }
}

TEST(FindGames, SkipsAnOversizedEpicManifestUnread) {
    GameWorld world;
    world.legacy("D:\\Epic\\GTAV");
    const auto path = world.host(std::string(kEpicFolder) + "\\huge.item");
    korvel::testing::write_text(path, R"({"InstallLocation": "D:\\Epic\\GTAV"})");
    // Sparse: reading it would cost gigabytes of zeros.
    std::filesystem::resize_file(path, 4ull << 30);
    // No other source names this folder, so an empty list means that the manifest was passed over.
    EXPECT_TRUE(find_games(world.services()).empty());
}

TEST(FindGames, TakesEpicManifestsInTheOrderWindowsListsThem) {
    // By bytes "B" sorts before "a"; Windows lists names case-folded, so "a.item" comes first and its folder is
    // the one of that edition that survives.
    GameWorld world;
    world.legacy("D:\\Epic\\One");
    world.legacy("D:\\Epic\\Two");
    world.write(std::string(kEpicFolder) + "\\B.item", R"({"InstallLocation": "D:\\Epic\\One"})");
    world.write(std::string(kEpicFolder) + "\\a.item", R"({"InstallLocation": "D:\\Epic\\Two"})");
    // Points to a folder without a game, so this manifest adds nothing wherever it falls in the
    // order.
    world.write(std::string(kEpicFolder) + "\\_.item", R"({"InstallLocation": "D:\\Epic\\None"})");
    EXPECT_EQ(find_games(world.services()), (std::vector<Game>{{"D:\\Epic\\Two", "Legacy", "egs", false}}));
}

TEST(FindGames, NeverBlocksOnPipesWhereItReadsFiles) {
    GameWorld world;
    steam_root(world, "C:\\Steam");
    // Opening a pipe for reading normally waits for a writer, and there is none here. Each of the
    // four files that the search reads is replaced by one.
    world.pipe_at("C:\\Steam\\steamapps\\libraryfolders.vdf");
    world.pipe_at("C:\\Steam\\steamapps\\appmanifest_271590.acf");
    world.pipe_at(std::string(kEpicFolder) + "\\a.item");
    world.pipe_at(std::string(testing::kDataRoot) + "\\game-directory.txt");
    world.legacy("C:\\Steam\\steamapps\\common\\Grand Theft Auto V");
    // Runs on another thread so that a blocked search can be noticed. The 20 seconds are an upper
    // bound, not a delay: the wait ends as soon as the result is ready.
    auto games = std::async(std::launch::async, [&] { return find_games(world.services()); });
    ASSERT_EQ(games.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "find_games blocked";
    EXPECT_EQ(games.get(),
              (std::vector<Game>{{"C:\\Steam\\steamapps\\common\\Grand Theft Auto V", "Legacy", "steam", false}}));
}

TEST(FindGames, SurvivesAHugeQuotedLibraryPath) {
    GameWorld world;
    steam_root(world, "C:\\Steam");
    // Two values of 1,048,576 characters, the second without its closing quote. Neither may break
    // the search, and the game in Steam's own folder is still found.
    world.write("C:\\Steam\\steamapps\\libraryfolders.vdf",
                "\"path\" \"" + std::string(1 << 20, 'a') + "\"\n\"path\" \"" + std::string(1 << 20, 'b'));
    world.legacy("C:\\Steam\\steamapps\\common\\Grand Theft Auto V");
    EXPECT_EQ(find_games(world.services()).size(), 1u);
}

TEST(FindGames, RunsOnSeveralThreadsAtOnce) {
    GameWorld world;
    steam_root(world, "C:\\Steam");
    world.write("C:\\Steam\\steamapps\\libraryfolders.vdf", "\"path\" \"D:\\\\Lib\"\n");
    world.legacy("D:\\Lib\\steamapps\\common\\Grand Theft Auto V");
    world.enhanced("C:\\Steam\\steamapps\\common\\Grand Theft Auto V Enhanced");
    // Computed on one thread first, so that the parallel runs are compared with a known result.
    const auto expected = find_games(world.services());
    ASSERT_EQ(expected.size(), 2u);
    // Declared after world, so the futures are destroyed, and their threads finished, before the
    // world those threads use.
    std::vector<std::future<std::vector<Game>>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return find_games(world.services()); }));
    // get() also rethrows an exception from its thread, so a failure there is not lost.
    for (auto& run : runs) EXPECT_EQ(run.get(), expected);
}

TEST(LibraryPaths, MatchesThePathPattern) {
    struct Row {
        std::string text;
        std::vector<std::string> paths;
    };
    // The text between the quotes comes back as it stands, its doubled backslashes not yet
    // reduced. Any white space, or none, may stand between key and value, but the key must be
    // exactly "path" in lower case. An empty value is passed over. In the last row the second
    // "path" is the value of the first, which leaves the third without a value.
    const std::vector<Row> rows{
        {"\"path\"\t\t\"C:\\\\A\"\n\"path\" \"D:\\\\B\"", {"C:\\\\A", "D:\\\\B"}},
        {"\"path\"\"x\"", {"x"}},
        {"\"path\" \n\r\f\v \"x\"", {"x"}},
        {"\"path\" \"\" \"path\" \"y\"", {"y"}},
        {"\"path\" x \"path\" \"z\"", {"z"}},
        {"\"path\" \"unterminated", {}},
        {"\"PATH\" \"x\" \"paths\" \"y\"", {}},
        {"\"path\"\"path\"\"path\"", {"path"}},
    };
    for (const auto& row : rows) EXPECT_EQ(detail::library_paths(row.text), row.paths) << row.text;
}

TEST(PathTests, NamedFileAndEdition) {
    GameWorld world;
    const auto drives = world.drives();
    world.write("C:\\RAGEMP\\ragemp_v.exe", "");
    // A folder with the name of a program, to show that the kind of entry is checked as well as
    // the name.
    world.folder("C:\\RAGEMP\\dir.exe");
    // The link exists but its target does not, so it must count as missing.
    std::filesystem::create_symlink(world.host("C:\\RAGEMP\\gone.exe"), world.host("C:\\RAGEMP\\dangling.exe"));
    // The wanted name is compared without regard to case, although lookups on this disk are exact.
    EXPECT_TRUE(is_named_file(drives, "C:\\RAGEMP\\ragemp_v.exe", "RAGEMP_V.EXE"));
    EXPECT_TRUE(is_named_file(drives, "C:/RAGEMP/ragemp_v.exe", "ragemp_v.exe"));
    // The last component has to match in full; a beginning of it is not enough.
    EXPECT_FALSE(is_named_file(drives, "C:\\RAGEMP\\ragemp_v.exe", "ragemp_v.ex"));
    EXPECT_FALSE(is_named_file(drives, "C:\\RAGEMP\\dir.exe", "dir.exe"));
    EXPECT_FALSE(is_named_file(drives, "C:\\RAGEMP\\dangling.exe", "dangling.exe"));
    EXPECT_FALSE(is_named_file(drives, "C:\\RAGEMP\\missing.exe", "missing.exe"));
    // There is no backslash after the drive letter, which makes the path relative to that drive's
    // current folder, so it is refused although the file exists.
    EXPECT_FALSE(is_named_file(drives, "C:RAGEMP\\ragemp_v.exe", "ragemp_v.exe"));

    world.install("C:\\Both", {"GTA5.exe", "GTA5_Enhanced.exe"});
    world.legacy("C:\\Old");
    // A folder called GTA5.exe is not a game, so "C:\Fake" has no edition, the same answer as for
    // a folder that does not exist.
    world.folder("C:\\Fake\\GTA5.exe");
    EXPECT_EQ(edition_of(drives, "C:\\Both"), "Enhanced");
    EXPECT_EQ(edition_of(drives, "C:\\Old"), "Legacy");
    EXPECT_EQ(edition_of(drives, "C:\\Fake"), std::nullopt);
    EXPECT_EQ(edition_of(drives, "C:\\Nowhere"), std::nullopt);
}

TEST(PathTests, ReadSavedPathAcceptsOnlyADrivePath) {
    struct Row {
        std::string text;
        std::optional<std::string> path;
    };
    // The no-break space counts as a blank and is trimmed with the others, while slashes inside
    // the path are kept as written. The last row is 204,800 letters long and is refused for its
    // size, not shortened.
    const std::vector<Row> rows{
        {"D:\\Games\\GTA V", "D:\\Games\\GTA V"},
        {"\xC2\xA0 \tD:/Games/GTA V \r\n", "D:/Games/GTA V"},
        {"Games\\GTA V", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"D:\\Games\\\xff", std::nullopt},
        {"", std::nullopt},
        {"D:\\" + std::string(200 * 1024, 'a'), std::nullopt},
    };
    for (const auto& row : rows) {
        GameWorld world;
        world.save("game-directory.txt", row.text);
        // Only the first 40 bytes go into the message, since one row is 200 KiB long.
        EXPECT_EQ(read_saved_path(world.environment, "game-directory.txt"), row.path) << row.text.substr(0, 40);
    }
    // A file that does not exist gives the same answer as an empty or unusable one, so callers
    // have one case to handle.
    GameWorld empty;
    EXPECT_EQ(read_saved_path(empty.environment, "game-directory.txt"), std::nullopt);
}

} // namespace
} // namespace korvel::game

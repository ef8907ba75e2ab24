/*
 * Pins down how Windows path text is split, compared, joined and cut, and then how a DriveMap
 * turns drive paths into host paths and back. The path tests feed in literal strings and compare
 * the resulting text or components. The DriveMap tests build each map from a lookup function, so
 * drive roots come from variables the test chooses rather than from the real environment. The last
 * test takes both its variables and its expected mappings from a JSON table.
 */
#include "platform/win_path.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace korvel::platform {
namespace {

// Both sides are compared as prefix, root flag and names, so separator style, doubled or trailing
// separators and "." make no difference. "C:\Games\\GTA V\" and "C:\Games\GTA V" both come down to
// "C:", rooted, {Games, GTA V}.
TEST(WinPath, SamePathComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\Games\\GTA V", "C:/Games/GTA V", true},
        {"C:\\Games\\\\GTA V\\", "C:\\Games\\GTA V", true},
        {"C:\\Games\\.\\GTA V", "C:\\Games\\GTA V", true},
        {"C:\\Games\\GTA V", "C:\\games\\GTA V", false}, // case counts
        {"C:\\Games\\GTA V", "c:\\Games\\GTA V", false}, // the drive prefix is compared as text
        {"C:\\Games\\..\\GTA V", "C:\\GTA V", false},    // ".." is a name, not resolved
        {"C:\\Games", "C:Games", false},                 // rooted and not rooted differ
        {"C:\\Games\\GTA V", "C:\\Games\\GTA V\\x", false},
        {"\\\\srv\\share\\a", "\\\\srv\\share/a", true},
        {"", "", true},
        {"Games\\x", "Games/x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(WinPath, CompareOrdersByComponents) {
    EXPECT_LT(compare_paths("C:\\a\\b", "C:\\a b"), 0); // "a" < "a b", whereas text order puts "\" after " "
    EXPECT_EQ(compare_paths("C:/a/b/", "C:\\a\\b"), 0);
    // The prefix decides before any name is looked at: "D:" beats "C:" although "a" sorts before
    // "z".
    EXPECT_GT(compare_paths("D:\\a", "C:\\z"), 0);
    EXPECT_LT(compare_paths("C:\\a", "C:\\a\\b"), 0);
}

// The expected values read as prefix, whether a separator roots the path, then the names. A
// share's prefix takes in server and share together, so the first name after "\\srv\share" is
// "dir".
TEST(WinPath, SplitsIntoPrefixRootAndNames) {
    EXPECT_EQ(split_path("C:\\Games\\GTA V"), (PathComponents{"C:", true, {"Games", "GTA V"}}));
    EXPECT_EQ(split_path("C:x\\y"), (PathComponents{"C:", false, {"x", "y"}}));
    EXPECT_EQ(split_path("\\\\srv\\share\\dir"), (PathComponents{"\\\\srv\\share", true, {"dir"}}));
    EXPECT_EQ(split_path("\\\\?\\C:\\dir"), (PathComponents{"\\\\?\\C:", true, {"dir"}}));
    EXPECT_EQ(split_path("a/./b//c"), (PathComponents{"", false, {"a", "b", "c"}}));
}

TEST(WinPath, DriveAndAbsolutePaths) {
    struct Case {
        const char* path;
        bool drive;
        bool absolute;
    };
    // A drive path needs a letter, a colon and a separator: "C:" and "C:x" lack the separator, and
    // "1:\x" lacks the letter. Shares and "\\?\" paths are absolute without being drive paths,
    // which is why the two answers are kept apart.
    const Case cases[] = {
        {"C:\\", true, true},  {"c:/x", true, true},        {"C:", false, false},
        {"C:x", false, false}, {"\\\\srv\\s", false, true}, {"\\\\?\\C:\\x", false, true},
        {"\\x", false, false}, {"x\\y", false, false},      {"1:\\x", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_drive_path(c.path), c.drive) << c.path;
        EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
    }
}

TEST(WinPath, JoinsAsWindowsDoes) {
    EXPECT_EQ(join("C:\\Games", "GTA V"), "C:\\Games\\GTA V");
    EXPECT_EQ(join("C:\\Games\\", "GTA V"), "C:\\Games\\GTA V");
    // An existing separator is reused, and those inside the second part stay as written; join does
    // not normalise.
    EXPECT_EQ(join("C:/Games/", "steamapps\\common"), "C:/Games/steamapps\\common");
    EXPECT_EQ(join("C:\\Games", "D:\\Other"), "D:\\Other");
    // A rooted second part without a drive replaces the folders but keeps the first part's drive.
    EXPECT_EQ(join("C:\\Games", "\\Root"), "C:\\Root");
    // No separator goes in after a bare drive, since "C:\x" would turn a drive-relative path into
    // a rooted one.
    EXPECT_EQ(join("C:", "x"), "C:x");
    EXPECT_EQ(join("", "x"), "x");
    EXPECT_EQ(join("C:\\Games", ""), "C:\\Games");
}

TEST(WinPath, ParentAndFileName) {
    // A root keeps its separator when it is the result, so "C:\Games" gives "C:\" and not "C:",
    // which would mean something else. Roots, bare drives and single names have no parent.
    const std::map<std::string, std::optional<std::string>> parents = {
        {"C:\\Games\\GTA V\\GTA5.exe", "C:\\Games\\GTA V"},
        {"C:\\Games\\", "C:\\"},
        {"C:\\Games", "C:\\"},
        {"C:/a//b", "C:/a"},
        {"C:\\", std::nullopt},
        {"C:", std::nullopt},
        {"ragemp_v.exe", std::nullopt},
        {"", std::nullopt},
        {"\\\\srv\\share\\a", "\\\\srv\\share\\"},
    };
    for (const auto& [path, want] : parents) EXPECT_EQ(parent(path), want) << path;

    EXPECT_EQ(file_name("C:\\Games\\GTA5.exe"), "GTA5.exe");
    EXPECT_EQ(file_name("C:/Games/GTA V/"), "GTA V");
    EXPECT_EQ(file_name("C:\\"), std::nullopt);
    EXPECT_EQ(file_name("C:\\a\\.."), std::nullopt);
}

DriveMap test_map() {
    const std::map<std::string, std::string, std::less<>> env = {
        {"HOME", "/home/u"},
        {"XDG_DATA_HOME", "/data/"},
        {"KORVEL_DRIVE_D", "/mnt/games/"},
    };
    // The lambda refers to the local env, so from_lookup has to read what it needs before this
    // function returns.
    return DriveMap::from_lookup([&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

TEST(DriveMap, MapsDrivePathsToHostPaths) {
    const auto map = test_map();
    // The trailing slashes in the variables must not show up doubled here. In the ".." row the
    // first ".." removes "a" and the other two find nothing left to remove, so "etc" lands
    // directly under the drive's folder.
    const std::map<std::string, std::string> cases = {
        {"Z:\\", "/"},
        {"Z:\\home\\u\\GTA V", "/home/u/GTA V"},
        {"z:/home//u/./x", "/home/u/x"},
        {"C:\\ProgramData\\Epic", "/data/korvel/drive_c/ProgramData/Epic"},
        {"c:\\", "/data/korvel/drive_c"},
        {"D:\\Steam\\steamapps", "/mnt/games/Steam/steamapps"},
        {"C:\\a\\..\\..\\..\\etc", "/data/korvel/drive_c/etc"}, // ".." never leaves the drive
    };
    for (const auto& [win, host] : cases) {
        auto got = map.to_host(win);
        ASSERT_TRUE(got.has_value()) << win;
        EXPECT_EQ(*got, host) << win;
    }
    for (const char* bad : {"relative\\x", "C:x", "\\\\srv\\share\\x", "", "\\x"}) {
        EXPECT_FALSE(map.to_host(bad).has_value()) << bad;
    }
    // The explicit length of 6 keeps the zero byte inside the view. Without it the text would end
    // at "C:\a", which is a valid path, and the refusal would go untested.
    EXPECT_FALSE(map.to_host(std::string_view("C:\\a\0b", 6)).has_value());
}

TEST(DriveMap, DefaultsFollowHomeWhenDataHomeUnset) {
    const auto map = DriveMap::from_lookup([](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return "/home/u";
        // A relative data folder is ignored, so drive C falls back to the .local/share folder
        // under HOME.
        if (name == "XDG_DATA_HOME") return "relative/ignored";
        return std::nullopt;
    });
    EXPECT_EQ(map.root_of('c'), "/home/u/.local/share/korvel/drive_c");
    EXPECT_EQ(map.root_of('Z'), "/");
}

TEST(DriveMap, HostPathsComeBackOnDriveZ) {
    const auto map = test_map();
    EXPECT_EQ(map.from_host("/home/u/GTA V"), "Z:\\home\\u\\GTA V");
    EXPECT_EQ(map.from_host("/"), "Z:\\");
    EXPECT_EQ(map.from_host("//home//u/"), "Z:\\home\\u");
    EXPECT_EQ(map.from_host("rel/x"), "rel\\x");
    // Round trip through the map is the identity for host paths.
    for (const char* host : {"/home/u/x", "/", "/tmp/a b/c.exe"}) {
        // These hosts have no doubled or trailing slashes; "/home/u/" would come back without its
        // last slash.
        EXPECT_EQ(*map.to_host(map.from_host(host)), host);
    }
}

TEST(DriveMap, APathKeepsTheMostSpecificDriveThatHoldsIt) {
    const auto map = DriveMap::from_lookup([](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return "/data";
        if (name == "KORVEL_DRIVE_D") return "/data/korvel/drive_c/nested/";
        if (name == "KORVEL_DRIVE_E" || name == "KORVEL_DRIVE_F") return "/mnt/games";
        return std::nullopt;
    });
    const struct {
        const char* host;
        const char* drive;
    } cases[] = {
        {"/data/korvel/drive_c/Games/GTA", "C:\\Games\\GTA"},
        {"/data/korvel/drive_c", "C:\\"},
        {"/data/korvel/drive_c//Games/", "C:\\Games"},
        {"/data/korvel/drive_c/nested/x y", "D:\\x y"},               // the nested drive is the more specific
        {"/data/korvel/drive_cx/a", "Z:\\data\\korvel\\drive_cx\\a"}, // a name that only starts like the folder
        {"/data/korvel/drive_C/a", "Z:\\data\\korvel\\drive_C\\a"},   // host names keep their case
        {"/mnt/games/Steam", "E:\\Steam"},                            // two letters on one folder: the first
        {"/home/u/GTA V", "Z:\\home\\u\\GTA V"},
        {"/", "Z:\\"},
        {"rel/x", "rel\\x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.to_drive_path(c.host), c.drive) << c.host;
        if (is_drive_path(c.drive)) {
            // The specific drive and drive Z must name the same host file. "C:\Games\GTA" and
            // "Z:\data\korvel\drive_c\Games\GTA" both lead to /data/korvel/drive_c/Games/GTA. The
            // relative row is skipped because to_host refuses it.
            EXPECT_EQ(*map.to_host(map.to_drive_path(c.host)), *map.to_host(map.from_host(c.host))) << c.host;
        }
    }
}

TEST(DriveMap, FollowsTheSharedTableOfCases) {
    std::ifstream in(DRIVE_PATH_CASES, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // If the file cannot be read the text stays empty and parse throws, so the test fails instead
    // of passing with no rows.
    const auto table = boost::json::parse(text.str()).as_object();
    std::map<std::string, std::string, std::less<>> env;
    for (const auto& [name, value] : table.at("environment").as_object()) env[name] = std::string(value.as_string());
    const auto map = DriveMap::from_lookup([&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    for (const auto& row : table.at("to_host").as_array()) {
        const std::string win(row.as_array()[0].as_string());
        const auto got = map.to_host(win);
        // A null in the second place of a row means that to_host must refuse the path.
        if (row.as_array()[1].is_null()) {
            EXPECT_FALSE(got.has_value()) << win;
        } else {
            ASSERT_TRUE(got.has_value()) << win;
            EXPECT_EQ(*got, row.as_array()[1].as_string()) << win;
        }
    }
    for (const auto& row : table.at("from_host").as_array())
        EXPECT_EQ(map.from_host(std::string(row.as_array()[0].as_string())), row.as_array()[1].as_string());
}

} // namespace
} // namespace korvel::platform

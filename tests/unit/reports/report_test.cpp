/*
 * Pins the JSON form of a stored report and the lookups that turn a source path into an entry of
 * the source path table. Writing is compared as exact text, while reading is tried with inputs
 * that must be accepted or refused. The path tests cover two lookups with different strictness:
 * map_source_path finds an entry inside a longer path, core_label wants the path relative to the
 * tree. The last test ties both to the build, by checking what path the compiler puts into a
 * source_location.
 */
#include "reports/report.hpp"

#include <gtest/gtest.h>

#include <source_location>

namespace korvel::reports {
namespace {

// Compares whole strings, so a changed key order or an added space fails here.
TEST(ReportFormat, WritesTheFixedKeyOrderCompactly) {
    Report report{"0f8fad5b-d9cb-469f-a165-70867728950e", 1796083200, {KindName::UncleanExit}, {0, 8, 35}, 26100,
                  {{"src/startup.cpp", 98, 40}}};
    EXPECT_EQ(to_stored_json(report),
              R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","at":1796083200,"kind":"UncleanExit",)"
              R"("version":[0,8,35],"build":26100,"frames":[{"file":"src/startup.cpp","line":98,"column":40}]})");
    // A connection kind is written as an object around an edition and part pair, where a plain
    // kind is a bare string. A missing build is written as null, not left out.
    report.kind = Kind::connection(Edition::Enhanced, ConnectionPart::Client);
    report.build.reset();
    report.frames.clear();
    EXPECT_EQ(to_stored_json(report), R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","at":1796083200,)"
                                      R"("kind":{"Connection":["Enhanced","Client"]},"version":[0,8,35],)"
                                      R"("build":null,"frames":[]})");
    const auto back = parse_stored_report(to_stored_json(report));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, report.kind);
    EXPECT_FALSE(back->build);
}

// build is compared only for readable cases, and its default expects the report to have none.
struct ParseCase {
    const char* name;
    std::string text;
    bool readable;
    std::optional<std::uint32_t> build = std::nullopt;
};

TEST(ReportFormat, ReadsStrictly) {
    // head ends after a comma and tail starts at the version, so a case supplies just the keys
    // between them. Cases that bring their own version or frames close the object themselves.
    const std::string head = R"({"id":"x","at":5,)";
    const std::string tail = R"("version":[0,8,35],"frames":[]})";
    // Unknown keys and a missing build are tolerated, but missing frames are not. 4294967296 is
    // 2^32, the first value that no longer fits 32 bits, and it refuses the whole report instead
    // of wrapping to 0.
    const std::vector<ParseCase> cases = {
        {"extra key", head + R"("note":"hi","kind":"News","build":7,)" + tail, true, 7},
        {"no build", head + R"("kind":"News",)" + tail, true},
        {"null build", head + R"("kind":"News","build":null,)" + tail, true},
        {"keys in any order", R"({"frames":[],"version":[1,2,3],"kind":"News","at":5,"id":"x"})", true},
        {"unit kind as object", head + R"("kind":{"CorePanic":null},)" + tail, true},
        {"edition as object", head + R"("kind":{"Connection":[{"Legacy":null},"Server"]},)" + tail, true},
        {"no frames", R"({"id":"x","at":5,"kind":"News","version":[0,8,35]})", false},
        {"connection as text", head + R"("kind":"Connection",)" + tail, false},
        {"unknown kind", head + R"("kind":"Crash",)" + tail, false},
        {"kind object with a value", head + R"("kind":{"News":1},)" + tail, false},
        {"negative at", R"({"id":"x","at":-1,"kind":"News",)" + tail, false},
        {"fractional at", R"({"id":"x","at":1.5,"kind":"News",)" + tail, false},
        {"build over 32 bits", head + R"("kind":"News","build":4294967296,)" + tail, false},
        {"two version parts", head + R"("kind":"News","version":[0,8],"frames":[]})", false},
        {"frame line over 32 bits",
         head + R"("kind":"News","version":[0,8,35],"frames":[{"file":"ui/app.js","line":4294967296,"column":1}]})",
         false},
        {"frame without column", head + R"("kind":"News","version":[0,8,35],"frames":[{"file":"ui/app.js","line":1}]})",
         false},
        {"torn", head + R"("kind":"News","vers)", false},
        {"not an object", "[1,2]", false},
    };
    for (const auto& c : cases) {
        const auto report = parse_stored_report(c.text);
        EXPECT_EQ(report.has_value(), c.readable) << c.name;
        if (report) {
            EXPECT_EQ(report->build, c.build) << c.name;
        }
    }
}

// A part that is missing, not a number or too large becomes 0 by itself and leaves the others
// intact: "1.x.3" still keeps its 3.
TEST(ReportFormat, SplitsTheVersionAtItsDots) {
    EXPECT_EQ(parse_version("0.8.35"), (Version{0, 8, 35}));
    EXPECT_EQ(parse_version("1.x.3"), (Version{1, 0, 3}));
    EXPECT_EQ(parse_version("2"), (Version{2, 0, 0}));
    EXPECT_EQ(parse_version("1.2.99999999999"), (Version{1, 2, 0}));
}

TEST(SourcePaths, MapLocationsOntoTheTable) {
    struct Case {
        std::string_view file;
        std::optional<std::string_view> entry;
    };
    // Backslashes count as slashes, and what precedes a known entry is dropped, so the path under
    // C:\build gives src/game/launch.cpp. The entry must begin at a path separator, which is why
    // "xsrc/lib.cpp" finds nothing although it ends in "src/lib.cpp"'s letters.
    const std::vector<Case> cases = {
        {"src\\lib.cpp", "src/lib.cpp"},
        {"lib.cpp", "src/lib.cpp"}, // relative to the core's folder
        {"ui/screens/servers.js", "ui/screens/servers.js"},
        {"korvel://localhost/ui/app.js", "ui/app.js"},
        {"C:\\build\\src\\game\\launch.cpp", "src/game/launch.cpp"},
        {"ui/domain/fault.js", std::nullopt},
        {"ui/screens/legal.js", std::nullopt},
        {"xsrc/lib.cpp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto position = map_source_path(c.file, 3, 4);
        // Stops on a mismatch so that the entry below is dereferenced only when both sides have
        // one.
        ASSERT_EQ(position.has_value(), c.entry.has_value()) << c.file;
        if (position) {
            EXPECT_EQ(*position, (Position{std::string(*c.entry), 3, 4})) << c.file;
        }
    }
    // Adding or removing a table entry means changing this number too.
    EXPECT_EQ(source_path_table().size(), 53u);
}

TEST(SourcePaths, NameOurCoreFilesByTheirLabels) {
    struct Case {
        std::string_view file;
        std::optional<std::string_view> label;
    };
    // Several files may share one label, as crash_guard.cpp and startup.cpp do. The path under
    // /home is refused although its end is a known file, unlike in map_source_path, so positions
    // must reach core_label relative to the tree.
    const std::vector<Case> cases = {
        {"src/app/crash_guard.cpp", "src/startup.cpp"},      {"src/app/startup.cpp", "src/startup.cpp"},
        {"src/app/commands.cpp", "src/commands.cpp"},        {"src/app/frame.cpp", "src/lib.cpp"},
        {"src/core/core_start.cpp", "src/lib.cpp"},          {"src/reports/reporting.cpp", "src/reporting.cpp"},
        {"src/portal/site_reader.cpp", "src/portal.cpp"},    {"src/game/launch.cpp", "src/game/launch.cpp"},
        {"src/updates/install.cpp", "src/updates.cpp"},      {"src/host/webkit/webkit_window.cpp", std::nullopt},
        {"tests/unit/reports/store_test.cpp", std::nullopt}, {"/home/someone/src/app/frame.cpp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core_label(c.file), c.label) << c.file;
}

TEST(SourcePaths, TheBuildGivesPositionsRelativeToTheTree) {
    // The core is built with its source folder mapped away, so a position names the tree's own path (a compiler
    // cache may leave it relative to the build folder), never the build machine's.
    std::string_view here = std::source_location::current().file_name();
    // Checked before the "../" steps are stripped: those may differ with the depth of the build
    // folder, but an absolute path would reveal the build machine's folders.
    EXPECT_FALSE(here.starts_with("/")) << here;
    while (here.starts_with("../")) here.remove_prefix(3);
    EXPECT_EQ(here, "tests/unit/reports/report_test.cpp");
}

} // namespace
} // namespace korvel::reports

/*
 * Feeds small mixed inputs to the sort functions for diagnostics entries, dated JSON entries,
 * population samples, games and cache entries, then compares the resulting order. Several inputs
 * hold equal keys, so the expected lists also fix the input order among ties; the cache sort is
 * the exception and may order ties either way. Missing keys have a set place too: unreadable times
 * come first, missing or non-text dates come last. The two game sorts are also run in sequence
 * with a reduction to one game per edition between them, because the first sort decides which
 * installation survives.
 */
#include "app/list_ordering.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// Keeps only the paths, in order, so one vector comparison checks the whole arrangement. The times
// are dropped here and need separate checks.
std::vector<std::string> paths_of(const std::vector<DiagnosticsEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
}

// A missing time ranks below every number, even -5, so both unreadable entries lead. The two
// missing times and the two 900s must keep their input order, which an unstable sort would not
// guarantee.
TEST(SortDiagnosticsEntries, OldestFirstWithUnreadableOnesBeforeAll) {
    std::vector<DiagnosticsEntry> entries{
        {"ten.json", 1000},
        {"nine.json", 900},
        {"unreadable.json", std::nullopt},
        {"nine-again.json", 900},
        {"also-unreadable.json", std::nullopt},
        {"before-1970.json", -5},
    };
    sort_diagnostics_entries(entries);
    EXPECT_EQ(paths_of(entries),
              (std::vector<std::string>{"unreadable.json", "also-unreadable.json", "before-1970.json", "nine.json",
                                        "nine-again.json", "ten.json"}));
}

// Uses the overload that takes paths and a time reader. Reading inside the comparison could return
// different times for one file during a single sort and make the ordering inconsistent, hence the
// count of reads per path.
TEST(SortDiagnosticsEntries, ReadsEachFileTimeOnceBeforeSorting) {
    // "c" has no time here, so the reader answers nullopt for it. The order is then c (none), b
    // and e (both 1, in input order), d (2), a (3).
    const std::map<std::string, std::int64_t> times{{"a", 3}, {"b", 1}, {"d", 2}, {"e", 1}};
    std::map<std::string, int> reads;
    const auto sorted = sort_diagnostics_entries({"a", "b", "c", "d", "e"},
                                                 [&](const std::string& path) -> std::optional<std::int64_t> {
                                                     ++reads[path];
                                                     const auto it = times.find(path);
                                                     if (it == times.end()) return std::nullopt;
                                                     return it->second;
                                                 });
    EXPECT_EQ(paths_of(sorted), (std::vector<std::string>{"c", "b", "e", "d", "a"}));
    for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << path;
    // The loop above would also pass with no reads recorded at all; the size shows that all five
    // paths were asked for.
    EXPECT_EQ(reads.size(), 5u);
    // The entries carry the time that was read, including the missing one, so a caller need not
    // ask the file system again.
    EXPECT_EQ(sorted[0].last_write, std::nullopt);
    EXPECT_EQ(sorted[4].last_write, 3);
}

TEST(SortDiagnosticsEntries, WorksOnRealFileTimes) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("korvel-ordering-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto now = fs::file_time_type::clock::now();
    // The second value is an age in hours, so nine.json is the older file and must come first
    // although it is created last. Setting the times explicitly avoids depending on the file
    // system's timestamp resolution.
    for (const auto& [name, age] : {std::pair{"ten.json", 1}, std::pair{"nine.json", 2}}) {
        // The temporary stream closes at the end of this statement. It has to be closed before the
        // time is set, or a late flush could replace that time with the current one.
        std::ofstream(dir / name) << "{}";
        fs::last_write_time(dir / name, now - std::chrono::hours(age));
    }
    // gone.json is never created. The error_code overload in the reader turns that into nullopt
    // instead of an exception, which puts the path first.
    const auto sorted = sort_diagnostics_entries(
        {(dir / "ten.json").string(), (dir / "gone.json").string(), (dir / "nine.json").string()},
        [](const std::string& path) -> std::optional<std::int64_t> {
            std::error_code ec;
            const auto t = fs::last_write_time(path, ec);
            if (ec) return std::nullopt;
            // The tick length and epoch belong to the implementation's file clock, so these
            // numbers are good for comparing with each other and not as Unix times.
            return t.time_since_epoch().count();
        });
    EXPECT_EQ(fs::path(sorted[0].path).filename(), "gone.json");
    EXPECT_EQ(fs::path(sorted[1].path).filename(), "nine.json");
    EXPECT_EQ(fs::path(sorted[2].path).filename(), "ten.json");
    // The expectations above do not end the test when they fail, so a wrong order still reaches
    // this cleanup.
    fs::remove_all(dir);
}

// A missing date, null, a number and an element that is no object all count as undated and stay in
// input order at the end: c, e, f, then the string. The equal dates of a and d keep their order as
// well.
TEST(SortEntriesByDate, NewestDateTextFirstAndUndatedLast) {
    auto parsed = json::parse(R"([
        {"id": "a", "date": "2026-12-01"},
        {"id": "b", "date": "2026-11-30"},
        {"id": "c"},
        {"id": "d", "date": "2026-12-01"},
        {"id": "e", "date": null},
        {"id": "f", "date": 20261231},
        "not an object",
        {"id": "g", "date": "2026-12-10"},
        {"id": "h", "date": "10"},
        {"id": "i", "date": "9"},
        {"id": "j", "date": "2026-12-01 "},
        {"id": "k", "date": "Ё"}
    ])");
    ASSERT_TRUE(parsed);
    // A reference into the parsed document: the sort rearranges the array in place, and the
    // document must outlive it.
    auto& entries = parsed->as_array();
    sort_entries_by_date(entries);
    std::vector<std::string> ids;
    // The plain string has no "id" to read, so "-" stands for it in the expected list.
    for (const auto& e : entries) ids.push_back(e.is_object() ? std::string(e.at("id").as_string()) : "-");
    // Bytes, not numbers: "9" > "10"; non-ASCII UTF-8 sorts above ASCII; a longer text after its prefix.
    EXPECT_EQ(ids, (std::vector<std::string>{"k", "i", "g", "j", "a", "d", "b", "h", "c", "e", "f", "-"}));
}

// The second number tells the two samples at time 100 apart: 2 came before 4 and must stay there.
TEST(SortSamplesByTime, AscendingAndStable) {
    std::vector<PopulationSample> samples{{300, 1}, {100, 2}, {200, 3}, {100, 4}, {-50, 5}};
    sort_samples_by_time(samples);
    EXPECT_EQ(samples, (std::vector<PopulationSample>{{-50, 5}, {100, 2}, {100, 4}, {200, 3}, {300, 1}}));
}

// Keeps the first game of each edition and drops later ones, so the order of the input decides
// which survives. Callers sort by preference first.
std::vector<Game> keep_first_per_edition(const std::vector<Game>& games) {
    std::vector<Game> out;
    for (const auto& g : games) {
        if (std::none_of(out.begin(), out.end(), [&](const Game& k) { return k.edition == g.edition; }))
            out.push_back(g);
    }
    return out;
}

TEST(SortGames, ThreeInstallationsEndAsLegacyThenTheConfiguredEnhanced) {
    const Game active_enhanced{"C:\\Steam\\GTA V Enhanced", "Enhanced", "steam", true};
    const Game configured_enhanced{"D:\\Games\\GTA V", "Enhanced", "", false};
    const Game legacy{"E:\\GTA V Legacy", "Legacy", "rgl", false};
    std::vector<Game> games{active_enhanced, configured_enhanced, legacy};

    // The saved path differs from the stored one in slash direction, a doubled slash and a
    // trailing slash, yet it must match. Without the match the active installation would stay
    // first and be the Enhanced one kept below.
    sort_games_configured_first(games, "D:/Games//GTA V/");
    EXPECT_EQ(games, (std::vector<Game>{configured_enhanced, active_enhanced, legacy}));

    games = keep_first_per_edition(games);
    // The reduction leaves the configured Enhanced game followed by Legacy, so this second sort is
    // what moves Legacy to the front.
    sort_games_by_edition(games);
    EXPECT_EQ(games, (std::vector<Game>{legacy, configured_enhanced}));
}

TEST(SortGames, ConfiguredFirstKeysInTurn) {
    struct Case {
        const char* name;
        std::vector<Game> input;
        std::optional<std::string_view> saved;
        std::vector<std::string> expected_dirs;
    };
    // Each case isolates one key. In the first, c leads as the active one, b and d follow as
    // Legacy in input order, and a is left. In the last, the saved path lies between the two
    // folders by length and equals neither, so the active flag decides.
    const std::vector<Case> cases{
        {"no saved folder: active first, then Legacy before Enhanced, then detection order",
         {{"C:\\a", "Enhanced", "", false},
          {"C:\\b", "Legacy", "", false},
          {"C:\\c", "Enhanced", "", true},
          {"C:\\d", "Legacy", "", false}},
         std::nullopt,
         {"C:\\c", "C:\\b", "C:\\d", "C:\\a"}},
        {"the saved folder beats an active installation",
         {{"C:\\active", "Legacy", "", true}, {"C:\\saved", "Enhanced", "", false}},
         "C:\\saved",
         {"C:\\saved", "C:\\active"}},
        {"path comparison keeps case",
         {{"C:\\active", "Legacy", "", true}, {"C:\\Saved", "Enhanced", "", false}},
         "C:\\saved",
         {"C:\\active", "C:\\Saved"}},
        {"separators of either kind and repeated ones are the same path",
         {{"C:\\x", "Legacy", "", true}, {"C:/Games\\\\GTA", "Legacy", "", false}},
         "C:\\Games\\GTA\\",
         {"C:/Games\\\\GTA", "C:\\x"}},
        {"a prefix folder is not the same path",
         {{"C:\\Games\\GTA V", "Legacy", "", false}, {"C:\\Games", "Legacy", "", true}},
         "C:\\Games\\GTA",
         {"C:\\Games", "C:\\Games\\GTA V"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto games = c.input;
        sort_games_configured_first(games, c.saved);
        std::vector<std::string> dirs;
        for (const auto& g : games) dirs.push_back(g.dir);
        EXPECT_EQ(dirs, c.expected_dirs);
    }
}

// Games 3 and 4 are active, but this sort looks at the edition alone: 2 stays ahead of 4 and 1
// ahead of 3. That is what preserves an earlier preference order.
TEST(SortGames, ByEditionKeepsTheEarlierOrderWithinAnEdition) {
    std::vector<Game> games{{"1", "Enhanced", "", false},
                            {"2", "Legacy", "", false},
                            {"3", "Enhanced", "", true},
                            {"4", "Legacy", "", true}};
    sort_games_by_edition(games);
    std::vector<std::string> dirs;
    for (const auto& g : games) dirs.push_back(g.dir);
    EXPECT_EQ(dirs, (std::vector<std::string>{"2", "4", "1", "3"}));
}

TEST(SortCacheEntries, NewestFirstAnyOrderForTies) {
    std::vector<CacheEntry> entries{{"old", 100, 1}, {"new", 300, 2}, {"tie-a", 200, 3}, {"tie-b", 200, 4}};
    sort_cache_entries_newest_first(entries);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path, "new");
    EXPECT_EQ(entries[3].path, "old");
    // Checks that the size moved together with its path.
    EXPECT_EQ(entries[3].size, 1u);
    // Both arrangements of the two entries at 200 pass, so callers must not rely on the order of
    // equally old entries.
    const bool ties_in_the_middle = (entries[1].path == "tie-a" && entries[2].path == "tie-b") ||
                                    (entries[1].path == "tie-b" && entries[2].path == "tie-a");
    EXPECT_TRUE(ties_in_the_middle);
}

} // namespace
} // namespace korvel::app

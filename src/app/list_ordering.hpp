#pragma once
// The fixed orderings of the lists the core sorts. Text keys compare byte by byte (no case folding, no locale,
// "10" before "9"); time keys are signed 64-bit numbers. Every sort is in place and cannot fail.
//
// Orderings by file time never touch the file system while comparing: each file's time is read once, before
// the sort, so a file that changes during the sort cannot make the order inconsistent.
#include "app/game.hpp"
#include "support/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::app {

// A report file of the Diagnostics folder with its last-write time (any one unit, e.g. nanoseconds since the
// Unix epoch); none when the file's metadata could not be read.
struct DiagnosticsEntry {
    std::string path;
    std::optional<std::int64_t> last_write;
};

// Oldest first; files without a time before all others; equal times keep the listing order.
void sort_diagnostics_entries(std::vector<DiagnosticsEntry>& entries);

// Reads each path's last-write time once through `read_last_write` (none when unreadable), then sorts as above.
// The answer holds every path with the time it was sorted by.
[[nodiscard]] std::vector<DiagnosticsEntry>
sort_diagnostics_entries(std::vector<std::string> paths,
                         const std::function<std::optional<std::int64_t>(const std::string&)>& read_last_write);

// Developer-blog entries: the greatest "date" text first; entries whose "date" is not text (or that are not
// objects) after all others; equal dates keep the page order.
void sort_entries_by_date(json::array& entries);

struct PopulationSample {
    std::int64_t time = 0; // Unix milliseconds, UTC
    std::uint32_t players = 0;

    friend bool operator==(const PopulationSample&, const PopulationSample&) = default;
};

// Oldest first; equal times keep the service's order.
void sort_samples_by_time(std::vector<PopulationSample>& samples);

// Before deduplication: the installation in the saved folder first (folders compared as paths, component by
// component; with no saved folder none matches), then active ones, then "Legacy" before "Enhanced"; otherwise
// the detection order.
void sort_games_configured_first(std::vector<Game>& games, std::optional<std::string_view> saved_folder);

// The final list: "Legacy" before "Enhanced", the earlier order kept otherwise.
void sort_games_by_edition(std::vector<Game>& games);

// A file of the cache folder considered for pruning, with the last-write time and size from its directory entry.
struct CacheEntry {
    std::string path;
    std::int64_t last_write = 0;
    std::uint64_t size = 0;
};

// Newest first; files with equal times come in any order.
void sort_cache_entries_newest_first(std::vector<CacheEntry>& entries);

} // namespace korvel::app

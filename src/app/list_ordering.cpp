/*
 * Puts the core's lists into their fixed orders. Every sort but the cache one is stable, so ties
 * keep the order in which the elements arrived. Text keys go through one descending byte
 * comparison, and keys that are costly or come from the file system are worked out before the sort
 * starts.
 */
#include "app/list_ordering.hpp"

#include "platform/win_path.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace korvel::app {
namespace {

// The string_view comparison is memcmp-based, so bytes compare as unsigned values, as UTF-8 order needs.
bool greater_text(std::string_view a, std::string_view b) noexcept { return a.compare(b) > 0; }

const boost::json::string* date_of(const json::value& entry) noexcept {
    const auto* obj = entry.if_object();
    if (obj == nullptr) return nullptr;
    const auto* date = json::find(*obj, "date");
    return date != nullptr ? date->if_string() : nullptr;
}

} // namespace

void sort_diagnostics_entries(std::vector<DiagnosticsEntry>& entries) {
    // std::optional orders "none" below every value, which is exactly "unreadable first".
    std::ranges::stable_sort(entries, {}, &DiagnosticsEntry::last_write);
}

std::vector<DiagnosticsEntry>
sort_diagnostics_entries(std::vector<std::string> paths,
                         const std::function<std::optional<std::int64_t>(const std::string&)>& read_last_write) {
    std::vector<DiagnosticsEntry> entries;
    entries.reserve(paths.size());
    for (auto& path : paths) {
        // Must come before the push, which moves `path` away.
        auto time = read_last_write(path);
        entries.push_back({std::move(path), time});
    }
    sort_diagnostics_entries(entries);
    return entries;
}

void sort_entries_by_date(json::array& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const json::value& a, const json::value& b) {
        const auto* da = date_of(a);
        const auto* db = date_of(b);
        // The test of `da` comes first so that two undated entries compare false both ways and
        // count as equal; the other way round each would go before the other, which
        // std::stable_sort does not allow.
        if (da == nullptr) return false;
        if (db == nullptr) return true;
        return greater_text(*da, *db);
    });
}

void sort_samples_by_time(std::vector<PopulationSample>& samples) {
    std::ranges::stable_sort(samples, {}, &PopulationSample::time);
}

void sort_games_configured_first(std::vector<Game>& games, std::optional<std::string_view> saved_folder) {
    // Path comparison splits both paths, so each game's key is worked out once, not in every comparison.
    using Key = std::tuple<bool, bool>;
    std::vector<std::pair<Key, Game>> keyed;
    keyed.reserve(games.size());
    for (auto& game : games) {
        // False sorts before true, hence the negated flags: an active game in the saved folder
        // gets {false, false}, an inactive one there {false, true}, an active one elsewhere {true,
        // false}.
        const bool elsewhere = !saved_folder || !platform::same_path(game.dir, *saved_folder);
        keyed.emplace_back(Key{elsewhere, !game.active}, std::move(game));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        // Descending bytes put "Legacy" before "Enhanced", as 'L' is greater than 'E'.
        return greater_text(a.second.edition, b.second.edition);
    });
    // `keyed` holds as many elements as `games`, whose own were moved out above.
    for (std::size_t i = 0; i < games.size(); ++i) games[i] = std::move(keyed[i].second);
}

void sort_games_by_edition(std::vector<Game>& games) {
    std::stable_sort(games.begin(), games.end(),
                     [](const Game& a, const Game& b) { return greater_text(a.edition, b.edition); });
}

void sort_cache_entries_newest_first(std::vector<CacheEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const CacheEntry& a, const CacheEntry& b) { return a.last_write > b.last_write; });
}

} // namespace korvel::app

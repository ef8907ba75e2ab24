#pragma once
// The developer blog: the wiki streams its page data as script chunks; the change notes are reassembled from
// them, summarised for the updates page, and each entry's wiki address enters the link map.
#include "app/state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace korvel::portal {

inline constexpr const char* kArchiveNotFound = "Архив не найден";
inline constexpr const char* kRecordLength = "Длина записи";
inline constexpr const char* kIncompleteRecord = "Неполная запись";
inline constexpr const char* kNoEntries = "Нет записей";
inline constexpr const char* kEmptyJournal = "Пустой журнал";

// "$" + a text record's id, mapped to its text.
using TextTable = std::map<std::string, std::string, std::less<>>;

struct DevBlogStream {
    json::array entries; // the raw entries
    TextTable texts;     // the text records met before the entries line
};

// The decoded strings of every `self.__next_f.push([1,` chunk, in page order.
[[nodiscard]] std::string reassemble_stream(std::string_view page);

// Scans the stream record by record up to the entries line.
[[nodiscard]] Result<DevBlogStream> scan_stream(std::string_view stream);

struct NoteSummary {
    std::string title;
    std::vector<std::string> lines; // headings as they stand, change lines with "- "
    std::uint32_t count = 0;
};

// Headings and change lines of one note; none when it has no change line.
[[nodiscard]] std::optional<NoteSummary> summarize_note(std::string_view note);

// One `DevBlogEntry`, or none when a rule skips the raw entry. `seen` collects the raw ids in array order.
[[nodiscard]] std::optional<json::object> parse_dev_blog_entry(const json::value& raw, const TextTable& texts,
                                                               std::unordered_set<std::string>& seen);

// {"patches": [...]} newest first from the page text; enters each entry's address into the link map.
[[nodiscard]] Result<json::object> read_dev_blog(std::string_view page, app::State& state);

// Fetches the blog page and reads it.
[[nodiscard]] Result<json::object> fetch_dev_blog(app::State& state);

} // namespace korvel::portal

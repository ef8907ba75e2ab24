/*
 * Turns the developer blog's page into a list of change notes. read_dev_blog joins the page's
 * script chunks into one stream, and scan_stream walks its records, keeping text records in a
 * table until it reaches the line with the entries. parse_dev_blog_entry then checks each raw
 * entry, follows a "$" reference into that table and has summarize_note split the note into
 * headings and changes. The results are sorted, and their addresses go into the link map of the
 * application state. A bad entry is skipped, while a broken stream fails the whole read.
 */
#include "portal/dev_blog.hpp"

#include "app/links.hpp"
#include "app/list_ordering.hpp"
#include "app/message_grammar.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"
#include "support/white_space.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <utility>

namespace korvel::portal {
namespace {

constexpr std::string_view kChunkMarker = "self.__next_f.push([1,";
constexpr std::string_view kEntriesKey = "\"entries\":";
constexpr std::string_view kBold = "**";
constexpr std::string_view kUpdatesHeading = "Обновления";
constexpr std::string_view kDefaultHeading = "Изменения";
constexpr std::string_view kHeadingJoin = " · ";
// Longer bold lines are change lines that happen to be bold, not section headings.
constexpr std::size_t kHeadingMaxCodePoints = 94;
// Strings rather than characters, since all but "-" take several bytes in UTF-8.
constexpr std::array<std::string_view, 6> kBullets = {"-", "•", "●", "▪", "–", "—"};

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view view(const boost::json::string& s) noexcept { return {s.data(), s.size()}; }

// Hexadecimal with at most one leading "+", with the integer parser's texts.
Result<std::uint64_t> parse_hex_length(std::string_view text) {
    if (text.empty()) return fail(app::kIntegerEmpty);
    // "+1a" gives 26; in "++1" the second sign reaches the loop and fails as an invalid digit.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return fail(app::kIntegerInvalidDigit);
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return fail(app::kIntegerInvalidDigit);
        // Tested before the shift: a value with any of its top four bits set would lose them.
        // Sixteen digits fit, and leading zeros cost nothing.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return fail(app::kIntegerTooLarge);
        value = (value << 4) | digit;
    }
    return value;
}

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that begin a code point: "Да:" has five bytes but counts as 3.
std::size_t code_points(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text)
        if (!is_continuation(c)) ++count;
    return count;
}

// Repeats until a full pass removes nothing, because bullets can follow each other in any order:
// "-•-x" loses "-" and "•" in the first pass and the last "-" in the second. A space ends the run.
std::string_view strip_bullets(std::string_view line) noexcept {
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (const auto bullet : kBullets) {
            if (line.starts_with(bullet)) {
                line.remove_prefix(bullet.size());
                stripped = true;
            }
        }
    }
    return line;
}

// Removes every "**" wherever it stands, paired or not; of "***" one "*" stays.
std::string without_bold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t found = text.find(kBold, pos);
        if (found == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, found - pos));
        pos = found + kBold.size();
    }
    return out;
}

bool is_hex_id(std::string_view id) noexcept {
    if (id.size() != 24) return false;
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string calendar_date(const datetime::DateTime& dt) {
    std::array<char, 32> buffer{};
    // Years outside 0 to 9999 get a sign: 12024 prints as "+12024" and -5 as "-0005".
    const char* format = dt.year >= 0 && dt.year <= 9999 ? "%04d-%02d-%02d" : "%+05d-%02d-%02d";
    std::snprintf(buffer.data(), buffer.size(), format, dt.year, dt.month, dt.day);
    return buffer.data();
}

// Collects the lines of one note. A heading waits in pending_ until a change follows it, so that
// no heading ends up without lines below it. Call finish last and once, since it moves the summary
// out.
class NoteBuilder {
public:
    // Headings with no change between them share one line: "A" then "B" gives "A · B".
    void heading(std::string text) {
        if (pending_.empty()) {
            pending_ = std::move(text);
        } else {
            pending_ += kHeadingJoin;
            pending_ += text;
        }
    }
    void change(std::string_view text) {
        // The order matters: the waiting heading goes in first, and the default heading is added
        // only if there are still no lines. The first change also becomes the title.
        if (!pending_.empty()) summary_.lines.push_back(std::exchange(pending_, {}));
        if (summary_.lines.empty()) summary_.lines.emplace_back(kDefaultHeading);
        if (summary_.count == 0) summary_.title = std::string(text);
        summary_.lines.push_back("- " + std::string(text));
        ++summary_.count;
    }
    std::optional<NoteSummary> finish() {
        // A heading at the very end has no changes, so it is counted as a change itself. A note of
        // just "**Обновления**" gives the lines "Изменения" and "- Обновления", with count 1. The
        // exchange empties pending_ before change runs, so the text is not also written as a
        // heading.
        if (!pending_.empty()) change(std::exchange(pending_, {}));
        if (summary_.count == 0) return std::nullopt;
        return std::move(summary_);
    }

private:
    NoteSummary summary_;
    std::string pending_;
};

} // namespace

// Joins the strings without a separator, because a record may begin in one chunk and end in a
// later one.
std::string reassemble_stream(std::string_view page) {
    std::string stream;
    std::size_t at = page.find(kChunkMarker);
    while (at != std::string_view::npos) {
        const std::size_t start = at + kChunkMarker.size();
        const std::size_t next = page.find(kChunkMarker, start);
        std::string_view part =
            page.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        std::size_t lead = 0;
        while (lead < part.size() && is_json_space(part[lead])) ++lead;
        if (lead < part.size() && part[lead] == '"') {
            std::size_t consumed = 0;
            // parse_first reads one value and leaves the script text after it alone. A chunk that
            // doesn't parse or holds no string adds nothing, and the walk goes on.
            if (auto value = json::parse_first(part, consumed); value && value->is_string())
                stream.append(view(value->get_string()));
        }
        at = next;
    }
    return stream;
}

// A record is an id, ":" and a body. A body starting with "T" carries a hexadecimal byte length
// and then the text; other bodies run to the end of the line. In "1a:T5,hello" the text starts at
// 6 and ends at 11, it is stored under "$1a", and the next record begins at 11 with no line break
// needed.
Result<DevBlogStream> scan_stream(std::string_view stream) {
    DevBlogStream out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t colon = stream.find(':', pos);
        if (colon == std::string_view::npos) return fail(kArchiveNotFound);
        const std::string_view id = stream.substr(pos, colon - pos);
        const std::size_t body = colon + 1;
        if (body < stream.size() && stream[body] == 'T') {
            const std::size_t comma = stream.find(',', body + 1);
            if (comma == std::string_view::npos) return fail(kRecordLength);
            auto length = parse_hex_length(stream.substr(body + 1, comma - body - 1));
            if (!length) return std::unexpected(std::move(length.error()));
            const std::size_t text = comma + 1;
            // Compared with what is left, never as text + length, which a 16-digit length would wrap.
            if (*length > stream.size() - text) return fail(kIncompleteRecord);
            const std::size_t end = text + static_cast<std::size_t>(*length);
            // The length counts bytes, so an end that falls inside a UTF-8 character shows that
            // the length doesn't fit the text.
            if (end < stream.size() && is_continuation(stream[end])) return fail(kIncompleteRecord);
            std::string key = "$";
            key += id;
            out.texts.insert_or_assign(std::move(key), std::string(stream.substr(text, end - text)));
            pos = end;
            continue;
        }
        const std::size_t line_end = stream.find('\n', body);
        const std::string_view line =
            stream.substr(body, line_end == std::string_view::npos ? std::string_view::npos : line_end - body);
        // The first line with the key ends the scan, with success or an error. Text records after
        // it are never read, so entries can refer only to earlier ones.
        if (const std::size_t key = line.find(kEntriesKey); key != std::string_view::npos) {
            const std::string_view rest = line.substr(key + kEntriesKey.size());
            std::size_t lead = 0;
            while (lead < rest.size() && is_json_space(rest[lead])) ++lead;
            if (lead == rest.size()) return fail(kNoEntries);
            std::size_t consumed = 0;
            auto entries = json::parse_first(rest, consumed);
            if (!entries) return std::unexpected(std::move(entries.error()));
            if (!entries->is_array()) return fail(json::kNotJson, "записи не массив");
            out.entries = std::move(entries->get_array());
            return out;
        }
        // The last line had no entries and nothing follows it.
        if (line_end == std::string_view::npos) return fail(kArchiveNotFound);
        pos = line_end + 1;
    }
}

std::optional<NoteSummary> summarize_note(std::string_view note) {
    NoteBuilder builder;
    std::size_t pos = 0;
    // "<=" lets an empty note or a final line break yield one empty line, which is skipped below;
    // the last line sets pos to size + 1, which ends the loop.
    while (pos <= note.size()) {
        const std::size_t end = note.find('\n', pos);
        std::string_view line = note.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? note.size() + 1 : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        // Trimmed on both sides of the bullet removal: first so that the bullet stands at the
        // front, then to drop the space after it.
        const std::string_view marked = text::trim_white_space(strip_bullets(text::trim_white_space(line)));
        const std::string unbold = without_bold(marked);
        // This is a view into unbold, so it is valid for this round of the loop only. It has the
        // same name as the namespace, but "text::" still finds the namespace.
        const std::string_view text = text::trim_white_space(unbold);
        if (text.empty()) continue;

        const bool bold = marked.starts_with(kBold) && marked.ends_with(kBold);
        // "- **Исправлено:**" is a heading, "Исправлено". With the colon outside the bold, as in
        // "**Исправлено**:", the line doesn't end with "**" and counts as a change.
        if (bold && code_points(text) <= kHeadingMaxCodePoints && (text.ends_with(':') || text == kUpdatesHeading)) {
            std::string_view heading = text;
            while (heading.ends_with(':')) heading.remove_suffix(1);
            heading = text::trim_white_space(heading);
            // A bold line of nothing but colons is dropped, as neither heading nor change.
            if (!heading.empty()) builder.heading(std::string(heading));
            continue;
        }
        builder.change(text);
    }
    return builder.finish();
}

std::optional<json::object> parse_dev_blog_entry(const json::value& raw, const TextTable& texts,
                                                 std::unordered_set<std::string>& seen) {
    const json::object* entry = raw.if_object();
    if (!entry) return std::nullopt;
    const json::value* id_value = json::find(*entry, "id");
    const boost::json::string* id = id_value ? id_value->if_string() : nullptr;
    if (!id || !is_hex_id(view(*id))) return std::nullopt;
    // The id is recorded before the content and date are checked, so an entry that fails later
    // still blocks a second one with the same id.
    if (!seen.emplace(view(*id)).second) return std::nullopt;

    const json::value* content_value = json::find(*entry, "content");
    const boost::json::string* content = content_value ? content_value->if_string() : nullptr;
    if (!content) return std::nullopt;
    std::string_view note = view(*content);
    // The table's keys include the "$", so the content is looked up as it stands. A reference
    // without a text skips the entry. The note then views the table's string, so the table must
    // outlive this call.
    if (note.starts_with('$')) {
        const auto found = texts.find(note);
        if (found == texts.end()) return std::nullopt;
        note = found->second;
    }

    const json::value* created_value = json::find(*entry, "createdAt");
    const boost::json::string* created = created_value ? created_value->if_string() : nullptr;
    if (!created) return std::nullopt;
    const auto when = datetime::parse_rfc3339(view(*created));
    if (!when) return std::nullopt;

    auto summary = summarize_note(note);
    if (!summary) return std::nullopt;

    json::array lines;
    lines.reserve(summary->lines.size());
    for (auto& line : summary->lines) lines.emplace_back(std::move(line));
    json::object out;
    out.reserve(5);
    // read_dev_blog uses this prefixed id, not the raw one, as the link map's key and as the part
    // after "#".
    out.emplace("id", "p-" + std::string(view(*id)));
    out.emplace("date", calendar_date(*when));
    out.emplace("title", std::move(summary->title));
    out.emplace("lines", std::move(lines));
    out.emplace("count", summary->count);
    return out;
}

Result<json::object> read_dev_blog(std::string_view page, app::State& state) {
    const std::string stream = reassemble_stream(page);
    auto scanned = scan_stream(stream);
    if (!scanned) return std::unexpected(std::move(scanned.error()));

    json::array patches;
    // Shared by all entries of one read, so repeated ids are found across the whole array.
    std::unordered_set<std::string> seen;
    for (const auto& raw : scanned->entries)
        if (auto entry = parse_dev_blog_entry(raw, scanned->texts, seen)) patches.emplace_back(std::move(*entry));
    app::sort_entries_by_date(patches);
    // Fails before the link map is touched, so a page without usable entries leaves the earlier
    // addresses in place.
    if (patches.empty()) return fail(kEmptyJournal);

    const std::string page_url = app::dev_blog_url();
    state.links.with([&](auto& links) {
        for (const auto& entry : patches) {
            const std::string id(view(entry.as_object().at("id").as_string()));
            // Reading the blog again overwrites the address of a known id; ids that have left the
            // page stay in the map.
            links.insert_or_assign(id, page_url + "#" + id);
        }
    });
    json::object out;
    // Moved only now, because the loop above still reads the ids from patches.
    out.emplace("patches", std::move(patches));
    return out;
}

} // namespace korvel::portal

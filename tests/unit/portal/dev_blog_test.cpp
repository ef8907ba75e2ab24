/*
 * Checks how a wiki page becomes the developer blog feed, stage by stage and then end to end.
 * String chunks pushed by the page's scripts are joined into one stream, which is scanned for
 * length-prefixed text records and for the line holding the entries array. An entry's content may
 * point into the table of those records, and its note is reduced to a title, display lines and a
 * count of changes. The set of seen ids is carried from entry to entry, so their order matters.
 */
#include "portal/dev_blog.hpp"

#include "app/links.hpp"
#include "app/message_grammar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include <string>
#include <vector>

namespace korvel::portal {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A text record as the stream writes it: the length is in UTF-8 bytes.
std::string text_record(std::string_view id, std::string_view text) {
    // With id "2" and text "old" the record is 2:T3,old and nothing closes it, so the next record
    // begins right after the counted bytes.
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", text.size());
    return std::string(id) + ":T" + hex + "," + std::string(text);
}

std::string chunk(std::string_view piece) {
    return "self.__next_f.push([1," + json::stringify(json::value(piece)) + "])";
}

TEST(DevBlogNotes, SummarisesHeadingsAndChangeLines) {
    // The colon counts towards the limit: 93 letters and a colon make 94 code points between the
    // markers. One letter more makes 95, and the line stops being a heading.
    const std::string heading94 = "**" + repeat("Ж", 93) + ":**";
    const std::string heading95 = "**" + repeat("Ж", 94) + ":**";
    // Bullets such as "•" and "–" share their first UTF-8 byte, E2, with "…" and "€". Trimming
    // must therefore compare whole characters, or the ellipsis case would lose a byte and leave
    // broken text.
    const struct {
        const char* name;
        std::string note;
        std::string title;
        // "Изменения" stands in when the note has no heading. Consecutive headings are joined by "
        // · ", and a heading with nothing after it turns into a change line, so "**Скоро:**" alone
        // still yields one change.
        Lines lines;
    } cases[] = {
        {"bold heading with colon", "**Новое:**\n- Снег\n- Лёд", "Снег", {"Новое", "- Снег", "- Лёд"}},
        {"plain first line", "Снег на улицах\n- Лёд", "Снег на улицах", {"Изменения", "- Снег на улицах", "- Лёд"}},
        {"two headings in a row", "**Город:**\n**Транспорт:**\n• Машины", "Машины", {"Город · Транспорт", "- Машины"}},
        {"updates heading without colon", "**Обновления**\nФикс", "Фикс", {"Обновления", "- Фикс"}},
        {"bold line without colon", "**Важно**\nФикс", "Важно", {"Изменения", "- Важно", "- Фикс"}},
        {"94 code points is a heading", heading94 + "\nx", "x", {repeat("Ж", 93), "- x"}},
        {"95 code points is a change line",
         heading95 + "\nx",
         repeat("Ж", 94) + ":",
         {"Изменения", "- " + repeat("Ж", 94) + ":", "- x"}},
        {"bullet with bold word",
         "• Новая **машина** в салоне",
         "Новая машина в салоне",
         {"Изменения", "- Новая машина в салоне"}},
        {"last line a heading", "Фикс\n**Скоро:**", "Фикс", {"Изменения", "- Фикс", "- Скоро"}},
        {"only a heading", "**Скоро:**", "Скоро", {"Изменения", "- Скоро"}},
        {"every bullet kind and white space", "\u00a0-–—•●▪ пункт\u3000\r\n\r\n", "пункт", {"Изменения", "- пункт"}},
        {"ellipsis and euro keep their lead byte", "…и ещё\n€ цены", "…и ещё", {"Изменения", "- …и ещё", "- € цены"}},
        {"every trailing colon goes", "**Фиксы::**\nа", "а", {"Фиксы", "- а"}},
        {"heading of colons only is ignored", "**::**\nа", "а", {"Изменения", "- а"}},
        {"bold markers only", "****\nа", "а", {"Изменения", "- а"}},
    };
    for (const auto& c : cases) {
        const auto summary = summarize_note(c.note);
        ASSERT_TRUE(summary) << c.name;
        EXPECT_EQ(summary->title, c.title) << c.name;
        EXPECT_EQ(summary->lines, c.lines) << c.name;
        // The expected count comes from the expected lines, with the heading left out: "Новое", "-
        // Снег", "- Лёд" count as 2.
        const auto changes =
            std::count_if(c.lines.begin(), c.lines.end(), [](const std::string& l) { return l.starts_with("- "); });
        EXPECT_EQ(summary->count, static_cast<std::uint32_t>(changes)) << c.name;
    }
    for (const char* empty : {"", "\n\n", " • \n**  **"}) EXPECT_FALSE(summarize_note(empty)) << empty;
}

json::object raw(std::string_view id, std::string_view content, std::string_view created) {
    return json::object{{"id", id}, {"content", content}, {"createdAt", created}, {"title", "ignored"}};
}

TEST(DevBlogEntries, AppliesEveryRuleInArrayOrder) {
    const std::string id(24, 'a');
    TextTable texts{{"$9", "**Город:**\nМосты"}};
    const struct {
        const char* name;
        json::value raw;
        bool kept;
    } cases[] = {
        {"23 digits", raw(std::string(23, 'a'), "x", "2026-03-01T01:30:00+03:00"), false},
        {"25 digits", raw(std::string(25, 'a'), "x", "2026-03-01T01:30:00+03:00"), false},
        {"non-hexadecimal", raw(std::string(23, 'a') + "g", "x", "2026-03-01T01:30:00+03:00"), false},
        {"id not text", json::object{{"id", 5}, {"content", "x"}, {"createdAt", "2026-03-01T01:30:00Z"}}, false},
        {"not an object", json::array{1}, false},
        {"missing text record", raw("bbbbbbbbbbbbbbbbbbbbbbbb", "$7", "2026-03-01T01:30:00Z"), false},
        {"content not text", json::object{{"id", "cccccccccccccccccccccccc"}, {"content", 1}, {"createdAt", "x"}},
         false},
        {"first with this id (skipped)", raw("dddddddddddddddddddddddd", "x", "not a date"), false},
        {"repeat of a skipped id", raw("dddddddddddddddddddddddd", "x", "2026-03-01T01:30:00Z"), false},
        {"no change line", raw("eeeeeeeeeeeeeeeeeeeeeeee", "  \n", "2026-03-01T01:30:00Z"), false},
        {"date without offset", raw("ffffffffffffffffffffffff", "x", "2026-03-01T01:30:00"), false},
        {"kept", raw("0123456789ABCDEFabcdef01", "$9", "2026-03-01T01:30:00+03:00"), true},
        {"repeat of a kept id", raw("0123456789ABCDEFabcdef01", "y", "2026-03-02T00:00:00Z"), false},
    };
    // One set serves all the cases, so their order is part of the test. An id is remembered even
    // when its entry is dropped: the "d" entry with a bad date blocks the valid one after it.
    std::unordered_set<std::string> seen;
    for (const auto& c : cases) EXPECT_EQ(parse_dev_blog_entry(c.raw, texts, seen).has_value(), c.kept) << c.name;

    std::unordered_set<std::string> fresh;
    const auto entry =
        parse_dev_blog_entry(raw("0123456789ABCDEFabcdef01", "$9", "2026-03-01T01:30:00+03:00"), texts, fresh);
    ASSERT_TRUE(entry);
    // 01:30 at +03:00 is still 22:30 on February 28 in UTC, yet the date stays March 1. The id
    // keeps its letter case behind the "p-".
    EXPECT_EQ(json::stringify(*entry), R"({"id":"p-0123456789ABCDEFabcdef01","date":"2026-03-01","title":"Мосты",)"
                                       R"("lines":["Город","- Мосты"],"count":1})");
    // The date is the one written in the entry's own offset, not the UTC one.
    const auto late = parse_dev_blog_entry(raw(id, "x", "2026-02-28T23:30:00-05:00"), {}, fresh);
    ASSERT_TRUE(late);
    // In UTC this moment is already 04:30 on March 1.
    EXPECT_EQ(late->at("date"), "2026-02-28");
    // The id was used just above, so a new set makes sure the refusal comes from the unresolved
    // "$9".
    std::unordered_set<std::string> other;
    EXPECT_FALSE(parse_dev_blog_entry(raw(id, "$9", "2026-03-01T00:00:00Z"), {}, other)) << "empty table";
}

TEST(DevBlogStream, ReassemblesStringChunksAndSkipsTheRest) {
    // Spaces around the string and further items after it are accepted, but a number or a lone
    // surrogate drops the chunk. The unclosed "open" string ends at the next chunk's opening quote
    // with a letter behind it, so it is dropped; the search must resume early enough to still find
    // that next chunk.
    const std::string page = "<script>self.__next_f.push([0])</script>" + chunk("0:\"$L1\"\n") +
                             "<script>self.__next_f.push([2,\"ignored\"])</script>" +
                             "self.__next_f.push([1,   \"a\\u00e9\"  ,  more])" + "self.__next_f.push([1, 7])" +
                             "self.__next_f.push([1,\"\\ud800 lone\"])" + "self.__next_f.push([1,\"open" +
                             chunk("b\\n") + "self.__next_f.push([1,\"tail\"";
    EXPECT_EQ(reassemble_stream(page), "0:\"$L1\"\naéb\\ntail");
    EXPECT_EQ(reassemble_stream("no chunks at all"), "");
}

TEST(DevBlogStream, ReadsTextRecordsThenTheEntriesLine) {
    const std::string note = "**Город:**\nМосты через реку";
    // The note is 46 bytes, so its record starts with 1a:T2e, and the line feed inside the note
    // does not end it. Id 2 is written twice and the later text wins.
    const std::string stream = "0:[\"$\",\"html\"]\n" + text_record("1a", note) + text_record("2", "old") +
                               text_record("2", "new") + "3:{\"x\":1}\n4:[{\"entries\":[{\"id\":1}],\"total\":1}]\n" +
                               text_record("5", "late");
    auto scanned = scan_stream(stream);
    ASSERT_TRUE(scanned) << scanned.error().full_text();
    EXPECT_EQ(json::stringify(scanned->entries), R"([{"id":1}])");
    // Record 5 is absent because scanning ends at the entries line; a text that an entry refers to
    // must come before that line.
    EXPECT_EQ(scanned->texts, (TextTable{{"$1a", note}, {"$2", "new"}}));
    // Upper-case hexadecimal and a leading "+" are lengths too.
    auto upper = scan_stream("1:T+1A," + repeat("x", 26) + "2:\"entries\":[]\n");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->texts.at("$1").size(), 26u);
}

TEST(DevBlogStream, ReportsEachScanFailureWithItsText) {
    // A 1 followed by 16 zeros is 2^64, one above the 64-bit range. Sixteen f digits do fit, but
    // adding them to a position would overflow, so the length has to be compared with the bytes
    // that remain. "Ж" takes two bytes, so a length of 1 cuts it.
    const struct {
        const char* name;
        std::string stream;
        // The entries array must start and end on the line of its key: a line feed before it means
        // no entries, and one inside it means bad JSON.
        std::string error;
    } cases[] = {
        {"empty stream", "", kArchiveNotFound},
        {"no entries line", "0:[1]\n1:[2]", kArchiveNotFound},
        {"no colon after a line", "0:[1]\nrest", kArchiveNotFound},
        {"length without comma", "1:T1a", kRecordLength},
        {"empty length", "1:T,x", app::kIntegerEmpty},
        {"plus alone", "1:T+,x", app::kIntegerInvalidDigit},
        {"non-hexadecimal length", "1:T1g,x", app::kIntegerInvalidDigit},
        {"65-bit length", "1:T10000000000000000,x", app::kIntegerTooLarge},
        {"longer than the rest", "1:T5,abcd", kIncompleteRecord},
        {"16-digit length does not wrap", "1:Tffffffffffffffff,abc", kIncompleteRecord},
        {"cut inside a character", "1:T1,Ж2:\"entries\":[]", kIncompleteRecord},
        {"nothing after the key", "1:{\"entries\": \t\r\n2:[]", kNoEntries},
        {"key at the end of the stream", "1:{\"entries\":", kNoEntries},
        {"not an array", "1:{\"entries\":{\"a\":1}}\n", json::kNotJson},
        {"bad JSON", "1:{\"entries\":[1,}\n", json::kNotJson},
        {"array cut by the line feed", "1:{\"entries\":[1,\n2]", json::kNotJson},
    };
    for (const auto& c : cases) {
        auto scanned = scan_stream(c.stream);
        ASSERT_FALSE(scanned) << c.name;
        EXPECT_EQ(scanned.error().message, c.error) << c.name;
    }
    app::State state{{}};
    // The scan succeeds here, but the id "x" is not 24 hexadecimal digits, so no entry is left and
    // the read fails instead of returning an empty list.
    auto empty = read_dev_blog(chunk("1:{\"entries\":[{\"id\":\"x\"}]}\n"), state);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, kEmptyJournal);
}

TEST(DevBlogReader, SortsNewestFirstAndLinksEveryEntry) {
    const std::string a(24, 'a'), b(24, 'b'), c(24, 'c');
    // Sorting looks at the date alone: "b" at 10:00 stays ahead of "c" at 23:00 on the same day
    // because it comes first in the input.
    json::array entries{raw(a, "старое", "2025-01-05T10:00:00Z"), raw(b, "$t", "2026-06-01T10:00:00+03:00"),
                        raw(c, "того же дня", "2026-06-01T23:00:00+03:00")};
    // The note is 37 bytes, so the stream opens with t:T25, and the cuts at bytes 5 and 45 fall
    // before that comma and between "9" and its colon.
    const std::string stream =
        text_record("t", "**Обновления**\n- новое") + "\n9:{\"entries\":" + json::stringify(entries) + "}\n";
    // Split inside the records, as the wiki's chunks are.
    const std::string page =
        chunk(stream.substr(0, 5)) + "<p>" + chunk(stream.substr(5, 40)) + chunk(stream.substr(45));
    app::State state{{}};
    auto result = read_dev_blog(page, state);
    ASSERT_TRUE(result) << result.error().full_text();
    const auto& patches = result->at("patches").as_array();
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0].at("id"), json::value("p-" + b));
    EXPECT_EQ(patches[1].at("id"), json::value("p-" + c));
    EXPECT_EQ(patches[2].at("id"), json::value("p-" + a));
    EXPECT_EQ(patches[0].at("lines"), (json::array{"Обновления", "- новое"}));
    const auto links = state.links.get();
    EXPECT_EQ(links.at("p-" + b), app::dev_blog_url() + "#p-" + b);
    EXPECT_EQ(links.size(), 3u);
}

} // namespace
} // namespace korvel::portal

/*
 * Checks how an HTML article body is reduced to plain lines, how the id of an embedded video is
 * found in it, and how character references are decoded. The body tests compare small inputs with
 * exact results, then run inputs of many megabytes through the same functions. The decoder is
 * compared with Python's html module for named references and with a fixed table for numeric and
 * malformed ones.
 */
#include "portal/article_text.hpp"
#include "portal/char_refs.hpp"

#include "korvel/build_settings.hpp"
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::portal {
namespace {

using Lines = std::vector<std::string>;

const std::string kVideo(settings::kVideoHost);
const std::string kNocookie(settings::kVideoNocookieHost);

TEST(ArticleText, TurnsBodyIntoCollapsedLines) {
    // The rows fix the order of the steps: break tags become line ends, the remaining tags are
    // removed, references are decoded, and white space is collapsed last. An escaped p tag
    // therefore survives as text, and a decoded tab still folds into one space. In the row with a
    // br inside an a tag, the break leaves an opening and a closing bracket on two lines; these
    // then count as one tag, and nothing remains.
    const struct {
        const char* name;
        std::string body;
        Lines lines;
    } cases[] = {
        {"two paragraphs, a no-break space", "<p>Снег&nbsp;идёт</p><p>Второй</p>", {"Снег идёт", "Второй"}},
        {"upper-case breaks",
         "один<BR/>два</DIV>три<Br class=\"x\">четыре</LI>пять</H3>шесть",
         {"один", "два", "три", "четыре", "пять", "шесть"}},
        {"lists and headings",
         "<h2>Что нового</h2><ul><li>Снег</li><li>Лёд &amp; гонки</li></ul>",
         {"Что нового", "Снег", "Лёд & гонки"}},
        {"other tags only removed", "<span>a</span><b>b</b></h7>c</pre>", {"abc"}},
        {"unicode white space collapses", "\u3000a\u00a0\u00a0b\u2028c\r\t", {"a b c"}},
        {"references decoded after tags", "&lt;p&gt;не тег&lt;/p&gt;", {"<p>не тег</p>"}},
        {"breaks before tags are removed", "<a<br>b>", {}},
        {"an unclosed tag stays", "a < b", {"a < b"}},
        {"entities of white space", "a&#x3000;&Tab;b", {"a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(article_lines(c.body, 300), c.lines) << c.name;

    std::string many;
    // Numbering starts at 0, so with a limit of 300 the last line kept is 299 and the rows from
    // 300 to 349 are dropped.
    for (int i = 0; i < 350; ++i) many += "<p>строка " + std::to_string(i) + "</p>";
    const auto lines = article_lines(many, 300);
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.back(), "строка 299");
}

TEST(ArticleText, FindsTheFirstEmbeddedPlayer) {
    const std::string id = "dQw4w9WgXcQ";
    // An id counts only with exactly eleven characters, after /embed/ on one of the two hosts, in
    // a src attribute inside the iframe tag itself. Letter case is ignored up to the id, and the
    // scheme is https or left out. A src that doesn't match must not end the search: later ones in
    // the same tag and in later iframes are still tried.
    const struct {
        const char* name;
        std::string body;
        std::optional<std::string> video;
    } cases[] = {
        {"plain", "<iframe src=\"https://" + kVideo + "/embed/" + id + "\"></iframe>", id},
        {"no-cookie host, id then ?", "<iframe width=\"560\" src='//" + kNocookie + "/embed/" + id + "?start=5'>", id},
        {"upper case and www", "<IFRAME\n\tSRC = \"HTTPS://WWW." + kVideo + "/EMBED/" + id + "#t\">", id},
        {"ten characters", "<iframe src=\"https://" + kVideo + "/embed/dQw4w9WgXc\">", std::nullopt},
        {"twelve characters", "<iframe src=\"https://" + kVideo + "/embed/" + id + "x\">", std::nullopt},
        {"id then slash", "<iframe src=\"https://" + kVideo + "/embed/" + id + "/\">", std::nullopt},
        {"no word boundary", "<iframes src=\"https://" + kVideo + "/embed/" + id + "\">", std::nullopt},
        {"data-src is not src", "<iframe data-src=\"https://" + kVideo + "/embed/" + id + "\">", std::nullopt},
        {"src after the tag", "<iframe title=\"x\"> src=\"https://" + kVideo + "/embed/" + id + "\"", std::nullopt},
        {"another host", "<iframe src=\"https://evil." + kVideo + ".example/embed/" + id + "\">", std::nullopt},
        {"http is not a scheme here", "<iframe src=\"http://" + kVideo + "/embed/" + id + "\">", std::nullopt},
        {"a later src in the same tag", "<iframe title=\"a src=b\" src=\"https://" + kVideo + "/embed/" + id + "\">",
         id},
        {"the second iframe",
         "<iframe src=\"/local\"></iframe><p>x</p><iframe src=\"//" + kVideo + "/embed/" + id + "\">", id},
        {"the first of two",
         "<iframe src=\"//" + kVideo + "/embed/aaaaaaaaaaa\"><iframe src=\"//" + kVideo + "/embed/" + id + "\">",
         "aaaaaaaaaaa"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_video_id(c.body), c.video) << c.name;
}

TEST(ArticleText, HostileBodiesEndWithoutHarm) {
    // Neither tag is ever closed, so a search for the closing bracket runs to the end of the text
    // and the whole remainder stays as one line.
    const std::string one_tag = "<p " + std::string(1'000'000, 'a') + "<br" + std::string(1000, ' ');
    EXPECT_EQ(article_lines(one_tag, 300).size(), 1u);
    EXPECT_FALSE(find_video_id(one_tag));

    std::string iframes;
    iframes.reserve(12 * 1024 * 1024);
    while (iframes.size() + 12 < 12 * 1024 * 1024) iframes += "<iframe src ";
    // The text holds about a million openings of 12 bytes each with no closing bracket. Scanning
    // to the end again for each one would take quadratic time and stall the test.
    EXPECT_FALSE(find_video_id(iframes));
    EXPECT_EQ(article_lines(iframes, 300).size(), 1u);
    std::string breaks;
    while (breaks.size() < 12 * 1024 * 1024) breaks += "<br<BR</p";
    EXPECT_EQ(article_lines(breaks, 300).size(), 1u);
}

// The named table against python3's own decoder (the table's source), for every name alone and followed by a
// letter.
TEST(CharRefs, DecodesEveryNamedReferenceLikePython) {
    // For each name Python reports two results: the reference alone and the reference followed by
    // Q. The names already contain their semicolon where they have one, so only the ampersand is
    // added. The script uses single quotes only, because the shell command wraps it in double
    // quotes.
    const char* script = "import html,html.entities,json,sys;"
                         "json.dump({n:[html.unescape('&'+n),html.unescape('&'+n+'Q')] for n in html.entities.html5},"
                         "sys.stdout)";
    // With pclose as the deleter, the pipe is closed even when an ASSERT leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("python3 -c \"" + std::string(script) + "\"").c_str(), "r"),
                                               pclose);
    // popen starts a shell, so this passes even when python3 is absent; that case shows up as
    // empty output.
    ASSERT_TRUE(pipe);
    std::string text;
    char buffer[65536];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, got);
    auto expected = json::parse(text);
    ASSERT_TRUE(expected);
    const auto& table = expected->as_object();
    ASSERT_EQ(table.size(), 2231u);
    // The loop below walks Python's names only, so an extra name in the table would go unnoticed
    // without this count.
    ASSERT_EQ(named_char_refs().size(), 2231u);
    for (const auto& entry : table) {
        const std::string name(entry.key());
        EXPECT_EQ(decode_char_refs("&" + name), entry.value().as_array()[0].as_string()) << name;
        EXPECT_EQ(decode_char_refs("&" + name + "Q"), entry.value().as_array()[1].as_string()) << name;
    }
}

TEST(CharRefs, DecodesNumericAndOddReferencesAsTheStandardDoes) {
    // Numbers from 128 to 159 are read as windows-1252 where that has a character: 128 gives the
    // euro sign, while 0x81 has none and stays. Zero, surrogates and values above 0x10FFFF become
    // U+FFFD. The very long numbers guard against wrap-around: the hexadecimal one would shrink to
    // 0x41, an "A", in a 64-bit integer. "&notit;" matches no full name, so the longest name valid
    // without a semicolon, "not", is decoded and "it;" stays.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&#128;", "€"},
        {"&#x9F;", "Ÿ"},
        {"&#x81;", "\u0081"},
        {"&#0;", "\uFFFD"},
        {"&#xD800;", "\uFFFD"},
        {"&#xDFFF;", "\uFFFD"},
        {"&#x10FFFF;", "\U0010FFFF"},
        {"&#x110000;", "\uFFFD"},
        {"&#1234567890123456789012345678901234567890;", "\uFFFD"},
        {"&#x100000000000000000041;", "\uFFFD"},
        {"&#1;", "\u0001"},     // controls stay, unlike python's decoder
        {"&#xFFFF;", "\uFFFF"}, // and so do noncharacters
        {"&#13;", "\r"},
        {"&#65", "A"},
        {"&#X41;x", "Ax"},
        {"&#0000000065;", "A"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#xg;", "&#xg;"},
        {"&notit;", "¬it;"},
        {"&notin;", "∉"},
        {"&ampx", "&x"},
        {"&unknown;", "&unknown;"},
        {"&&amp;", "&&"},
        {"a & b", "a & b"},
        {"&", "&"},
        {"&;", "&;"},
        {"&CounterClockwiseContourIntegral;", "∳"},
        {"&nbsp;&NewLine;", "\u00a0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_char_refs(c.in), c.out) << c.in;
}

} // namespace
} // namespace korvel::portal

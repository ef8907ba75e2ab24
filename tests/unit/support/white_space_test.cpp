/*
 * Checks the Unicode White_Space test for single code points, and the trimming and splitting of
 * UTF-8 text that rely on the same notion of white space.
 */
#include "support/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvel::text {
namespace {

TEST(WhiteSpace, KnowsExactlyTheTwentyFiveCodePointsOfTheProperty) {
    std::vector<char32_t> found;
    // Scanning all code points catches extra matches as well as missing ones. The scan ascends, so
    // the expected list must stay sorted.
    for (char32_t cp = 0; cp < 0x110000; ++cp)
        if (is_white_space(cp)) found.push_back(cp);
    const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    EXPECT_EQ(found, expected);
}

TEST(WhiteSpace, TrimsUnicodeSpacesButKeepsLookAlikes) {
    // In the cut-sequence case, C2 is also the lead byte of U+0085 and U+00A0, so trimming must
    // match whole sequences.
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\u00a0\u3000Снег\u2009\r\n", "Снег"},
        {"\u200bx\u200b", "\u200bx\u200b"}, // zero-width space is not White_Space
        {"\u00a0", ""},
        {"", ""},
        {"x\xc2", "x\xc2"}, // a cut sequence is not white space
        {"\u2060\u00a0", "\u2060"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(WhiteSpace, SplitsAtRunsOfAnyWhiteSpace) {
    // Leading, trailing and doubled spaces produce no empty pieces. The pieces are views, valid
    // here because the literal outlives them.
    const auto pieces = split_white_space("\u3000один\u00a0\u00a0два\tтри\u2028 ");
    EXPECT_EQ(pieces, (std::vector<std::string_view>{"один", "два", "три"}));
    EXPECT_TRUE(split_white_space(" \u0085 ").empty());
}

} // namespace
} // namespace korvel::text

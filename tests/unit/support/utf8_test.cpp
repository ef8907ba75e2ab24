/*
 * Checks strict UTF-8 validation, repair of broken text and conversion to and from UTF-16.
 * Validation and conversion refuse bad input, whereas sanitize always returns text, with U+FFFD in
 * place of what was broken.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::utf8 {
namespace {

struct Utf8Case {
    const char* name;
    // A std::string rather than a char pointer, so the embedded NUL case keeps its full length of
    // 3.
    std::string bytes;
    bool valid;
};

TEST(Utf8, ValidatesStrictly) {
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "server1", true},
        {"cyrillic", "Привет", true},
        {"four byte", "\xF0\x9F\x98\x80", true},
        {"max scalar", "\xF4\x8F\xBF\xBF", true},
        {"above max", "\xF4\x90\x80\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"lone continuation", "\x80", false},
        {"truncated", "\xD0", false},
        {"truncated four byte", "\xF0\x9F\x98", false},
        {"f5 lead", "\xF5\x80\x80\x80", false},
        {"embedded nul is valid", std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid) << c.name;
}

TEST(Utf8, SanitizeReplacesEachMaximalInvalidSubsequence) {
    EXPECT_EQ(sanitize("ok"), "ok");
    // F0 9F 98 is the start of a four-byte sequence, so the three bytes together become one
    // U+FFFD. Two stray continuation bytes below belong to no sequence and are replaced one by
    // one.
    EXPECT_EQ(sanitize("a\xF0\x9F\x98z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(sanitize("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid(sanitize("\xED\xA0\x80\xC0")));
}

TEST(Utf8, RoundTripsThroughUtf16) {
    const std::string text = "Сервер \xF0\x9F\x98\x80 #1";
    auto units = to_utf16(text);
    ASSERT_TRUE(units);
    // Six letters, a space, two units for the emoji, then a space, # and 1.
    EXPECT_EQ(units->size(), 12u); // the emoji is a surrogate pair
    auto back = from_utf16(*units);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
}

TEST(Utf8, RefusesUnpairedSurrogatesAndInvalidBytes) {
    EXPECT_FALSE(to_utf16("\xFF"));
    EXPECT_FALSE(from_utf16(std::u16string(1, char16_t(0xD800))));
    EXPECT_FALSE(from_utf16(std::u16string(1, char16_t(0xDC00))));
    // The literal is split because a hex escape would otherwise swallow the b as another digit.
    EXPECT_FALSE(from_utf16(u"a\xD800"
                            "b"));
}

} // namespace
} // namespace korvel::utf8

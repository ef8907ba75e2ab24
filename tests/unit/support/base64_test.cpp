/*
 * Checks encode and decode against known pairs, then against each other, and finally gives decode
 * texts that it must refuse. The decoder accepts one spelling per byte sequence, so a text that
 * decodes is also the text encode would give.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::base64 {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(encode(std::string_view(plain)), encoded);
        const auto decoded = decode(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(as_text(*decoded), plain);
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    // 37 leaves a remainder of 1 when divided by 3, so the lengths 0, 37, 74 and so on pass
    // through block endings with no, two and one padding characters.
    for (std::size_t n = 0; n <= bytes.size(); n += 37) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const auto back = decode(encode(part));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, part);
    }
    // The bits split into 62, 63 and 60, which reaches the two alphabet characters that differ in
    // the URL-safe form. The length is given because the bytes are not text.
    EXPECT_EQ(encode(std::string_view("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, RefusesAnythingButTheOneCanonicalText) {
    // In "Zh==" two characters carry 12 bits for one byte, and the four left over must be zero;
    // "h" is 33, so its lowest bit is set. The NUL case needs its length of 4, or the view would
    // end at the NUL.
    const std::pair<std::string_view, const char*> bad[] = {
        {"Zg", "missing padding"},
        {"Zg=", "short padding"},
        {"Zg===", "too much padding"},
        {"Zm9v=", "padding after a full block"},
        {"====", "padding only"},
        {"Z===", "three padding characters"},
        {"Zg==Zg==", "padding inside"},
        {"Zm=v", "padding in the middle of a block"},
        {"Zm9v\n", "trailing line feed"},
        {"Zm9 v", "space inside"},
        {" Zm9v", "leading space"},
        {"Zm9v\r\nYmFy", "line break between blocks"},
        {"Zm9-", "URL-safe minus"},
        {"Zm9_", "URL-safe underscore"},
        {"Zm9v*", "stray character"},
        {"Zh==", "unused bits set before two padding characters"},
        {"Zm9=", "unused bits set before one padding character"},
        {std::string_view("Zm\0v", 4), "NUL inside"},
    };
    for (const auto& [text, why] : bad) {
        SCOPED_TRACE(why);
        EXPECT_FALSE(decode(text));
    }
}

} // namespace
} // namespace korvel::base64

/*
 * Checks the functions that judge and parse the text messages coming from the pages: which window
 * may send them and how long they may be, which words pass before the terms are accepted, and how
 * numbers and zoom values are read. The functions are called directly, without a frame or an
 * application. The prefix test checks the table itself, because the router depends on its entries
 * not overlapping.
 */
#include "app/message_grammar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::app {
namespace {

TEST(DispatchCheck, CountsTheLimitInUtf8Bytes) {
    // The limit is inclusive: 160 bytes pass and 161 do not.
    const std::string ascii160(160, 'a');
    EXPECT_TRUE(dispatch_message_acceptable("main", ascii160));
    EXPECT_FALSE(dispatch_message_acceptable("main", ascii160 + "a"));

    // 80 letters make 160 bytes, so one more "a" is refused at 161 bytes. A limit counted in
    // characters would see 81 and let it through.
    std::string cyrillic160;
    for (int i = 0; i < 80; ++i) cyrillic160 += "я"; // two bytes each
    ASSERT_EQ(cyrillic160.size(), 160u);
    EXPECT_TRUE(dispatch_message_acceptable("main", cyrillic160));
    EXPECT_FALSE(dispatch_message_acceptable("main", cyrillic160 + "a"));
}

TEST(DispatchCheck, AcceptsOnlyTheMainWindow) {
    EXPECT_TRUE(dispatch_message_acceptable("main", "refresh"));
    EXPECT_FALSE(dispatch_message_acceptable("Main", "refresh"));
    EXPECT_FALSE(dispatch_message_acceptable("other", "refresh"));
    EXPECT_FALSE(dispatch_message_acceptable("", "refresh"));
}

TEST(TermsGateWords, OnlyTheWindowButtonsAndDownloadPass) {
    for (const char* word : {"close", "min", "max", "download"})
        EXPECT_TRUE(window_word_allowed_before_acceptance(word));
    // Words match whole and with case, so "Close" and "close " fail although "close" passes. Even
    // "ready" is held back until acceptance.
    for (const char* word :
         {"drag", "ready", "tray", "refresh", "scale:100", "jsFault:x|y", "Close", "close ", "forum", "rendered", ""})
        EXPECT_FALSE(window_word_allowed_before_acceptance(word)) << word;
}

// The router tries the prefixes in their order; no prefix may begin another (the earlier would swallow the later's
// messages) or begin like the launch form, which comes after them.
TEST(MessagePrefixes, NeitherSwallowsAnotherNorALaunch) {
    for (const auto prefix : kMessagePrefixes) {
        EXPECT_TRUE(prefix.ends_with(':')) << prefix;
        EXPECT_FALSE(prefix.starts_with(kLaunchPrefix)) << prefix;
        for (const auto other : kMessagePrefixes) {
            // A prefix begins with itself, so comparing it with itself would fail for every entry.
            if (other == prefix) continue;
            EXPECT_FALSE(other.starts_with(prefix)) << prefix << " swallows " << other;
        }
    }
}

// A null error means the text must parse to value. Otherwise the message is compared and value is
// not looked at.
struct ParseCase {
    const char* text;
    std::uint32_t value;
    const char* error;
};

TEST(ParseUnsigned32, ReadsLikeTheIntegerParserThePagesKnow) {
    // 4294967295 is the largest 32-bit value, and one more overflows. Digits are read from the
    // left, so "99999999999x" reports the overflow before the "x" is reached. One leading plus is
    // accepted, but a plus alone is an invalid digit, not an empty string.
    const ParseCase cases[] = {
        {"0", 0, nullptr},
        {"100", 100, nullptr},
        {"+110", 110, nullptr},
        {"4294967295", 4294967295u, nullptr},
        {"", 0, "cannot parse integer from empty string"},
        {"+", 0, "invalid digit found in string"},
        {"-1", 0, "invalid digit found in string"},
        {"++1", 0, "invalid digit found in string"},
        {"1.1", 0, "invalid digit found in string"},
        {" 100", 0, "invalid digit found in string"},
        {"100 ", 0, "invalid digit found in string"},
        {"4294967296", 0, "number too large to fit in target type"},
        {"99999999999x", 0, "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_unsigned_32(c.text);
        if (c.error) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().message, c.error) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed, c.value);
        }
    }
}

// The factor is the number divided by 100, held between 0.85 and a cap of 1.2, or 1.5 in a preview
// run. So 130 gives 1.2 in an ordinary run and 1.3 in a preview.
TEST(ZoomFactor, FloorsAt85AndCapsByRunMode) {
    struct Case {
        std::uint32_t number;
        double ordinary;
        double preview;
    };
    const Case cases[] = {{0, 0.85, 0.85}, {84, 0.85, 0.85}, {85, 0.85, 0.85}, {100, 1.0, 1.0},
                          {110, 1.1, 1.1}, {130, 1.2, 1.3},  {150, 1.2, 1.5},  {999, 1.2, 1.5}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(zoom_factor(c.number, false), c.ordinary) << c.number;
        EXPECT_DOUBLE_EQ(zoom_factor(c.number, true), c.preview) << c.number;
    }
}

} // namespace
} // namespace korvel::app

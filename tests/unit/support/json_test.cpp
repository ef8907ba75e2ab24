/*
 * Pins down the JSON parser's limits and the serialiser's promise to write text that the same
 * parser accepts. Nesting, malformed input and number range are tested through parse errors. The
 * remaining tests serialise values and mostly parse the result again, so a change to either side
 * can break them.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace korvel::json {
namespace {

TEST(Json, RefusesNestingDeeperThanTheLimitWithoutCrashing) {
    // The brackets are balanced, so depth is the only reason to refuse this text; a parser
    // recursing 100000 levels could exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto parsed = parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "Слишком глубокая вложенность JSON");

    // The limit is inclusive: exactly kDefaultMaxDepth levels still parse. Below, two nested
    // arrays exceed an explicit limit of 1.
    const std::string at_limit = std::string(kDefaultMaxDepth, '[') + std::string(kDefaultMaxDepth, ']');
    EXPECT_TRUE(parse(at_limit));
    EXPECT_FALSE(parse("[[1]]", 1));
}

TEST(Json, RefusesMalformedTextAndInvalidUtf8) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "\"\xC0\xAF\"", "1 2"})
        EXPECT_FALSE(parse(text)) << text;
}

TEST(Json, KeepsMemberOrder) {
    auto parsed = parse(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(stringify(*parsed), R"({"z":1,"a":2,"m":3})");
}

TEST(Json, SerialiseReplacesInvalidUtf8) {
    object obj;
    // FF can never start a UTF-8 sequence, so it becomes one U+FFFD. C0 AF becomes two, one for
    // each byte, because C0 is not a valid lead byte either. Member names are repaired like
    // values.
    obj["name\xFF"] = "bad\xC0\xAFtext";
    obj["ok"] = "Привет";
    const std::string text = stringify(obj);
    EXPECT_EQ(text, "{\"name\xEF\xBF\xBD\":\"bad\xEF\xBF\xBD\xEF\xBF\xBDtext\",\"ok\":\"Привет\"}");
    EXPECT_TRUE(parse(text));
}

TEST(Json, RefusesNumbersPastTheDoubleRange) {
    // The largest double is about 1.7977e308, so 1.8e308 is only just too large. The last three
    // texts show that the error also surfaces from inside arrays and objects.
    for (const char* text : {"1e309", "-1e309", "1e400", "-123e100000", "1.8e308", "-1.8e308",
                             "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649"
                             "017977587207096330286416692887910946555547851940402630657488671505820681908902000708383"
                             "676273854845817711531764475730270069855571366959622842914819860834936475292719074168444"
                             "365510704342711559699508093042880177904174497792",
                             "[1,1e400]", R"({"a":-1e309})", R"({"a":{"b":[0,2e308]}})"}) {
        auto parsed = parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, "Число в JSON не помещается в допустимый диапазон") << text;
        EXPECT_FALSE(parsed.error().causes.empty());
    }
}

TEST(Json, ExtremeFiniteDoublesRoundTripExactly) {
    for (double d : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                     std::numeric_limits<double>::min()}) {
        array arr{d};
        object obj;
        obj["n"] = d;
        // Each number travels once as an array element and once as an object member, so both ways
        // of writing it are covered.
        for (const value& v : {value(arr), value(obj)}) {
            const std::string text = stringify(v);
            auto back = parse(text);
            ASSERT_TRUE(back) << text << ": " << back.error().full_text();
            const value& n = back->is_array() ? back->get_array()[0] : back->get_object().at("n");
            ASSERT_TRUE(n.is_double()) << text;
            // Comparing bit patterns demands the exact sign and last digit of the mantissa, with
            // no tolerance for rounding.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(n.get_double()), std::bit_cast<std::uint64_t>(d)) << text;
        }
    }
    // Underflow is a loss of precision, not of range: it reads as zero.
    auto tiny = parse("1e-400");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->as_double(), 0.0);
}

TEST(Json, SerialiseNeverEmitsNonFiniteNumbers) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    object obj;
    obj["a"] = inf;
    // JSON has no spelling for infinity or NaN, so each becomes null in its place and the array
    // keeps its three elements. The finite 1.5 is written as 1.5E0.
    obj["b"] = array{-inf, nan, 1.5};
    obj["c"] = object{{"d", nan}, {"e", "\xFF"}};
    const std::string text = stringify(obj);
    EXPECT_EQ(text, "{\"a\":null,\"b\":[null,null,1.5E0],\"c\":{\"d\":null,\"e\":\"\xEF\xBF\xBD\"}}");
    EXPECT_TRUE(parse(text)) << text;
    for (double d : {inf, -inf, nan}) EXPECT_EQ(stringify(value(d)), "null");
}

} // namespace
} // namespace korvel::json

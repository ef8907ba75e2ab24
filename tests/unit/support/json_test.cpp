#include "support/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

namespace korvel::json {
namespace {

TEST(Json, RefusesNestingDeeperThanTheLimitWithoutCrashing) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto parsed = parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "Слишком глубокая вложенность JSON");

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
    obj["name\xFF"] = "bad\xC0\xAFtext";
    obj["ok"] = "Привет";
    const std::string text = stringify(obj);
    EXPECT_EQ(text, "{\"name\xEF\xBF\xBD\":\"bad\xEF\xBF\xBD\xEF\xBF\xBDtext\",\"ok\":\"Привет\"}");
    EXPECT_TRUE(parse(text));
}

TEST(Json, RefusesNumbersPastTheDoubleRange) {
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
        for (const value& v : {value(arr), value(obj)}) {
            const std::string text = stringify(v);
            auto back = parse(text);
            ASSERT_TRUE(back) << text << ": " << back.error().full_text();
            const value& n = back->is_array() ? back->get_array()[0] : back->get_object().at("n");
            ASSERT_TRUE(n.is_double()) << text;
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
    obj["b"] = array{-inf, nan, 1.5};
    obj["c"] = object{{"d", nan}, {"e", "\xFF"}};
    const std::string text = stringify(obj);
    EXPECT_EQ(text, "{\"a\":null,\"b\":[null,null,1.5E0],\"c\":{\"d\":null,\"e\":\"\xEF\xBF\xBD\"}}");
    EXPECT_TRUE(parse(text)) << text;
    for (double d : {inf, -inf, nan}) EXPECT_EQ(stringify(value(d)), "null");
}

} // namespace
TEST(JsonPretty, WritesWhatJavaScriptWrites) {
    struct Case {
        const char* json;
        const char* pretty;
    };
    const Case cases[] = {
        {"[]", "[]"},
        {"{}", "{}"},
        {R"({"a":[],"b":{},"c":[1,{"d":null}]})",
         "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}"},
        {R"(["\"\\\/\b\f\n\r\t\u0001\u001f\u007f","Ключ €😀"])",
         "[\n  \"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\u007f\",\n  \"Ключ €😀\"\n]"},
        {"[0,-0.0,0.1,100,1e20,1e21,1.5e-7,0.000001,123.456,-42,18446744073709551615,true,false]",
         "[\n  0,\n  0,\n  0.1,\n  100,\n  100000000000000000000,\n  1e+21,\n  1.5e-7,\n  0.000001,\n  123.456,\n  "
         "-42,\n"
         "  18446744073709551615,\n  true,\n  false\n]"},
        {"\"x\"", "\"x\""},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(json::stringify_pretty(*v), c.pretty) << c.json;
    }
    EXPECT_EQ(json::stringify_pretty(json::value(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(json::stringify_pretty(json::value(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonPretty, BytesEqualNodesJsonStringify) {
    if (::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
    const std::string sample =
        R"({"summary":{"games":[],"editions":[{"dir":"C:\\Games\\GTA V","edition":"Legacy"}],"cpu":null,)"
        R"("numbers":[0,-0.0,5e-324,1.7976931348623157e308,9007199254740993,0.1,0.2,1e-6,1e-7,123e18,1234.5e17,)"
        R"(2.5e-8,-1.25,3.0,1e300,7.75],"text":"tab\there \"q\" \\ \u0000 \u001b end","nested":[[[]],{"a":{}}]}})";
    char pattern[] = "/tmp/korvel-json-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    const auto compact = json::stringify(*json::parse(sample));
    ASSERT_EQ(::write(fd, compact.data(), compact.size()), static_cast<ssize_t>(compact.size()));
    ::close(fd);
    const std::string command = std::string("/usr/bin/node -e 'process.stdout.write(JSON.stringify(JSON.parse("
                                            "require(\"fs\").readFileSync(process.argv[1], \"utf8\")), null, 2))' ") +
                                pattern;
    std::string expected;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) expected.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0);
    }
    ::unlink(pattern);
    ASSERT_FALSE(expected.empty());
    // 9007199254740993 is past a double's exact integers: node reads it as ...992, this reader keeps it exact.
    auto value = *json::parse(sample);
    value.at("summary").at("numbers").as_array()[4] = 9007199254740992ULL;
    EXPECT_EQ(json::stringify_pretty(value), expected);
}

} // namespace korvel::json

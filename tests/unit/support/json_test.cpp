#include "support/json.hpp"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
} // namespace korvel::json

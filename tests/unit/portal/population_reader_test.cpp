/*
 * Checks the strict reading of a population answer and its conversion into chart samples. Reading
 * is all or nothing: a listed field that is broken refuses the whole body, while unlisted keys are
 * passed over. Timestamps are still plain text at that stage; they are converted, filtered and
 * sorted only when samples are built from the readings. A separate comparison of server names
 * ignores letter case for ASCII alone.
 */
#include "portal/population_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::portal {
namespace {

// Joining raw text lets the cases contain repeated keys, exponents and cut-off input exactly as
// written.
std::string answer(const std::string& readings, const std::string& server = R"({"serverId":7,"name":"Korvel | Юг"})") {
    return R"({"server":)" + server + R"(,"chartData":[)" + readings + "]}";
}

const std::string kReading = R"({"timestamp":"2026-12-20T10:00:00Z","players":5})";

TEST(PopulationReader, ReadsTheListedFieldsAndSkipsOthersOfAnyShape) {
    const std::string body =
        R"( {"extra":{"deep":[1,{"a":[null,true,"x"]}],"n":-1.5e3},"server":{"name":"Korvel | Юг","serverId":7,
        "maxPlayers":1000,"tags":["a"]},"chartData":[{"timestamp":"2026-12-20T10:00:00Z","players":5,"x":{}},
        {"timestamp":"2026-12-20T10:15:00+03:00","players":null},{"timestamp":"t"}],"extra":1} )";
    auto read = read_response(body);
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(read->server_id, 7u);
    EXPECT_EQ(read->name, "Korvel | Юг");
    ASSERT_EQ(read->readings.size(), 3u);
    EXPECT_EQ(read->readings[0].players, 5u);
    // A null count and an absent one both leave the reading in place without a value.
    EXPECT_FALSE(read->readings[1].players);
    EXPECT_FALSE(read->readings[2].players);
    // The text "t" is no timestamp, yet it is accepted here unchanged.
    EXPECT_EQ(read->readings[2].timestamp, "t");
}

TEST(PopulationReader, RefusesWholeAnswersThatBreakTheRules) {
    const std::string reading_with = R"({"timestamp":"2026-12-20T10:00:00Z","players":)";
    // Numbers must be plain non-negative integers that fit: 4294967296 is 2^32 and
    // 18446744073709551616 is 2^64, each one past its range. Values such as 1e0 are refused for
    // their notation, although they equal an integer.
    const std::vector<std::pair<const char*, std::string>> invalid = {
        {"players -1", answer(reading_with + "-1}")},
        {"players 12.5", answer(reading_with + "12.5}")},
        {"players 1e2", answer(reading_with + "1e2}")},
        {"players -0", answer(reading_with + "-0}")},
        {"players above 32 bits", answer(reading_with + "4294967296}")},
        {"players as text", answer(reading_with + "\"5\"}")},
        {"server id 1e0", answer(kReading, R"({"serverId":1e0,"name":"x"})")},
        {"server id negative", answer(kReading, R"({"serverId":-7,"name":"x"})")},
        {"server id 2^64", answer(kReading, R"({"serverId":18446744073709551616,"name":"x"})")},
        {"repeated listed key", answer(kReading, R"({"serverId":7,"name":"a","name":"b"})")},
        {"repeated players", answer(R"({"timestamp":"2026-12-20T10:00:00Z","players":1,"players":2})")},
        {"repeated chartData", R"({"server":{"serverId":7,"name":"x"},"chartData":[],"chartData":[]})"},
        {"missing name", answer(kReading, R"({"serverId":7})")},
        {"missing server", R"({"chartData":[]})"},
        {"missing timestamp", answer(R"({"players":1})")},
        {"reading not an object", answer("1")},
        {"chartData an object", R"({"server":{"serverId":7,"name":"x"},"chartData":{}})"},
        {"server an array", R"({"server":[],"chartData":[]})"},
        {"name a number", answer(kReading, R"({"serverId":7,"name":7})")},
        {"root an array", "[]"},
        {"root a number", "5"},
        {"trailing text", answer(kReading) + " x"},
        {"second document", answer(kReading) + answer(kReading)},
        {"truncated", answer(kReading).substr(0, 40)},
        {"too deep", std::string(100, '[')},
    };
    for (const auto& [what, body] : invalid) EXPECT_FALSE(read_response(body)) << what;

    // A repeated unknown key is fine, at any level.
    EXPECT_TRUE(read_response(
        answer(R"({"timestamp":"2026-12-20T10:00:00Z","x":1,"x":2})", R"({"serverId":7,"name":"x","tag":1,"tag":2})")));
    // Only white space may follow the document.
    EXPECT_TRUE(read_response(answer(kReading) + " \n\t\r"));
}

TEST(PopulationReader, StopsAtThe4097thReading) {
    std::string readings;
    for (int i = 0; i < 4096; ++i) readings += (i ? "," : "") + kReading;
    auto at_limit = read_response(answer(readings));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->readings.size(), 4096u);
    // One reading more refuses the whole answer instead of returning the first 4096. The timestamp
    // "x" is not the cause, since its text is not judged while reading.
    EXPECT_FALSE(read_response(answer(readings + R"(,{"timestamp":"x"})")));
}

TEST(PopulationReader, NamesFoldOnlyAsciiLetters) {
    EXPECT_TRUE(same_server_name("Korvel | Юг", "KORVEL | Юг"));
    // Ю and ю differ only in case but lie outside ASCII, so the names count as different.
    EXPECT_FALSE(same_server_name("Korvel | Юг", "Korvel | юг"));
    EXPECT_FALSE(same_server_name("Korvel", "Korvel "));
    EXPECT_TRUE(same_server_name("", ""));
}

TEST(PopulationReader, SamplesAreSortedStableAndUnique) {
    // Of eight readings four remain. Dropped are the second one for 07:00Z, where the earlier in
    // the list wins, the count above 1000000, the missing count and the date without a time. The
    // last reading, 06:30 at -01:00, is 07:30Z and moves ahead of the year 9999.
    const std::vector<Reading> readings = {
        {"2026-12-20T10:00:00+03:00", 1},  // 07:00Z
        {"2026-12-20T07:00:00Z", 2},       // the same instant, later in the list
        {"2026-12-20 06:00:00.999z", 3},   // any separator, a fraction cut to whole milliseconds
        {"2026-12-20T05:00:00Z", 1000001}, // over the cap
        {"2026-12-20T05:00:00Z", std::nullopt},
        {"2026-12-20", 4},
        {"9999-12-31T23:59:59Z", 5}, // far future still converts exactly
        {"2026-12-20T06:30:00-01:00", 1000000},
    };
    const auto samples = samples_from(readings);
    ASSERT_EQ(samples.size(), 4u);
    // This is 06:00Z plus the 999 milliseconds of the fraction; the next sample, 07:00Z, is
    // 3599001 milliseconds later.
    EXPECT_EQ(samples[0].time, 1797746400999);
    EXPECT_EQ(samples[0].players, 3u);
    EXPECT_EQ(samples[1].time, 1797750000000);
    EXPECT_EQ(samples[1].players, 1u);
    EXPECT_EQ(samples[2].players, 1000000u);
    EXPECT_EQ(samples[3].time, 253402300799000);
    EXPECT_EQ(json::stringify(write_samples({samples[0], samples[1]})),
              R"([{"time":1797746400999,"players":3},{"time":1797750000000,"players":1}])");
}

} // namespace
} // namespace korvel::portal

/*
 * Checks RFC 3339 parsing and formatting together with the conversions between system, file and
 * Unix time. Parsed text becomes a DateTime that keeps its written offset, then a UnixTime of
 * seconds and nanoseconds, then whole milliseconds. Formatting goes the other way, always in UTC,
 * and its output is parsed again to confirm the instant.
 */
#include "support/time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvel::datetime {
namespace {

// Runs the whole chain from text to milliseconds. Refused text gives nullopt, so a failed parse
// can't be mistaken for the valid result 0.
std::optional<std::int64_t> millis_of(std::string_view text, Separator sep = Separator::kT) {
    const auto dt = parse_rfc3339(text, sep);
    if (!dt) return std::nullopt;
    return to_unix_millis(to_unix(*dt));
}

TEST(Rfc3339, ReadsValidTextsToTheirInstant) {
    struct Case {
        const char* text;
        std::int64_t millis;
    };
    // The offset is subtracted from the written time: 13:20:30+03:00 and 05:50:30-04:30 are both
    // 10:20:30 UTC. Digits beyond the millisecond are cut, never rounded, so .1239999999999 gives
    // 123. Before 1970 the cut also goes toward zero: -999.999 ms becomes -999. A leap second maps
    // to the last millisecond before the next midnight, whatever its fraction, so 23:59:60 and
    // 23:59:60.5 share one value.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01t00:00:00z", 0},
        {"2026-12-01T10:20:30Z", 1'796'120'430'000},
        {"2026-12-01T13:20:30+03:00", 1'796'120'430'000},
        {"2026-12-01T05:50:30-04:30", 1'796'120'430'000},
        {"2026-12-01T10:20:30-00:00", 1'796'120'430'000},
        {"2026-12-02T00:20:30+14:00", 1'796'120'430'000},
        {"2026-12-01T10:20:30.5Z", 1'796'120'430'500},
        {"2026-12-01T10:20:30.123456789Z", 1'796'120'430'123},
        {"2026-12-01T10:20:30.1239999999999Z", 1'796'120'430'123},
        {"2000-02-29T00:00:00Z", 951'782'400'000},
        {"2024-02-29T23:59:59Z", 1'709'251'199'000},
        {"1969-12-31T23:59:59.9995Z", 0}, // toward zero, not down to -1
        {"1969-12-31T23:59:59.000001Z", -999},
        {"0000-01-01T00:00:00Z", -62'167'219'200'000},
        {"9999-12-31T23:59:59Z", 253'402'300'799'000},
        {"2016-12-31T23:59:60Z", 1'483'228'799'999},
        {"2016-12-31T18:59:60.5-05:00", 1'483'228'799'999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(millis_of(c.text), c.millis);
    }
}

TEST(Rfc3339, KeepsTheFieldsInTheWrittenOffset) {
    const auto dt = parse_rfc3339("2026-11-30T23:30:00-02:00");
    ASSERT_TRUE(dt);
    // The last field is the offset in minutes, so -02:00 is stored as -120.
    EXPECT_EQ((DateTime{2026, 11, 30, 23, 30, 0, 0, -120}), *dt);
    // The instant is already 1 December in UTC; the calendar date stays as written.
    EXPECT_EQ(to_unix(*dt).seconds, 1'796'088'600);
}

TEST(Rfc3339, RefusesWhatTheGrammarOrTheCalendarRefuses) {
    // Each text stays close to a valid one, so that a single rule refuses it. A leap second is
    // judged after conversion to UTC, and is accepted only at 23:59:60 on the last day of a month.
    // The final text uses full-width digits, which look right but take three bytes each in UTF-8.
    const char* bad[] = {
        "",
        "2026-12-01",
        "2026-12-01T10:20:30",   // no offset
        "2026-12-01T10:20Z",     // no seconds
        "2026-12-01 10:20:30Z",  // space only with the lenient separator
        "2026-12-01T10:20:30Z ", // trailing white space
        " 2026-12-01T10:20:30Z",
        "2026-12-01T10:20:30.Z", // empty fraction
        "2026-12-01T10:20:30,5Z",
        "2026-12-01T24:00:00Z", // hour 24
        "2026-12-01T10:60:00Z",
        "2026-12-01T10:20:61Z",
        "2026-12-01T12:00:60Z",      // leap second away from the end of the UTC day
        "2016-11-30T23:59:60+01:00", // 22:59:60 in UTC
        "2026-06-15T23:59:60Z",      // not the last day of the month
        "2026-13-01T10:20:30Z",
        "2026-00-01T10:20:30Z",
        "2026-12-00T10:20:30Z",
        "2026-04-31T10:20:30Z",
        "2026-02-29T10:20:30Z", // not a leap year
        "1900-02-29T10:20:30Z", // centuries are not leap years
        "2026-12-01T10:20:30+24:00",
        "2026-12-01T10:20:30+03:60",
        "2026-12-01T10:20:30+0300",
        "2026-12-01T10:20:30+03",
        "2026-12-01T10:20:30UTC",
        "26-12-01T10:20:30Z",
        "+2026-12-01T10:20:30Z",
        "2026-1-01T10:20:30Z",
        "2026-12-01T1:20:30Z",
        "2026-12-01T10:20:30ZZ",
        "２０２６-12-01T10:20:30Z",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_rfc3339(text));
    }
}

TEST(Rfc3339, LenientSeparatorTakesAnyOneByteButNothingElse) {
    EXPECT_EQ(millis_of("1970-01-01 00:00:01Z", Separator::kAnyCharacter), 1000);
    EXPECT_EQ(millis_of("1970-01-01_00:00:01z", Separator::kAnyCharacter), 1000);
    EXPECT_EQ(millis_of("1970-01-01T00:00:01+00:00", Separator::kAnyCharacter), 1000);
    // With no separator, the first 0 of the hour is taken for it and 0:00:01Z no longer has a
    // two-digit hour. In the next text the second space falls where the hour should begin.
    EXPECT_FALSE(millis_of("1970-01-0100:00:01Z", Separator::kAnyCharacter));
    EXPECT_FALSE(millis_of("1970-01-01  00:00:01Z", Separator::kAnyCharacter));
    EXPECT_FALSE(millis_of("1970-01-01", Separator::kAnyCharacter));
}

TEST(Rfc3339, FormatsUtcAndReadsBackTheSameInstant) {
    struct Case {
        UnixTime time;
        Fraction fraction;
        const char* text;
    };
    // kAuto writes no fraction when the nanoseconds are zero, and otherwise the shortest of 3, 6
    // or 9 digits that loses nothing: 500'000'000 gives .500, while 7 needs all nine. kNone drops
    // the fraction without rounding up.
    const Case cases[] = {
        {{0, 0}, Fraction::kNone, "1970-01-01T00:00:00Z"},
        {{1'796'120'430, 0}, Fraction::kAuto, "2026-12-01T10:20:30Z"},
        {{1'796'120'430, 500'000'000}, Fraction::kNone, "2026-12-01T10:20:30Z"},
        {{1'796'120'430, 500'000'000}, Fraction::kAuto, "2026-12-01T10:20:30.500Z"},
        {{1'796'120'430, 123'456'000}, Fraction::kAuto, "2026-12-01T10:20:30.123456Z"},
        {{1'796'120'430, 7}, Fraction::kAuto, "2026-12-01T10:20:30.000000007Z"},
        {{951'782'400, 0}, Fraction::kNone, "2000-02-29T00:00:00Z"},
        {{-1, 0}, Fraction::kNone, "1969-12-31T23:59:59Z"},
        {{-62'167'219'200, 0}, Fraction::kNone, "0000-01-01T00:00:00Z"},
        {{253'402'300'799, 999'999'999}, Fraction::kAuto, "9999-12-31T23:59:59.999999999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = format_rfc3339_utc(c.time, c.fraction);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        const auto back = parse_rfc3339(*text);
        ASSERT_TRUE(back);
        // Only the seconds are compared, because kNone has discarded the nanoseconds.
        EXPECT_EQ(to_unix(*back).seconds, c.time.seconds);
    }
}

TEST(Rfc3339, RefusesToFormatYearsItCannotWrite) {
    // One second before year 0000 and one second after year 9999; both neighbours inside the range
    // are formatted in the test above. The third call fails because nanoseconds must stay below
    // one billion.
    EXPECT_FALSE(format_rfc3339_utc({-62'167'219'201, 0}));
    EXPECT_FALSE(format_rfc3339_utc({253'402'300'800, 0}));
    EXPECT_FALSE(format_rfc3339_utc({0, 1'000'000'000}));
}

TEST(UnixTime, ConvertsSystemAndFileTimes) {
    using namespace std::chrono;
    const auto t = system_clock::time_point(milliseconds(-1500));
    // Seconds round down so that the nanoseconds are never negative: -1.5 s is stored as -2 s plus
    // 500'000'000 ns. Going back, -2000 + 500 gives -1500 ms.
    EXPECT_EQ(from_system_time(t), (UnixTime{-2, 500'000'000}));
    EXPECT_EQ(to_unix_millis(from_system_time(t)), -1500);

    const auto file_now = file_clock::now();
    const auto sys_now = file_clock::to_sys(file_now);
    // Both sides derive from a single clock reading, so they can be compared exactly.
    EXPECT_EQ(from_file_time(file_now), from_system_time(time_point_cast<system_clock::duration>(sys_now)));

    const auto seconds = system_unix_seconds();
    const auto millis = system_unix_millis();
    ASSERT_TRUE(seconds && millis);
    EXPECT_GT(*seconds, 1'700'000'000u);
    // The two readings are taken one after the other, and the extra second tolerates a small
    // backward step of the clock. The comparison would also expose a mix-up of the two units.
    EXPECT_LE(*seconds, *millis / 1000 + 1);
}

} // namespace
} // namespace korvel::datetime

#pragma once
// RFC 3339 date-times and Unix time. Instants are kept as seconds plus nanoseconds so that every year RFC 3339
// can write (0000 to 9999) converts exactly, which 64-bit nanosecond counts cannot do.
#include "support/result.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::datetime {

// `nanoseconds` is always below 1'000'000'000, also before 1970 (-0.5 s is {-1, 500'000'000}).
struct UnixTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    friend auto operator<=>(const UnixTime&, const UnixTime&) = default;
};

// Whole milliseconds, rounded toward zero on both sides of the epoch.
[[nodiscard]] std::int64_t to_unix_millis(UnixTime t) noexcept;
[[nodiscard]] UnixTime from_system_time(std::chrono::system_clock::time_point t) noexcept;
[[nodiscard]] UnixTime from_file_time(std::filesystem::file_time_type t) noexcept;

// The system clock as Unix time; a clock set before 1970 is an error.
[[nodiscard]] Result<std::uint64_t> system_unix_seconds();
[[nodiscard]] Result<std::uint64_t> system_unix_millis();

// A date-time as the text wrote it: the fields are in the text's own offset. `second` is 60 for a leap second.
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0; // digits beyond the ninth are dropped
    int offset_minutes = 0;       // east of UTC; "Z" and "-00:00" are 0

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A leap second has no Unix time of its own; it becomes the last nanosecond of its UTC day, so it still sorts
// after every other instant of that day and before the next one.
[[nodiscard]] UnixTime to_unix(const DateTime& dt) noexcept;

enum class Separator {
    kT,            // "T" or "t", as RFC 3339 writes it
    kAnyCharacter, // any one byte between date and time, for readers that take "2026-01-01 12:00:00Z" too
};

// Exactly the RFC 3339 date-time grammar and its value ranges: calendar-valid dates, hours 00-23, offsets up to
// 23:59, "Z"/"z", a fraction of at least one digit, second 60 only at 23:59 UTC on the last day of a month.
// No surrounding white space.
[[nodiscard]] std::optional<DateTime> parse_rfc3339(std::string_view text, Separator separator = Separator::kT);

enum class Fraction {
    kNone, // "2026-12-21T22:30:43Z"
    kAuto, // 3, 6 or 9 digits as the nanoseconds need them; none when they are 0
};

// UTC with "Z". Fails for instants outside the years 0000-9999, which RFC 3339 cannot write.
[[nodiscard]] Result<std::string> format_rfc3339_utc(UnixTime t, Fraction fraction = Fraction::kNone);

} // namespace korvel::datetime

/*
 * Converts between clock readings, Unix time, calendar fields and RFC 3339 text. Calendar work
 * goes through a count of days since 1970-01-01, with one function for each direction, so parsing
 * and formatting share the same arithmetic. Parsing reads the text strictly from left to right,
 * checks ranges as it goes and applies the offset only when UTC seconds are needed. Formatting
 * splits the seconds into day and time of day by floored division, which keeps instants before
 * 1970 correct.
 */
#include "support/time.hpp"

#include <array>

namespace korvel::datetime {
namespace {

constexpr const char* kClockBefore1970 = "Системные часы установлены раньше 1970 года";
constexpr const char* kOutOfRange = "Время вне допустимого диапазона";

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

constexpr bool is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(std::int64_t y, int m) noexcept {
    constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) noexcept {
    // Years are counted from March, which puts the leap day last. January and February therefore
    // belong to the year before: 1970-01-01 is handled as month 10 of 1969.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    // With March as month 0, (153 * mp + 2) / 5 is the number of days before the month: 31 for
    // April, 61 for May.
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01, era 4 gives 584388 and doe is 135080;
    // together they make 719468, so the result is 0.
    return era * 146'097 + doe - 719'468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

// The inverse of days_from_civil. Day 0 becomes 719468, which is era 4 and day 135080 within it,
// then year 369 and day 306 of that March-based year, hence 1 January 1970.
constexpr Civil civil_from_days(std::int64_t z) noexcept {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Takes out the leap days already passed, so that dividing by 365 gives the right year even on
    // the last day of a leap year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Division that rounds down, where the built-in one rounds toward zero. Second -1 must fall on day
// -1, at 86399 seconds into it, not on day 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Takes exactly count digits. On failure neither the position nor out changes, which lets the
    // fraction loop use a failed read as its end. The subtraction cannot wrap, because the
    // position never passes the end of the text.
    bool digits(int count, int& out) {
        if (text_.size() - pos_ < static_cast<std::size_t>(count)) return false;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        out = value;
        return true;
    }
    bool literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    [[nodiscard]] std::optional<char> peek() const {
        if (pos_ >= text_.size()) return std::nullopt;
        return text_[pos_];
    }
    // Call only after peek has returned a character, or the position would pass the end.
    void skip() { ++pos_; }
    [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Pads with zeros to the given width, so 7 at width 2 gives "07". The value must not be negative,
// its digits beyond the width are dropped, and the width must not exceed the 20-byte buffer.
void append_digits(std::string& out, std::int64_t value, int width) {
    std::array<char, 20> buffer{};
    for (int i = width - 1; i >= 0; --i) {
        buffer[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buffer.data(), static_cast<std::size_t>(width));
}

// Subtracts the offset to reach UTC: 12:00 at +03:00 is 09:00. The second is passed separately so
// that callers can replace a leap second's 60 with 59.
std::int64_t utc_seconds_of(const DateTime& dt, int second) noexcept {
    return days_from_civil(dt.year, dt.month, dt.day) * kSecondsPerDay + dt.hour * 3600 + dt.minute * 60 + second -
           static_cast<std::int64_t>(dt.offset_minutes) * 60;
}

} // namespace

// Seconds are rounded down and nanoseconds count forward from them, so half a millisecond before
// 1970 is -1 s plus 999'500'000 ns, and gives 0 here.
std::int64_t to_unix_millis(UnixTime t) noexcept {
    // Toward zero: a negative instant with a fraction rounds up to the next whole millisecond.
    if (t.seconds < 0 && t.nanoseconds > 0) return t.seconds * 1000 + (t.nanoseconds + 999'999) / 1'000'000;
    return t.seconds * 1000 + t.nanoseconds / 1'000'000;
}

UnixTime from_system_time(std::chrono::system_clock::time_point t) noexcept {
    const auto since = t.time_since_epoch();
    // Floor keeps the nanoseconds non-negative: 1.5 s before 1970 becomes -2 s plus 500'000'000
    // ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return {seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

UnixTime from_file_time(std::filesystem::file_time_type t) noexcept {
    using std::chrono::file_clock;
    // The file clock's epoch in Unix seconds, taken at whole-second precision so no conversion can overflow.
    static const std::int64_t kEpochOffset =
        file_clock::to_sys(std::chrono::file_time<std::chrono::seconds>{}).time_since_epoch().count();
    const auto since = t.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return {seconds.count() + kEpochOffset, static_cast<std::uint32_t>(nanos.count())};
}

Result<std::uint64_t> system_unix_seconds() {
    const UnixTime now = from_system_time(std::chrono::system_clock::now());
    if (now.seconds < 0) return fail(kClockBefore1970);
    return static_cast<std::uint64_t>(now.seconds);
}

Result<std::uint64_t> system_unix_millis() {
    const UnixTime now = from_system_time(std::chrono::system_clock::now());
    if (now.seconds < 0) return fail(kClockBefore1970);
    return static_cast<std::uint64_t>(to_unix_millis(now));
}

UnixTime to_unix(const DateTime& dt) noexcept {
    // Unix time has no number for a leap second. It becomes the last nanosecond of second 59,
    // whatever its fraction, and so stays before the next minute.
    if (dt.second == 60) return {utc_seconds_of(dt, 59), kNanosPerSecond - 1};
    return {utc_seconds_of(dt, dt.second), dt.nanosecond};
}

std::optional<DateTime> parse_rfc3339(std::string_view text, Separator separator) {
    Reader in(text);
    DateTime dt;
    if (!in.digits(4, dt.year) || !in.literal('-') || !in.digits(2, dt.month) || !in.literal('-') ||
        !in.digits(2, dt.day))
        return std::nullopt;
    // The month is checked first because days_in_month uses it as an array index.
    if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) return std::nullopt;

    const auto sep = in.peek();
    if (!sep) return std::nullopt;
    // With any other separator setting, whatever single byte stands here is accepted.
    if (separator == Separator::kT && *sep != 'T' && *sep != 't') return std::nullopt;
    in.skip();

    if (!in.digits(2, dt.hour) || !in.literal(':') || !in.digits(2, dt.minute) || !in.literal(':') ||
        !in.digits(2, dt.second))
        return std::nullopt;
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 60) return std::nullopt;

    if (in.literal('.')) {
        int digit = 0;
        if (!in.digits(1, digit)) return std::nullopt;
        std::uint32_t nanos = static_cast<std::uint32_t>(digit);
        int count = 1;
        while (in.digits(1, digit)) {
            // Digits after the ninth are read but dropped, so the value is cut, not rounded, and
            // cannot overflow 32 bits.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(digit);
            ++count;
        }
        // Scales a short fraction up to nanoseconds: ".5" starts as 5 and is multiplied by ten
        // eight times, giving 500'000'000.
        for (; count < 9; ++count) nanos *= 10;
        dt.nanosecond = nanos;
    }

    if (in.literal('Z') || in.literal('z')) {
        dt.offset_minutes = 0;
    } else {
        const auto sign = in.peek();
        // At the end of the text sign is empty, which differs from both characters, so a missing
        // offset is refused too.
        if (sign != '+' && sign != '-') return std::nullopt;
        in.skip();
        int hours = 0;
        int minutes = 0;
        if (!in.digits(2, hours) || !in.literal(':') || !in.digits(2, minutes)) return std::nullopt;
        if (hours > 23 || minutes > 59) return std::nullopt;
        dt.offset_minutes = (hours * 60 + minutes) * (sign == '-' ? -1 : 1);
    }
    if (!in.at_end()) return std::nullopt;

    if (dt.second == 60) {
        // Leap seconds are inserted at the end of a UTC month only.
        const std::int64_t utc = utc_seconds_of(dt, 59);
        const std::int64_t days = floor_div(utc, kSecondsPerDay);
        const std::int64_t time_of_day = utc - days * kSecondsPerDay;
        const Civil civil = civil_from_days(days);
        // The test is made in UTC, so 2017-01-01T02:59:60+03:00 passes: its second 59 is 23:59:59
        // on 31 December.
        if (time_of_day != kSecondsPerDay - 1 || civil.day != days_in_month(civil.year, civil.month))
            return std::nullopt;
    }
    return dt;
}

Result<std::string> format_rfc3339_utc(UnixTime t, Fraction fraction) {
    if (t.nanoseconds >= kNanosPerSecond) return fail(kOutOfRange);
    const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
    const std::int64_t time_of_day = t.seconds - days * kSecondsPerDay;
    const Civil civil = civil_from_days(days);
    // The year is written with four digits and no sign, so anything outside 0 to 9999 is refused.
    if (civil.year < 0 || civil.year > 9999) return fail(kOutOfRange);

    std::string out;
    out.reserve(30);
    append_digits(out, civil.year, 4);
    out += '-';
    append_digits(out, civil.month, 2);
    out += '-';
    append_digits(out, civil.day, 2);
    out += 'T';
    append_digits(out, time_of_day / 3600, 2);
    out += ':';
    append_digits(out, time_of_day / 60 % 60, 2);
    out += ':';
    append_digits(out, time_of_day % 60, 2);
    if (fraction == Fraction::kAuto && t.nanoseconds != 0) {
        out += '.';
        // Uses the shortest of 3, 6 or 9 digits that loses nothing: 120'000'000 ns gives ".120"
        // and 1'500'000 ns gives ".001500".
        if (t.nanoseconds % 1'000'000 == 0) {
            append_digits(out, t.nanoseconds / 1'000'000, 3);
        } else if (t.nanoseconds % 1000 == 0) {
            append_digits(out, t.nanoseconds / 1000, 6);
        } else {
            append_digits(out, t.nanoseconds, 9);
        }
    }
    out += 'Z';
    return out;
}

} // namespace korvel::datetime

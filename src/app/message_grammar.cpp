/*
 * Checks and parses the short text messages that pages send, without touching any state.
 */
#include "app/message_grammar.hpp"

#include <algorithm>
#include <string>

namespace korvel::app {

bool dispatch_message_acceptable(std::string_view window_label, std::string_view message) noexcept {
    return window_label == kMainWindow && message.size() <= kMaxMessageBytes;
}

bool window_word_allowed_before_acceptance(std::string_view message) noexcept {
    return message == "close" || message == "min" || message == "max" || message == "download";
}

Result<std::uint32_t> parse_unsigned_32(std::string_view text) {
    if (text.empty()) return fail(kIntegerEmpty);
    std::string_view digits = text;
    if (digits.front() == '+') {
        // Only one sign is dropped, so "+" and "++1" both fail as an invalid digit.
        digits.remove_prefix(1);
        if (digits.empty()) return fail(kIntegerInvalidDigit);
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return fail(kIntegerInvalidDigit);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so `value` is at most 4294967295 before the next step and
        // cannot overflow 64 bits; "4294967296x" fails as too large before the "x" is seen.
        if (value > UINT32_MAX) return fail(kIntegerTooLarge);
    }
    return static_cast<std::uint32_t>(value);
}

double zoom_factor(std::uint32_t number, bool preview) noexcept {
    constexpr std::uint32_t kFloor = 85;
    const std::uint32_t limit = preview ? 150 : 120;
    // 84 gives 0.85; 130 gives 1.2, or 1.3 in a preview run.
    if (number < kFloor) return 0.85;
    return static_cast<double>(std::min(number, limit)) / 100.0;
}

} // namespace korvel::app

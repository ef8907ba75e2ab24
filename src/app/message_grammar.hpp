#pragma once
// The dispatch message grammar: its length limit, the prefixes in matching order, the terms gate's free words,
// and the "scale:" number. Pure functions, shared by the command bridge and the router.
#include "app/app_context.hpp"
#include "support/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel::app {

// Counted in UTF-8 bytes, so a Cyrillic letter counts two.
inline constexpr std::size_t kMaxMessageBytes = 160;
inline constexpr std::string_view kBadCommand = "Некорректная команда";
inline constexpr std::string_view kAcceptTermsFirst = "Сначала примите условия использования";

// Matching order of the prefix rule. No message can match two of them.
inline constexpr std::array<std::string_view, 11> kMessagePrefixes = {
    "jsFault:",        "stopWait:", "closeGame:",    "saveDiagnostic:", "slotsFree:", "scale:",
    "cancelDownload:", "install:",  "installAfter:", "ping:",           "excerpt:",
};

// The launch form: any message beginning with this that no earlier rule took.
inline constexpr std::string_view kLaunchPrefix = "server";

// The `dispatch` command's own check: the main window only, at most 160 bytes.
[[nodiscard]] bool dispatch_message_acceptable(std::string_view window_label, std::string_view message) noexcept;

// Words that pass the terms gate before acceptance: the window buttons and the download page.
[[nodiscard]] bool window_word_allowed_before_acceptance(std::string_view message) noexcept;

inline constexpr const char* kIntegerEmpty = "cannot parse integer from empty string";
inline constexpr const char* kIntegerInvalidDigit = "invalid digit found in string";
inline constexpr const char* kIntegerTooLarge = "number too large to fit in target type";

// An unsigned 32-bit decimal with at most one leading "+", read left to right; the errors are the integer
// parser's texts the pages already know.
[[nodiscard]] Result<std::uint32_t> parse_unsigned_32(std::string_view text);

// The zoom factor for a "scale:" number: 0.85 below 85, else the number capped at 120 (150 in a self-check
// run, whose screens test larger scales), divided by 100.
[[nodiscard]] double zoom_factor(std::uint32_t number, bool preview) noexcept;

} // namespace korvel::app

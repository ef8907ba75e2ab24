#pragma once
// Unicode white space (the White_Space property: 25 code points, U+00A0 and U+3000 among them) on UTF-8 text.
// Remote notes and articles use no-break and ideographic spaces, which std::isspace does not know.
#include <string>
#include <string_view>
#include <vector>

namespace korvel::text {

[[nodiscard]] bool is_white_space(char32_t cp) noexcept;

// The text without leading and trailing white space; invalid bytes are never white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// The pieces between runs of white space, empty pieces dropped.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

} // namespace korvel::text

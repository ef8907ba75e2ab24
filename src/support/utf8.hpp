#pragma once
// Strict UTF-8 (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF) and UTF-16 conversion.
#include "support/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvel::utf8 {

[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// Decodes the scalar at `pos` and moves past it; an invalid sequence answers none and moves past the maximal
// invalid subsequence. `pos` must be below the size.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& pos) noexcept;
// Appends a scalar (below U+110000, not a surrogate) as UTF-8.
void append_code_point(std::string& out, char32_t cp);

// Each maximal invalid subsequence becomes U+FFFD, as the WHATWG decoder does.
[[nodiscard]] std::string sanitize(std::string_view bytes);

[[nodiscard]] Result<std::u16string> to_utf16(std::string_view bytes);
// Unpaired surrogates are refused.
[[nodiscard]] Result<std::string> from_utf16(std::u16string_view units);

} // namespace korvel::utf8

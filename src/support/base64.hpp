#pragma once
// Standard base64 (RFC 4648 alphabet, with padding), strict in what it reads: the text's length is a multiple
// of 4, padding appears only at the end and only as much as needed, no white space or other characters, and the
// unused bits before the padding are zero, so every byte string has exactly one accepted text.
#include "support/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);
[[nodiscard]] Result<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace korvel::base64

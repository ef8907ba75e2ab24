#pragma once
// Random UUIDs (version 4) from OpenSSL's RAND_bytes, and the standard text forms.
#include "support/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::uuid {

using Uuid = std::array<std::uint8_t, 16>;

// Fails only when the system's random source cannot be read.
[[nodiscard]] Result<Uuid> random_v4();

// "0f8fad5b-d9cb-469f-a165-70867728950e"
[[nodiscard]] std::string to_hyphenated(const Uuid& id);
// "0f8fad5bd9cb469fa16570867728950e"
[[nodiscard]] std::string to_simple(const Uuid& id);

// Any standard text form, letter case ignored: simple (32 digits), hyphenated, braced ("{...}") or URN
// ("urn:uuid:..."). Any version is read.
[[nodiscard]] std::optional<Uuid> parse(std::string_view text);

} // namespace korvel::uuid

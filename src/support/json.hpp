#pragma once
// JSON on Boost.JSON: parsing never throws, bounds nesting and refuses numbers past a double's range; serialising
// never throws and never emits invalid UTF-8, Infinity or NaN. Objects keep their member order.
#include "support/result.hpp"

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Deep enough for every document the system reads; deeper input is refused, never recursed into.
inline constexpr std::size_t kDefaultMaxDepth = 64;

[[nodiscard]] Result<value> parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

// Compact text; invalid UTF-8 inside strings is replaced by U+FFFD, a non-finite number by null.
[[nodiscard]] std::string stringify(const value& v) noexcept;

// Lookup helpers that answer null on a missing member or wrong type.
[[nodiscard]] const value* find(const object& obj, std::string_view key) noexcept;

} // namespace korvel::json

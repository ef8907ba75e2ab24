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

inline constexpr const char* kNotJson = "Данные не в формате JSON";

// Deep enough for every document the system reads; deeper input is refused, never recursed into.
inline constexpr std::size_t kDefaultMaxDepth = 64;

[[nodiscard]] Result<value> parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

// Reads one value from the start of `text` (leading white space allowed) and ignores whatever follows it;
// `consumed` is how far the reader went.
[[nodiscard]] Result<value> parse_first(std::string_view text, std::size_t& consumed,
                                        std::size_t max_depth = kDefaultMaxDepth);

// Compact text; invalid UTF-8 inside strings is replaced by U+FFFD, a non-finite number by null.
[[nodiscard]] std::string stringify(const value& v) noexcept;

// Indented text with exactly the bytes of JavaScript's JSON.stringify(value, null, 2): two spaces per level,
// "[]" and "{}" for empty ones, numbers as JavaScript writes them, no final line end. Invalid UTF-8 and non-finite
// numbers are repaired as by `stringify`.
[[nodiscard]] std::string stringify_pretty(const value& v) noexcept;

// Lookup helpers that answer null on a missing member or wrong type.
[[nodiscard]] const value* find(const object& obj, std::string_view key) noexcept;

} // namespace korvel::json

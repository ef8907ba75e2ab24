#pragma once
// HTML character references in text, decoded as the HTML standard defines them: the whole named table (legacy
// names without ";" included, longest match first), numeric references with the standard's replacements.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace korvel::portal {

namespace detail {
struct NamedCharRef {
    std::string_view name; // without "&"
    std::string_view value;
};
extern const NamedCharRef kNamedCharRefs[];
extern const std::size_t kNamedCharRefCount;
} // namespace detail

// The named table, sorted by name byte by byte.
[[nodiscard]] std::span<const detail::NamedCharRef> named_char_refs() noexcept;

// What a numeric reference of this value stands for: U+FFFD for 0, surrogates and values beyond U+10FFFF, the
// standard's table for 0x80-0x9F, the value itself otherwise.
[[nodiscard]] char32_t numeric_char_ref(std::uint64_t value) noexcept;

[[nodiscard]] std::string decode_char_refs(std::string_view text);

} // namespace korvel::portal

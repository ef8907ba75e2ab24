/*
 * Replaces HTML character references in a string with the UTF-8 text they stand for, in one pass
 * from left to right. decode_char_refs copies the text up to the next "&", then reads either a
 * number, which numeric_char_ref turns into a code point, or a name, which longest_name looks up
 * through find_name in the sorted table. What matches no reference is copied as it stands.
 * Replaced text is not read again, so "&amp;lt;" gives "&lt;".
 */
#include "portal/char_refs.hpp"

#include "support/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace korvel::portal {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kBeyondUnicode = 0x110000;
// The longest name of the table has 31 letters and digits before its ";".
constexpr std::size_t kLongestName = 32;

// Windows-1252's letters for the C1 range, as the standard maps numeric references to them; 0 keeps the value.
constexpr std::array<char32_t, 32> kC1Replacements = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool is_ascii_alnum(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<unsigned> digit_value(char c, bool hex) noexcept {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (!hex) return std::nullopt;
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The binary search needs the table in the byte order that string_view's "<" uses; an entry out of
// order could go unfound. A ";" is part of the name, so "amp" and "amp;" are separate lookups.
const detail::NamedCharRef* find_name(std::string_view name) noexcept {
    const auto table = named_char_refs();
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const detail::NamedCharRef& ref, std::string_view n) { return ref.name < n; });
    return it != table.end() && it->name == name ? &*it : nullptr;
}

// The longest name at the start of `rest`; `rest` begins right after "&".
const detail::NamedCharRef* longest_name(std::string_view rest) noexcept {
    // The run stops at 32 characters, which bounds the number of shorter lookups a long word after
    // "&" can cause.
    std::size_t run = 0;
    while (run < rest.size() && run < kLongestName && is_ascii_alnum(rest[run])) ++run;
    if (run == 0) return nullptr;
    if (run < rest.size() && rest[run] == ';')
        if (const auto* ref = find_name(rest.substr(0, run + 1))) return ref;
    // Without ";" only the legacy names match, and a shorter one may be the longest that does ("&notit;").
    for (std::size_t size = run; size > 0; --size)
        if (const auto* ref = find_name(rest.substr(0, size))) return ref;
    return nullptr;
}

} // namespace

std::span<const detail::NamedCharRef> named_char_refs() noexcept {
    return {detail::kNamedCharRefs, detail::kNamedCharRefCount};
}

char32_t numeric_char_ref(std::uint64_t value) noexcept {
    if (value == 0 || value >= kBeyondUnicode || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
    if (value >= 0x80 && value <= 0x9F) {
        // 0x80 takes entry 0 and becomes 0x20AC; 0x81 finds 0 in entry 1 and falls through to keep
        // its own value.
        const char32_t replacement = kC1Replacements[value - 0x80];
        if (replacement != 0) return replacement;
    }
    return static_cast<char32_t>(value);
}

std::string decode_char_refs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        std::size_t at = amp + 1;
        if (at < text.size() && text[at] == '#') {
            ++at;
            const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
            if (hex) ++at;
            const std::size_t digits = at;
            std::uint64_t value = 0;
            // The cap holds under further digits: 0x110000 times 10 or 16 is above it again, and
            // the product fits easily in 64 bits.
            while (at < text.size()) {
                const auto digit = digit_value(text[at], hex);
                if (!digit) break;
                // Held just past the last code point, so a 40-digit number never wraps to a valid one.
                value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + *digit, kBeyondUnicode);
                ++at;
            }
            // "&#x;" has no digit: "&#x" is copied and the scan goes on at ";".
            if (at == digits) {
                out.append(text.substr(amp, at - amp));
                pos = at;
                continue;
            }
            if (at < text.size() && text[at] == ';') ++at;
            utf8::append_code_point(out, numeric_char_ref(value));
            pos = at;
            continue;
        }
        if (const auto* ref = longest_name(text.substr(at))) {
            out.append(ref->value);
            // The length includes the ";" when that matched. For "&notit;" the match is "not", so
            // pos moves three characters past the "&" and "it;" stays as text.
            pos = at + ref->name.size();
            continue;
        }
        out.push_back('&');
        pos = at;
    }
    return out;
}

} // namespace korvel::portal

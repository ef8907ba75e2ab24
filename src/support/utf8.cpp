/*
 * Converts text between UTF-8 and UTF-16 and checks or repairs UTF-8, with one decoder and one
 * encoder behind the public functions. The loops over UTF-8 hand the decoder a position that it
 * moves forward by at least one byte, also on bad input, so they come to an end. What a failed
 * decode means is up to the caller: validation answers false, repair writes U+FFFD and goes on,
 * and conversion to UTF-16 stops with an error.
 */
#include "support/utf8.hpp"

#include <cstdint>
#include <optional>

namespace korvel::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `pos`; on failure advances `pos` past the maximal invalid subsequence.
std::optional<char32_t> decode_one(std::string_view s, std::size_t& pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // Bounds for the second byte alone; later bytes use the full 80 to BF. Four lead bytes narrow
    // them below: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values
    // above U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return std::nullopt;
    }
    std::size_t i = 1;
    for (; i < len; ++i) {
        if (pos + i >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Here `i` counts the lead byte and the continuation bytes that fitted, so the byte that broke
    // the sequence is read again as a possible start. E2 82 41 fails after moving two bytes, and
    // the next call decodes 41 as "A".
    pos += i;
    if (i != len) return std::nullopt;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr const char* kInvalidUtf8 = "Текст не в кодировке UTF-8";
constexpr const char* kInvalidUtf16 = "Текст содержит непарный суррогат UTF-16";

} // namespace

std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& pos) noexcept {
    return decode_one(bytes, pos);
}

void append_code_point(std::string& out, char32_t cp) { append_utf8(out, cp); }

bool is_valid(std::string_view bytes) noexcept {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!decode_one(bytes, pos)) return false;
    }
    return true;
}

std::string sanitize(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto cp = decode_one(bytes, pos);
        append_utf8(out, cp.value_or(kReplacement));
    }
    return out;
}

Result<std::u16string> to_utf16(std::string_view bytes) {
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 needs bytes, so this one reservation is enough.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto cp = decode_one(bytes, pos);
        if (!cp) return fail(kInvalidUtf8);
        if (*cp < 0x10000) {
            out.push_back(static_cast<char16_t>(*cp));
        } else {
            // A pair carries the 20 bits left after subtracting 0x10000, ten in each half. U+1F600
            // gives v = 0xF600, so the units are D83D and DE00.
            const char32_t v = *cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

Result<std::string> from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return fail(kInvalidUtf16);
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // The low half was used above; stepping over it keeps the next turn from refusing it
            // as unpaired.
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return fail(kInvalidUtf16);
        }
        append_utf8(out, u);
    }
    return out;
}

} // namespace korvel::utf8

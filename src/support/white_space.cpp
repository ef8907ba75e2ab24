/*
 * Finds Unicode white space in UTF-8 text, and trims and splits on it. Two helpers measure the
 * white-space character that starts at, or ends before, a byte position; trimming uses both,
 * splitting only the forward one. Results are views into the caller's text, so its bytes must
 * outlive them.
 */
#include "support/white_space.hpp"

#include "support/utf8.hpp"

namespace korvel::text {
namespace {

// Length in bytes of the white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
    if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0; // the lead bytes of every other White_Space
    std::size_t next = pos;
    const auto cp = utf8::next_code_point(text, next);
    return cp && is_white_space(*cp) ? next - pos : 0;
}

// Length in bytes of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
    // `end` must be above 0. The walk goes back over continuation bytes to a possible lead byte
    // and looks at four bytes at most.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t size = white_space_at(text, start);
    // The character must reach exactly to `end`. For the bytes 20 80 the walk stops at the space,
    // whose size of 1 does not cover the stray 80, so the answer is 0.
    return start + size == end ? size : 0;
}

} // namespace

bool is_white_space(char32_t cp) noexcept {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t size = white_space_at(text, begin);
        if (size == 0) break;
        begin += size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t size = white_space_before(text, end);
        if (size == 0) break;
        end -= size;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    std::size_t piece = 0;
    while (pos < text.size()) {
        const std::size_t size = white_space_at(text, pos);
        // Stepping by single bytes cannot cut a character: continuation bytes are neither ASCII
        // nor one of the accepted lead bytes, so they measure 0.
        if (size == 0) {
            ++pos;
            continue;
        }
        // Between adjacent separators `pos` equals `piece`, so no empty piece is stored.
        if (pos > piece) pieces.push_back(text.substr(piece, pos - piece));
        pos += size;
        piece = pos;
    }
    if (pos > piece) pieces.push_back(text.substr(piece, pos - piece));
    return pieces;
}

} // namespace korvel::text

/*
 * Makes random version 4 identifiers and turns 16-byte identifiers into text and back. One writer
 * serves both output forms, with a switch for the hyphens. The reader first strips a URN prefix or
 * braces, then runs one loop over the 32 or 36 characters that remain.
 */
#include "support/uuid.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace korvel::uuid {
namespace {

constexpr const char* kNoRandom = "Не удалось получить случайные данные";
constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the text is folded, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string to_text(const Uuid& id, bool hyphens) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // A hyphen goes before bytes 4, 6, 8 and 10, which gives digit groups of 8-4-4-4-12.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        out += kDigits[id[i] >> 4];
        out += kDigits[id[i] & 0x0F];
    }
    return out;
}

} // namespace

Result<Uuid> random_v4() {
    Uuid id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        char reason[256] = {};
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        return fail(kNoRandom, reason);
    }
    // Six of the 128 random bits are overwritten: the high half of byte 6 and the top two bits of
    // byte 8. AB in byte 6 becomes 4B, and FF in byte 8 becomes BF.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40); // version 4
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

std::string to_hyphenated(const Uuid& id) { return to_text(id, true); }
std::string to_simple(const Uuid& id) { return to_text(id, false); }

std::optional<Uuid> parse(std::string_view text) {
    if (starts_with_ignoring_case(text, "urn:uuid:")) {
        text.remove_prefix(9);
        if (text.size() != 36) return std::nullopt;
    } else if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    const bool hyphenated = text.size() == 36;
    // These two lengths keep the indexing below in range: 16 pairs of digits use 32 characters,
    // and four hyphens make 36. A hyphen out of place fails as a digit.
    if (!hyphenated && text.size() != 32) return std::nullopt;

    Uuid id{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int high = hex_value(text[pos]);
        const int low = hex_value(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
        pos += 2;
    }
    return id;
}

} // namespace korvel::uuid

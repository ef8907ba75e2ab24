/*
 * Converts between bytes and base64 text through OpenSSL's block functions, with the strictness
 * added around them. Encoding only guards the length and sizes the buffer; decoding checks the
 * whole shape against a lookup table before OpenSSL sees the text, then trims the bytes that stand
 * for padding.
 */
#include "support/base64.hpp"

#include <openssl/evp.h>

#include <array>
#include <limits>
#include <new>

namespace korvel::base64 {
namespace {

constexpr const char* kInvalid = "Некорректные данные base64";

// Built at compile time; -1 marks each character outside the alphabet, '=' included, so padding
// inside the data is refused.
constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr auto kValues = make_values();

int value_of(char c) noexcept { return kValues[static_cast<unsigned char>(c)]; }

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    // EVP_EncodeBlock takes an int length; anything near that size is not base64 this system handles.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4 * 3)) throw std::bad_alloc();
    // Four characters for each started group of three bytes: 4 bytes give 8. The NUL that
    // EVP_EncodeBlock adds falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.empty()) return std::vector<std::uint8_t>{};
    if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return fail(kInvalid);

    // EVP_DecodeBlock skips white space and tolerates stray padding, so the shape is checked here first.
    std::size_t padding = 0;
    // The length is at least 4 here, so looking two characters back stays inside the text.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_end = text.size() - padding;
    for (std::size_t i = 0; i < data_end; ++i)
        if (value_of(text[i]) < 0) return fail(kInvalid);
    // One '=' leaves 2 unused bits in the last character, two leave 4. "QQ==" passes because Q is
    // 16, while "QR==" fails because R is 17.
    const int last = value_of(text[data_end - 1]);
    if (padding == 1 && (last & 0x03) != 0) return fail(kInvalid);
    if (padding == 2 && (last & 0x0F) != 0) return fail(kInvalid);

    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) return fail(kInvalid);
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" yields 3, of which the last two are cut
    // here.
    out.resize(out.size() - padding);
    return out;
}

} // namespace korvel::base64

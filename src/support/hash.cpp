/*
 * Computes SHA-256 through OpenSSL and turns digests into lower-case hexadecimal. Data in memory
 * goes through a single one-shot call, while data in pieces goes through a hasher that keeps an
 * OpenSSL context between updates. The file function feeds that same hasher block by block, so
 * memory use does not grow with the file. An OpenSSL failure is thrown as bad_alloc, while a file
 * that cannot be opened or read comes back as an error result.
 */
#include "support/hash.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace korvel::hash {
namespace {

constexpr const char* kFileUnreadable = "Не удалось прочитать файл для проверки SHA-256";

// The default provider's SHA-256 fails only when OpenSSL cannot allocate.
void check(int ok) {
    if (ok != 1) throw std::bad_alloc();
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

} // namespace

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->ctx) throw std::bad_alloc();
    check(EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr));
}

// Defined here because unique_ptr can delete a Context only where its full type is known.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    check(EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    check(EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->ctx.get(), out.data(), &length));
    // A finalised context takes no more data until it is initialised again; this makes the hasher
    // ready for the next message.
    check(EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr));
    return out;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest out{};
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr));
    return out;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first, so the byte 0x4F becomes "4f".
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(kFileUnreadable, std::strerror(errno));
    Sha256 hasher;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) hasher.update(std::span<const std::uint8_t>(buffer.data(), n));
        // A short read means end of file or an error, and only ferror tells them apart. A file of
        // exactly 65536 bytes fills the first read, then ends on a second read of zero bytes.
        if (n < buffer.size()) {
            if (std::ferror(file.get())) return fail(kFileUnreadable, std::strerror(errno));
            break;
        }
    }
    return hasher.finish_hex();
}

} // namespace korvel::hash

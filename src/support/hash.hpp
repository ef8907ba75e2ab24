#pragma once
// SHA-256 on OpenSSL's EVP interface; digests are written as 64 lower-case hexadecimal digits.
#include "support/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvel::hash {

using Sha256Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Incremental hashing for data that arrives in pieces. After `finish` the hasher starts over.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Sha256Digest finish();
    [[nodiscard]] std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The whole file from its start, read in pieces.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& path);

} // namespace korvel::hash

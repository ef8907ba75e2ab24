/*
 * Checks SHA-256 digests from a one-shot call, an incremental hasher and a file reader against one
 * another and against fixed vectors. A string of one million letters is shared by the vector table
 * and the file test, so both must reach the same digest.
 */
#include "support/hash.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace korvel::hash {
namespace {

const std::string kMillionA(1'000'000, 'a');

TEST(Sha256, MatchesKnownVectors) {
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
    };
    for (const auto& c : cases) {
        // Only the first 16 bytes go into the trace, so a failure on the million-byte case stays
        // readable.
        SCOPED_TRACE(c.input.substr(0, 16));
        EXPECT_EQ(sha256_hex(c.input), c.hex);
    }
}

TEST(Sha256, StreamingEqualsOneShotWhateverThePieces) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string data(200'003, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    const std::string expected = sha256_hex(data);
    // 63, 64 and 65 sit around the 64-byte SHA-256 block, and 200'003 feeds everything at once.
    // That length is 3125 blocks plus 3 bytes, so a partial block is left at the end.
    for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u, 200'003u}) {
        SCOPED_TRACE(piece);
        Sha256 hasher;
        for (std::size_t pos = 0; pos < data.size(); pos += piece)
            hasher.update(std::string_view(data).substr(pos, piece));
        EXPECT_EQ(hasher.finish_hex(), expected);
    }
    // A finished hasher starts over.
    Sha256 hasher;
    hasher.update(std::string_view("abc"));
    (void)hasher.finish();
    EXPECT_EQ(hasher.finish_hex(), sha256_hex(""));
}

TEST(Sha256, HashesWholeFilesAndReportsMissingOnes) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("korvel-hash-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "data.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << kMillionA;
    }
    EXPECT_EQ(sha256_file_hex(path), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    // An empty file is valid input with the digest of the empty string, unlike a missing file,
    // which is an error.
    EXPECT_EQ(sha256_file_hex(path), sha256_hex(""));
    const auto missing = sha256_file_hex(dir / "missing.bin");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message.empty());
    EXPECT_FALSE(missing.error().causes.empty());
    std::filesystem::remove_all(dir);
}

TEST(Sha256, WritesLowerCaseHex) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

} // namespace
} // namespace korvel::hash

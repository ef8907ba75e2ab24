/*
 * Compares packed assets with the folder they were packed from. One generated pack holds the
 * fixture folder and is checked against the disk for content, exact lookup and script digests;
 * another was made from a missing folder. Digests are recomputed with OpenSSL, so a mistake in the
 * packer cannot confirm itself. The last test calls pack_files directly for ordering and
 * duplicates.
 */
#include "asset_packing.hpp"
#include "korvel/packed/korvel_fixture_pack.hpp"
#include "korvel/packed/korvel_missing_pack.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <map>
#include <sstream>

namespace korvel::tools {
namespace {

// Comes from the build and must name the folder that the fixture pack was made from, or the
// comparisons fail.
const std::filesystem::path kFixture = KORVEL_FIXTURE_UI;

// Maps pack paths to file contents. The keys take the store's form, a leading slash and forward
// slashes on any system, such as /core/bridge.js. std::map keeps them sorted, which the digest
// test uses for its expected order.
std::map<std::string, std::string> files_on_disk() {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixture)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        out["/" + std::filesystem::relative(entry.path(), kFixture).generic_string()] = bytes.str();
    }
    return out;
}

// Computed here independently of the packer: SHA-256, then base64 through OpenSSL's BIO chain.
std::string expected_digest(const std::string& bytes) {
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    // By default the encoder adds line ends to its output, which would spoil the digest text.
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64, mem);
    BIO_write(b64, hash, sizeof hash);
    (void)BIO_flush(b64);
    // The flush above writes the last group with its padding. The hash has 32 bytes, ten groups of
    // three and two left over, so without it the end would be missing.
    char* data = nullptr;
    const long length = BIO_get_mem_data(mem, &data);
    // Copied before BIO_free_all, because data points into memory that belongs to the chain.
    std::string out = "'sha256-" + std::string(data, static_cast<std::size_t>(length)) + "'";
    BIO_free_all(b64);
    return out;
}

TEST(AssetPacker, EveryFileComesBackByteForByte) {
    const auto store = korvel::packed::korvel_fixture_pack();
    const auto disk = files_on_disk();
    ASSERT_EQ(store.size(), disk.size());
    // Guards against an empty fixture folder, with which the size check and the loop would pass
    // without testing a file.
    ASSERT_GE(disk.size(), 9u);
    for (const auto& [path, bytes] : disk) {
        const auto read = store.read(path);
        ASSERT_TRUE(read) << path;
        EXPECT_EQ(*read, bytes) << path;
    }
    // Empty files, binary files and names outside ASCII are files like any other.
    EXPECT_EQ(store.read("/styles/empty.css"), std::string());
    EXPECT_TRUE(store.contains("/fonts/ЛИЦЕНЗИЯ.txt"));
}

TEST(AssetPacker, LookupsAreByExactPathOnly) {
    const auto store = korvel::packed::korvel_fixture_pack();
    for (const char* path : {"index.html", "/INDEX.HTML", "/core", "/core/", "/core/bridge.js/", "//index.html",
                             "/core/../index.html", "/index.html ", ""})
        EXPECT_FALSE(store.read(path)) << path;
    EXPECT_TRUE(store.read("/index.html"));
}

TEST(AssetPacker, EachScriptModuleHasItsContentPolicyDigest) {
    const auto store = korvel::packed::korvel_fixture_pack();
    const auto disk = files_on_disk();
    std::vector<std::string> expected;
    for (const auto& [path, bytes] : disk) {
        // Files of other kinds have an empty digest and add nothing to the expected list.
        const bool module = path.ends_with(".js") || path.ends_with(".mjs");
        EXPECT_EQ(store.digest_of(path), module ? expected_digest(bytes) : "") << path;
        if (module) expected.push_back(expected_digest(bytes));
    }
    std::vector<std::string> digests;
    for (auto digest : store.script_digests()) {
        // Two quotes, the seven characters of "sha256-" and 44 characters of base64 for 32 bytes:
        // 2 + 7 + 44 = 53.
        EXPECT_EQ(digest.size(), 53u);
        digests.emplace_back(digest);
    }
    EXPECT_EQ(digests, expected); // one per module, in path order
    EXPECT_EQ(digests.size(), 3u);
}

// A missing folder is not an error: the store is empty, and a lookup in it is an ordinary miss.
TEST(AssetPacker, AMissingFolderPacksAnEmptyStore) {
    const auto store = korvel::packed::korvel_missing_pack();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(store.read("/index.html"));
    EXPECT_TRUE(store.script_digests().empty());
}

// The same two files go in in opposite order and give the same data, sorted by path. A repeated
// path is refused, since a lookup by path could not tell which content is meant.
TEST(AssetPacker, PackingIsDeterministicAndRefusesDuplicatePaths) {
    auto first = pack_files({{"/b.js", "b"}, {"/a.css", "a"}});
    auto second = pack_files({{"/a.css", "a"}, {"/b.js", "b"}});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->data, second->data);
    ASSERT_EQ(first->files.size(), 2u);
    EXPECT_EQ(first->files[0].path, "/a.css");
    EXPECT_FALSE(pack_files({{"/a.js", "1"}, {"/a.js", "2"}}));
}

} // namespace
} // namespace korvel::tools

/*
 * Exercises download naming with image names: cleaning a suggested name, cutting it to the byte
 * limit and finding a free path beside existing files. The limit counts bytes while the cut must
 * respect whole UTF-8 characters, so the long name is built from two-byte letters.
 */
#include "host/downloads.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel::host {
namespace {

TEST(DownloadName, HostileNamesBecomeSafe) {
    // In the last row a lone 0xFF is not UTF-8 and becomes the three-byte replacement character.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Korvel-Север-today.png", "Korvel-Север-today.png"},
        {"../../etc/passwd", "___.._etc_passwd"},
        {"..\\..\\boot.ini", "___.._boot.ini"},
        {".hidden", "_hidden"},
        {"...", "___"},
        {"a\nb\tc\x7f.png", "a_b_c_.png"},
        {"", "download"},
        {std::string("bad\xff") + ".png", "bad\xEF\xBF\xBD.png"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_download_name(suggested), safe) << suggested;
}

TEST(DownloadName, LongNamesAreCutOnACharacterAndKeepTheirExtension) {
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "ж";
    // 100 letters of two bytes plus ".png" make 204 bytes.
    const auto safe = safe_download_name(long_name + ".png");
    EXPECT_LE(safe.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(safe.ends_with("ж.png")) << safe;
    // Less the four bytes of ".png", an odd remainder would mean half a letter.
    EXPECT_EQ((safe.size() - 4) % 2, 0u) << "cut inside a character";
}

TEST(DownloadPath, AnExistingFileGetsANumberedNeighbour) {
    korvel::testing::TempDir dir;
    EXPECT_EQ(free_download_path(dir.path(), "a.png"), dir.path() / "a.png");
    std::ofstream(dir.path() / "a.png") << "keep";
    std::ofstream(dir.path() / "a (1).png") << "keep";
    EXPECT_EQ(free_download_path(dir.path(), "a.png"), dir.path() / "a (2).png");
    // The link's target does not exist, but the name is occupied all the same.
    std::filesystem::create_symlink("/nonexistent", dir.path() / "b");
    EXPECT_EQ(free_download_path(dir.path(), "b"), dir.path() / "b (1)");
}

} // namespace
} // namespace korvel::host

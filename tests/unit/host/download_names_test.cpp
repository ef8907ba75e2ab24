/*
 * Covers the two steps that turn a suggested download name into a path to write. The name is first
 * reduced to one plain file name, then matched against the folder, where a number is added until
 * the path is free. The second step works on a real temporary folder, since links matter there.
 */
#include "host/download_names.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel::host {
namespace {

TEST(DownloadNames, ReduceTheSuggestionToOnePlainFileName) {
    // Separators and control characters turn into underscores, and so does each leading dot, while
    // later dots stay: "../../.bashrc" gives "___.._.bashrc".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Korvel-history-2026-12-01.json", "Korvel-history-2026-12-01.json"},
        {"../../.bashrc", "___.._.bashrc"},
        {"..\\..\\evil.json", "___.._evil.json"},
        {".hidden", "_hidden"},
        {"...", "___"},
        {"a\nb\tc\x7f.json", "a_b_c_.json"},
        {"/etc/passwd", "_etc_passwd"},
        {"", "download"},
        {"история.json", "история.json"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_download_name(suggested), safe) << suggested;
}

TEST(DownloadNames, CutLongNamesWithoutSplittingACharacter) {
    const std::string cyrillic(150, 'x');
    std::string name = cyrillic;
    for (int i = 0; i < 40; ++i) name += "ж"; // two bytes each: byte 200 falls inside one
    // The input is 150 + 80 + 5 = 235 bytes, over the limit of 200.
    const std::string safe = safe_download_name(name + ".json");
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.size() % 2, 0u); // 150 + 25 whole letters
    EXPECT_EQ(safe.substr(0, 150), cyrillic);
}

TEST(DownloadNames, NeverPickAPathThatIsTaken) {
    korvel::testing::TempDir dir;
    const auto& folder = dir.path();
    EXPECT_EQ(free_download_path(folder, "a.json"), folder / "a.json");
    std::ofstream(folder / "a.json") << "1";
    std::ofstream(folder / "a (1).json") << "2";
    EXPECT_EQ(free_download_path(folder, "a.json"), folder / "a (2).json");
    std::filesystem::create_symlink(folder / "missing", folder / "b.json"); // a dangling link is taken too
    EXPECT_EQ(free_download_path(folder, "b.json"), folder / "b (1).json");
    std::ofstream(folder / "notes") << "3";
    // Without an extension the number goes at the very end.
    EXPECT_EQ(free_download_path(folder, "notes"), folder / "notes (1)");
}

} // namespace
} // namespace korvel::host

/*
 * Checks that the name matcher accepts a launcher download only in its canonical spelling, and
 * that the two name builders produce the exact strings expected.
 */
#include "updates/update_names.hpp"

#include <gtest/gtest.h>

namespace korvel::updates {
namespace {

TEST(UpdateNames, DownloadNamesMatchOnlyTheCanonicalForm) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::string name;
        bool matches;
    };
    // The version is the third group's first digit (4 passes, 1 fails); the variant is the fourth
    // group's (a passes, c fails).
    const Case cases[] = {
        {"Korvel-Launcher.exe." + id + ".download", true},
        {"Korvel-Launcher.exe.0F8FAD5B-D9CB-469F-A165-70867728950E.download", false}, // upper case
        {"Korvel-Launcher.exe.0f8fad5bd9cb469fa16570867728950e.download", false},     // simple form
        {"Korvel-Launcher.exe.0f8fad5b-d9cb-169f-a165-70867728950e.download", false}, // version 1
        {"Korvel-Launcher.exe.0f8fad5b-d9cb-469f-c165-70867728950e.download", false}, // other variant
        {"Other.exe." + id + ".download", false},
        {"Korvel-Launcher.EXE." + id + ".download", false},
        {"Korvel-Launcher.exe." + id + ".download.part", false},
        {"Korvel-Launcher.exe." + id + "x.download", false},
        {"Korvel-Launcher.exe.0.8.35.0f8fad5bd9cb469fa16570867728950e.bak", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_download_name(c.name, "Korvel-Launcher"), c.matches) << c.name;
    // Row 0 must stay the accepted name: this ties the builder's output to what the matcher
    // recognises.
    EXPECT_EQ(download_name("Korvel-Launcher", id), cases[0].name);
    // Same string as the last row above, so a backup is never taken for a download.
    EXPECT_EQ(versioned_backup_name("Korvel-Launcher", "0.8.35", "0f8fad5bd9cb469fa16570867728950e"),
              "Korvel-Launcher.exe.0.8.35.0f8fad5bd9cb469fa16570867728950e.bak");
}

} // namespace
} // namespace korvel::updates

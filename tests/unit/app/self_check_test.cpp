/*
 * Checks the two outputs of a self-check run: the capture file names it accepts and the JSON
 * report it writes. The report tests work in a temporary folder that is emptied before each test
 * and removed after it.
 */
#include "app/self_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace korvel::app {
namespace {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        // Removing the folder first clears what an earlier process with the same id may have left.
        folder_ = std::filesystem::temp_directory_path() / ("korvel-self-check-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

// Names match whole and with case; that every screen the self-check run captures is accepted shows in the e2e
// run, which fails on a missing capture.
TEST(CaptureNames, AcceptOnlyExactScreenNames) {
    EXPECT_TRUE(is_capture_name("themeSweep"));
    for (const char* name : {"Home", "homepage", "", "../home", "home.png", "notifications "})
        EXPECT_FALSE(is_capture_name(name)) << name;
    EXPECT_EQ(capture_path("/w", "themeSweep"), std::filesystem::path("/w/preview-themeSweep.png"));
}

TEST_F(TempFolder, ReportIsCompactJsonWithoutNewline) {
    const auto data = json::parse(R"({"ok": true, "screens": [ "home", "news" ], "text": "готово"})");
    ASSERT_TRUE(data);
    ASSERT_TRUE(write_preview_report(folder_, *data));
    // Binary mode keeps the bytes as written, so a trailing newline or a changed line ending would
    // show in the comparison.
    std::ifstream in(folder_ / kPreviewReportFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), R"({"ok":true,"screens":["home","news"],"text":"готово"})");
}

TEST_F(TempFolder, AFailedReportWriteIsReportedNotThrown) {
    // The parent folders do not exist, so the file cannot be opened, and the failure must come
    // back as a false result.
    EXPECT_FALSE(write_preview_report(folder_ / "missing" / "deeper", json::value(1)));
}

} // namespace
} // namespace korvel::app

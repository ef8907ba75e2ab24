// The web-view profile's one-time import under SIGKILL: a start is cut before each change it makes to the data
// root, and the next start ends with the complete profile and no staging folder; staging folders that a running
// import holds, and names that are not a staging folder's, stay.
#include "app/data_root.hpp"
#include "testing/kill_points.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
using korvel::testing::read_text;
using korvel::testing::write_text;

const std::set<std::string> kImported = {"CURRENT", "MANIFEST-000001", "000003.log", "000005.ldb"};

class ImportKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string old = root() / "WebView/EBWebView/Default/Local Storage/leveldb";
        write_text(old + "/CURRENT", "MANIFEST-000001\n");
        write_text(old + "/MANIFEST-000001", "manifest");
        write_text(old + "/000003.log", "log bytes");
        write_text(old + "/000005.ldb", "table bytes");
        write_text(old + "/LOCK", "");
        write_text(old + "/LOG", "engine log");
    }
    fs::path root() const { return local.path() / "Korvel Launcher"; }
    fs::path profile_storage() const { return root() / "AppWebView/EBWebView/Default/Local Storage/leveldb"; }
    std::set<std::string> names(const fs::path& folder) const {
        std::set<std::string> out;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) out.insert(entry.path().filename());
        return out;
    }
    std::set<std::string> staging_folders() const {
        std::set<std::string> out;
        for (const auto& name : names(root()))
            if (name.starts_with(kImportStagingPrefix)) out.insert(name);
        return out;
    }
    korvel::testing::ProgramRun start() const {
        return korvel::testing::run_program(child(), korvel::testing::own_environment(), local.path());
    }
    std::vector<std::string> child() const { return {IMPORT_CHILD, local.path().string()}; }

    korvel::testing::TempDir local;
    korvel::testing::TempDir scratch;
};

TEST_F(ImportKillTest, AStartCutDuringTheImportLeavesNoHalfProfileAndTheNextStartCompletesIt) {
    const korvel::testing::KillPoints points(root(), scratch / "kill.log");
    const auto environment = korvel::testing::own_environment();
    const auto listed = points.list(child(), environment, local.path());
    // The staging folders, four copies (each its creation and its bytes), the rename into place.
    ASSERT_GE(listed.size(), 10u);
    for (long at = 1; at <= static_cast<long>(listed.size()); ++at) {
        SCOPED_TRACE(listed[at - 1].call + " " + listed[at - 1].path);
        fs::remove_all(root() / "AppWebView");
        for (const auto& name : staging_folders()) fs::remove_all(root() / name);
        ASSERT_TRUE(points.cut(child(), environment, local.path(), at).killed);
        if (fs::exists(root() / "AppWebView")) {
            EXPECT_EQ(names(profile_storage()), kImported) << "a half profile";
        }

        ASSERT_EQ(start().exit_code, 0);
        EXPECT_EQ(names(profile_storage()), kImported);
        for (const auto& name : kImported)
            EXPECT_EQ(read_text(profile_storage() / name),
                      read_text(root() / "WebView/EBWebView/Default/Local Storage/leveldb" / name));
        EXPECT_TRUE(staging_folders().empty()) << "a staging folder is left";
    }
}

TEST_F(ImportKillTest, OnlyStagingFoldersNobodyHoldsGo) {
    const std::string gone = "Import-0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string held = "Import-1f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string upper = "Import-2F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string linked = "Import-3f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string file = "Import-4f8fad5b-d9cb-469f-a165-70867728950e";
    for (const auto& name : {gone, held, upper}) write_text(root() / name / "EBWebView/Default/x", "x");
    // Inside the abandoned one, a link to a file outside: the link goes, the file stays.
    write_text(scratch / "outside", "keep me");
    fs::create_symlink(scratch / "outside", root() / gone / "EBWebView/link");
    fs::create_directory_symlink(scratch.path(), root() / linked);
    write_text(root() / file, "a file");
    fs::create_directories(root() / "AppWebView"); // no import this time: the clean-up runs all the same
    const int hold = ::open((root() / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    ASSERT_EQ(::flock(hold, LOCK_EX), 0);

    ASSERT_EQ(start().exit_code, 0);
    ::close(hold);
    EXPECT_EQ(staging_folders(), (std::set<std::string>{held, upper, linked, file}));
    EXPECT_EQ(read_text(scratch / "outside"), "keep me");
    EXPECT_EQ(read_text(root() / file), "a file") << "a file of the name is no staging folder";
}

} // namespace
} // namespace korvel::app

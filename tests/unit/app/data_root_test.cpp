/*
 * Checks where the launcher keeps its data and how an older web view profile is carried over. The
 * first tests cover the choice between the two data folders and the translation between Windows
 * and host paths. The others run prepare_webview_profile, which copies the storage files of the
 * old profile into a staging folder and renames that into place, so a profile is either complete
 * or absent. ProfileImportOptions lets a test watch the import steps and interfere at a chosen
 * one, which is how crashes, failures and a competing process are played through.
 */
#include "app/data_root.hpp"

#include "platform/testing/fakes.hpp"
#include "unit/app/data_root_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

using testing::LocalAppData;

// Source and destination of an ordinary import. They differ only in the profile folder, WebView
// against AppWebView.
constexpr std::string_view kOldStorage = "Korvel Launcher/WebView/EBWebView/Default/Local Storage/leveldb";
constexpr std::string_view kNewStorage = "Korvel Launcher/AppWebView/EBWebView/Default/Local Storage/leveldb";

class DataRoot : public LocalAppData {};

TEST_F(DataRoot, IsTheOlderFolderOnlyWhileItHoldsAWebViewProfile) {
    struct Case {
        const char* what;
        std::function<void(DataRoot&)> arrange;
        std::string_view expected;
    };
    // The older folder wins as soon as it holds an entry named WebView or AppWebView, even a plain
    // file, and even if the new folder is in use as well. Without one of these it is passed over,
    // whatever else it contains.
    const std::vector<Case> cases{
        {"nothing there", [](DataRoot&) {}, kDataFolder},
        {"older folder empty", [](DataRoot& t) { t.make_folder("OstrelKorvel"); }, kDataFolder},
        {"older folder with other entries",
         [](DataRoot& t) {
             t.make_folder("OstrelKorvel/Cache");
             t.write("OstrelKorvel/startup-v1", "1 1");
         },
         kDataFolder},
        {"older WebView folder", [](DataRoot& t) { t.make_folder("OstrelKorvel/WebView"); }, kLegacyDataFolder},
        {"older AppWebView folder", [](DataRoot& t) { t.make_folder("OstrelKorvel/AppWebView"); }, kLegacyDataFolder},
        {"any kind of entry counts", [](DataRoot& t) { t.write("OstrelKorvel/WebView", "x"); }, kLegacyDataFolder},
        {"both roots populated",
         [](DataRoot& t) {
             t.make_folder("Korvel Launcher/AppWebView");
             t.make_folder("OstrelKorvel/WebView");
         },
         kLegacyDataFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases build on an empty folder, since an older WebView left from one case would
        // decide the next.
        fs::remove_all(host_);
        fs::create_directories(host_);
        c.arrange(*this);
        EXPECT_EQ(app_data_dir(places_), windows(c.expected));
        // Deciding creates nothing.
        EXPECT_EQ(exists(kDataFolder), c.what == std::string_view("both roots populated"));
    }
}

TEST_F(DataRoot, AgreementsAndRuntimeStayUnderTheNewFolderWhateverTheRoot) {
    make_folder("OstrelKorvel/WebView");
    ASSERT_EQ(app_data_dir(places_), windows("OstrelKorvel"));
    // This folder does not follow the root: it stays the new one even while the older one is in
    // use.
    EXPECT_EQ(launcher_data_dir(places_), windows("Korvel Launcher"));
    EXPECT_EQ(*app_data_host_dir(places_), host("OstrelKorvel").string());
}

TEST_F(DataRoot, ComesFromLocalAppDataThroughTheDriveMap) {
    platform::testing::FakeEnvironment env;
    env.variables["KORVEL_DRIVE_D"] = host_.string();
    env.variables["LOCALAPPDATA"] = "D:\\Users\\u\\AppData\\Local";
    const DataPlaces places = DataPlaces::from_environment(env);
    EXPECT_EQ(places.local_app_data, "D:\\Users\\u\\AppData\\Local");
    EXPECT_EQ(app_data_dir(places), "D:\\Users\\u\\AppData\\Local\\Korvel Launcher");
    EXPECT_EQ(*app_data_host_dir(places), (host_ / "Users/u/AppData/Local/Korvel Launcher").string());

    // The same places object now gives the older folder, so the choice is made from what is on
    // disk at the time of the call.
    make_folder("Users/u/AppData/Local/OstrelKorvel/WebView");
    EXPECT_EQ(*app_data_host_dir(places), (host_ / "Users/u/AppData/Local/OstrelKorvel").string());

    // Unset, it is the desktop's data folder on drive Z:.
    platform::testing::FakeEnvironment bare;
    // Only the desktop's variable is set, without a drive or LOCALAPPDATA.
    bare.variables["XDG_DATA_HOME"] = host_.string();
    EXPECT_EQ(app_data_dir(DataPlaces::from_environment(bare)), windows("Korvel Launcher"));
}

TEST_F(DataRoot, LocalAppDataThatIsNoDrivePathHasNoHostFolder) {
    DataPlaces places = places_;
    // Without a drive letter the path cannot be mapped to the host, so both calls have to report
    // an error and not fall back to some other folder.
    places.local_app_data = "relative\\folder";
    EXPECT_FALSE(app_data_host_dir(places));
    EXPECT_FALSE(prepare_webview_profile(places, false));
}

TEST_F(DataRoot, ProfileAndImportSourceFollowTheKindOfRun) {
    const std::string root = windows("Korvel Launcher");
    // An ordinary run and a self-check run each have a profile of their own, and each imports from
    // its own predecessor: AppWebView from WebView, AppPreview from Preview. These functions only
    // build text and need nothing on disk.
    EXPECT_EQ(webview_profile_dir(root, false), root + "\\AppWebView");
    EXPECT_EQ(webview_profile_dir(root, true), root + "\\AppPreview");
    EXPECT_EQ(profile_import_source(root, false), root + "\\WebView\\EBWebView\\Default\\Local Storage\\leveldb");
    EXPECT_EQ(profile_import_source(root, true), root + "\\Preview\\EBWebView\\Default\\Local Storage\\leveldb");
}

TEST(ProfileImportFile, MatchesTheStorageDataFilesOnly) {
    // Accepted are CURRENT, MANIFEST- with digits, and digits followed by .log, .ldb or .sst. The
    // number of digits does not matter.
    for (const char* name : {"CURRENT", "MANIFEST-000001", "MANIFEST-7", "000003.log", "000005.ldb", "12.sst", "0.log"})
        EXPECT_TRUE(is_profile_import_file(name)) << name;
    // The match covers the whole name and respects letter case. LOCK and LOG belong to a running
    // database and not to its data. Digits are ASCII only: a sign, a second dot or digits of
    // another script are refused, and so is a missing number.
    for (const char* name : {"LOCK", "LOG", "LOG.old", "current", "CURRENT.bak", "xCURRENT", "MANIFEST-", "MANIFEST-1a",
                             "MANIFEST-000001.tmp", ".log", "000003.", "000003.LOG", "000003.log.bak", "1.2.log",
                             "-1.log", "+1.log", "000003.txt", "", "١٢.log"})
        EXPECT_FALSE(is_profile_import_file(name)) << name;
}

class ProfileImport : public LocalAppData {
public:
    // Creates seven entries, of which four are to be copied. The rest must stay behind: the lock,
    // the engine's log and the folder that merely has a data file's name.
    void seed_old_profile(std::string_view storage = kOldStorage) {
        const std::string base(storage);
        write(base + "/CURRENT", "MANIFEST-000001\n");
        // The length of 14 is given because of the NUL in the middle; without it the text would
        // end after "manifest". The copy has to carry the bytes after it too.
        write(base + "/MANIFEST-000001", std::string("manifest\0bytes", 14));
        write(base + "/000003.log", "log bytes");
        write(base + "/000005.ldb", "table bytes");
        write(base + "/LOCK", "");
        write(base + "/LOG", "engine log");
        make_folder(base + "/000009.ldb"); // a folder with a data file's name is no data file
    }
    // Looks below the new data folder only, so it says nothing about staging in the older one.
    [[nodiscard]] std::set<std::string> staging_folders() const {
        std::set<std::string> out;
        for (const auto& name : names("Korvel Launcher"))
            if (name.starts_with(kImportStagingPrefix)) out.insert(name);
        return out;
    }
    // The exact set of names shows that nothing extra was copied, and each file is compared with
    // its source. This needs the source at kOldStorage to be still in place. A leftover staging
    // folder also counts as a failure.
    void expect_complete_import() const {
        EXPECT_EQ(names(kNewStorage),
                  (std::set<std::string>{"CURRENT", "MANIFEST-000001", "000003.log", "000005.ldb"}));
        const std::string old(kOldStorage);
        const std::string now(kNewStorage);
        for (const char* name : {"CURRENT", "MANIFEST-000001", "000003.log", "000005.ldb"})
            EXPECT_EQ(read(now + "/" + name), read(old + "/" + name)) << name;
        EXPECT_TRUE(staging_folders().empty());
    }
};

TEST_F(ProfileImport, FirstStartCopiesTheStorageDataIntoANewProfile) {
    seed_old_profile();
    auto profile = prepare_webview_profile(places_, false);
    ASSERT_TRUE(profile) << profile.error().full_text();
    EXPECT_EQ(*profile, windows("Korvel Launcher/AppWebView"));
    expect_complete_import();
    // The whole profile is the imported database and nothing else.
    EXPECT_EQ(names("Korvel Launcher/AppWebView"), std::set<std::string>{"EBWebView"});
    // The source is left as it was.
    EXPECT_EQ(names(kOldStorage).size(), 7u);
}

TEST_F(ProfileImport, StagingFolderIsNamedWithAHyphenatedLowerCaseUuid) {
    seed_old_profile();
    std::string seen;
    ProfileImportOptions options;
    options.observer = [&](ImportStep step) {
        // The staging folder is gone once the import has ended, so its name has to be caught while
        // the import is running.
        if (step == ImportStep::staging_created) seen = *staging_folders().begin();
    };
    ASSERT_TRUE(prepare_webview_profile(places_, false, options));
    // 32 hex digits and 4 hyphens make 36 characters. The hyphens stand at 8, 13, 18 and 23, so
    // index 14 is the first digit of the third group, where a UUID keeps its version.
    ASSERT_EQ(seen.size(), kImportStagingPrefix.size() + 36);
    const std::string id = seen.substr(kImportStagingPrefix.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-');
        else
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
    EXPECT_EQ(id[14], '4'); // version 4
}

TEST_F(ProfileImport, ExistingProfileIsReturnedWithoutLookingAtTheOldOne) {
    seed_old_profile();
    // A single unrelated file is enough for the profile to count as existing. An import over it
    // would mix two databases.
    write("Korvel Launcher/AppWebView/marker", "mine");
    std::vector<ImportStep> steps;
    ProfileImportOptions options;
    options.observer = [&](ImportStep step) { steps.push_back(step); };
    auto profile = prepare_webview_profile(places_, false, options);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, windows("Korvel Launcher/AppWebView"));
    // Not one step was reported, so the import was not even begun.
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(names("Korvel Launcher/AppWebView"), std::set<std::string>{"marker"});
}

TEST_F(ProfileImport, SelfCheckRunImportsFromPreviewIntoAppPreviewOnly) {
    seed_old_profile();
    // Both sources are present. Only the preview one may be read, and only the preview profile may
    // be written.
    write("Korvel Launcher/Preview/EBWebView/Default/Local Storage/leveldb/CURRENT", "preview");
    auto profile = prepare_webview_profile(places_, true);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, windows("Korvel Launcher/AppPreview"));
    EXPECT_EQ(read("Korvel Launcher/AppPreview/EBWebView/Default/Local Storage/leveldb/CURRENT"), "preview");
    EXPECT_EQ(names("Korvel Launcher/AppPreview/EBWebView/Default/Local Storage/leveldb"),
              std::set<std::string>{"CURRENT"});
    EXPECT_FALSE(exists("Korvel Launcher/AppWebView"));
}

TEST_F(ProfileImport, OlderDataRootImportsWithinItself) {
    // With the old profile in the older folder, source, staging and result all stay in that
    // folder. The new data folder must not appear.
    seed_old_profile("OstrelKorvel/WebView/EBWebView/Default/Local Storage/leveldb");
    auto profile = prepare_webview_profile(places_, false);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, windows("OstrelKorvel/AppWebView"));
    EXPECT_EQ(names("OstrelKorvel/AppWebView/EBWebView/Default/Local Storage/leveldb").size(), 4u);
    EXPECT_FALSE(exists("Korvel Launcher"));
}

TEST_F(ProfileImport, WithoutAnOldProfileTheNewOneIsLeftToTheWebEngine) {
    // A missing source is no error. The path is returned without creating the folder, so the next
    // start can still tell that there is no profile.
    auto profile = prepare_webview_profile(places_, false);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, windows("Korvel Launcher/AppWebView"));
    EXPECT_FALSE(exists("Korvel Launcher/AppWebView"));
}

TEST_F(ProfileImport, SourceThatIsALinkOrAFileIsRefusedAndNothingIsFollowed) {
    struct Case {
        const char* what;
        std::function<void(ProfileImport&)> arrange;
    };
    const std::string elsewhere = "Elsewhere/leveldb";
    // The links stand at different depths of the source path, and three of them lead to a complete
    // profile. If a link at one of these depths were followed, the import would succeed and a new
    // profile would appear. Instead each case ends as if there were no old profile: a successful
    // result, no profile and no staging folder.
    const std::vector<Case> cases{
        {"storage folder is a link",
         [&](ProfileImport& t) {
             t.seed_old_profile(elsewhere);
             t.make_folder("Korvel Launcher/WebView/EBWebView/Default/Local Storage");
             fs::create_directory_symlink(t.host(elsewhere), t.host(kOldStorage));
         }},
        {"profile folder is a link",
         [&](ProfileImport& t) {
             t.seed_old_profile("Elsewhere/WebView/EBWebView/Default/Local Storage/leveldb");
             t.make_folder("Korvel Launcher");
             // The link is at the top here. The storage folder beneath it is a real one, so
             // checking only the last part of the path would miss it.
             fs::create_directory_symlink(t.host("Elsewhere/WebView"), t.host("Korvel Launcher/WebView"));
         }},
        {"middle folder is a link",
         [&](ProfileImport& t) {
             t.seed_old_profile("Elsewhere/Default/Local Storage/leveldb");
             t.make_folder("Korvel Launcher/WebView/EBWebView");
             // Here the link is in the middle, with real folders above and below it.
             fs::create_directory_symlink(t.host("Elsewhere/Default"),
                                          t.host("Korvel Launcher/WebView/EBWebView/Default"));
         }},
        {"storage folder is a file", [&](ProfileImport& t) { t.write(kOldStorage, "CURRENT"); }},
        {"storage folder is a dangling link",
         [&](ProfileImport& t) {
             t.make_folder("Korvel Launcher/WebView/EBWebView/Default/Local Storage");
             fs::create_directory_symlink(t.host("Nowhere"), t.host(kOldStorage));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(host_);
        fs::create_directories(host_);
        c.arrange(*this);
        auto profile = prepare_webview_profile(places_, false);
        ASSERT_TRUE(profile) << profile.error().full_text();
        EXPECT_EQ(*profile, windows("Korvel Launcher/AppWebView"));
        EXPECT_FALSE(exists("Korvel Launcher/AppWebView"));
        EXPECT_TRUE(staging_folders().empty());
    }
}

TEST_F(ProfileImport, LinksAndSpecialEntriesInsideTheSourceAreSkipped) {
    seed_old_profile();
    write("Outside/secret", "not yours");
    const std::string old(kOldStorage);
    // Both links have names the import would accept, so only their being links keeps them out. A
    // copy of either would break the exact set of names checked below.
    fs::create_symlink(host("Outside/secret"), host(old + "/000011.ldb"));
    fs::create_symlink(host("Outside/secret"), host(old + "/MANIFEST-000002"));
    ASSERT_TRUE(prepare_webview_profile(places_, false));
    expect_complete_import();
}

// A crash part-way is modelled by ending the process at an import step; the next start must end with either no
// profile (the import is simply done again) or the complete one, never a part of it.
TEST_F(ProfileImport, CrashAtAnyStepLeavesTheOldStateOrTheCompleteNewOne) {
    // The occurrence picks one of several reports of the same step: file_copied with 3 stops after
    // the third of the four files.
    struct Case {
        ImportStep step;
        int occurrence;
        bool profile_in_place;
    };
    const std::vector<Case> cases{
        {ImportStep::staging_created, 1, false}, {ImportStep::file_copied, 1, false},
        {ImportStep::file_copied, 3, false},     {ImportStep::renaming, 1, false},
        {ImportStep::renamed, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step) * 10 + c.occurrence);
        fs::remove_all(host_);
        fs::create_directories(host_);
        seed_old_profile();
        ProfileImportOptions crashing;
        int seen = 0;
        crashing.observer = [&](ImportStep step) {
            // The count rises only on the chosen step, since the right side is not evaluated for
            // others. _Exit runs no destructors, so no cleanup gets a chance, just as in a crash.
            if (step == c.step && ++seen == c.occurrence) std::_Exit(9);
        };
        // The statement runs in a child process. The parent lives on and sees what the child left
        // on disk.
        EXPECT_EXIT((void)prepare_webview_profile(places_, false, crashing), ::testing::ExitedWithCode(9), "");

        if (c.profile_in_place) {
            expect_complete_import();
        } else {
            EXPECT_FALSE(exists("Korvel Launcher/AppWebView"));
            EXPECT_EQ(staging_folders().size(), 1u); // the dead process's leftovers, never in the profile's place
        }
        // An ordinary start follows. Where the rename had happened it finds the finished profile;
        // otherwise it imports again from the source, which the crash left whole.
        auto profile = prepare_webview_profile(places_, false);
        ASSERT_TRUE(profile) << profile.error().full_text();
        EXPECT_EQ(names(kNewStorage),
                  (std::set<std::string>{"CURRENT", "MANIFEST-000001", "000003.log", "000005.ldb"}));
    }
}

TEST_F(ProfileImport, FailedStepRemovesTheStagingFolderAndReportsTheOperation) {
    seed_old_profile();
    ProfileImportOptions options;
    options.observer = [&](ImportStep step) {
        // With the staging folder taken away just before the rename, the rename has nothing to
        // move and fails.
        if (step == ImportStep::renaming) fs::remove_all(host("Korvel Launcher") / *staging_folders().begin());
    };
    auto profile = prepare_webview_profile(places_, false, options);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().message, "Не удалось переместить перенесённый профиль на место");
    // The message names the operation, and the underlying reason is kept among the causes.
    EXPECT_FALSE(profile.error().causes.empty());
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(exists("Korvel Launcher/AppWebView"));

    // The next start tries again.
    ASSERT_TRUE(prepare_webview_profile(places_, false));
    expect_complete_import();
}

TEST_F(ProfileImport, FailedCopyNamesTheFileAndLeavesNothingBehind) {
    seed_old_profile();
    ProfileImportOptions options;
    options.observer = [&](ImportStep step) {
        if (step != ImportStep::staging_created) return;
        // Every data file already taken in the staging folder: the first copy fails.
        const fs::path inner =
            host("Korvel Launcher") / *staging_folders().begin() / "EBWebView/Default/Local Storage/leveldb";
        // A stream creates no folders, so this relies on the inner folders being there when
        // staging_created is reported.
        for (const char* name : {"CURRENT", "MANIFEST-000001", "000003.log", "000005.ldb"})
            std::ofstream(inner / name) << "taken";
    };
    auto profile = prepare_webview_profile(places_, false, options);
    ASSERT_FALSE(profile);
    // Only the beginning is compared, because the order in which the folder is listed decides
    // which file comes first.
    EXPECT_TRUE(profile.error().message.starts_with("Не удалось скопировать файл прежнего профиля «"))
        << profile.error().message;
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(exists("Korvel Launcher/AppWebView"));
}

TEST_F(ProfileImport, ProfileMadeMeanwhileByAnotherProcessWins) {
    seed_old_profile();
    ProfileImportOptions options;
    options.observer = [&](ImportStep step) {
        // The other profile appears after the check for an existing one but before the rename. A
        // folder cannot be renamed over one that has entries, so the import must give way: the
        // call succeeds, their file stays, and our staging folder is removed.
        if (step == ImportStep::renaming) write("Korvel Launcher/AppWebView/theirs", "x");
    };
    auto profile = prepare_webview_profile(places_, false, options);
    ASSERT_TRUE(profile) << profile.error().full_text();
    EXPECT_EQ(names("Korvel Launcher/AppWebView"), std::set<std::string>{"theirs"});
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(ProfileImport, NoRandomIdMeansNoImportAndAnError) {
    seed_old_profile();
    ProfileImportOptions options;
    // Replaces the source of the staging name with one that fails. Without a unique name no
    // staging folder may be made, and the reason has to come back as the first cause.
    options.staging_id = [] { return Result<std::string>(fail("no entropy")); };
    auto profile = prepare_webview_profile(places_, false, options);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().causes.front(), "no entropy");
    EXPECT_TRUE(staging_folders().empty());
}

} // namespace
} // namespace korvel::app

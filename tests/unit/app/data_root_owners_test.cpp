/*
 * Checks that registering the data-root owners fills the slots that the rest of the launcher
 * calls: the data folder, the web view profile, the navigation filter, the crash guard and the
 * legacy command. The fixture supplies fake services whose LOCALAPPDATA points at the temporary
 * folder, and the tests then work only through the registered slots. What matters here is the
 * wiring, such as which process id, arguments and report hook reach the crash guard, and when they
 * are read.
 */
#include "app/data_root_owners.hpp"

#include "app/frame.hpp"
#include "host/testing/fake_host.hpp"
#include "platform/testing/fakes.hpp"
#include "unit/app/data_root_fixture.hpp"

#include <gtest/gtest.h>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

class DataRootOwners : public testing::LocalAppData {
public:
    // The environment, the arguments and the run mode are set before registering. They are kept as
    // fixture members, not temporaries, so they stay valid for as long as the owners are used. The
    // default list is an ordinary run without flags.
    void register_owners(std::vector<std::string> arguments = {"Korvel-Launcher.exe"}) {
        fakes_.environment.variables["LOCALAPPDATA"] = places_.local_app_data;
        arguments_ = std::move(arguments);
        mode_ = RunMode::from_arguments(arguments_);
        register_data_root_owners(owners_, CoreServices{services_, arguments_, mode_});
    }

    platform::testing::FakeServices fakes_;
    // Initialised from fakes_, so it has to be declared after it.
    platform::Services services_ = fakes_.services();
    std::vector<std::string> arguments_;
    RunMode mode_;
    Owners owners_;
};

TEST_F(DataRootOwners, GiveTheWindowSetupTheDataRootProfileAndFilter) {
    register_owners();
    // An empty slot has to stop the test here, before the calls below use it.
    ASSERT_TRUE(owners_.data_root.app_data_dir && owners_.data_root.prepare_webview_profile &&
                owners_.data_root.navigation_filter);
    EXPECT_EQ(owners_.data_root.app_data_dir(), host("Korvel Launcher"));

    write("Korvel Launcher/WebView/EBWebView/Default/Local Storage/leveldb/CURRENT", "MANIFEST-000001\n");
    auto profile = owners_.data_root.prepare_webview_profile();
    ASSERT_TRUE(profile) << profile.error().full_text();
    // The slot answers with a host path, unlike prepare_webview_profile itself, which returns the
    // Windows form.
    EXPECT_EQ(*profile, host("Korvel Launcher/AppWebView"));
    EXPECT_EQ(read("Korvel Launcher/AppWebView/EBWebView/Default/Local "
                   "Storage/leveldb/CURRENT"),
              "MANIFEST-000001\n");

    // The launcher's own pages may be opened, fragment included; an ordinary web address may not.
    EXPECT_TRUE(owners_.data_root.navigation_filter("korvel://localhost/index.html#skip"));
    EXPECT_FALSE(owners_.data_root.navigation_filter("https://example.com/"));
}

TEST_F(DataRootOwners, DataRootIsDecidedAtEachCall) {
    register_owners();
    EXPECT_EQ(owners_.data_root.app_data_dir(), host("Korvel Launcher"));
    // The folder appears after registration and still changes the answer, so the root must not be
    // remembered from the first call.
    make_folder("OstrelKorvel/WebView");
    EXPECT_EQ(owners_.data_root.app_data_dir(), host("OstrelKorvel"));
}

TEST_F(DataRootOwners, SelfCheckRunUsesItsOwnProfileAndNoMarker) {
    // Both flags are given to show that --preview wins: no safe mode, and neither the guard nor a
    // direct write leaves a marker.
    register_owners({"Korvel-Launcher.exe", "--preview", "--safe-mode"});
    EXPECT_EQ(*owners_.data_root.prepare_webview_profile(), host("Korvel Launcher/AppPreview"));
    EXPECT_FALSE(owners_.crash_guard.startup_guard(false));
    owners_.crash_guard.write_marker(0);
    EXPECT_FALSE(exists("Korvel Launcher/startup-v1"));
}

TEST_F(DataRootOwners, CrashGuardCountsWithThisProcesssIdAndReportsThroughTheReportingSlot) {
    // The fake id is set before registering. It is the number expected in each marker below.
    fakes_.processes.pid = 777;
    register_owners({"Korvel-Launcher.exe"});
    int reports = 0;
    // The report store registers after this owner; the guard asks for it when it
    // decides.
    owners_.reporting.record_unclean_exit = [&](std::source_location) { ++reports; };

    // Two failed starts of process 100 give safe mode, and the marker becomes "777 3". Writing 0
    // and then clearing follows the life of a start that goes well.
    write("Korvel Launcher/startup-v1", "100 2");
    EXPECT_TRUE(owners_.crash_guard.startup_guard(false));
    EXPECT_EQ(read("Korvel Launcher/startup-v1"), "777 3");
    EXPECT_EQ(reports, 1);
    owners_.crash_guard.write_marker(0);
    EXPECT_EQ(read("Korvel Launcher/startup-v1"), "777 0");
    owners_.crash_guard.clear_marker();
    EXPECT_FALSE(exists("Korvel Launcher/startup-v1"));

    // With the hook gone the guard still decides: a count of 1 is not enough for safe mode. The
    // marker that this call leaves is then ignored by the update restart, which writes 1 again.
    owners_.reporting.record_unclean_exit = nullptr;
    write("Korvel Launcher/startup-v1", "100 1");
    EXPECT_FALSE(owners_.crash_guard.startup_guard(false));
    EXPECT_FALSE(owners_.crash_guard.startup_guard(true)); // an update restart starts the count afresh
    EXPECT_EQ(read("Korvel Launcher/startup-v1"), "777 1");
}

TEST_F(DataRootOwners, SafeModeArgumentComesFromTheProcessArguments) {
    register_owners({"Korvel-Launcher.exe", "--safe-mode"});
    EXPECT_TRUE(owners_.crash_guard.startup_guard(false));
}

TEST_F(DataRootOwners, LegacyCommandWritesUnderTheDataRootAndNavigatesTheMainWindow) {
    register_owners();
    host::testing::FakeApplication app;
    host::WindowOptions options;
    // The legacy command navigates the window with this label, so it has to exist first.
    options.label = "main";
    (void)app.create_window(std::move(options));
    State state({});
    // Background tasks run at once on the calling thread, so their work is finished when the
    // command returns.
    Frame frame(
        state, owners_, app, services_, mode_, arguments_, [](std::function<void()> task) { task(); }, host_);

    // A call from another window is no error: it succeeds with false, and nothing is written.
    auto other = owners_.commands.legacy(frame, "notices");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    EXPECT_FALSE(exists("Korvel Launcher/Migration"));

    auto moved = owners_.commands.legacy(frame, "main");
    ASSERT_TRUE(moved) << moved.error().full_text();
    EXPECT_TRUE(*moved);
    EXPECT_TRUE(exists("Korvel Launcher/Migration/transfer.html"));
    // The navigation is queued, so the window's address is right only after draining.
    app.drain();
    EXPECT_EQ(app.fake_window("main")->url(), "https://ostrel.invalid/transfer.html");
}

} // namespace
} // namespace korvel::app

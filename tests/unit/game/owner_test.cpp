/*
 * Sends page messages through the real router to the game owner and compares the JSON events and
 * errors that come back. A message goes into route_message, the registered owner reads the fake
 * machine in GameWorld, and its answer lands in the fake application's event list, which events()
 * filters. Files, registry values, processes and other owners' callbacks must therefore be in
 * place before the message that reads them. The diagnostic tests also queue a save-dialog answer
 * first and then inspect the file written to a temporary folder.
 */
#include "game/owner.hpp"

#include "app/autostart.hpp"
#include "app/frame.hpp"
#include "app/router.hpp"
#include "game/diagnostics.hpp"
#include "game/game_status.hpp"
#include "game/game_watch.hpp"
#include "host/testing/fake_host.hpp"
#include "testing/temp_dir.hpp"
#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace korvel::game {
namespace {

using platform::Hive;

// The real frame and router on the host double, with the game owner registered as the core registers it.
class GameOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> args{"/opt/korvel/Korvel-Launcher.exe"};
        mode = app::RunMode::from_arguments(args);
        // Must come before the overrides below: it fills in start_game_watch, so a later call
        // would put the watch back.
        register_owner(owners, app::CoreServices{services, args, mode});
        // Its statuses would mix with these tests' events; it has a test of its own below.
        ASSERT_TRUE(owners.threads.start_game_watch);
        owners.threads.start_game_watch = nullptr;
        // The ready message reports this state last, as the "desktop" event; here it is read from
        // the frame's fake platform services.
        owners.handshake.autostart_state = [](app::Frame& f) { return app::autostart_state(f.platform); };
        state = std::make_unique<app::State>(app::StartupFlags{.terms_accepted = true});
        // Tasks given to the frame run inline on the calling thread, so a message's events are
        // already recorded when route_message returns and the tests need not wait for them.
        frame = std::make_unique<app::Frame>(
            *state, owners, app, services, mode, args, [](std::function<void()> task) { task(); },
            std::filesystem::temp_directory_path());
        host::WindowOptions window;
        window.label = "main";
        ASSERT_TRUE(app.create_window(window));
        host::TrayOptions tray;
        tray.id = "ostrel";
        ASSERT_TRUE(app.create_tray(tray));
    }

    // Gives the payloads of the "ostrel" events as compact JSON in sending order, dropping events
    // without a payload. The list covers the test from its start, so expected lists also hold the
    // answers to earlier messages.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& event : app.events())
            if (event.name == "ostrel" && event.payload) out.push_back(json::stringify(*event.payload));
        return out;
    }

    // Declaration order matters: the frame comes last and is destroyed first, while the state,
    // application, owners and services handed to it still exist.
    testing::GameWorld world;
    platform::Services services = world.services();
    app::RunMode mode;
    app::Owners owners;
    host::testing::FakeApplication app;
    std::unique_ptr<app::State> state;
    std::unique_ptr<app::Frame> frame;
};

// The watch is one of the frame's workers: a frame that goes stops it, even in the middle of its long tray wait,
// and a wake-up afterwards finds no watch left to send anything.
TEST_F(GameOwnerTest, TheGameWatchEndsWithItsFrame) {
    state->in_tray.store(true);
    state->webview_suspended.store(true); // a 20-s wait
    start_game_watch(*frame);
    ASSERT_TRUE(state->watch_thread.is_set());
    frame.reset();
    // Counted after the frame is gone, so statuses sent while the watch was alive do not matter.
    // The wake-up still succeeds because watch_thread belongs to the state, which outlives the
    // frame.
    const auto sent = app.events().size();
    ASSERT_TRUE(state->watch_thread.wake());
    // A watch still running would answer the wake-up with a status within milliseconds.
    EXPECT_FALSE(app.wait_for_events(sent + 1, std::chrono::milliseconds(500)));
}

TEST_F(GameOwnerTest, FirstReadySendsTheSnapshotThenTheGamesThenTheDesktop) {
    // One folder is both an installed game and the path set in the user's registry, which is why
    // the list marks it active. Process 77 supplies the pid; process 1 is there to be passed over.
    world.legacy("D:\\GTA");
    world.set_string(Hive::current_user, "Software\\RAGE-MP", "game_v_path", "D:\\GTA");
    world.processes.processes = {{1, "systemd"}, {77, "GTA5.exe"}};
    ASSERT_TRUE(app::route_message(*frame, "main", "ready"));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"({"pid":77,"rageRunning":false,"official":false,"rage":false,"edition":"Legacy",)"
                            R"("game":"Legacy","version":"0.8.35"})",
                            R"({"games":[{"dir":"D:\\GTA","edition":"Legacy","platform":"","active":true}]})",
                            R"({"desktop":{"startup":false}})"}));
}

TEST_F(GameOwnerTest, ScanSendsTheGamesAndWhatIsInstalled) {
    // A scan of an empty machine still answers, with an empty list and both flags false. The
    // second scan sees what was added in between, so it reads the machine afresh.
    ASSERT_TRUE(app::route_message(*frame, "main", "scan"));
    world.write("C:\\RAGEMP\\ragemp_v.exe", "");
    world.enhanced("C:\\Program Files\\Rockstar\\GTA V");
    // This machine-wide key leads to the folder and gives the entry its platform "rgl". No user
    // path is set, so active stays false.
    world.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                     "C:\\Program Files\\Rockstar\\GTA V");
    ASSERT_TRUE(app::route_message(*frame, "main", "scan"));
    EXPECT_EQ(events(),
              (std::vector<std::string>{R"({"games":[],"rage":false,"official":false})",
                                        R"({"games":[{"dir":"C:\\Program Files\\Rockstar\\GTA V","edition":"Enhanced",)"
                                        R"("platform":"rgl","active":false}],"rage":true,"official":false})"}));
}

TEST_F(GameOwnerTest, PingEchoesTheIdExactlyAndNeverFails) {
    // The ids cover plain text, non-ASCII text with quotes that JSON must escape, and nothing
    // after the colon.
    for (const std::string id : {"server9", "сервер \"1\"", ""})
        ASSERT_TRUE(app::route_message(*frame, "main", "ping:" + id));
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"ping":"server9","ms":null})",
                                                  R"({"ping":"сервер \"1\"","ms":null})", R"({"ping":"","ms":null})"}));
}

TEST_F(GameOwnerTest, SystemSendsTheSummaryWithReportsAndCacheFiguresOnlyFromTheirOwners) {
    // Sends one system message, checks that exactly one event came of it and returns its payload.
    // The deduced return type makes a copy, so the object outlives the temporary parse result.
    const auto answer = [&] {
        const auto before = app.events().size();
        EXPECT_TRUE(app::route_message(*frame, "main", "system"));
        EXPECT_EQ(app.events().size(), before + 1);
        return json::parse(events().back())->as_object();
    };
    auto first = answer();
    std::vector<std::string> keys;
    for (const auto& member : first) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"system", "reportsPending", "cacheBytes"}));
    EXPECT_EQ(first.at("reportsPending"), 0) << "reporting is off";
    EXPECT_TRUE(first.at("cacheBytes").is_null()) << "no cache owner";
    EXPECT_TRUE(first.at("system").at("volumes").as_object().contains("default"));

    // Zero and null differ: reportsPending is 0 with reporting off, null once it is on without a
    // store to ask, and 3 when the store counts three.
    owners.reporting.enabled = [] { return true; };
    EXPECT_TRUE(answer().at("reportsPending").is_null()) << "no figure without the report store";
    owners.reporting.pending_reports = [] { return std::uint64_t{3}; };
    owners.content.cache_size = []() -> Result<std::uint64_t> { return 4096; };
    auto counted = answer();
    EXPECT_EQ(counted.at("reportsPending"), 3);
    EXPECT_EQ(counted.at("cacheBytes"), 4096);
    // A cache that fails to give its size looks like a missing one, and the message itself still
    // succeeds, which answer() checks.
    owners.content.cache_size = []() -> Result<std::uint64_t> { return fail("cache failed"); };
    EXPECT_TRUE(answer().at("cacheBytes").is_null());
}

class DiagnosticTest : public GameOwnerTest {
protected:
    // Counts the save dialogs that were opened, whatever they answered, so a test can show that a
    // refusal came before the dialog.
    int dialogs() const {
        int n = 0;
        for (const auto& call : app.calls())
            if (call.op == "pick_save_file") ++n;
        return n;
    }
    korvel::testing::TempDir folder;
};

TEST_F(DiagnosticTest, BadFlagsOrASelfCheckRunFailBeforeAnyDialog) {
    // Accepted flags are two digits, as in 00, 01 and 10. These are one short, one too long
    // despite a good beginning, one with a bad second character, and none.
    for (const char* message : {"saveDiagnostic:1", "saveDiagnostic:012", "saveDiagnostic:0x", "saveDiagnostic:"}) {
        auto routed = app::route_message(*frame, "main", message);
        ASSERT_FALSE(routed) << message;
        EXPECT_EQ(routed.error().message, kDiagnosticCondition) << message;
    }
    EXPECT_EQ(dialogs(), 0);

    const std::vector<std::string> args{"/opt/korvel/Korvel-Launcher.exe", "--preview"};
    // Shares the state and owners with the normal frame and differs in its run mode, so the
    // well-formed 00 below is refused because of the mode alone.
    app::Frame preview(
        *state, owners, app, services, app::RunMode::from_arguments(args), args,
        [](std::function<void()> task) { task(); }, std::filesystem::temp_directory_path());
    auto routed = app::route_message(preview, "main", "saveDiagnostic:00");
    ASSERT_FALSE(routed);
    EXPECT_EQ(routed.error().message, kDiagnosticCondition);
    EXPECT_EQ(dialogs(), 0);
}

TEST_F(DiagnosticTest, WritesTheIndentedSummaryToAJsonFileInAnyLetterCase) {
    world.write("C:\\RAGEMP\\ragemp_v.exe", "");
    world.set_string(Hive::current_user, "Software\\RAGE-MP", "rage_path", "C:\\RAGEMP");
    owners.content.cache_size = []() -> Result<std::uint64_t> { return 1234; };
    const auto target = folder.path() / "Summary.JSON";
    app.queue_dialog_answer(target);
    // In 10 the first digit becomes offline true and the second updateFailed false; the next test
    // sends 01 for the opposite.
    ASSERT_TRUE(app::route_message(*frame, "main", "saveDiagnostic:10"));
    const auto saved = korvel::testing::read_text(target.string());
    ASSERT_EQ(game_status_snapshot(services, {}).at("rage"), true) << "the client is installed";
    // Compared byte for byte: two-space indent, fixed field order and no newline after the closing
    // brace.
    EXPECT_EQ(saved, "{\n  \"version\": \"0.8.35\",\n  \"editions\": [],\n  \"rage\": true"
                     ",\n  \"official\": false,\n  \"offline\": true,\n  \"updateFailed\": false,\n"
                     "  \"cacheBytes\": 1234\n}");
    EXPECT_EQ(events().back(), R"({"diagnosticSaved":true})");
}

TEST_F(DiagnosticTest, EditionsInListOrderAndAMissingCacheIsNull) {
    // The two installations are found by different routes, Legacy through the user's path and
    // Enhanced through the machine-wide key, and the file names their editions in that order.
    world.legacy("D:\\GTA");
    world.set_string(Hive::current_user, "Software\\RAGE-MP", "game_v_path", "D:\\GTA");
    world.enhanced("C:\\Program Files\\Rockstar\\GTA V");
    world.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                     "C:\\Program Files\\Rockstar\\GTA V");
    const auto target = folder.path() / "d.json";
    app.queue_dialog_answer(target);
    ASSERT_TRUE(app::route_message(*frame, "main", "saveDiagnostic:01"));
    const auto saved = json::parse(korvel::testing::read_text(target.string()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(json::stringify(saved->at("editions")), R"(["Legacy","Enhanced"])");
    EXPECT_TRUE(saved->at("cacheBytes").is_null());
    EXPECT_EQ(saved->at("updateFailed"), true);
}

TEST_F(DiagnosticTest, OtherExtensionsAreRefusedAndCancellingDoesNothing) {
    // The last extension decides, so d.json.txt is refused, and djson has the letters without the
    // dot. The refusal follows the dialog because the name is known only from its answer.
    for (const char* name : {"d.txt", "d", "d.json.txt", "djson"}) {
        app.queue_dialog_answer(folder.path() / name);
        auto routed = app::route_message(*frame, "main", "saveDiagnostic:00");
        ASSERT_FALSE(routed) << name;
        EXPECT_EQ(routed.error().message, kDiagnosticWrongExtension) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing written";
    // The four queued answers have been used up, one per message, so this dialog reports a cancel.
    const auto before = app.events().size();
    EXPECT_TRUE(app::route_message(*frame, "main", "saveDiagnostic:00")) << "cancelled: no error";
    EXPECT_EQ(app.events().size(), before) << "and no event";
}

TEST_F(DiagnosticTest, AFailedSaveGivesItsTextAndKeepsTheOldFile) {
    const auto old = folder.path() / "old.json";
    korvel::testing::write_text(old.string(), "old");
    // A folder at the target cannot be replaced by a file; a missing folder cannot take one.
    std::filesystem::create_directories(folder.path() / "dir.json" / "inside");
    for (const auto& target : {folder.path() / "dir.json", folder.path() / "missing" / "x.json"}) {
        app.queue_dialog_answer(target);
        auto routed = app::route_message(*frame, "main", "saveDiagnostic:00");
        ASSERT_FALSE(routed) << target;
        EXPECT_EQ(routed.error().message, kDiagnosticSaveFailed);
    }
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "dir.json" / "inside"));
    // Root is not held back by permission bits, so the save would succeed there.
    if (::geteuid() != 0) {
        // The old file itself stays writable; what is taken away is making or renaming entries in
        // the folder. A failure here shows that the save does not overwrite the old file in place.
        std::filesystem::permissions(folder.path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        app.queue_dialog_answer(old);
        // EXPECT lets the test go on after a failure, so the permissions below are given back in
        // any case.
        EXPECT_FALSE(app::route_message(*frame, "main", "saveDiagnostic:00"));
        std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(korvel::testing::read_text(old.string()), "old");
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << "no temporary file stays";
}

} // namespace
} // namespace korvel::game

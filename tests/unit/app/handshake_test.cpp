/*
 * Sends "ready" from the main window to on_ui_ready on a fake application and checks three
 * results: the "ostrel" events and their order, whether the window or the tray ends up showing,
 * and which background work starts. The fixture's owners are fakes that count calls or return
 * fixed data, and they are registered before the frame is made. Repeated and simultaneous readies
 * separate the work done once from the work done again. The last tests cover a frame destroyed
 * while its refreshes run, and the soak ticker driven by the fake application's clock.
 */
#include "app/handshake.hpp"

#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>

namespace korvel::app {
namespace {

using testing::FrameTest;

class HandshakeTest : public FrameTest {
protected:
    // The status object gives the snapshot its first three keys, and "reporting" follows them,
    // hence the expected "version,pid,rageRunning,reporting". The previous patch and the release
    // notes are registered for all callers, yet they reach the snapshot only in safe mode and
    // after a restart respectively.
    void register_owners() {
        owners.handshake.games = [](Frame&) {
            GameReport report;
            report.status = json::object{{"version", "0.8.35"}, {"pid", nullptr}, {"rageRunning", false}};
            report.games = json::array{json::object{{"dir", "C:\\Games\\GTA V"}, {"edition", "Legacy"}}};
            return report;
        };
        owners.handshake.previous_patch = [] { return json::value("0.8.34"); };
        owners.handshake.release_notes = [] { return std::string("Исправления"); };
        owners.reporting.enabled = [] { return true; };
        // Reads autostart_fails when called, not when registered, so a test can clear the flag and
        // retry "ready" on the same frame.
        owners.handshake.autostart_state = [this](Frame&) -> Result<json::object> {
            if (autostart_fails) return fail("Не удалось определить путь программы");
            return json::object{{"desktop", json::object{{"startup", true}}}};
        };
        owners.threads.start_release_watch = [this](Frame&) { ++release_watches; };
        owners.threads.start_game_watch = [this](Frame&) { ++game_watches; };
    }
    // Separate from register_owners because the latch takes exactly three refreshes and a
    // std::latch must not be counted below zero. It suits a test that sends a single "ready". The
    // counter goes up before the latch goes down, so whoever passes the latch sees the full count.
    void register_refresh() {
        owners.threads.refresh = [this](Frame&, RefreshKind) {
            ++refreshes;
            refreshed.count_down();
        };
    }

    // The keys of each "ostrel" event, in order, joined by commas.
    std::vector<std::string> event_keys() const {
        // Member order counts as well as event order: an object built as version, pid, rageRunning
        // yields "version,pid,rageRunning". An event with an empty object would yield an empty
        // string.
        std::vector<std::string> out;
        for (const auto& event : ostrel_events()) {
            std::string keys;
            for (const auto& member : event) keys += (keys.empty() ? "" : ",") + std::string(member.key());
            out.push_back(keys);
        }
        return out;
    }

    bool autostart_fails = false;
    // Atomic because one test sends "ready" from eight threads, and refreshes can still be running
    // after on_ui_ready has returned.
    std::atomic<int> release_watches{0};
    std::atomic<int> game_watches{0};
    std::atomic<int> refreshes{0};
    std::latch refreshed{3};
};

TEST_F(HandshakeTest, FirstReadySendsSnapshotGamesDesktopAndShowsTheWindow) {
    register_owners();
    register_refresh();
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_EQ(event_keys(), (std::vector<std::string>{"version,pid,rageRunning,reporting", "games", "desktop"}));
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(app.was_called("main", "focus"));
    EXPECT_EQ(release_watches, 1);
    EXPECT_EQ(game_watches, 1);
    // on_ui_ready does not wait for the refreshes, so the count is read after the latch has
    // opened.
    refreshed.wait();
    EXPECT_EQ(refreshes, 3);
}

TEST_F(HandshakeTest, TrayStartStaysHiddenAndSaysSoBeforeTheDesktop) {
    register_owners();
    make_frame({"--tray"});
    const auto window = open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_FALSE(window->visible());
    EXPECT_TRUE(app.fake_tray("ostrel")->visible());
    EXPECT_TRUE(state->in_tray.load());
    EXPECT_EQ(event_keys(),
              (std::vector<std::string>{"version,pid,rageRunning,reporting", "games", "inTray", "desktop"}));
}

TEST_F(HandshakeTest, ATrayStartWithoutATrayShowsTheWindow) {
    register_owners();
    make_frame({"--tray"});
    const auto window = open_main_window();
    // Must come before "ready", which is when the choice between tray and window is made. Staying
    // hidden here would leave the user neither a window nor a tray icon.
    app.fake_tray("ostrel")->set_has_area(false);
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(app.was_called("main", "focus"));
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    EXPECT_FALSE(state->in_tray.load());
    EXPECT_EQ(event_keys(), (std::vector<std::string>{"version,pid,rageRunning,reporting", "games", "desktop"}));
}

// Safe mode outranks --tray. The fixture registers release notes too, so their absence shows that
// safe mode alone does not bring them in.
TEST_F(HandshakeTest, SafeModeShowsTheWindowDespiteTrayAndOffersThePreviousVersion) {
    register_owners();
    make_frame({"--tray"}, {.safe_mode = true});
    const auto window = open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    const auto snapshot = ostrel_events().front();
    EXPECT_EQ(snapshot.at("previousPatch").as_string(), "0.8.34");
    EXPECT_FALSE(snapshot.contains("releaseNotes"));
}

TEST_F(HandshakeTest, FirstStartAfterAnUpdateCarriesTheReleaseNotes) {
    register_owners();
    make_frame({}, {.restarted = true});
    open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    const auto snapshot = ostrel_events().front();
    EXPECT_EQ(snapshot.at("releaseNotes").as_string(), "Исправления");
    EXPECT_FALSE(snapshot.contains("previousPatch"));
}

TEST_F(HandshakeTest, ASecondReadyRepeatsTheSnapshotButNotTheOnceOnlyWork) {
    register_owners();
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    // Hiding the window and clearing the call log lets a repeated show be caught twice, in the
    // window's state and in the log.
    ASSERT_TRUE(window->hide());
    app.clear_calls();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_EQ(release_watches, 1);
    EXPECT_EQ(game_watches, 1);
    EXPECT_FALSE(window->visible());
    EXPECT_FALSE(app.was_called("main", "show"));
    // Two readies with three events each: snapshot, games and desktop. Clearing the calls does not
    // drop recorded events.
    EXPECT_EQ(event_keys().size(), 6u);
}

TEST_F(HandshakeTest, TwoReadiesAtOnceStartTheWatchesOnce) {
    register_owners();
    make_frame();
    open_main_window();
    std::vector<std::jthread> readies;
    for (int i = 0; i < 8; ++i) readies.emplace_back([this] { EXPECT_TRUE(on_ui_ready(*frame, "main")); });
    // Destroying a std::jthread joins it, so all eight readies have finished before the counters
    // are read.
    readies.clear();
    EXPECT_EQ(release_watches, 1);
    EXPECT_EQ(game_watches, 1);
}

// The autostart state is asked for after the snapshot and games have gone out, but before the
// window is shown and the watches start. A failure therefore leaves two events behind and no
// once-only work done.
TEST_F(HandshakeTest, AnAutostartFailureFailsReadyAndLeavesItToStartOver) {
    register_owners();
    autostart_fails = true;
    make_frame();
    const auto window = open_main_window();
    const auto ready = on_ui_ready(*frame, "main");
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().message, "Не удалось определить путь программы");
    // The flag staying false is what lets the next "ready" count as the first one again and start
    // the watches.
    EXPECT_FALSE(state->ui_ready.load());
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(release_watches, 0);
    EXPECT_EQ(event_keys(), (std::vector<std::string>{"version,pid,rageRunning,reporting", "games"}));

    autostart_fails = false;
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_TRUE(state->ui_ready.load());
    EXPECT_EQ(release_watches, 1);
}

TEST_F(HandshakeTest, AShowFailureFailsReady) {
    register_owners();
    make_frame();
    open_main_window();
    app.fail("main", "show", "окно не показано", 1);
    const auto ready = on_ui_ready(*frame, "main");
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().message, "окно не показано");
    EXPECT_EQ(event_keys().back(), "games"); // no desktop after the failure
}

// --preview outranks --tray: the window stays as it was created, and no tray icon appears.
TEST_F(HandshakeTest, ASelfCheckRunNeitherShowsNorHides) {
    register_owners();
    make_frame({"--preview", "--tray"});
    const auto window = open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_FALSE(window->visible());
    EXPECT_FALSE(app.fake_tray("ostrel")->visible());
    EXPECT_FALSE(app.was_called("main", "show"));
    EXPECT_FALSE(app.was_called("main", "hide"));
}

// Every owner is optional. With none registered there is nothing to emit, yet the window is shown
// and the frame still becomes ready.
TEST_F(HandshakeTest, OwnersNotBuiltAddNothing) {
    make_frame();
    const auto window = open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    EXPECT_TRUE(ostrel_events().empty());
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(state->ui_ready.load());
}

// The refreshes of a "ready" are the frame's own: a frame that goes waits for them, so none meets a torn-down frame.
TEST_F(HandshakeTest, TheFrameFinishesItsRefreshesBeforeItGoes) {
    // Declared in the test body, so it outlives the frame whose refreshes write to it.
    std::atomic<int> finished{0};
    owners.threads.refresh = [&finished](Frame& f, RefreshKind) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // still running when the frame goes
        // Reads the frame after the sleep, when the test is already destroying it. A frame made
        // without arguments holds one entry, so the count rises only if that data is still intact.
        if (f.arguments.size() == 1) ++finished;
    };
    make_frame();
    open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    // Returns after the three refreshes have ended, so the next check needs no wait of its own.
    frame.reset();
    EXPECT_EQ(finished, 3);
}

// The soak ticker is a timed task of the application: a tick every 5 s from the first "ready", none after a failed
// emit, and nothing on a second "ready".
TEST_F(HandshakeTest, TheSoakTickerTicksEveryFiveSecondsUntilAnEmitFails) {
    make_frame({"--preview", "--soak"});
    open_main_window();
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    ASSERT_TRUE(on_ui_ready(*frame, "main"));
    const auto ticks = [&] {
        const auto events = app.events();
        return std::count_if(events.begin(), events.end(),
                             [](const auto& event) { return event.name == "preview-tick" && !event.payload; });
    };
    // One millisecond short of the interval gives no tick, and the next millisecond gives the
    // first. Ten seconds more add those at 10 s and 15 s, making 3. A second ticker from the
    // repeated "ready" would give 2 and then 6.
    app.advance(kPreviewTickInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(ticks(), 0);
    app.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ticks(), 1);
    app.advance(std::chrono::seconds(10));
    EXPECT_EQ(ticks(), 3);

    // The tick due at 20 s fails to emit and is not scheduled again, so no task is left waiting
    // and the count stays at 3.
    app.fail("app", "emit", "приложение завершено", -1);
    app.advance(kPreviewTickInterval);
    EXPECT_EQ(app.waiting_tasks(), 0u);
    EXPECT_EQ(ticks(), 3);
}

TEST_F(HandshakeTest, OnlyASoakRunTicks) {
    open_main_window();
    // Ticking needs --preview and --soak together, and each case lacks one of them. The check
    // looks for the timer call itself, so no time has to be advanced.
    for (const auto& args :
         {std::vector<std::string>{"--preview", "--short-soak"}, std::vector<std::string>{"--soak"}}) {
        make_frame(args);
        ASSERT_TRUE(on_ui_ready(*frame, "main"));
        EXPECT_FALSE(app.was_called("app", "run_after")) << args.back();
    }
}

} // namespace
} // namespace korvel::app

/*
 * Tests the start of the launcher at two levels. The SetupTest cases call setup_app on a ready
 * frame and inspect the window, tray, init script and callbacks it creates. The RunTest cases call
 * run with injected parts, covering the single-instance event, the startup decisions, the building
 * of the context and the exit. Owners are changed before parts() hands them over, and a finished
 * run leaves its state reachable through the parts it was given.
 */
#include "app/startup.hpp"

#include "app/run_mode.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvel::app {
namespace {

using testing::FrameTest;
using testing::MemoryEvent;

class SetupTest : public FrameTest {};

TEST_F(SetupTest, BuildsTheHiddenTrayAndTheHiddenBorderlessMainWindow) {
    make_frame();
    // The physical size is divided by the scale: 1280 / 1.5 = 853.33 and 720 / 1.5 = 480. That is
    // below the usual minimum width of 960, so the minimum shrinks with the window to keep it
    // within the screen.
    app.set_primary_monitor(host::Monitor{{1280, 720}, 1.5});
    ASSERT_TRUE(setup_app(*frame, {}));

    const auto tray = app.fake_tray("ostrel");
    ASSERT_TRUE(tray);
    EXPECT_FALSE(tray->visible());
    EXPECT_EQ(tray->options().tooltip, "Korvel Launcher");
    ASSERT_EQ(tray->options().menu.size(), 2u);
    EXPECT_EQ(tray->options().menu[0].id, "restore");
    EXPECT_EQ(tray->options().menu[0].text, "Открыть лаунчер");
    EXPECT_EQ(tray->options().menu[1].id, "exit");
    EXPECT_EQ(tray->options().menu[1].text, "Выход");

    const auto window = app.fake_window("main");
    ASSERT_TRUE(window);
    const auto& options = window->options();
    EXPECT_EQ(options.url, "index.html");
    EXPECT_EQ(options.title, "Korvel Launcher · Неофициальный");
    EXPECT_FALSE(options.decorations);
    // Setup leaves the window hidden. It is shown later, when the page reports "ready".
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(options.offscreen);
    EXPECT_FALSE(window->visible());
    EXPECT_NEAR(options.inner_size.width, 853.33, 0.01);
    EXPECT_NEAR(options.inner_size.height, 480, 1e-9);
    ASSERT_TRUE(options.min_inner_size);
    EXPECT_NEAR(options.min_inner_size->width, 853.33, 0.01);
    EXPECT_EQ(options.background, (host::Rgba{16, 16, 18, 255}));
    EXPECT_EQ(options.init_script, "window.ostrelPreview=false;window.previewStarted=0;window.soak=false;"
                                   "window.shortSoak=false;window.safeMode=false;");
    EXPECT_TRUE(options.profile_dir.empty()); // no data root owner in this build
}

TEST_F(SetupTest, WithoutAMonitorTheWindowOpensAtTheFallbackSize) {
    make_frame();
    // With no screen to fit, the size and the minimum are the fixed fallback values, already in
    // logical units.
    app.set_primary_monitor(std::nullopt);
    ASSERT_TRUE(setup_app(*frame, {}));
    const auto& options = app.fake_window("main")->options();
    EXPECT_EQ(options.inner_size, (host::LogicalSize{1200, 760}));
    EXPECT_EQ(options.min_inner_size, (host::LogicalSize{960, 620}));
}

TEST_F(SetupTest, ADataRootThatCannotBeFoundEndsTheStartWithTheOwnersReason) {
    owners.data_root.app_data_dir = []() -> Result<std::filesystem::path> {
        return fail("Не удалось найти папку данных лаунчера", "LOCALAPPDATA is not a drive path");
    };
    make_frame({}, {});
    auto setup = setup_app(*frame, {});
    ASSERT_FALSE(setup);
    // full_text joins the product name, the message and the detail with ": ", so the owner's
    // reason reaches the user unshortened.
    EXPECT_EQ(setup.error().full_text(),
              "Korvel Launcher: Не удалось найти папку данных лаунчера: LOCALAPPDATA is not a drive path");
}

TEST_F(SetupTest, UsesTheDataRootOwnersProfileAndFilter) {
    const auto root = std::filesystem::temp_directory_path() / ("korvel-setup-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    owners.data_root.app_data_dir = [&] { return root / "Korvel Launcher"; };
    // Neither owner creates a folder here; both just return paths. The directory found after setup
    // was therefore made during setup_app, from the path app_data_dir returned.
    owners.data_root.prepare_webview_profile = [&]() -> Result<std::filesystem::path> {
        return root / "Korvel Launcher" / "AppWebView";
    };
    // Accepts a single address, so the two checks below show that the window asks the owner's
    // filter.
    owners.data_root.navigation_filter = [](std::string_view url) { return url == "korvel://localhost/index.html"; };
    make_frame({}, {.safe_mode = true});
    ASSERT_TRUE(setup_app(*frame, {}));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Korvel Launcher"));
    const auto window = app.fake_window("main");
    EXPECT_EQ(window->options().profile_dir, root / "Korvel Launcher" / "AppWebView");
    EXPECT_TRUE(window->allows_navigation("korvel://localhost/index.html"));
    EXPECT_FALSE(window->allows_navigation("https://example.com/"));
    EXPECT_TRUE(window->options().init_script.ends_with("window.safeMode=true;"));
    std::filesystem::remove_all(root);
}

TEST_F(SetupTest, FailuresEndTheStartWithTheProductName) {
    owners.data_root.prepare_webview_profile = []() -> Result<std::filesystem::path> {
        return fail("Отказано в доступе");
    };
    make_frame();
    const auto failed = setup_app(*frame, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "Korvel Launcher: Отказано в доступе");
    // The profile is prepared before the window is made, so a failure there leaves no window
    // behind.
    EXPECT_FALSE(app.fake_window("main"));

    // The tray is made after the window, so the profile must be there for the start to reach it.
    owners.data_root.prepare_webview_profile = {};
    app.fail("app", "create_tray", "нет области уведомлений", 1);
    // Setup can run again on the same frame because the first attempt stopped before making a
    // window. The owner replaced after make_frame takes effect, so the frame does not work from an
    // earlier copy.
    const auto no_tray = setup_app(*frame, {});
    ASSERT_FALSE(no_tray);
    EXPECT_EQ(no_tray.error().full_text(), "Korvel Launcher: нет области уведомлений");
}

TEST_F(SetupTest, TheInitScriptCarriesTheSelfCheckFlags) {
    make_frame({"--preview", "--short-soak"});
    // Has to be set before setup_app, which writes the number into the init script as text.
    frame->preview_started = 1766361600123;
    ASSERT_TRUE(setup_app(*frame, {}));
    EXPECT_EQ(app.fake_window("main")->options().init_script,
              "window.ostrelPreview=true;window.previewStarted=1766361600123;window.soak=false;"
              "window.shortSoak=true;window.safeMode=false;");
    // The checks need a page that paints, and the user's screen stays free of it.
    EXPECT_TRUE(app.fake_window("main")->options().offscreen);
}

// system_close answers refuse in both halves of this test, so that answer cannot tell a blocked
// close from an accepted one. The difference shows after the queue is drained: during an install
// there is no exit code, and afterwards the application exits with 0.
TEST_F(SetupTest, TheCloseGuardRefusesWhileAnUpdateInstalls) {
    make_frame();
    ASSERT_TRUE(setup_app(*frame, {}));
    const auto window = app.fake_window("main");
    state->installing.store(true);
    EXPECT_EQ(window->system_close(), host::CloseDecision::refuse);
    EXPECT_FALSE(window->is_closed());
    app.drain();
    EXPECT_FALSE(app.exit_code());
    state->installing.store(false);
    // Allowed now: the page saves first, then the application ends.
    EXPECT_EQ(window->system_close(), host::CloseDecision::refuse);
    app.drain();
    EXPECT_EQ(app.exit_code(), 0);
}

// The pages name the file and the folder a download went to, in the form they show paths, or say it failed.
TEST_F(SetupTest, EachPageDownloadThatEndsReachesThePagesWithItsFileAndFolder) {
    make_frame();
    ASSERT_TRUE(setup_app(*frame, {}));
    // The callback is called directly, as if the window had finished a download, so no real file
    // is needed.
    const auto& done = app.fake_window("main")->options().on_download;
    ASSERT_TRUE(done);
    done({"/home/игрок/Загрузки/Korvel-history-2026-12-01 (1).json", {}});
    done({"/home/игрок/Загрузки/Korvel-Север-today.png", fail("Файл не сохранён", "No space left on device")});
    // The name comes from the final path, so the " (1)" stays, and the folder is shown in its Z:
    // drive form. A failed download sends the same fields with saved false, and the reason for the
    // failure is not passed on.
    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "ostrel");
    EXPECT_EQ(
        json::stringify(*events[0].payload),
        R"({"savedFile":{"name":"Korvel-history-2026-12-01 (1).json","folder":"Z:\\home\\игрок\\Загрузки","saved":true}})");
    EXPECT_EQ(json::stringify(*events[1].payload),
              R"({"savedFile":{"name":"Korvel-Север-today.png","folder":"Z:\\home\\игрок\\Загрузки","saved":false}})");
}

TEST_F(SetupTest, TheListenerStartsWithTheEvent) {
    make_frame();
    auto event = std::make_shared<MemoryEvent>();
    ASSERT_TRUE(setup_app(*frame, {.has_event = true, .event = event, .safe_mode = false}));
    // The listener waits on a thread of its own. Blocking until it has reached the event keeps the
    // count below from being read too early.
    event->wait_for_waiter(1);
    EXPECT_EQ(event->waits(), 1);
    event->close();
}

// `run` on the test double: the parts as the core's entry would give them.
class RunTest : public FrameTest {
protected:
    // The exit code given here becomes the int that run returns, which is how the tests recognise
    // a start that went all the way through.
    void SetUp() override {
        // The loop ends as soon as the application is configured.
        owners.context.build = []() -> Result<ContextApplier> {
            return ContextApplier([](host::Application& application) { application.exit(0); });
        };
    }

    // Puts the program path in front, so tests list just the flags. The counter shows whether a
    // run got as far as making an application.
    StartupParts parts(std::vector<std::string> args) {
        args.insert(args.begin(), "/opt/korvel/Korvel-Launcher.exe");
        return StartupParts{
            .platform = services(),
            .arguments = std::move(args),
            .owners = owners,
            .make_application = [this]() -> Result<std::unique_ptr<host::Application>> {
                ++applications;
                auto made = std::make_unique<host::testing::FakeApplication>();
                // A plain pointer taken before ownership moves to run. It stays usable as long as
                // the application does, so a test reads it while its own parts are in scope.
                built = made.get();
                return std::unique_ptr<host::Application>(std::move(made));
            },
            .blocking = pool_runner(),
            .large_stack =
                [](std::size_t, std::function<void()> body) {
                    // Runs the body on the calling thread and reports success. Returning false
                    // would mean the thread could not be created.
                    body();
                    return true;
                },
            .preview_start = std::nullopt,
            .working_dir = std::filesystem::temp_directory_path(),
            .running = nullptr,
        };
    }

    int applications = 0;
    host::testing::FakeApplication* built = nullptr;
};

TEST_F(RunTest, ASecondStartSignalsTheRunningInstanceAndReturns) {
    auto first = parts({});
    const auto running = run(first);
    ASSERT_TRUE(running);
    EXPECT_EQ(std::get<int>(*running), 0);
    // The name ends in "false" for an ordinary run and in "true" with --test-instance, so the two
    // kinds do not find each other.
    EXPECT_EQ(objects.touched, std::vector<std::string>{"Local\\Korvel-Community-false"});

    auto second = parts({});
    const auto handed = run(second);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
    // The count stays at one: the second start hands over before it makes an application, and its
    // single signal goes to the first one's event.
    EXPECT_EQ(applications, 1);
    EXPECT_EQ(objects.events.at("Local\\Korvel-Community-false")->sets(), 1);
}

// During a restart the old process may still hold the event. Handing over to it would leave nobody
// running, so the new start carries on without signalling and records that it was restarted.
TEST_F(RunTest, APendingRestartHandOverIgnoresTheRunningInstance) {
    auto first = parts({});
    ASSERT_TRUE(run(first));
    owners.restart.pending = [] { return true; };
    auto second = parts({});
    const auto outcome = run(second);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<int>(*outcome));
    EXPECT_EQ(objects.events.at("Local\\Korvel-Community-false")->sets(), 0);
    EXPECT_TRUE(second.running->state->restarted);
}

TEST_F(RunTest, ASelfCheckRunWithoutTestInstanceNeverTouchesTheEvent) {
    auto ordinary = parts({});
    ASSERT_TRUE(run(ordinary));
    auto check = parts({"--preview"});
    const auto outcome = run(check);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<int>(*outcome));
    // The list is unchanged from the ordinary run, so the self-check neither opened nor created an
    // event.
    EXPECT_EQ(objects.touched, std::vector<std::string>{"Local\\Korvel-Community-false"});

    auto instance = parts({"--preview", "--test-instance"});
    ASSERT_TRUE(run(instance));
    EXPECT_EQ(objects.touched.back(), "Local\\Korvel-Community-true");
}

// The event is checked before the application is made, so the failure leaves nothing to undo and
// the count remains zero.
TEST_F(RunTest, AnEventThatCannotBeCreatedStopsTheStart) {
    objects.fail_create = true;
    auto start = parts({});
    const auto outcome = run(start);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full_text(),
              "Не удалось проверить запущенные экземпляры: Не удалось создать событие запуска");
    EXPECT_EQ(applications, 0);
}

TEST_F(RunTest, StartupDecisionsBecomeTheStateAndReportingStartsOnlyWhenAccepted) {
    int reporting_inits = 0;
    std::vector<bool> guard_saw_restart;
    owners.reporting.init = [&] { ++reporting_inits; };
    owners.restart.pending = [] { return false; };
    // The guard receives the pending-restart answer, and its return value becomes safe_mode. It is
    // called once for each run, whether or not the terms are accepted.
    owners.crash_guard.startup_guard = [&](bool restarted) {
        guard_saw_restart.push_back(restarted);
        return true;
    };
    auto not_accepted = parts({});
    ASSERT_TRUE(run(not_accepted));
    EXPECT_EQ(reporting_inits, 0);
    EXPECT_FALSE(not_accepted.running->state->terms_accepted.load());
    EXPECT_TRUE(not_accepted.running->state->safe_mode);

    owners.terms.load_terms_accepted = [] { return true; };
    // --preview keeps this run off the instance event. An ordinary second start would find the
    // first one's event and hand over instead of reaching the state.
    auto accepted = parts({"--preview"});
    ASSERT_TRUE(run(accepted));
    EXPECT_EQ(reporting_inits, 1);
    EXPECT_TRUE(accepted.running->state->terms_accepted.load());
    EXPECT_EQ(guard_saw_restart, (std::vector<bool>{false, false}));
}

TEST_F(RunTest, ThePreviewStartReachesTheInitScript) {
    // A start time that is not an unsigned number becomes 0, which keeps the script valid and does
    // not fail the start.
    const std::pair<const char*, const char*> cases[] = {{"1766361600123", "window.previewStarted=1766361600123;"},
                                                         {"abc", "window.previewStarted=0;"},
                                                         {"-5", "window.previewStarted=0;"}};
    for (const auto& [variable, expected] : cases) {
        auto start = parts({"--preview"});
        start.preview_start = variable;
        ASSERT_TRUE(run(start));
        const auto script = built->fake_window("main")->options().init_script;
        EXPECT_NE(script.find(expected), std::string::npos) << script;
    }
}

// The application built in SetUp exits at once, so a single run is enough to reach the exit hook.
TEST_F(RunTest, TheExitHookClearsTheMarker) {
    int cleared = 0;
    owners.crash_guard.clear_marker = [&] { ++cleared; };
    auto start = parts({});
    ASSERT_TRUE(run(start));
    EXPECT_EQ(cleared, 1);
}

TEST_F(RunTest, TheContextIsBuiltOnItsOwnStack) {
    std::size_t asked = 0;
    auto start = parts({});
    start.large_stack = [&](std::size_t bytes, std::function<void()> body) {
        asked = bytes;
        // Runs the body before returning, because run needs the built context as soon as
        // large_stack comes back.
        body();
        return true;
    };
    ASSERT_TRUE(run(start));
    // 8 shifted left by 20 is 8388608 bytes, the 8MiB named in the error below.
    EXPECT_EQ(asked, std::size_t{8} << 20);

    auto no_thread = parts({"--preview"});
    // Returns without running the body, as when the thread cannot be created. run must then return
    // an error and not go on without a context.
    no_thread.large_stack = [](std::size_t, std::function<void()>) { return false; };
    const auto outcome = run(no_thread);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "unable to create thread with 8MiB stack");
}

TEST_F(RunTest, AFailingContextThreadEndsTheProcessWith101) {
    // This style starts the test program afresh for each child instead of continuing from a bare
    // fork, which matters in a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The three ways a build can fail: a returned error, a standard exception, and a thrown value
    // that is no std::exception and so needs a catch-all handler.
    const std::pair<const char*, std::function<Result<ContextApplier>()>> failures[] = {
        {"an error", []() -> Result<ContextApplier> { return fail("нет ресурсов страниц"); }},
        {"an exception", []() -> Result<ContextApplier> { throw std::bad_alloc(); }},
        {"a foreign throw", []() -> Result<ContextApplier> { throw 7; }},
    };
    for (const auto& [label, build] : failures) {
        owners.context.build = build;
        auto start = parts({});
        // run executes in a child process, so its exit does not end the test program. Both the
        // exit code and the text on standard error must match.
        EXPECT_EXIT((void)run(start), ::testing::ExitedWithCode(kContextFailedExit),
                    "building the application context failed")
            << label;
    }
}

} // namespace
} // namespace korvel::app

/*
 * Pins down how the fake application behaves, so that other tests can use it in place of a real
 * desktop. Each test scripts the fake through handlers, queued answers or planned failures, then
 * acts as the page, the user or the system and reads back results, recorded calls and events.
 * Answers and events may come from other threads, so those tests join their workers and wait for
 * the expected events. Timed tasks run inside advance, which also moves the fake's clock.
 */
#include "host/testing/fake_host.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korvel::host::testing {
namespace {

// A capability that names the window lets its page invoke commands. The two permissions listed are
// about events; the handler's own commands, echo and later, need no entry.
FakeApplication& with_main_capability(FakeApplication& app) {
    app.add_capability({"main", {"main"}, {std::string(kAllowListen), std::string(kAllowUnlisten)}});
    return app;
}

TEST(FakeHost, CommandsResolveAndRejectSynchronouslyAndFromAnotherThread) {
    FakeApplication app;
    with_main_capability(app);
    // Declared outside the handler so that the test can join it; a thread destroyed while still
    // joinable would end the process.
    std::thread worker;
    app.set_command_handler([&](const Invocation& call, const CommandResponder& responder) {
        if (call.command == "echo") {
            responder.resolve(json::value(call.window_label));
            return true;
        }
        // The responder is copied into both lambdas because the answer is sent after the handler
        // has returned.
        if (call.command == "later") {
            // Answered from another thread after a hop through the main-thread queue.
            worker = std::thread(
                [&app, responder] { (void)app.run_on_main([responder] { responder.reject("Неизвестная ссылка"); }); });
            return true;
        }
        // False means the command was not taken, and the fake then rejects it with its own "not
        // found" text. True promises an answer, now or later.
        return false;
    });

    auto echo = app.invoke("main", "echo");
    EXPECT_TRUE(echo.answered && echo.resolved);
    EXPECT_EQ(echo.value, json::value("main"));

    // Nothing between this call and the checks drains the main-thread queue, so invoke itself must
    // have run the posted rejection.
    auto later = app.invoke("main", "later");
    worker.join();
    EXPECT_TRUE(later.answered);
    EXPECT_FALSE(later.resolved);
    EXPECT_EQ(later.error, "Неизвестная ссылка");

    auto unknown = app.invoke("main", "nothing");
    EXPECT_EQ(unknown.error, "Команда «nothing» не найдена");

    // A window that no capability names has no page interface: nothing reaches the handler.
    auto other = app.invoke("other", "echo");
    EXPECT_FALSE(other.resolved);
    EXPECT_EQ(other.error, "Команда «echo» не найдена");
}

TEST(FakeHost, RecordsWindowCallsAndScriptedFailures) {
    FakeApplication app;
    auto created = app.create_window({.label = "main", .inner_size = {1200, 760}, .min_inner_size = {{960, 620}}});
    ASSERT_TRUE(created);
    auto window = app.window("main");
    ASSERT_TRUE(window);

    // The last argument limits the planned failure to one call: the first show fails with this
    // text and the second succeeds.
    app.fail("main", "show", "Окно не показать", 1);
    auto first = window->show();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "Окно не показать");
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(app.fake_window("main")->visible());
    EXPECT_TRUE(window->set_zoom(0.85));
    EXPECT_DOUBLE_EQ(app.fake_window("main")->zoom(), 0.85);

    // The failed show is recorded too, which is why show appears twice.
    const std::vector<Call> expected{{"main", "show", ""}, {"main", "show", ""}, {"main", "set_zoom", "0.85"}};
    EXPECT_EQ(app.calls_to("main"), expected);
    // Window options are flattened into one line: label, page, size and minimum size. The page
    // index.html was not set above, so it is the default.
    EXPECT_EQ(app.calls_to("app").front(), (Call{"app", "create_window", "main index.html 1200x760 min 960x620"}));
}

TEST(FakeHost, CloseHandlerCanRefuseAndTheLastWindowEndsTheApplication) {
    FakeApplication app;
    // Starts at a value that no exit here gives, so the 0 checked later proves that the hook ran.
    int exit_hook_code = -1;
    app.set_exit_hook([&](Application&, int code) { exit_hook_code = code; });
    ASSERT_TRUE(app.create_window({.label = "main"}));
    auto window = app.window("main");
    bool installing = true;
    // The flag is captured by reference and read at each close, so changing it below changes the
    // answer without a new handler.
    window->set_close_handler([&] { return installing ? CloseDecision::refuse : CloseDecision::allow; });

    EXPECT_EQ(app.fake_window("main")->system_close(), CloseDecision::refuse);
    // A refused close is not an error: the request succeeds, the window stays open and the
    // application has no exit code.
    EXPECT_TRUE(window->request_close());
    EXPECT_FALSE(window->is_closed());
    EXPECT_FALSE(app.exit_code());

    installing = false;
    // Closing the one window ends the application with code 0 and runs the exit hook. The handle
    // held here remains usable, but calls through it now fail with kWindowClosed.
    EXPECT_TRUE(window->request_close());
    EXPECT_TRUE(window->is_closed());
    EXPECT_EQ(app.window("main"), nullptr);
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(exit_hook_code, 0);
    EXPECT_EQ(window->show().error().message, kWindowClosed);
    EXPECT_EQ(app.run_on_main([] {}).error().message, kApplicationEnded);
}

TEST(FakeHost, EventsFromOtherThreadsKeepPayloadsAndOrder) {
    FakeApplication app;
    ASSERT_TRUE(app.create_window({.label = "main"}));
    std::thread emitter([&] {
        for (int i = 0; i < 5; ++i) (void)app.emit("ostrel", json::value(json::object{{"n", i}}));
        (void)app.window("main")->emit("preview-tick");
    });
    // Waits for five events from the loop and one from the window, so the list copied below is
    // complete.
    ASSERT_TRUE(app.wait_for_events(6));
    emitter.join();
    const auto events = app.events();
    for (int i = 0; i < 5; ++i) {
        // An event sent by the application is recorded with target "*", one sent by a window with
        // that window's label.
        EXPECT_EQ(events[i].target, "*");
        EXPECT_EQ(*events[i].payload, json::value(json::object{{"n", i}}));
    }
    EXPECT_EQ(events[5].target, "main");
    EXPECT_EQ(events[5].name, "preview-tick");
    EXPECT_FALSE(events[5].payload);
}

TEST(FakeHost, TrayMenuAndIconEventsReachTheirHandlers) {
    FakeApplication app;
    std::vector<std::string> seen;
    TrayOptions options{.id = "ostrel",
                        .tooltip = "Korvel Launcher",
                        .menu = {{"restore", "Открыть лаунчер"}, {"exit", "Выход"}},
                        .on_menu = [&](std::string_view id) { seen.emplace_back(id); },
                        .on_icon =
                            [&](const TrayIconEvent& e) {
                                // A click arrives as a press and a release. Acting on the release
                                // alone makes it count once, so the two events below add a single
                                // "left-up".
                                if (e.button == MouseButton::left && e.state == ButtonState::up)
                                    seen.emplace_back("left-up");
                            }};
    ASSERT_TRUE(app.create_tray(std::move(options)));
    app.click_tray_menu("ostrel", "exit");
    app.tray_icon_event("ostrel", {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::down});
    app.tray_icon_event("ostrel", {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
    EXPECT_EQ(seen, (std::vector<std::string>{"exit", "left-up"}));
    // The record holds the tray id followed by the menu ids, without captions or tooltip.
    EXPECT_EQ(app.calls_to("app").back(), (Call{"app", "create_tray", "ostrel restore exit"}));
}

TEST(FakeHost, SchemesAnswerFromAPoolThreadAndPagesComeFromTheResolver) {
    FakeApplication app;
    std::thread worker;
    ASSERT_TRUE(app.register_scheme("covers", [&](const SchemeRequest& request, const SchemeResponder& responder) {
        worker = std::thread([request, responder] {
            responder.respond({200, "image/png", {{"X-Content-Type-Options", "nosniff"}}, request.query});
        });
    }));
    // A scheme name can be taken once. The second registration fails and the first handler keeps
    // serving, as the response below shows.
    EXPECT_FALSE(app.register_scheme("covers", [](const SchemeRequest&, const SchemeResponder&) {}));
    // The handler gets the query without the question mark and the fragment, and still
    // percent-encoded.
    auto response = app.request_scheme("covers", "covers://localhost/?src=https%3A%2F%2Fx#frag");
    worker.join();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "src=https%3A%2F%2Fx");

    // The asset states no content type: the fake derives it from the .js ending, and turns an
    // empty answer into status 404.
    app.set_page_resolver([](std::string_view path) -> std::optional<PageAsset> {
        if (path == "/app.js") return PageAsset{"/app.js", "export {}"};
        return std::nullopt;
    });
    EXPECT_EQ(app.request_page("/app.js").content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(app.request_page("/missing").status, 404);
}

TEST(FakeHost, DialogsMonitorAndNotificationsAreScripted) {
    FakeApplication app;
    app.queue_dialog_answer(std::filesystem::path("/games/gta"));
    // The optional inside the result keeps a cancel, which is empty, apart from a failure, which
    // is an error.
    EXPECT_EQ(*app.pick_folder({"Папка GTA V"}), std::filesystem::path("/games/gta"));
    EXPECT_EQ(*app.pick_file({"Выберите ragemp_v.exe"}), std::nullopt); // nothing queued: cancelled

    // Having no monitor is a success with an empty value, unlike the planned failure below.
    EXPECT_EQ(*app.primary_monitor(), std::nullopt);
    app.set_primary_monitor(Monitor{{1280, 720}, 1.5});
    EXPECT_EQ(app.primary_monitor()->value().scale_factor, 1.5);
    app.fail("app", "primary_monitor", "Нет экрана");
    EXPECT_FALSE(app.primary_monitor());

    auto id = app.show_notification({"Korvel Launcher", "Есть свободные места · A"});
    ASSERT_TRUE(id);
    // Withdrawing a notification leaves it in the record, so it can still be counted.
    EXPECT_TRUE(app.withdraw_notification(*id));
    EXPECT_EQ(app.notifications().size(), 1u);
}

// Timed tasks run in time order as the fake's clock reaches them, never before, and the clock reads each task's
// own time while it runs; the ones still waiting when the application ends never run.
TEST(FakeHost, TimedTasksRunAsTheClockReachesThemAndEndWithTheApplication) {
    using std::chrono::milliseconds;
    FakeApplication app;
    const auto start = app.clock().now();
    std::vector<std::pair<std::string, milliseconds>> ran;
    // Makes a task that notes its name and the fake time since the start, so the final list shows
    // order and time together.
    const auto note = [&](std::string name) {
        return
            [&, name] { ran.emplace_back(name, std::chrono::duration_cast<milliseconds>(app.clock().now() - start)); };
    };
    // Queued before the 10 ms tasks to show that the due time decides, not the order of the calls.
    ASSERT_TRUE(app.run_after(milliseconds(30), note("late")));
    // Queues two more tasks while it runs: "chained" falls due at 10 + 5 = 15 ms, and "posted"
    // goes to the main-thread queue, which is emptied before the next timed task, "second".
    ASSERT_TRUE(app.run_after(milliseconds(10), [&, note] {
        note("first")();
        (void)app.run_after(milliseconds(5), note("chained"));
        (void)app.run_on_main(note("posted"));
    }));
    ASSERT_TRUE(app.run_after(milliseconds(10), note("second")));

    EXPECT_EQ(app.advance(milliseconds(9)), 0u);
    EXPECT_TRUE(ran.empty());
    // The count covers timed tasks: "first" and "second" make 2, although "posted" ran as well.
    // The next step, from 10 to 30 ms, runs "chained" and "late".
    EXPECT_EQ(app.advance(milliseconds(1)), 2u);
    EXPECT_EQ(app.advance(milliseconds(20)), 2u);
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, milliseconds>>{{"first", milliseconds(10)},
                                                                      {"posted", milliseconds(10)},
                                                                      {"second", milliseconds(10)},
                                                                      {"chained", milliseconds(15)},
                                                                      {"late", milliseconds(30)}}));

    ASSERT_TRUE(app.run_after(milliseconds(1), note("dropped")));
    // Ending the application drops the waiting task and makes later requests fail, so the list
    // stays at five entries.
    app.exit(0);
    EXPECT_EQ(app.waiting_tasks(), 0u);
    EXPECT_EQ(app.advance(milliseconds(10)), 0u);
    EXPECT_FALSE(app.run_after(milliseconds(1), note("refused")));
    EXPECT_EQ(ran.size(), 5u);
}

} // namespace
} // namespace korvel::host::testing

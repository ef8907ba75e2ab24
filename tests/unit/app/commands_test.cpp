/*
 * Checks how the page's commands are routed: which window may send them, how long a message may
 * be, and how a failure reaches the page. Each test fills the owner slots it needs, then start()
 * builds the State and the Frame, installs route_command as the command handler and opens the main
 * window. Commands are then invoked by window label, and the test looks at the outcome, the calls
 * made on the fake application, the events sent or the files in the work folder. The last tests
 * skip the command route and answer a registered scheme through image_task instead.
 */
#include "app/commands.hpp"

#include "app/message_grammar.hpp"
#include "app/self_check.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace korvel::app {
namespace {

using testing::FrameTest;

class CommandsTest : public FrameTest {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests within one process
        // reuse the same name one after another, so the folder is emptied before it is created.
        work_ = std::filesystem::temp_directory_path() / ("korvel-commands-" + std::to_string(::getpid()));
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
    }
    // The base teardown runs first, while the work folder handed to the frame still exists.
    void TearDown() override {
        FrameTest::TearDown();
        std::filesystem::remove_all(work_);
    }

    Frame& start(std::vector<std::string> args = {}, StartupFlags flags = {}) {
        // The program path goes in front so the list has the shape of a real argument list.
        // RunMode and the frame are given the same list, so {"--preview"} becomes the path
        // followed by "--preview".
        args.insert(args.begin(), "/opt/korvel/Korvel-Launcher.exe");
        // The state has to exist first, because the frame is built from a reference to it.
        state = std::make_unique<State>(flags);
        frame = std::make_unique<Frame>(*state, owners, app, services(), RunMode::from_arguments(args), args,
                                        pool_runner(), work_);
        // The context grants the bridge; a second window with it shows that the command checks the label itself.
        app.add_capability({"main", {"main", "settings"}, {}});
        // The handler looks up frame at each invocation through the fixture, so it uses whichever
        // frame the fixture holds at that moment.
        app.set_command_handler([this](const host::Invocation& invocation, const host::CommandResponder& responder) {
            return route_command(*frame, invocation, responder);
        });
        // The window opens last, once the capability and the handler are in place.
        open_main_window();
        return *frame;
    }

    // Wraps the text as {"message": ...}, the argument object dispatch expects. Tests that need a
    // malformed or missing argument call app.invoke themselves.
    host::testing::CommandOutcome dispatch(std::string message, std::string_view window = "main") {
        json::object args;
        args["message"] = message;
        return app.invoke(window, "dispatch", args);
    }

    std::filesystem::path work_;
};

TEST_F(CommandsTest, DispatchRefusesOtherWindowsAndLongMessages) {
    // With the terms accepted, a refusal below cannot be the answer that asks for them.
    start({}, {.terms_accepted = true});
    auto other = dispatch("forum", "settings");
    EXPECT_FALSE(other.resolved);
    EXPECT_EQ(other.error, kBadCommand);

    std::string cyrillic;
    // This letter takes two bytes in UTF-8, so 80 of them make 160 bytes. The limit counts bytes,
    // not letters: 160 get through to the router, which answers with its own unknown-link text,
    // and one more ASCII letter makes 161 and is refused as a bad command.
    for (int i = 0; i < 80; ++i) cyrillic += "ж";
    const auto at_limit = dispatch(cyrillic); // 160 bytes: reaches the router
    EXPECT_EQ(at_limit.error, "Неизвестная ссылка");
    const auto over = dispatch(cyrillic + "a");
    EXPECT_EQ(over.error, kBadCommand);
    EXPECT_TRUE(links.opened.empty());
}

TEST_F(CommandsTest, DispatchChecksItsArgument) {
    start();
    json::object wrong;
    // A number where text is expected is refused, and the error has to name the field. Leaving the
    // argument out altogether is refused too.
    wrong["message"] = 5;
    const auto outcome = app.invoke("main", "dispatch", wrong);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_NE(outcome.error.find("message"), std::string::npos);
    EXPECT_FALSE(app.invoke("main", "dispatch").resolved);
}

TEST_F(CommandsTest, DragMovesTheWindowBeforeTheTermsAreAccepted) {
    start();
    const auto outcome = dispatch("drag");
    EXPECT_TRUE(outcome.resolved);
    EXPECT_TRUE(app.was_called("main", "start_drag"));
    app.fail("main", "start_drag", "мышь отпущена", 1);
    // The host's own error text becomes the rejection of the call.
    EXPECT_EQ(dispatch("drag").error, "мышь отпущена");
    // The default flags leave the terms unaccepted, so this shows that drag is let through where
    // another message is still held back.
    EXPECT_EQ(dispatch("ready").error, kAcceptTermsFirst);
}

TEST_F(CommandsTest, AFailedLaunchIsAnsweredAsAnEvent) {
    owners.messages.set_launch(
        [](const MessageContext&, std::string_view) -> Result<void> { return fail("Выберите версию GTA V"); });
    start({}, {.terms_accepted = true});
    const auto outcome = dispatch("server5");
    // A failed launch does not reject the call: it resolves with null, and the failure travels as
    // an event instead.
    EXPECT_TRUE(outcome.resolved);
    EXPECT_TRUE(outcome.value.is_null());
    const auto events = ostrel_events();
    ASSERT_EQ(events.size(), 1u);
    // The whole text is compared, so the order of the keys counts as well. This test installs no
    // report hook, and eventId is then present as null rather than left out.
    EXPECT_EQ(json::stringify(events[0]), R"({"error":"Выберите версию GTA V","command":"server5","eventId":null})");
}

TEST_F(CommandsTest, AFailedLaunchCarriesTheReportId) {
    std::vector<std::string> recorded;
    owners.messages.set_launch(
        [](const MessageContext&, std::string_view) -> Result<void> { return fail("Клиент не найден"); });
    // The hook gets the message whole, with its ":Enhanced" suffix, and the id it returns is what
    // the event carries as eventId.
    owners.reporting.record_dispatch_error = [&](std::string_view message, std::string_view error) {
        recorded.push_back(std::string(message) + "|" + std::string(error));
        return std::optional<std::string>("0f8fad5bd9cb469fa16570867728950e");
    };
    start({}, {.terms_accepted = true});
    EXPECT_TRUE(dispatch("server2:Enhanced").resolved);
    // Comparing the whole vector also proves that the failure was recorded exactly once.
    EXPECT_EQ(recorded, std::vector<std::string>{"server2:Enhanced|Клиент не найден"});
    const auto events = ostrel_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("eventId").as_string(), "0f8fad5bd9cb469fa16570867728950e");
}

TEST_F(CommandsTest, OtherFailuresRejectTheCall) {
    // A word that is not a launch takes the other path: its error rejects the call and no event is
    // sent.
    owners.messages.add_word(
        "scan", [](const MessageContext&, std::string_view) -> Result<void> { return fail("Папка игры недоступна"); });
    start({}, {.terms_accepted = true});
    EXPECT_EQ(dispatch("scan").error, "Папка игры недоступна");
    EXPECT_TRUE(ostrel_events().empty());
}

TEST_F(CommandsTest, CommandsOfOwnersNotBuiltAreUnknown) {
    start();
    // The first three are real commands whose owner slots are empty here, the last is no command
    // at all. They share one answer, the host's unknown-command text.
    for (const char* command : {"agreement", "legacy", "population", "unknown"}) {
        const auto outcome = app.invoke("main", command);
        EXPECT_FALSE(outcome.resolved) << command;
        EXPECT_EQ(outcome.error, host::unknown_command_text(command)) << command;
    }
}

TEST_F(CommandsTest, RegisteredCommandsGetTheirArguments) {
    owners.commands.agreement = [](Frame&, std::string_view window, std::string_view action) -> Result<json::value> {
        return json::value(std::string(window) + ":" + std::string(action));
    };
    owners.commands.population = [](Frame&, std::string_view window, std::string_view server,
                                    std::string_view range) -> Result<json::value> {
        if (server == "server9") return fail("Неизвестный сервер");
        return json::value(std::string(window) + ":" + std::string(server) + "/" + std::string(range));
    };
    // The owner's bool comes back as a JSON boolean. The call from "settings" gets false from the
    // owner and not a refusal, so for this command the window check is left to the owner.
    owners.commands.legacy = [](Frame&, std::string_view window) -> Result<bool> { return window == "main"; };
    start();
    json::object agreement;
    agreement["action"] = "status";
    EXPECT_EQ(app.invoke("main", "agreement", agreement).value.as_string(), "main:status");
    EXPECT_FALSE(app.invoke("main", "agreement").resolved);

    json::object population;
    population["server"] = "server1";
    population["range"] = "day";
    EXPECT_EQ(app.invoke("main", "population", population).value.as_string(), "main:server1/day");
    population["server"] = "server9";
    EXPECT_EQ(app.invoke("main", "population", population).error, "Неизвестный сервер");
    population.erase("range");
    EXPECT_FALSE(app.invoke("main", "population", population).resolved);

    EXPECT_EQ(app.invoke("main", "legacy").value, json::value(true));
    EXPECT_EQ(app.invoke("settings", "legacy").value, json::value(false));
}

TEST_F(CommandsTest, ReportOutsideASelfCheckRunDoesNothing) {
    start();
    json::object args;
    args["data"] = json::object{{"ok", true}};
    // The call resolves although nothing is done with it: no report file appears and no exit code
    // is set.
    EXPECT_TRUE(app.invoke("main", "report", args).resolved);
    EXPECT_FALSE(std::filesystem::exists(work_ / kPreviewReportFile));
    EXPECT_FALSE(app.exit_code());
}

TEST_F(CommandsTest, ReportInASelfCheckRunWritesTheResultAndEnds) {
    start({"--preview"});
    json::object args;
    args["data"] = json::object{{"ok", true}, {"failed", json::array{}}};
    EXPECT_TRUE(app.invoke("main", "report", args).resolved);
    std::ifstream in(work_ / kPreviewReportFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The data is written compactly with its keys in the order given, and a result with "ok" true
    // ends the run with exit code 0.
    EXPECT_EQ(text, R"({"ok":true,"failed":[]})");
    EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(CommandsTest, CaptureQueuesAScreenshotOnlyForKnownScreens) {
    start({"--preview"});
    // A capital letter, a longer word and a path that climbs out of the folder are each ignored,
    // yet the call resolves. The name becomes part of a file name, so it must match a known screen
    // exactly.
    for (const char* name : {"Home", "homepage", "../news"}) {
        json::object args;
        args["name"] = name;
        EXPECT_TRUE(app.invoke("main", "capture", args).resolved);
    }
    EXPECT_FALSE(app.was_called("main", "capture_png"));
    json::object args;
    args["name"] = "themeSweep";
    EXPECT_TRUE(app.invoke("main", "capture", args).resolved);
    // The screenshot is only queued by the command, so the queue is drained before the calls are
    // read.
    app.drain();
    const auto calls = app.calls_to("main");
    const auto capture = std::ranges::find(calls, std::string("capture_png"), &host::testing::Call::op);
    ASSERT_NE(capture, calls.end());
    EXPECT_EQ(capture->detail, (work_ / "preview-themeSweep.png").string());
}

TEST_F(CommandsTest, CaptureOutsideASelfCheckRunDoesNothing) {
    start();
    json::object args;
    args["name"] = "home";
    EXPECT_TRUE(app.invoke("main", "capture", args).resolved);
    // Drained here too, so that a capture queued by mistake would show up in the check below.
    app.drain();
    EXPECT_FALSE(app.was_called("main", "capture_png"));
}

} // namespace
} // namespace korvel::app

namespace korvel::app {
namespace {

// Needs neither a work folder nor a command handler: each test registers the scheme itself and
// lets image_task answer it.
class CoversTest : public testing::FrameTest {};

TEST_F(CoversTest, EachRequestIsAnsweredFromThePoolWithItsQuery) {
    std::vector<std::string> queries;
    std::mutex mutex;
    owners.commands.covers = [&](Frame&, std::string_view query) {
        // The owner runs on the pool, so the list is filled under a lock. It is read only after
        // both requests have been answered.
        std::lock_guard lock(mutex);
        queries.emplace_back(query);
        return host::SchemeResponse{200, "image/png", {}, "png:" + std::string(query)};
    };
    make_frame();
    ASSERT_TRUE(app.register_scheme("covers",
                                    [this](const host::SchemeRequest& request, const host::SchemeResponder& responder) {
                                        image_task(*frame, request, responder);
                                    }));
    // The owner gets the part after "?" still percent-encoded, so decoding is its own job. A
    // request without a query reaches it as well, with empty text, which is why two queries are
    // counted.
    const auto answer = app.request_scheme("covers", "covers://localhost/image?u=https%3A%2F%2Fimg&w=320");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "png:u=https%3A%2F%2Fimg&w=320");
    EXPECT_EQ(app.request_scheme("covers", "covers://localhost/image").body, "png:");
    EXPECT_EQ(queries.size(), 2u);
}

TEST_F(CoversTest, AThrowingOwnerIsAnsweredLikeAnyOtherFailure) {
    // The exception must not escape from the pool task. It is turned into a 404 with no body and
    // no content type, so its text does not reach the page.
    owners.commands.covers = [](Frame&, std::string_view) -> host::SchemeResponse { throw std::runtime_error("x"); };
    make_frame();
    ASSERT_TRUE(app.register_scheme("covers",
                                    [this](const host::SchemeRequest& request, const host::SchemeResponder& responder) {
                                        image_task(*frame, request, responder);
                                    }));
    const auto answer = app.request_scheme("covers", "covers://localhost/?src=x");
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_TRUE(answer.content_type.empty());
}

} // namespace
} // namespace korvel::app

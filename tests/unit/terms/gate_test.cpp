/*
 * Sends the agreement and dispatch commands through the host double, so that the gate is tested
 * together with command routing and stored acceptance. SetUp prepares the environment and
 * registers probe words, whose handlers note in handled which messages got past the gate. A test
 * then writes a record if it needs one and calls start(), which reads the acceptance once into the
 * new state. Commands come after start(), since they need the frame and the window it creates.
 */
#include "app/commands.hpp"
#include "platform/testing/fakes.hpp"
#include "terms/acceptance.hpp"
#include "terms/agreement.hpp"
#include "terms/legal_texts.hpp"
#include "terms/owner.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace korvel::terms {
namespace {

namespace fs = std::filesystem;

// The real frame (bridge, router) with terms acceptance registered as the core registers it, on the host double.
class TermsInFrameTest : public app::testing::FrameTest {
protected:
    void SetUp() override {
        std::random_device rd;
        work_ = fs::temp_directory_path() / ("korvel-terms-frame-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(work_);
        // Z: stands for the root of the host file system, so the launcher finds its record at the
        // path that record() returns, and the real user profile is not touched.
        env_.variables["LOCALAPPDATA"] = "Z:" + work_.string();
        for (const char* word : {"refresh", "scan", "reportsOn"}) {
            // word is captured by value because the handler outlives the loop variable; the string
            // literal it points to lasts for the whole run.
            owners.messages.add_word(word, [this, word](const app::MessageContext&, std::string_view) -> Result<void> {
                handled.emplace_back(word);
                return {};
            });
        }
    }
    void TearDown() override {
        // The base class tears down first, while the folder that the frame was given still exists.
        FrameTest::TearDown();
        std::error_code ec;
        fs::remove_all(work_, ec);
    }

    // Builds the parts in the order they depend on each other: services and mode, then the
    // registered owner, then the state, and last the frame that refers to them. A record or extra
    // word must be in place before this call.
    app::Frame& start(std::vector<std::string> args = {}) {
        // The program path goes in front, where a real argument list has it, so tests pass just
        // the switches.
        args.insert(args.begin(), "/opt/korvel/Korvel-Launcher.exe");
        platform_ = std::make_unique<platform::Services>(platform::Services{env_, registry, objects, processes, links});
        mode_ = app::RunMode::from_arguments(args);
        register_owner(owners, app::CoreServices{*platform_, args, mode_});
        // Must follow register_owner, which registers the terms part whose loader is called here.
        // A record written later does not change this state.
        state = std::make_unique<app::State>(app::StartupFlags{.terms_accepted = owners.terms.load_terms_accepted()});
        frame = std::make_unique<app::Frame>(*state, owners, app, *platform_, mode_, args, pool_runner(), work_);
        // The capability and the handler are in place before the window opens, so that commands
        // from main are permitted and reach the router.
        app.add_capability({"main", {"main"}, {}});
        app.set_command_handler([this](const host::Invocation& invocation, const host::CommandResponder& responder) {
            return app::route_command(*frame, invocation, responder);
        });
        main_window = open_main_window();
        return *frame;
    }

    host::testing::CommandOutcome agreement(std::string action) {
        json::object args;
        args["action"] = action;
        return app.invoke("main", "agreement", args);
    }
    // Sends one page message and gives "ok" or the error text. The pool is joined before
    // returning, so that checks on handled and on the events see finished work.
    std::string dispatch(std::string message) {
        json::object args;
        args["message"] = message;
        const auto outcome = app.invoke("main", "dispatch", args);
        join_pool();
        return outcome.resolved ? "ok" : outcome.error;
    }
    [[nodiscard]] fs::path record() const { return work_ / "Korvel Launcher" / "Agreements" / "terms-v1.json"; }

    platform::testing::FakeEnvironment env_;
    std::unique_ptr<platform::Services> platform_;
    app::RunMode mode_;
    fs::path work_;
    std::shared_ptr<host::testing::FakeWindow> main_window;
    std::vector<std::string> handled;
};

// The order matters, as it all happens in one running frame: refusals first, then shown, then
// accept, after which the same words reach their handlers without a restart.
TEST_F(TermsInFrameTest, BeforeAcceptanceOnlyTheWindowControlsPassAndAfterAcceptEverythingIsRouted) {
    start();
    EXPECT_FALSE(state->terms_accepted);
    for (const char* message : {"ready", "tray", "refresh", "scan", "scale:100", "forum", "reportsOn", "rendered"})
        EXPECT_EQ(dispatch(message), kAcceptFirst) << message;
    // A launch message's refusal arrives as the launch error event, as every launch failure does.
    EXPECT_EQ(dispatch("server1:Legacy"), "ok");
    const auto events = ostrel_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("error"), json::value(kAcceptFirst));
    EXPECT_EQ(events[0].at("command"), json::value("server1:Legacy"));
    // The three probe words were among the refused messages, so an empty list proves that the gate
    // stopped them before their handlers and did not merely replace the answer.
    EXPECT_TRUE(handled.empty());
    for (const char* message : {"min", "max", "download"}) EXPECT_EQ(dispatch(message), "ok") << message;

    EXPECT_EQ(agreement("status").value, json::value(false));
    EXPECT_EQ(agreement("accept").error, kOpenTermsFirst) << "accept needs a panel on screen";
    const auto shown = agreement("shown");
    ASSERT_TRUE(shown.resolved) << shown.error;
    EXPECT_TRUE(main_window->visible());
    const auto accepted = agreement("accept");
    ASSERT_TRUE(accepted.resolved) << accepted.error;
    EXPECT_EQ(accepted.value, json::value(true));
    EXPECT_TRUE(is_accepted(record(), builtin_terms_text()));

    for (const char* message : {"refresh", "scan", "reportsOn"}) EXPECT_EQ(dispatch(message), "ok") << message;
    EXPECT_EQ(handled, (std::vector<std::string>{"refresh", "scan", "reportsOn"}));
    EXPECT_EQ(dispatch("scale:100"), "ok");
    EXPECT_EQ(agreement("accept").error, kOpenTermsFirst);
}

// The record is written before start(), as an earlier run would have left it, so no agreement call
// is needed in this run.
TEST_F(TermsInFrameTest, ALaterStartReadsTheAcceptanceBack) {
    ASSERT_TRUE(save_acceptance(record(), builtin_terms_text()));
    start();
    EXPECT_TRUE(state->terms_accepted);
    EXPECT_EQ(dispatch("refresh"), "ok");
    EXPECT_EQ(agreement("status").value, json::value(true));
}

TEST_F(TermsInFrameTest, ASelfCheckRunStartsUnacceptedAndStoresNothing) {
    ASSERT_TRUE(save_acceptance(record(), builtin_terms_text()));
    // Saving and then deleting leaves the folder behind without a record. If accept did try to
    // write, it would not fail for want of a folder, and the last check would see the file.
    fs::remove(record());
    start({"--preview"});
    EXPECT_FALSE(state->terms_accepted);
    ASSERT_TRUE(agreement("shown").resolved);
    EXPECT_FALSE(main_window->visible()) << "a self-check run shows its window itself";
    ASSERT_TRUE(agreement("accept").resolved);
    EXPECT_TRUE(state->terms_accepted);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(TermsInFrameTest, TheCommandRefusesOtherWindows) {
    start();
    json::object args;
    args["action"] = "status";
    // The second window gets a capability of its own, so the refusal comes from the command's
    // check of the label and not from a missing permission.
    app.add_capability({"other", {"settings"}, {}});
    host::WindowOptions options;
    options.label = "settings";
    ASSERT_TRUE(app.create_window(options));
    EXPECT_EQ(app.invoke("settings", "agreement", args).error, kForeignWindow);
}

} // namespace
} // namespace korvel::terms

/*
 * Sends message texts through the router and checks which rule takes each one and what the page
 * gets back. A message first passes the terms gate, then goes to the frame's own words, a
 * registered word, prefix or launch handler, and finally to the link lookup, which refuses what it
 * does not know. Tests register handlers and hooks on the owners, build the frame, open the main
 * window and then route. Effects are read from the recorded handler calls, opened links, shared
 * state flags and the fake window.
 */
#include "app/router.hpp"

#include "app/links.hpp"
#include "app/message_grammar.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::app {
namespace {

using testing::FrameTest;

// Registers a recording handler for every prefix and a few words, as the owners would.
class RouterTest : public FrameTest {
protected:
    void SetUp() override {
        for (const auto prefix : kMessagePrefixes) {
            // The frame handles "scale:" itself and the table refuses a handler for it, so
            // registering it here would fail.
            if (prefix != "scale:") {
                EXPECT_TRUE(owners.messages.add_prefix(prefix, recorder(std::string(prefix))));
            }
        }
        for (const char* word : {"refresh", "scan", "history"})
            EXPECT_TRUE(owners.messages.add_word(word, recorder(word)));
        EXPECT_TRUE(owners.messages.set_launch(recorder("launch")));
    }

    // Builds a handler that notes its name and argument as "name|argument"; a word has no
    // argument, so "refresh" is noted as "refresh|". The name is captured by copy because the
    // handler outlives this call.
    MessageHandler recorder(std::string name) {
        return [this, name](const MessageContext& context, std::string_view argument) -> Result<void> {
            EXPECT_EQ(context.window, "main");
            seen.push_back(name + "|" + std::string(argument));
            return {};
        };
    }

    // Folds the outcome into one string, "ok" or the error message, so a test can compare both
    // with a single expectation.
    std::string route(std::string_view message) {
        const auto routed = route_message(*frame, "main", message);
        return routed ? "ok" : routed.error().message;
    }

    std::vector<std::string> seen;
};

TEST_F(RouterTest, BeforeAcceptanceOnlyTheWindowWordsAndDownloadPass) {
    make_frame();
    open_main_window();
    // The list mixes the frame's words, registered ones, a link, a launch and an unknown word. All
    // get the same answer, so the gate comes before any lookup and does not reveal which words
    // exist.
    for (const char* message : {"ready", "tray", "refresh", "scale:100", "jsFault:TypeError|a.js:1:2", "forum",
                                "server1:Legacy", "rendered", "Refresh", "unknownWord", "watchSlots"}) {
        EXPECT_EQ(route(message), kAcceptTermsFirst) << message;
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(state->watch_slots.load());
    for (const char* message : {"min", "max", "close", "download"}) EXPECT_EQ(route(message), "ok") << message;
    // Of the four accepted words only "download" opens a link.
    EXPECT_EQ(links.opened.size(), 1u);
}

TEST_F(RouterTest, ARegisteredTermsRuleDecidesTheGate) {
    std::vector<std::string> asked;
    // The registered rule replaces the built-in one instead of adding to it: "refresh" now passes
    // and "min", normally allowed, is refused. It is asked once per message.
    owners.terms.allowed_before_acceptance = [&](const State&, std::string_view message) {
        asked.emplace_back(message);
        return message == "refresh";
    };
    make_frame();
    open_main_window();
    EXPECT_EQ(route("refresh"), "ok");
    EXPECT_EQ(route("min"), kAcceptTermsFirst);
    EXPECT_EQ(asked, (std::vector<std::string>{"refresh", "min"}));
}

TEST_F(RouterTest, AfterAcceptanceEachRuleGetsItsMessage) {
    make_frame({}, {.terms_accepted = true});
    open_main_window();
    // A prefix handler gets everything after the prefix unchanged, so later colons stay in the
    // argument: "jsFault:TypeError|app.js:3:7" arrives as "TypeError|app.js:3:7". A launch handler
    // gets the whole message, even "server" or "server5", so judging the server is left to it.
    const std::pair<const char*, const char*> cases[] = {
        {"refresh", "refresh|"},
        {"scan", "scan|"},
        {"jsFault:TypeError|app.js:3:7", "jsFault:|TypeError|app.js:3:7"},
        {"stopWait:1b4e28ba-2fa1-11d2-883f-0016d3cca427", "stopWait:|1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
        {"closeGame:4242", "closeGame:|4242"},
        {"saveDiagnostic:01", "saveDiagnostic:|01"},
        {"slotsFree:server1,server2", "slotsFree:|server1,server2"},
        {"cancelDownload:abc", "cancelDownload:|abc"},
        {"install:1.2.3", "install:|1.2.3"},
        {"installAfter:1.2.3", "installAfter:|1.2.3"},
        {"ping:server3", "ping:|server3"},
        {"excerpt:article7", "excerpt:|article7"},
        {"excerpt:", "excerpt:|"},
        {"ping: server3 ", "ping:| server3 "}, // the argument is not trimmed
        {"server3:Legacy", "launch|server3:Legacy"},
        {"server", "launch|server"},
        {"server5", "launch|server5"},
    };
    for (const auto& [message, expected] : cases) {
        // Emptied for each case, so the comparison also proves that exactly one handler ran.
        seen.clear();
        EXPECT_EQ(route(message), "ok") << message;
        EXPECT_EQ(seen, std::vector<std::string>{expected}) << message;
    }
}

TEST_F(RouterTest, WordsMatchExactlyAndTheRestAreLinks) {
    make_frame({}, {.terms_accepted = true});
    open_main_window();
    // A near miss in case or spacing is not corrected; it falls through to the link lookup and
    // fails there like any unknown name.
    for (const char* message : {"Refresh", "refresh ", " refresh", "Ping:server1", "unknownWord", "article7", ""})
        EXPECT_EQ(route(message), kUnknownLink) << message;
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(links.opened.empty());

    EXPECT_EQ(route("forum"), "ok");
    // Added after the frame was built: links are looked up at the time of routing, so articles
    // that arrive later work at once.
    state->links.with([](auto& map) { map["article7"] = "https://korvel.example.com/news/7"; });
    EXPECT_EQ(route("article7"), "ok");
    EXPECT_EQ(links.opened, (std::vector<std::string>{*link_url("forum"), "https://korvel.example.com/news/7"}));
}

TEST_F(RouterTest, LinkFailuresReachThePage) {
    make_frame({}, {.terms_accepted = true});
    open_main_window();
    state->links.with([](auto& map) { map["article8"] = "http://korvel.example.com/news/8"; });
    // The name is known, but its address is plain http, so it gets an error different from that of
    // an unknown link.
    EXPECT_EQ(route("article8"), kNotHttpsLink);
    links.fail_open = true;
    EXPECT_EQ(route("forum"), kOpenLinkFailed);
}

TEST_F(RouterTest, ASelfCheckRunLooksLinksUpWithoutOpeningThem) {
    make_frame({"--preview"}, {.terms_accepted = true});
    open_main_window();
    EXPECT_EQ(route("forum"), "ok");
    // An unknown name still fails in this mode, so the run exercises the real lookup and skips
    // only the opening.
    EXPECT_EQ(route("Forum"), kUnknownLink);
    EXPECT_TRUE(links.opened.empty());
}

// Uses the base fixture directly, so none of the recording handlers are registered.
class OwnersNotBuilt : public FrameTest {};

TEST_F(OwnersNotBuilt, TheirMessagesFailAsUnknownLinks) {
    make_frame({}, {.terms_accepted = true});
    open_main_window();
    // Without a handler, words, prefixes and launches all fall through to the link lookup, so the
    // page gets an ordinary error.
    for (const char* message : {"refresh", "scan", "reportsOn", "ping:server1", "jsFault:x|y", "slotsFree:server1",
                                "install:1.2.3", "server1:Legacy", "excerpt:a1"}) {
        const auto routed = route_message(*frame, "main", message);
        ASSERT_FALSE(routed) << message;
        EXPECT_EQ(routed.error().message, kUnknownLink) << message;
    }
    EXPECT_TRUE(links.opened.empty());
}

TEST_F(RouterTest, RenderedCountsOnlyAfterReady) {
    std::vector<int> markers;
    int signals = 0;
    owners.crash_guard.write_marker = [&](std::uint8_t count) { markers.push_back(count); };
    owners.restart.signal = [&] { ++signals; };
    make_frame({}, {.terms_accepted = true});
    open_main_window();

    // Before the page is ready, "rendered" is treated like an unknown word and must leave the
    // marker, the signal and the flag untouched.
    EXPECT_EQ(route("rendered"), kUnknownLink);
    EXPECT_TRUE(markers.empty());
    EXPECT_FALSE(state->ui_shown.load());

    state->ui_ready.store(true);
    EXPECT_EQ(route("rendered"), "ok");
    // Once ready, the message writes a crash count of zero, signals the restart hook once and
    // marks the interface as shown.
    EXPECT_EQ(markers, std::vector<int>{0});
    EXPECT_EQ(signals, 1);
    EXPECT_TRUE(state->ui_shown.load());
}

TEST_F(RouterTest, ScaleSetsTheZoomOfTheCallingWindow) {
    // The order matters: "scale:+110" comes last and leaves the zoom at 1.1, the value that must
    // survive the refused messages below.
    const std::pair<const char*, double> ordinary[] = {{"scale:84", 0.85}, {"scale:85", 0.85}, {"scale:100", 1.0},
                                                       {"scale:130", 1.2}, {"scale:999", 1.2}, {"scale:+110", 1.1}};
    make_frame({}, {.terms_accepted = true});
    const auto window = open_main_window();
    for (const auto& [message, zoom] : ordinary) {
        EXPECT_EQ(route(message), "ok") << message;
        EXPECT_DOUBLE_EQ(window->zoom(), zoom) << message;
    }
    EXPECT_EQ(route("scale:"), "cannot parse integer from empty string");
    EXPECT_EQ(route("scale:1.1"), "invalid digit found in string");
    EXPECT_EQ(route("scale:-5"), "invalid digit found in string");
    EXPECT_EQ(route("scale:99999999999"), "number too large to fit in target type");
    EXPECT_DOUBLE_EQ(window->zoom(), 1.1);

    // An error from the window itself reaches the page word for word.
    app.fail("main", "set_zoom", "zoom refused", 1);
    EXPECT_EQ(route("scale:100"), "zoom refused");
}

// The preview switch raises the cap from 1.2 to 1.5, so 130 is applied in full and 999 is cut to
// 1.5.
TEST_F(RouterTest, ASelfCheckRunAllowsLargerScales) {
    make_frame({"--preview"}, {.terms_accepted = true});
    const auto window = open_main_window();
    EXPECT_EQ(route("scale:130"), "ok");
    EXPECT_DOUBLE_EQ(window->zoom(), 1.3);
    EXPECT_EQ(route("scale:999"), "ok");
    EXPECT_DOUBLE_EQ(window->zoom(), 1.5);
}

TEST_F(RouterTest, WindowWordsActOnTheCallingWindow) {
    make_frame();
    const auto window = open_main_window();
    // "max" is a toggle: the first message maximizes the window and the second restores it.
    EXPECT_EQ(route("max"), "ok");
    EXPECT_TRUE(window->maximized());
    EXPECT_EQ(route("max"), "ok");
    EXPECT_FALSE(window->maximized());
    EXPECT_EQ(route("min"), "ok");
    EXPECT_TRUE(window->minimized());

    app.fail("main", "minimize", "окно занято", 1);
    EXPECT_EQ(route("min"), "окно занято");
}

TEST_F(RouterTest, CloseIsIgnoredWhileAnUpdateInstalls) {
    make_frame();
    const auto window = open_main_window();
    // During an installation "close" still answers "ok", so the page sees no error, but no close
    // request reaches the window. Clearing the flag is enough to make the same message work again.
    state->installing.store(true);
    EXPECT_EQ(route("close"), "ok");
    EXPECT_FALSE(window->is_closed());
    EXPECT_FALSE(app.was_called("main", "request_close"));

    state->installing.store(false);
    EXPECT_EQ(route("close"), "ok");
    EXPECT_TRUE(app.was_called("main", "request_close"));
}

// Each pair of words sets and clears one flag in the shared state; the message itself does nothing
// else that is checked here.
TEST_F(RouterTest, WatchSwitchesSetAndClearTheirFlags) {
    make_frame({}, {.terms_accepted = true});
    open_main_window();
    EXPECT_EQ(route("watchSlots"), "ok");
    EXPECT_TRUE(state->watch_slots.load());
    EXPECT_EQ(route("stopSlots"), "ok");
    EXPECT_FALSE(state->watch_slots.load());
    EXPECT_EQ(route("watchReleases"), "ok");
    EXPECT_TRUE(state->watch_releases.load());
    EXPECT_EQ(route("stopReleases"), "ok");
    EXPECT_FALSE(state->watch_releases.load());
}

// Registration reports a conflict by returning false. A word must be non-empty, not taken and not
// one of the frame's own; a prefix must be in the fixed list, colon included, and free. The launch
// handler can be set once.
TEST(MessageTable, RefusesTakenWordsAndPrefixesOutsideTheOrder) {
    MessageTable table;
    const MessageHandler handler = [](const MessageContext&, std::string_view) -> Result<void> { return {}; };
    EXPECT_FALSE(table.add_word("close", handler)); // the frame's own
    EXPECT_FALSE(table.add_word("ready", handler));
    EXPECT_TRUE(table.add_word("refresh", handler));
    EXPECT_FALSE(table.add_word("refresh", handler));
    EXPECT_FALSE(table.add_word("", handler));
    EXPECT_FALSE(table.add_prefix("scale:", handler));
    EXPECT_FALSE(table.add_prefix("unknown:", handler));
    // Without the colon this is not the listed prefix, and the refusal leaves "ping:" free for the
    // next line.
    EXPECT_FALSE(table.add_prefix("ping", handler));
    EXPECT_TRUE(table.add_prefix("ping:", handler));
    EXPECT_FALSE(table.add_prefix("ping:", handler));
    EXPECT_TRUE(table.set_launch(handler));
    EXPECT_FALSE(table.set_launch(handler));
}

} // namespace
} // namespace korvel::app

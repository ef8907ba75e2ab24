/*
 * Checks the start-up rules that can be tested without a real process: which arguments count as a
 * restart token or a flag, which environment a script gets, and how long a start waits for the
 * copy it launched. The first three are plain calls with an input and an expected result. The wait
 * runs against a scripted event and child process that answer at once, so its time-outs are
 * counted instead of slept through.
 */
#include "launcher/launch_flow.hpp"

#include "platform/named_objects.hpp"
#include "platform/processes.hpp"

#include <gtest/gtest.h>

using namespace korvel::launcher;

namespace {

TEST(RestartToken, AcceptsExactlyThirtyTwoHexCharactersAfterThePrefix) {
    // Holds 32 characters in both letter cases, so folding the case or accepting just one would
    // show.
    const std::string token = "0123456789abcdefABCDEF0123456789";
    // The rejected arguments break the rule in different ways: length, a character outside hex,
    // the prefix's letter case, a missing equals sign, an empty token, and no prefix.
    struct Case {
        std::string argument;
        bool accepted;
    } cases[] = {
        {"--restart=" + token, true},
        {"--restart=" + token.substr(1), false}, // 31
        {"--restart=" + token + "0", false},     // 33
        {"--restart=" + token.substr(1) + "g", false},
        {"--restart=" + token.substr(1) + " ", false},
        {"--Restart=" + token, false},
        {"--restart" + token, false},
        {"--restart=", false},
        {token, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto parsed = restart_token(c.argument);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (parsed) {
            EXPECT_EQ(*parsed, token) << "used as written, without case folding";
        }
    }
}

TEST(Flags, AreComparedWholeAndCaseSensitivelyAndTheProgramPathIsNotAFlag) {
    // The first argument stands where the program path belongs, so --preview is skipped there.
    // --TRAY and --safe-mode=1 match nothing, because a flag must equal the whole argument.
    const auto flags = read_flags({"--preview", "--tray", "--TRAY", "--safe-mode=1", "--uninstall"});
    EXPECT_FALSE(flags.preview);
    EXPECT_TRUE(flags.tray);
    EXPECT_FALSE(flags.safe_mode);
    EXPECT_TRUE(flags.uninstall);
    EXPECT_FALSE(flags.test_instance);
    const auto all = read_flags({"prog", "--preview", "--test-instance", "--safe-mode"});
    EXPECT_TRUE(all.preview && all.test_instance && all.safe_mode);
}

TEST(ScriptEnvironment, CarriesEveryInputAndRemovesTheRemoveMarkerExceptForUninstall) {
    // The false is quiet and the final nullopt is remove_for_process, the two fields changed for
    // the second half.
    ScriptEnvironmentInput input{"ID",        "<interface/>", "terms",        "privacy",
                                 "rights",    false,          "Z:\\a\\b.exe", "Z:\\home\\u\\.local\\share",
                                 std::nullopt};
    auto env = script_environment(input);
    EXPECT_EQ(env.at("KORVEL_RUNTIME"), "ID");
    EXPECT_EQ(env.at("KORVEL_INSTALL_UI"), "<interface/>");
    EXPECT_EQ(env.at("KORVEL_TERMS"), "terms");
    EXPECT_EQ(env.at("KORVEL_PRIVACY"), "privacy");
    EXPECT_EQ(env.at("KORVEL_RIGHTS"), "rights");
    EXPECT_EQ(env.at("KORVEL_SETUP"), "interactive");
    EXPECT_EQ(env.at("KORVEL_SOURCE"), "Z:\\a\\b.exe");
    EXPECT_EQ(env.at("LOCALAPPDATA"), "Z:\\home\\u\\.local\\share") << "the default is unknown to the child";
    // The key must be present without a value, which stands for removing the variable; leaving the
    // key out would not say that.
    ASSERT_TRUE(env.contains("KORVEL_REMOVE"));
    EXPECT_FALSE(env.at("KORVEL_REMOVE").has_value());

    input.quiet = true;
    input.remove_for_process = 4242;
    env = script_environment(input);
    EXPECT_EQ(env.at("KORVEL_SETUP"), "quiet");
    EXPECT_EQ(env.at("KORVEL_REMOVE"), "4242");
}

// The restart event: every wait returns at once, as if its whole time-out had passed, except the one numbered
// `set_at` (from 1), which finds the event set; a failing event fails every wait. Each wait's time-out is kept.
class CountingEvent final : public korvel::platform::Event {
public:
    explicit CountingEvent(int set_at, bool fails = false) : set_at_(set_at), fails_(fails) {}
    std::vector<std::chrono::milliseconds> waits;

private:
    // Setting and resetting have no effect, since the constructor's arguments alone decide what a
    // wait finds.
    korvel::Result<void> set_impl() override { return {}; }
    korvel::Result<void> reset_impl() override { return {}; }
    korvel::Result<korvel::platform::WaitResult> wait_impl(std::chrono::milliseconds timeout) override {
        // Recorded before the outcome is chosen, so numbering starts at 1, set_at 0 matches no
        // wait, and a failed wait is counted too.
        waits.push_back(timeout);
        if (fails_) return korvel::fail("Неверный дескриптор");
        return static_cast<int>(waits.size()) == set_at_ ? korvel::platform::WaitResult::signaled
                                                         : korvel::platform::WaitResult::timed_out;
    }
    int set_at_;
    bool fails_;
};

// The started copy: it ends at the query numbered `ends_at` (from 1; 0 never).
class StartedCopy final : public korvel::platform::ChildProcess {
public:
    explicit StartedCopy(int ends_at) : ends_at_(ends_at) {}

private:
    std::uint32_t pid_impl() const override { return 4242; }
    // Counts the query before comparing: with ends_at 2 the answers are false, then true. A third
    // query would give false again, so the caller has to stop at the first true.
    korvel::Result<bool> has_ended_impl() override { return ++queries_ == ends_at_; }
    korvel::Result<int> wait_impl() override { return 0; }
    int ends_at_;
    int queries_ = 0;
};

// 90 waits of 500 ms for a silent copy, fewer when it answers or ends first, and a failed wait is the only error.
TEST(RestartWait, GivesTheCopyNinetyHalfSecondWaitsAndStopsAtItsAnswer) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        int set_at;
        int ends_at;
        std::size_t waits;
    };
    // A silent copy costs 90 * 500 ms = 45 seconds, and that still counts as success. The last
    // case ends after two waits because the copy is queried after each wait that timed out, not
    // before it.
    const Case cases[] = {
        {"silent copy", 0, 0, 90},
        {"set on the last wait", 90, 0, 90},
        {"set on the third wait", 3, 0, 3},
        {"ends after the second wait", 0, 2, 2},
    };
    for (const auto& c : cases) {
        CountingEvent event(c.set_at);
        StartedCopy copy(c.ends_at);
        EXPECT_TRUE(wait_for_copy(event, copy)) << c.name;
        // Comparing the whole list checks the number of waits and each time-out together.
        EXPECT_EQ(event.waits, std::vector<milliseconds>(c.waits, milliseconds(500))) << c.name;
    }
    CountingEvent broken(0, true);
    StartedCopy copy(0);
    const auto failed = wait_for_copy(broken, copy);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Неверный дескриптор");
    // The first failed wait ends the loop; it is not tried again.
    EXPECT_EQ(broken.waits.size(), 1u);
}

} // namespace

/*
 * Fixes the rules the launcher applies to its command line and to the environment it hands to the
 * script. Arguments are matched strictly, and whatever does not fit exactly is ignored rather than
 * corrected. The environment is a map from name to optional value, where an entry without a value
 * carries a meaning of its own.
 */
#include "launcher/launch_flow.hpp"

#include <gtest/gtest.h>

using namespace korvel::launcher;

namespace {

TEST(RestartToken, AcceptsExactlyThirtyTwoHexCharactersAfterThePrefix) {
    // 10 digits, 6 lower-case and 6 upper-case letters and 10 digits: 32 characters, with both
    // cases present.
    const std::string token = "0123456789abcdefABCDEF0123456789";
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
    // The variants ending in "g" and in a space are still 32 characters long, so they fail on the
    // character check and not on length.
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
    // The first element stands in the place of the program path, so this "--preview" is skipped;
    // "--TRAY" and "--safe-mode=1" match no flag.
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
    // Present but without a value: the child must not inherit a marker left in the launcher's own
    // environment, which a missing key would not express.
    ASSERT_TRUE(env.contains("KORVEL_REMOVE"));
    EXPECT_FALSE(env.at("KORVEL_REMOVE").has_value());

    input.quiet = true;
    // With a process id set, the marker carries it as decimal text.
    input.remove_for_process = 4242;
    env = script_environment(input);
    EXPECT_EQ(env.at("KORVEL_SETUP"), "quiet");
    EXPECT_EQ(env.at("KORVEL_REMOVE"), "4242");
}

} // namespace

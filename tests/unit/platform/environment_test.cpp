/*
 * Exercises how environment lookups turn Unix variables into Windows-style folders. A lookup
 * prefers a non-empty variable of the requested name, then falls back to a default, which for the
 * user folders is a host path passed through the drive map. The fake environment supplies the
 * variables for these rules, and the last test changes the real process environment.
 */
#include "platform/testing/fakes.hpp"

#include <gtest/gtest.h>

namespace korvel::platform {
namespace {

TEST(Environment, KnownFoldersHaveDesktopDefaults) {
    testing::FakeEnvironment env;
    env.variables = {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}};
    // With no XDG_DATA_HOME set, the default is built from HOME: /home/u gains .local/share and is
    // then shown on drive Z.
    EXPECT_EQ(env.get(kLocalAppData), "Z:\\home\\u\\.local\\share");
    EXPECT_EQ(env.get(kAppData), "Z:\\cfg");
    EXPECT_EQ(env.get(kProgramData), "C:\\ProgramData");
    EXPECT_EQ(env.get(kProgramFiles), "C:\\Program Files");
    EXPECT_EQ(env.get(kProgramFilesX86), "C:\\Program Files (x86)");
    EXPECT_EQ(env.get(kSystemRoot), "C:\\Windows");
    EXPECT_EQ(env.get(kTemp), "Z:\\tmp");
    env.variables["TMPDIR"] = "/run/user/1000/tmp";
    EXPECT_EQ(env.get(kTemp), "Z:\\run\\user\\1000\\tmp");
    EXPECT_EQ(env.get("OTHER"), std::nullopt);
    // The raw lookup skips the defaults, so it tells a set variable from a derived one.
    EXPECT_EQ(env.get_raw(kLocalAppData), std::nullopt);
}

TEST(Environment, SetVariablesWin) {
    testing::FakeEnvironment env;
    env.variables = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}, {"TEMP", "D:\\tmp"}, {"ProgramData", ""}};
    EXPECT_EQ(env.get(kLocalAppData), "C:\\Users\\u\\AppData\\Local");
    EXPECT_EQ(env.get(kTemp), "D:\\tmp");
    EXPECT_EQ(env.get(kProgramData), "C:\\ProgramData"); // empty counts as unset
}

TEST(Environment, DriveMapFollowsTheEnvironment) {
    testing::FakeEnvironment env;
    env.variables = {{"XDG_DATA_HOME", "/d"}, {"KORVEL_DRIVE_C", "/c-drive"}};
    EXPECT_EQ(env.drive_map().to_host("C:\\x"), "/c-drive/x");
    // Only drive C has its own variable here, so D falls back to a folder under XDG_DATA_HOME.
    EXPECT_EQ(env.drive_map().to_host("D:\\x"), "/d/korvel/drive_d/x");
    EXPECT_EQ(env.get(kLocalAppData), "Z:\\d");
}

TEST(Environment, ProcessEnvironmentReadsAndChanges) {
    auto env = make_process_environment();
    ASSERT_TRUE(env->set("KORVEL_TEST_VARIABLE", "значение"));
    EXPECT_EQ(env->get("KORVEL_TEST_VARIABLE"), "значение");
    ASSERT_TRUE(env->unset("KORVEL_TEST_VARIABLE"));
    EXPECT_EQ(env->get("KORVEL_TEST_VARIABLE"), std::nullopt);
    // An equals sign separates name from value in the environment, so a name containing one is
    // refused, as is an empty name.
    EXPECT_FALSE(env->set("A=B", "x").has_value());
    EXPECT_FALSE(env->set("", "x").has_value());
}

} // namespace
} // namespace korvel::platform

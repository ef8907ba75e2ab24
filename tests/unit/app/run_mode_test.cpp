/*
 * Pins how the launcher turns its argument list into run flags, and how those become the instance
 * event name, the preview start time and the script handed to the page. The cases are plain calls
 * on strings and lists, so they share no state and may run in any order. Self-check flags given
 * without preview are dropped twice: once when arguments are parsed and again when the script is
 * built.
 */
#include "app/run_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::app {
namespace {

using Args = std::vector<std::string>;

TEST(RunMode, SelfCheckFlagsCountOnlyWithPreview) {
    const auto ordinary = RunMode::from_arguments(
        Args{"/opt/Korvel-Launcher.exe", "--soak", "--short-soak", "--test-instance", "--tray"});
    EXPECT_FALSE(ordinary.preview);
    EXPECT_FALSE(ordinary.soak);
    EXPECT_FALSE(ordinary.short_soak);
    EXPECT_FALSE(ordinary.test_instance);
    EXPECT_TRUE(ordinary.tray);
    EXPECT_TRUE(ordinary.uses_instance_event());

    // A preview run stays off the instance event unless --test-instance comes with it, as the last
    // check of this test shows.
    const auto check = RunMode::from_arguments(Args{"prog", "--preview", "--short-soak"});
    EXPECT_TRUE(check.preview);
    EXPECT_FALSE(check.soak);
    EXPECT_TRUE(check.short_soak);
    EXPECT_FALSE(check.uses_instance_event());

    EXPECT_TRUE(RunMode::from_arguments(Args{"prog", "--preview", "--test-instance"}).uses_instance_event());
}

TEST(RunMode, ArgumentsMatchWholeAndCaseSensitively) {
    // Each entry misses by one detail: letter case, an added value, a single dash, a leading
    // space. Prefix matching or trimming would let some of them switch preview on.
    EXPECT_FALSE(is_preview(Args{"prog", "--Preview", "--preview=1", "-preview", " --preview"}));
    EXPECT_TRUE(is_preview(Args{"--preview"})); // the program path counts too
    EXPECT_FALSE(RunMode::from_arguments(Args{"prog", "--tray=1", "--safe-mode "}).tray);
    EXPECT_TRUE(RunMode::from_arguments(Args{"prog", "--safe-mode"}).safe_mode_requested);
}

TEST(InstanceEvent, SelfCheckRunsUseTheirOwnName) {
    EXPECT_EQ(instance_event_name(false), "Local\\Korvel-Community-false");
    EXPECT_EQ(instance_event_name(true), "Local\\Korvel-Community-true");
}

TEST(PreviewStart, AnythingButAnUnsignedNumberIsZero) {
    EXPECT_EQ(preview_start_time(std::nullopt), 0u);
    EXPECT_EQ(preview_start_time(""), 0u);
    EXPECT_EQ(preview_start_time("abc"), 0u);
    EXPECT_EQ(preview_start_time("-5"), 0u);
    EXPECT_EQ(preview_start_time("12x"), 0u);
    EXPECT_EQ(preview_start_time(" 12"), 0u);
    // This is 2^64, one more than 64 bits can hold, so it must give 0 rather than wrap or clamp.
    // The value one lower still parses in full below.
    EXPECT_EQ(preview_start_time("18446744073709551616"), 0u);
    EXPECT_EQ(preview_start_time("1766361600000"), 1766361600000u);
    EXPECT_EQ(preview_start_time("18446744073709551615"), 18446744073709551615u);
}

TEST(InitScript, IsExactlyTheFiveGlobals) {
    EXPECT_EQ(build_init_script({}), "window.ostrelPreview=false;window.previewStarted=0;window.soak=false;"
                                     "window.shortSoak=false;window.safeMode=false;");
    EXPECT_EQ(
        build_init_script(
            {.preview = true, .preview_started = 1766361600123, .soak = true, .short_soak = false, .safe_mode = false}),
        "window.ostrelPreview=true;window.previewStarted=1766361600123;window.soak=true;"
        "window.shortSoak=false;window.safeMode=false;");
    // Both soak flags go in as true and come out false because preview is false, while safe mode
    // passes through on its own.
    EXPECT_EQ(build_init_script(
                  {.preview = false, .preview_started = 0, .soak = true, .short_soak = true, .safe_mode = true}),
              "window.ostrelPreview=false;window.previewStarted=0;window.soak=false;"
              "window.shortSoak=false;window.safeMode=true;");
}

} // namespace
} // namespace korvel::app

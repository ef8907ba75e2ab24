/*
 * Pins how the first window size follows from the monitor: physical size divided by scale, then
 * capped at 1320 by 820 logical pixels, with a minimum that never exceeds the result on small
 * screens.
 */
#include "app/window_size.hpp"

#include <gtest/gtest.h>

namespace korvel::app {
namespace {

TEST(InitialWindowSize, FollowsTheMonitorUpToTheCap) {
    struct Case {
        MonitorMetrics monitor;
        double width, height;
    };
    // 3840 by 2160 at scale 2 is 1920 by 1080, so both sides hit the cap. At 1366 by 768 only the
    // width does. Each side is limited separately and the aspect ratio is not kept.
    const Case cases[] = {
        {{3840, 2160, 2.0}, 1320, 820},
        {{1366, 768, 1.0}, 1320, 768},
        {{1280, 720, 1.5}, 1280 / 1.5, 480},
        {{1920, 1080, 1.0}, 1320, 820},
    };
    for (const auto& c : cases) {
        const auto size = initial_window_size(c.monitor);
        ASSERT_TRUE(size);
        EXPECT_NEAR(size->width, c.width, 1e-9);
        EXPECT_NEAR(size->height, c.height, 1e-9);
    }
}

TEST(InitialWindowSize, MinimumFollowsTheInitialSizeOnSmallScreens) {
    const auto small = initial_window_size(MonitorMetrics{1280, 720, 1.5});
    ASSERT_TRUE(small);
    // 853.33 and 480 lie below the usual minimum of 960 by 620, so the minimum takes the window's
    // own size.
    const auto minimum = minimum_window_size(*small);
    EXPECT_NEAR(minimum.width, 853.33, 0.01);
    EXPECT_NEAR(minimum.height, 480, 1e-9);
}

TEST(InitialWindowSize, NoMonitorLeavesTheFallbackToTheCaller) {
    // An empty result, not a default size, tells the caller to use the fallback itself.
    EXPECT_FALSE(initial_window_size(std::nullopt));
    const auto minimum = minimum_window_size(kFallbackWindowSize);
    EXPECT_EQ(minimum.width, 960);
    EXPECT_EQ(minimum.height, 620);
}

} // namespace
} // namespace korvel::app

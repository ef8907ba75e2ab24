// Starts killed with SIGKILL before their pages were shown put the third start in safe mode, as its page's init
// script says; a start whose pages were shown resets the count; a clean exit removes the marker.
#include "integration/crash_guard/core_starts.hpp"

namespace {

using korvel::testing::CoreStarts;
using korvel::testing::Start;

TEST_F(CoreStarts, TwoStartsKilledBeforeTheirPagesShowPutTheThirdInSafeMode) {
    Start& first = start("hang");
    EXPECT_EQ(next_word(first), "probeNormal");
    EXPECT_EQ(marker(), marker_of(first, 1));
    kill_hard(first);

    Start& second = start("hang");
    EXPECT_EQ(next_word(second), "probeNormal");
    EXPECT_EQ(marker(), marker_of(second, 2));
    kill_hard(second);

    Start& third = start("hang");
    EXPECT_EQ(next_word(third), "probeSafe");
    EXPECT_EQ(marker(), marker_of(third, 3));
    kill_hard(third);
}

TEST_F(CoreStarts, AStartWhosePagesWereShownResetsTheCount) {
    Start& first = start("hang");
    EXPECT_EQ(next_word(first), "probeNormal");
    kill_hard(first);

    Start& shown = start("show");
    EXPECT_EQ(next_word(shown), "probeNormal");
    EXPECT_EQ(next_word(shown), "probeShown");
    EXPECT_EQ(marker(), marker_of(shown, 0));
    kill_hard(shown); // died after its pages were shown

    Start& next = start("hang");
    EXPECT_EQ(next_word(next), "probeNormal");
    EXPECT_EQ(marker(), marker_of(next, 1));
    kill_hard(next);
}

TEST_F(CoreStarts, CleanExitRemovesTheMarker) {
    Start& first = start("exit");
    EXPECT_EQ(next_word(first), "probeNormal");
    EXPECT_EQ(next_word(first), "probeShown");
    EXPECT_EQ(wait_exit(first), 0);
    EXPECT_EQ(marker(), std::nullopt);

    Start& next = start("hang");
    EXPECT_EQ(next_word(next), "probeNormal");
    EXPECT_EQ(marker(), marker_of(next, 1));
    kill_hard(next);
}

TEST_F(CoreStarts, SafeModeArgumentStartsInSafeModeWithoutFailedStarts) {
    Start& asked = start("hang", {"--safe-mode"});
    EXPECT_EQ(next_word(asked), "probeSafe");
    EXPECT_EQ(marker(), marker_of(asked, 1));
    kill_hard(asked);
}

} // namespace

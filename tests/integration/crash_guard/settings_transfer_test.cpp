// The settings transfer in the real window: the `legacy` command takes the main window to the transfer page
// under the older installation's origin, and the page brings it back to the start page with the settings.
#include "integration/crash_guard/core_starts.hpp"

namespace {

using korvel::testing::CoreStarts;
using korvel::testing::Start;
namespace fs = std::filesystem;

TEST_F(CoreStarts, LegacyCommandTakesTheWindowThroughTheTransferPageAndBack) {
    Start& core = start("legacy");
    // No older settings in this profile: the start page comes back with an empty object.
    EXPECT_EQ(next_word(core), "probeSettingsEmpty");
    EXPECT_TRUE(fs::is_regular_file(data_root() / "Migration" / "transfer.html"));
    kill_hard(core);
}

} // namespace

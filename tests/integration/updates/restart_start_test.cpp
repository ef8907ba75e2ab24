// Real starts of the core with the restart argument: a live, unsignalled event makes the start run fully beside
// a running instance, with a fresh crash count and the release notes in its snapshot, and the shown pages set the
// event; a stale token is ignored. Safe mode's snapshot names the patch to go back to.
#include "integration/crash_guard/core_starts.hpp"
#include "platform/services.hpp"

namespace {

using korvel::testing::CoreStarts;
using korvel::testing::Start;
namespace platform = korvel::platform;

constexpr const char* kToken = "1b4e28ba2d1149b59ad6e1c0a3d7c5f2";

class RestartStarts : public CoreStarts {
protected:
    std::unique_ptr<platform::NamedObjects> objects() {
        return platform::make_file_named_objects((root_ / "runtime" / "objects").string());
    }
    static bool is_set(platform::Event& event) {
        auto waited = event.wait(std::chrono::milliseconds(0));
        return waited && *waited == platform::WaitResult::signaled;
    }
};

TEST_F(RestartStarts, ALiveTokenRunsBesideTheOldInstanceAndItsShownPagesSetTheEvent) {
    auto named = objects();
    auto created = named->create_event(std::string("Korvel-") + kToken, platform::EventReset::manual, false);
    ASSERT_TRUE(created);
    Start& old = start("snapshot");
    ASSERT_EQ(next_word(old), "probeNormal");
    ASSERT_EQ(next_word(old), "probeShown") << "an ordinary start gets neither release notes nor a patch to go back to";

    // Five failed starts before: without the restart this start would be in safe mode.
    std::filesystem::create_directories(data_root());
    std::ofstream(data_root() / "startup-v1") << "100 5";
    Start& restarted = start("snapshot", {std::string("--restart=") + kToken});
    EXPECT_EQ(next_word(restarted), "probeNormal");
    EXPECT_EQ(next_word(restarted), "probeReleaseNotes");
    EXPECT_FALSE(is_set(*created->handle)) << "nothing signals before the pages are shown";
    EXPECT_EQ(next_word(restarted), "probeShown");
    EXPECT_TRUE(is_set(*created->handle));
    EXPECT_EQ(marker(), marker_of(restarted, 0));
    kill_hard(restarted);
    kill_hard(old);
}

TEST_F(RestartStarts, AStaleTokenIsAnOrdinaryStartThatHandsOverToTheRunningInstance) {
    Start& old = start("show");
    ASSERT_EQ(next_word(old), "probeNormal");
    ASSERT_EQ(next_word(old), "probeShown");
    Start& second = start("show", {std::string("--restart=") + kToken});
    EXPECT_EQ(next_word(second), "") << "the second start hands over and ends without showing a page";
    EXPECT_EQ(wait_exit(second), 0);
    kill_hard(old);
}

TEST_F(RestartStarts, SafeModesSnapshotCarriesThePatchToGoBackTo) {
    Start& safe = start("snapshot", {"--safe-mode"});
    EXPECT_EQ(next_word(safe), "probeSafe");
    EXPECT_EQ(next_word(safe), "probePreviousPatch");
    EXPECT_EQ(next_word(safe), "probeShown");
    kill_hard(safe);
}

} // namespace

#include "platform/work_files.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

namespace korvel::platform {
namespace {

using korvel::testing::TempDir;
using korvel::testing::write_text;

// What this very program made may belong to an operation that is still under way (its hold not taken yet): it is
// never taken for a leftover, held or not. Older leftovers go only in a later process (the integration tests).
TEST(WorkFiles, NothingMadeSinceThisProgramLoadedIsRemoved) {
    // The file system stamps times from the coarse clock, up to a tick behind the precise one the load time is
    // read from: what this test makes must be stamped after that read, so it waits for the coarse clock to pass it.
    timespec loaded{}, coarse{};
    ::clock_gettime(CLOCK_REALTIME, &loaded);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    } while (coarse.tv_sec < loaded.tv_sec || (coarse.tv_sec == loaded.tv_sec && coarse.tv_nsec <= loaded.tv_nsec));
    TempDir dir;
    write_text(dir / "work/file", "x");
    write_text(dir / "work.download", "x");
    EXPECT_FALSE(remove_abandoned(dir.path().string(), "work"));
    EXPECT_FALSE(remove_abandoned(dir.path().string(), "work.download"));
    EXPECT_TRUE(std::filesystem::exists(dir / "work/file"));
    EXPECT_TRUE(std::filesystem::exists(dir / "work.download"));
}

TEST(WorkFiles, NamesThatAreNoPlainNameAndFoldersReachedThroughALinkAreRefused) {
    TempDir dir;
    write_text(dir / "real/inner/file", "x");
    std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
    for (const char* name : {"", ".", "..", "real/inner", "missing"})
        EXPECT_FALSE(remove_abandoned(dir.path().string(), name)) << name;
    EXPECT_FALSE(remove_abandoned(dir / "linked", "inner"));
    EXPECT_FALSE(remove_abandoned(dir.path().string(), "linked"));
    EXPECT_TRUE(std::filesystem::exists(dir / "real/inner/file"));
}

TEST(WorkFiles, AFolderIsHeldByOneHolderAtATime) {
    TempDir dir;
    std::filesystem::create_directories(dir / "staging");
    auto first = hold_work_folder(dir / "staging");
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_TRUE(first->held());
    EXPECT_FALSE(hold_work_folder(dir / "staging")) << "a second hold while the first lasts";
    std::filesystem::create_directory_symlink(dir / "staging", dir / "link");
    EXPECT_FALSE(hold_work_folder(dir / "link")) << "never through a link";
}

} // namespace
} // namespace korvel::platform

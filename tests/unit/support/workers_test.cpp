#include "support/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace korvel {
namespace {

using namespace std::chrono_literals;

// The owner's end stops a worker in the middle of a long pause and waits for it, so what it touches is still
// there while it finishes.
TEST(Workers, TheOwnersEndStopsAndJoinsEveryWorker) {
    std::atomic<int> finished{0};
    std::latch started(2);
    {
        Workers workers;
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(workers.start("test-worker", [&](std::stop_token stop) {
                started.count_down();
                if (!sleep_unless_stopped(stop, 24h)) ++finished;
            }));
        started.wait();
    }
    EXPECT_EQ(finished, 2);
}

TEST(Workers, AStoppedGroupRefusesNewWorkers) {
    Workers workers;
    workers.stop_and_join();
    bool ran = false;
    EXPECT_FALSE(workers.start("test-worker", [&](std::stop_token) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Workers, APauseWithoutAStopRunsToItsEnd) {
    std::stop_source source;
    EXPECT_TRUE(sleep_unless_stopped(source.get_token(), 1ms));
    source.request_stop();
    EXPECT_FALSE(sleep_unless_stopped(source.get_token(), 24h));
}

} // namespace
} // namespace korvel

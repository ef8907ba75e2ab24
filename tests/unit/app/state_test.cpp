/*
 * Checks the state shared between the launcher's threads: its starting values, flags that one
 * thread may claim, the slot that wakes the watch thread, and maps changed under a lock. The
 * thread tests start their workers, join them by clearing the vector and read the results only
 * after that. Each test builds its own State, so nothing carries over.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace korvel::app {
namespace {

TEST(State, StartsWithTheStartupFlagsAndEverythingElseClear) {
    State state({.terms_accepted = true, .restarted = false, .safe_mode = true});
    EXPECT_TRUE(state.terms_accepted.load());
    EXPECT_FALSE(state.restarted);
    EXPECT_TRUE(state.safe_mode);
    EXPECT_FALSE(state.ui_ready.load());
    EXPECT_FALSE(state.installing.load());
    EXPECT_FALSE(state.available_update.get().has_value());
    EXPECT_TRUE(state.servers.get().empty());
    EXPECT_FALSE(state.watch_thread.is_set());
}

TEST(State, ExactlyOneOfManyRacingThreadsClaimsAOnceOnlyFlag) {
    constexpr int kThreads = 32;
    // One round could pass by luck, so the race is repeated with a fresh State each time.
    for (int round = 0; round < 50; ++round) {
        State state({});
        std::latch start(kThreads);
        std::atomic<int> winners{0};
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&] {
                // The latch holds the threads back until all 32 have arrived, so that their claims
                // really overlap.
                start.arrive_and_wait();
                if (claim(state.ui_ready)) ++winners;
            });
        // Destroying a jthread joins it, so the counter is final when it is read.
        threads.clear();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_TRUE(state.ui_ready.load());
    }
}

TEST(State, WatchThreadSlotKeepsTheFirstRegistrationAndWakesIt) {
    State state({});
    EXPECT_FALSE(state.watch_thread.wake());
    auto first = std::make_shared<Parker>();
    EXPECT_TRUE(state.watch_thread.register_parker(first));
    // The second parker is refused and does not replace the first, whose owner may already be
    // waiting on it.
    EXPECT_FALSE(state.watch_thread.register_parker(std::make_shared<Parker>()));
    EXPECT_TRUE(state.watch_thread.wake());
    // The wake-up came before the park and is not lost.
    EXPECT_TRUE(first->park_for(std::chrono::seconds(5)));
    // The park above used up the stored wake-up, so this one runs into its timeout and returns
    // false.
    EXPECT_FALSE(first->park_for(std::chrono::milliseconds(1)));
}

TEST(State, MapUpdatesFromManyThreadsAreNotLost) {
    State state({});
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                state.links.with([&](auto& links) {
                    // Thread number and counter make each key unique: 8 threads with 200 keys give
                    // 1600 entries, and a lost update would show as a smaller map.
                    links["t" + std::to_string(t) + "-" + std::to_string(i)] = "https://example.com/";
                });
        });
    threads.clear();
    EXPECT_EQ(state.links.get().size(), 1600u);
}

} // namespace
} // namespace korvel::app

#include "support/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace korvel {
namespace {

using namespace std::chrono_literals;

// A safety net only: every wait below ends as soon as the awaited event happens.
constexpr auto kGenerous = 30s;

// Counts thread exits and lets a test wait for a given number of them.
class ExitCounter {
public:
    std::function<void()> hook() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++exits_;
            cv_.notify_all();
        };
    }
    bool wait_for(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kGenerous, [&] { return exits_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int exits_ = 0;
};

TEST(BlockingPool, GrowsSoBlockedTasksDoNotStarveNewOnes) {
    BlockingPool pool;
    constexpr int kBlocked = 24;
    std::latch all_started(kBlocked);
    std::latch release(1);
    for (int i = 0; i < kBlocked; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            all_started.count_down();
            release.wait();
        }));
    }
    // Every blocked task runs at once, each on its own thread.
    all_started.wait();
    EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kBlocked));

    // And a new task still completes while all of them block.
    auto quick = pool.run([] { return 42; });
    ASSERT_EQ(quick.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(quick.get(), 42);
    release.count_down();
}

TEST(BlockingPool, QueuesBeyondTheCapAndRunsEverythingInTheEnd) {
    BlockingPool pool({.max_threads = 2});
    std::latch both_started(2);
    std::latch release(1);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i)
        pool.submit([&] {
            both_started.count_down();
            release.wait();
            ++ran;
        });
    both_started.wait();
    auto third = pool.run([&] { ++ran; });
    EXPECT_EQ(pool.thread_count(), 2u);
    EXPECT_EQ(third.wait_for(0s), std::future_status::timeout);
    release.count_down();
    ASSERT_EQ(third.wait_for(kGenerous), std::future_status::ready);
    third.get();
    EXPECT_EQ(pool.thread_count(), 2u);
}

// Each result is handed over only once its thread is idle again, so a caller that waits for each task before
// sending the next one never makes the pool grow.
TEST(BlockingPool, ReusesTheThreadOfATaskAlreadyAnswered) {
    BlockingPool pool;
    for (int i = 0; i < 200; ++i) EXPECT_EQ(pool.run([i] { return i; }).get(), i);
    pool.run([] {}).get();
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, IdleThreadsRetireAndThePoolStillWorksAfterwards) {
    ExitCounter exits;
    BlockingPool pool({.keep_alive = 20ms, .on_thread_exit = exits.hook()});
    std::latch started(3);
    std::latch release(1);
    for (int i = 0; i < 3; ++i)
        pool.submit([&] {
            started.count_down();
            release.wait();
        });
    started.wait();
    release.count_down();
    ASSERT_TRUE(exits.wait_for(3));
    EXPECT_EQ(pool.thread_count(), 0u);

    // A fresh thread serves the next task (and retires in its turn).
    EXPECT_EQ(pool.run([] { return 7; }).get(), 7);
    ASSERT_TRUE(exits.wait_for(4));
}

TEST(BlockingPool, PassesResultsAndExceptionsThroughFutures) {
    BlockingPool pool;
    auto failing = pool.run([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    // A throwing plain task leaves its thread working.
    pool.submit([] { throw std::runtime_error("dropped"); });
    EXPECT_EQ(pool.run([] { return std::string("after"); }).get(), "after");
}

TEST(BlockingPool, DestructionRunsQueuedTasksAndJoins) {
    std::atomic<int> ran{0};
    {
        BlockingPool pool({.max_threads = 1});
        std::latch release(1);
        pool.submit([&] {
            release.wait();
            ++ran;
        });
        for (int i = 0; i < 10; ++i) pool.submit([&] { ++ran; });
        release.count_down();
    }
    EXPECT_EQ(ran.load(), 11);
}

TEST(BlockingPool, ManyThreadsSubmittingAtOnceLoseNothing) {
    BlockingPool pool({.max_threads = 8});
    constexpr int kSubmitters = 8;
    constexpr int kEach = 500;
    std::atomic<int> ran{0};
    std::latch done(kSubmitters * kEach);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s)
        submitters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                pool.submit([&] {
                    ++ran;
                    done.count_down();
                });
        });
    for (auto& t : submitters) t.join();
    done.wait();
    EXPECT_EQ(ran.load(), kSubmitters * kEach);
    EXPECT_LE(pool.thread_count(), 8u);
}

} // namespace
} // namespace korvel

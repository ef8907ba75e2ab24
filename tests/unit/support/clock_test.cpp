#include "support/clock.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using namespace std::chrono_literals;

// Code under test sees only the interface; the manual clock moves only when told to.
std::chrono::seconds age(const MonotonicClock& clock, MonotonicClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - since);
}

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock;
    const auto start = clock.now();
    EXPECT_EQ(age(clock, start), 0s);
    clock.advance(119s);
    EXPECT_EQ(age(clock, start), 119s);
    clock.advance(1500ms);
    EXPECT_EQ(age(clock, start), 120s);
    clock.set(start);
    EXPECT_EQ(clock.now(), start);
}

TEST(SteadyClock, NeverGoesBackwards) {
    auto& clock = steady_clock();
    auto previous = clock.now();
    for (int i = 0; i < 1000; ++i) {
        const auto now = clock.now();
        EXPECT_GE(now, previous);
        previous = now;
    }
}

} // namespace
} // namespace korvel

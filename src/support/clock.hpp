#pragma once
// A monotonic clock behind a small interface, so code that measures waits and ages can be tested without
// waiting: production code takes `MonotonicClock&` and gets `steady_clock()`, tests pass a `ManualClock`.
#include <atomic>
#include <chrono>

namespace korvel {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    [[nodiscard]] time_point now() const { return now_impl(); }

private:
    [[nodiscard]] virtual time_point now_impl() const = 0;
};

// The process's steady clock.
[[nodiscard]] MonotonicClock& steady_clock();

// Time moves only when a test moves it. Safe to read and move from any thread.
class ManualClock final : public MonotonicClock {
public:
    // Away from the clock's epoch, so code that subtracts a wait from "now" stays in range.
    explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1))
        : ticks_(start.time_since_epoch().count()) {}

    void advance(duration d) { ticks_.fetch_add(d.count(), std::memory_order_relaxed); }
    void set(time_point t) { ticks_.store(t.time_since_epoch().count(), std::memory_order_relaxed); }

private:
    [[nodiscard]] time_point now_impl() const override {
        return time_point(duration(ticks_.load(std::memory_order_relaxed)));
    }

    std::atomic<duration::rep> ticks_;
};

} // namespace korvel

/*
 * Hands out one process-wide clock object, built on first use, whose readings come from
 * std::chrono::steady_clock.
 */
#include "support/clock.hpp"

namespace korvel {
namespace {

class SteadyClock final : public MonotonicClock {
    [[nodiscard]] time_point now_impl() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

MonotonicClock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

} // namespace korvel

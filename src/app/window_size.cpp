/*
 * Turns a monitor's pixels into a capped first window size and caps that again for the minimum.
 */
#include "app/window_size.hpp"

#include <algorithm>

namespace korvel::app {

std::optional<LogicalSize> initial_window_size(const std::optional<MonitorMetrics>& monitor) noexcept {
    if (!monitor) return std::nullopt;
    // A scale of zero, below zero or NaN counts as 1.0; 3840 × 2160 at 2.0 gives 1920 × 1080, then
    // 1320 × 820.
    const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
    return LogicalSize{std::min(monitor->physical_width / scale, 1320.0),
                       std::min(monitor->physical_height / scale, 820.0)};
}

LogicalSize minimum_window_size(LogicalSize initial) noexcept {
    return {std::min(initial.width, 960.0), std::min(initial.height, 620.0)};
}

} // namespace korvel::app

#pragma once
// The main window's first size, from the primary monitor.
#include <optional>

namespace korvel::app {

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct MonitorMetrics {
    double physical_width = 0;
    double physical_height = 0;
    double scale_factor = 1.0;
};

// Without a monitor the caller opens at kFallbackWindowSize.
inline constexpr LogicalSize kFallbackWindowSize{1200, 760};

// The monitor's logical size capped at 1320 × 820: large enough for the server list, never wall-filling.
[[nodiscard]] std::optional<LogicalSize> initial_window_size(const std::optional<MonitorMetrics>& monitor) noexcept;

// The minimum inner size: the initial size capped at 960 × 620, so a small screen can still hold the window.
[[nodiscard]] LogicalSize minimum_window_size(LogicalSize initial) noexcept;

} // namespace korvel::app

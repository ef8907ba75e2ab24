#pragma once
// Plain values shared by every part of the host interface.
#include <cstdint>
#include <string>

namespace korvel::host {

// Device-independent pixels: what the pages and the window sizes are written in.
struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// Device pixels: what a monitor reports.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Monitor {
    PhysicalSize size;         // the whole monitor, in device pixels
    double scale_factor = 1.0; // device pixels per logical pixel
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// An encoded image (PNG or ICO bytes) used for window and tray icons.
struct Icon {
    std::string bytes;
    [[nodiscard]] bool empty() const { return bytes.empty(); }
};

} // namespace korvel::host

#pragma once
// The computer as the PC assessment grades it: processors, memory, graphics adapters, the volumes of the game
// folders, the Windows build and the client programs' paths. Measured afresh on every call; nothing fails: what
// cannot be measured is null, 0 or empty.
#include "platform/hardware.hpp"
#include "platform/services.hpp"
#include "support/json.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace korvel::game {

// The load is measured over at least this long.
inline constexpr std::chrono::milliseconds kUsageWindow{350};

inline constexpr std::string_view kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
inline constexpr std::string_view kProcessorValue = "ProcessorNameString";
inline constexpr std::string_view kWindowsKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr std::string_view kBuildValue = "CurrentBuildNumber";

// Installed kilobytes in whole gigabytes, rounded to the nearest: 8,126,464 KiB (7.75 GB) is 8.
[[nodiscard]] std::uint64_t installed_gigabytes(std::uint64_t kib);

// Whole percent busy between two samples; none when a sample failed, a counter went down, no time passed or the
// idle time grew more than the total.
[[nodiscard]] std::optional<std::uint64_t> processor_usage(const Result<platform::ProcessorTimes>& first,
                                                           const Result<platform::ProcessorTimes>& second);

// A text that is an unsigned 32-bit decimal number.
[[nodiscard]] std::optional<std::uint32_t> build_number(std::string_view text);

// {"drive", "free", "total", "ssd"} of the volume that holds the path, or null.
[[nodiscard]] json::value volume_json(const platform::Hardware& hardware, std::string_view windows_path);

struct SummaryClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::steady_clock::duration)> sleep = [](std::chrono::steady_clock::duration d) {
        std::this_thread::sleep_for(d);
    };
};

// S of {"system": S}: "games", "cpu", "usage", "build", "ram", "usable", "available", "gpu", "volumes",
// "ragePath", "official", in this order. `data_root` (Windows form) is the volume asked for when no game is found.
[[nodiscard]] json::object hardware_summary(const platform::Services& services, const platform::Hardware& hardware,
                                            std::string_view data_root, const SummaryClock& clock = {});

} // namespace korvel::game

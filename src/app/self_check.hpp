#pragma once
// The self-check run's result file and screenshots.
#include "support/json.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kPreviewReportFile = "preview-report.json";
inline constexpr std::string_view kPreviewTickEvent = "preview-tick";

// The screens the self-check run captures; any other name is ignored, so a page cannot pick a file name.
inline constexpr std::array<std::string_view, 32> kCaptureNames = {
    "home",     "oled",      "news",      "legal",      "color",      "movie",        "daily",        "light",
    "scaled",   "direct",    "winter",    "welcome",    "reports",    "release",      "profile",      "sharing",
    "article",  "updates",   "servers",   "journal",    "settings",   "launcher",     "calendar",     "computer",
    "enhanced", "developer", "community", "appearance", "themeSweep", "releaseLight", "profileLight", "notifications",
};

[[nodiscard]] bool is_capture_name(std::string_view name) noexcept;

// "preview-<name>.png" in the given folder (the working directory).
[[nodiscard]] std::filesystem::path capture_path(const std::filesystem::path& folder, std::string_view name);

// Writes the compact JSON of `data` without a trailing newline; false when the write failed.
bool write_preview_report(const std::filesystem::path& folder, const json::value& data) noexcept;

} // namespace korvel::app

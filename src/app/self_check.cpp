/*
 * Checks and builds screenshot file names and writes the JSON report for the self-check run,
 * reporting failure through return values.
 */
#include "app/self_check.hpp"

#include <algorithm>
#include <fstream>

namespace korvel::app {

bool is_capture_name(std::string_view name) noexcept {
    return std::ranges::find(kCaptureNames, name) != kCaptureNames.end();
}

// Does not check the name; is_capture_name does that. "home" gives "preview-home.png".
std::filesystem::path capture_path(const std::filesystem::path& folder, std::string_view name) {
    std::string file = "preview-";
    file += name;
    file += ".png";
    return folder / file;
}

bool write_preview_report(const std::filesystem::path& folder, const json::value& data) noexcept {
    try {
        const std::string text = json::stringify(data);
        std::ofstream out(folder / kPreviewReportFile, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so the stream test that follows also catches a late write
        // error, as well as a failed open.
        out.close();
        return static_cast<bool>(out);
    } catch (...) {
        return false;
    }
}

} // namespace korvel::app

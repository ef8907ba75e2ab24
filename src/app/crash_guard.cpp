/*
 * Counts starts in a row that left their marker behind, and asks for safe mode once the count is
 * high enough. startup_guard reads the marker of the previous process, then writes one with this
 * process's id and the new count. clear_startup_marker must come later in the same process; if it
 * never runs, the next start finds the marker and counts an unclean exit. Preview runs leave the
 * marker alone.
 */
#include "app/crash_guard.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// Accepts one leading plus and then digits only; an empty text or a lone "+" gives nothing.
template <class T> std::optional<T> parse_unsigned(std::string_view text) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow for the 8-bit and 32-bit
        // types used here. For 8 bits "300" goes 3, 30, 300 and is refused at the last step.
        if (value > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(value);
}

std::optional<fs::path> marker_path(const CrashGuard& guard) {
    auto root = app_data_host_dir(guard.places);
    if (!root) return std::nullopt;
    return fs::path(*root) / std::string(kStartupMarkerFile);
}

// The marker's text, read no further than the limit; missing, oversized or not a plain file reads as empty.
std::string read_marker(const fs::path& path) {
    std::error_code error;
    // A special file (a pipe, say) could block the start; only a plain file is opened.
    if (!fs::is_regular_file(path, error) || error) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // One byte more than the limit, so an oversized file shows itself by filling the buffer and is
    // not mistaken for one that fits exactly.
    std::array<char, kMarkerReadLimit + 1> buffer{};
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // A short file sets the end and fail flags, which is normal here; only bad() means a real read
    // error.
    if (in.bad() || got > kMarkerReadLimit) return {};
    return std::string(buffer.data(), got);
}

// Written whole under a name of its own, then renamed over the marker, so a crash mid-write never leaves a
// half marker and a link in the marker's place is replaced, not written through.
void write_marker_text(const fs::path& path, const std::string& text, std::uint32_t pid) {
    static std::atomic<std::uint32_t> sequence{0};
    fs::path temporary = path;
    // Process 1234 adds ".1234.0.tmp" first and ".1234.1.tmp" next, so neither two processes nor
    // two threads share a temporary file.
    temporary += "." + std::to_string(pid) + "." + std::to_string(sequence.fetch_add(1)) + ".tmp";
    std::error_code error;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so the check below also catches a write that fails only at
        // that point, such as on a full disk.
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return;
        }
    }
    fs::rename(temporary, path, error);
    if (error) fs::remove(temporary, error);
}

} // namespace

std::optional<StartupMarker> parse_startup_marker(std::string_view text) noexcept {
    // "1234 2" gives process 1234 and count 2; a second space lands in the count and makes the
    // whole marker invalid.
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto pid = parse_unsigned<std::uint32_t>(text.substr(0, space));
    const auto count = parse_unsigned<std::uint8_t>(text.substr(space + 1));
    if (!pid || !count) return std::nullopt;
    return StartupMarker{*pid, *count};
}

std::string format_startup_marker(StartupMarker marker) {
    return std::to_string(marker.pid) + " " + std::to_string(static_cast<unsigned>(marker.count));
}

bool has_safe_mode_argument(std::span<const std::string> arguments) noexcept {
    return std::ranges::find(arguments, kSafeModeArgument) != arguments.end();
}

bool startup_guard(const CrashGuard& guard, bool restarted) {
    if (guard.preview) return false;
    const auto path = marker_path(guard);
    const std::string text = path ? read_marker(*path) : std::string{};
    // A deliberate restart ignores the old marker, and a malformed one reads as none; both begin
    // again at count 1.
    const auto previous = restarted ? std::nullopt : parse_startup_marker(text);
    if (!previous) {
        write_startup_marker(guard, 1);
        return guard.safe_mode_argument;
    }
    // The previous process neither showed its pages and exited cleanly nor cleared its marker.
    if (guard.record_unclean_exit) guard.record_unclean_exit(std::source_location::current());
    // Stays at 255, since wrapping to 0 would take a long run of failed starts out of safe mode.
    const std::uint8_t count = previous->count == std::numeric_limits<std::uint8_t>::max()
                                   ? previous->count
                                   : static_cast<std::uint8_t>(previous->count + 1);
    write_startup_marker(guard, count);
    // Decided by the count that was found, not the one just written, which is one higher.
    return previous->count >= kSafeModeCount || guard.safe_mode_argument;
}

void write_startup_marker(const CrashGuard& guard, std::uint8_t count) {
    if (guard.preview) return;
    auto root = app_data_host_dir(guard.places);
    if (!root) return;
    std::error_code error;
    fs::create_directories(fs::path(*root), error);
    if (error) return;
    write_marker_text(fs::path(*root) / std::string(kStartupMarkerFile), format_startup_marker({guard.pid, count}),
                      guard.pid);
}

void clear_startup_marker(const CrashGuard& guard) {
    if (guard.preview) return;
    const auto path = marker_path(guard);
    if (!path) return;
    const std::string text = read_marker(*path);
    // Removes only this process's own marker, as another launcher may have replaced it. The space
    // ends the number, so process 12 does not match "123 1".
    if (!text.starts_with(std::to_string(guard.pid) + " ")) return;
    std::error_code ignored;
    fs::remove(*path, ignored);
}

} // namespace korvel::app

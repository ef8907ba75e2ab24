#pragma once
// The crash guard: one small marker, "startup-v1" in the data root, that counts the starts in a row whose pages
// were never shown. Every start counts up, showing the pages sets the count to 0 and a clean exit removes the
// marker; two failed starts in a row put the next one in safe mode. The whole guard is off in self-check runs.
#include "app/data_root.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kSafeModeArgument = "--safe-mode";

// Counts that put the start in safe mode: the two starts before this one both died before their pages showed.
inline constexpr std::uint8_t kSafeModeCount = 2;

// A marker is a process id and a count ("4242 1"). Anything longer than this is not one we wrote, and reading
// it no further keeps a damaged or hostile file from costing anything.
inline constexpr std::size_t kMarkerReadLimit = 64;

struct StartupMarker {
    std::uint32_t pid = 0;
    std::uint8_t count = 0;
    friend bool operator==(const StartupMarker&, const StartupMarker&) = default;
};

// The marker's text, or none when it is not exactly "<pid> <count>" (each an unsigned decimal with at most one
// leading "+", the pid within 32 bits and the count within 8).
[[nodiscard]] std::optional<StartupMarker> parse_startup_marker(std::string_view text) noexcept;
[[nodiscard]] std::string format_startup_marker(StartupMarker marker);

[[nodiscard]] bool has_safe_mode_argument(std::span<const std::string> arguments) noexcept;

struct CrashGuard {
    DataPlaces places;     // the marker lies in the data root, chosen at each use
    std::uint32_t pid = 0; // this process
    bool preview = false;  // a self-check run: the guard does nothing
    bool safe_mode_argument = false;
    // Records the report of an unclean exit (the previous process left its marker) at the guard's position;
    // empty until a report store is part of the build, and then the step is skipped.
    std::function<void(std::source_location where)> record_unclean_exit;
};

// Decides safe mode for this start and counts the start in the marker. `restarted` is the restart hand-over's
// answer: an update restart never counts as a failed start. While no restart owner is built the frame passes
// false, so that step is skipped rather than answered. Never fails.
[[nodiscard]] bool startup_guard(const CrashGuard& guard, bool restarted);
// Replaces the marker with this process's id and `count`, creating the data root; errors are ignored.
void write_startup_marker(const CrashGuard& guard, std::uint8_t count);
// Removes the marker when it still names this process; errors are ignored.
void clear_startup_marker(const CrashGuard& guard);

} // namespace korvel::app

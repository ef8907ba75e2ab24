#pragma once
// How this process was started: the self-check run and its flags, "--tray", "--safe-mode", and the page globals
// of the main window's init script. Decided once from the process arguments.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel::app {

// A whole-argument match, the program path included.
[[nodiscard]] bool has_argument(std::span<const std::string> args, std::string_view wanted) noexcept;

// True when any argument equals "--preview": a self-check run.
[[nodiscard]] bool is_preview(std::span<const std::string> args) noexcept;

struct RunMode {
    bool preview = false;
    bool test_instance = false;       // "--test-instance", only in a self-check run
    bool soak = false;                // "--soak", only in a self-check run
    bool short_soak = false;          // "--short-soak", only in a self-check run
    bool tray = false;                // "--tray"
    bool safe_mode_requested = false; // "--safe-mode"

    // Self-check flags count only together with "--preview".
    [[nodiscard]] static RunMode from_arguments(std::span<const std::string> args) noexcept;

    // Outside self-check runs, and in one with "--test-instance", the single-instance event is used.
    [[nodiscard]] bool uses_instance_event() const noexcept { return !preview || test_instance; }
};

// "Local\Korvel-Community-false", or "...-true" in a self-check run, so a self-check never meets an ordinary
// instance.
[[nodiscard]] std::string instance_event_name(bool preview);

// KORVEL_PREVIEW_START as an unsigned decimal (Unix milliseconds); anything else is 0.
[[nodiscard]] std::uint64_t preview_start_time(std::optional<std::string_view> variable) noexcept;

struct InitScriptFlags {
    bool preview = false;
    std::uint64_t preview_started = 0;
    bool soak = false;
    bool short_soak = false;
    bool safe_mode = false;
};

// The script the main window runs before every page load; it only assigns the five page globals.
[[nodiscard]] std::string build_init_script(const InitScriptFlags& flags);

} // namespace korvel::app

/*
 * Turns the process arguments and one environment value into start-up settings, and those settings
 * into script text for the page. Nothing here keeps state or reports errors: an absent flag is
 * false and an unusable start time is 0.
 */
#include "app/run_mode.hpp"

#include <algorithm>
#include <charconv>

namespace korvel::app {

bool has_argument(std::span<const std::string> args, std::string_view wanted) noexcept {
    return std::ranges::any_of(args, [&](const std::string& arg) { return arg == wanted; });
}

bool is_preview(std::span<const std::string> args) noexcept { return has_argument(args, "--preview"); }

// With "--soak" but no "--preview", soak stays false; "--tray" and "--safe-mode" are read either
// way.
RunMode RunMode::from_arguments(std::span<const std::string> args) noexcept {
    RunMode mode;
    mode.preview = is_preview(args);
    if (mode.preview) {
        mode.test_instance = has_argument(args, "--test-instance");
        mode.soak = has_argument(args, "--soak");
        mode.short_soak = has_argument(args, "--short-soak");
    }
    mode.tray = has_argument(args, "--tray");
    mode.safe_mode_requested = has_argument(args, "--safe-mode");
    return mode;
}

std::string instance_event_name(bool preview) {
    return std::string("Local\\Korvel-Community-") + (preview ? "true" : "false");
}

// Accepts the whole text or nothing: "+1700" gives 1700, while "+", "-5", "12a" and a number too
// large for 64 bits all give 0.
std::uint64_t preview_start_time(std::optional<std::string_view> variable) noexcept {
    if (!variable || variable->empty()) return 0;
    std::string_view text = *variable;
    // std::from_chars does not accept a leading plus, so one is removed here; in "++5" the second
    // fails the digit test below.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

std::string build_init_script(const InitScriptFlags& flags) {
    const auto boolean = [](bool b) { return b ? "true" : "false"; };
    std::string script = "window.ostrelPreview=";
    script += boolean(flags.preview);
    script += ";window.previewStarted=";
    script += std::to_string(flags.preview_started);
    script += ";window.soak=";
    // The soak flags are combined with preview again here, so the rule holds even for
    // InitScriptFlags not filled from a RunMode.
    script += boolean(flags.preview && flags.soak);
    script += ";window.shortSoak=";
    script += boolean(flags.preview && flags.short_soak);
    script += ";window.safeMode=";
    script += boolean(flags.safe_mode);
    script += ";";
    return script;
}

} // namespace korvel::app

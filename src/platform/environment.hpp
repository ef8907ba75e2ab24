#pragma once
// The process environment as the core sees it: Windows variable names, with the known folders given the
// defaults of the Linux desktop when they are not set.
#include "platform/win_path.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// The known-folder variables and their defaults when unset: LOCALAPPDATA is "Z:" + $XDG_DATA_HOME,
// APPDATA "Z:" + $XDG_CONFIG_HOME, ProgramData "C:\ProgramData", ProgramFiles "C:\Program Files",
// ProgramFiles(x86) "C:\Program Files (x86)", SystemRoot "C:\Windows", and TEMP "Z:" + $TMPDIR (else "Z:\tmp"),
// the desktop's temporary folder, which exists, since programs are started there.
inline constexpr std::string_view kLocalAppData = "LOCALAPPDATA";
inline constexpr std::string_view kAppData = "APPDATA";
inline constexpr std::string_view kProgramData = "ProgramData";
inline constexpr std::string_view kProgramFiles = "ProgramFiles";
inline constexpr std::string_view kProgramFilesX86 = "ProgramFiles(x86)";
inline constexpr std::string_view kSystemRoot = "SystemRoot";
inline constexpr std::string_view kTemp = "TEMP";

class Environment {
public:
    virtual ~Environment() = default;

    // The variable's value; for the known folders, the default when unset or empty.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const { return get_impl(name); }
    // The variable exactly as set, without defaults.
    [[nodiscard]] std::optional<std::string> get_raw(std::string_view name) const { return get_raw_impl(name); }
    // Changes this process's environment (inherited by programs started afterwards).
    Result<void> set(std::string_view name, std::string_view value) { return set_impl(name, value); }
    Result<void> unset(std::string_view name) { return unset_impl(name); }

    // The drive map that goes with this environment (KORVEL_DRIVE_<letter>, XDG_DATA_HOME).
    [[nodiscard]] DriveMap drive_map() const;

private:
    [[nodiscard]] std::optional<std::string> get_impl(std::string_view name) const;
    [[nodiscard]] virtual std::optional<std::string> get_raw_impl(std::string_view name) const = 0;
    virtual Result<void> set_impl(std::string_view name, std::string_view value) = 0;
    virtual Result<void> unset_impl(std::string_view name) = 0;
};

// Host folders of the XDG base directories: the variable when set and absolute, else the default under $HOME.
[[nodiscard]] std::string xdg_data_home(const Environment& env);
[[nodiscard]] std::string xdg_config_home(const Environment& env);
// $XDG_RUNTIME_DIR; none when unset or not absolute (there is no safe default).
[[nodiscard]] std::optional<std::string> xdg_runtime_dir(const Environment& env);

} // namespace korvel::platform

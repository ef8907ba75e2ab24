#pragma once
// Where the RAGE Multiplayer client and the project's official launcher are. Both are looked up afresh on every
// call, from the user's saved choice first; neither lookup fails.
#include "platform/services.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvel::game {

inline constexpr std::string_view kRageExe = "ragemp_v.exe";
inline constexpr std::string_view kOfficialExe = "KorvelLauncher.exe";
inline constexpr std::string_view kDefaultOfficialLauncher = "C:\\Program Files (x86)\\Korvel\\KorvelLauncher.exe";
inline constexpr std::string_view kRagePathValue = "rage_path";

// The first existing "ragemp_v.exe" among: the saved choice, the folder RAGE Multiplayer records, the "rage"
// link handler's program, that record taken as the full path, and the standard install places.
[[nodiscard]] std::optional<std::string> find_ragemp_exe(const platform::Services& services);

// The saved choice when it names an existing "KorvelLauncher.exe", else the default path (which may not exist).
[[nodiscard]] std::string official_launcher_path(const platform::Services& services);

namespace detail {
// The program of a "rage" handler command: the quoted first part, or the text up to the first ".exe".
[[nodiscard]] std::optional<std::string> handler_program(std::string_view command);
} // namespace detail

} // namespace korvel::game

#pragma once
// Autostart: the Run value that starts the installed launcher hidden in the tray at sign-in, and the one
// registry reader every core part uses for string values.
#include "platform/services.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kAutostartKey = platform::kRunKeyPath;
inline constexpr std::string_view kAutostartValue = platform::kAutostartValueName;

// "\"<running executable>\" --tray"; the executable's path error is the error.
[[nodiscard]] Result<std::string> autostart_command(const platform::Processes& processes);

// {"desktop": {"startup": S}}: S is true only when the Run value holds exactly the autostart command
// (byte for byte, letter case included).
[[nodiscard]] Result<json::object> autostart_state(const platform::Registry& registry,
                                                   const platform::Processes& processes);
[[nodiscard]] Result<json::object> autostart_state(const platform::Services& services);

// A string value as text: REG_SZ and REG_EXPAND_SZ as stored (references not expanded), REG_MULTI_SZ with its
// strings joined by line feeds, trailing NULs dropped. None for a missing key or value, another type, or any
// error.
[[nodiscard]] std::optional<std::string> read_registry_string(const platform::Registry& registry, platform::Hive root,
                                                              std::string_view subkey, std::string_view name);

} // namespace korvel::app

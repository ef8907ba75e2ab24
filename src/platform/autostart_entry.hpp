#pragma once
// The XDG autostart entry that mirrors the Run value, so the desktop starts the launcher at sign-in.
#include "platform/registry.hpp"
#include "platform/win_path.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform::detail {

// A command line split as the started program's C runtime splits it (the rules of Microsoft's runtime since 2008),
// since those are the arguments it reads. The program name is found as Windows finds the file: a leading quote
// runs to the next quote, otherwise the first blank ends it, and nothing is escaped. In an argument, 2n
// backslashes and a quote give n backslashes and open or close a quoted part, 2n+1 give n and a literal quote;
// inside a quoted part "" is one literal quote and the part stays open (CommandLineToArgvW would close it).
[[nodiscard]] std::vector<std::string> split_windows_command_line(std::string_view command);

// The entry's text for a Run value's command; none when the command cannot run here (no drive path program,
// or a control character the entry format cannot carry).
[[nodiscard]] std::optional<std::string> autostart_entry_text(std::string_view command, const DriveMap& drives);

// Writes the entry for `command` into `autostart_dir`, or removes it when `command` is none or cannot run here.
Result<void> sync_autostart_entry(const std::string& autostart_dir, const std::optional<std::string>& command,
                                  const DriveMap& drives);

} // namespace korvel::platform::detail

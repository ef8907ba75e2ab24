#pragma once
// The few desktop services the launcher program's flow needs, in the flow's own terms, on the platform layer's
// known folders, drive map, named events and processes. Paths here are host paths.
#include "launcher/launch_flow.hpp"
#include "platform/named_objects.hpp"
#include "platform/processes.hpp"
#include "support/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::launcher::system {

// Host paths of the known folders; a folder that cannot be determined is a not-found error.
[[nodiscard]] Result<std::filesystem::path> local_app_data();
[[nodiscard]] Result<std::filesystem::path> temporary_folder();
// The local application-data folder as its Windows-form text, default included; empty when none.
[[nodiscard]] std::string local_app_data_text();

// The running executable as the system reports it (already free of links).
[[nodiscard]] Result<std::filesystem::path> running_program();
// Same file, or the same canonical path: a folder reached through a link still names the installed copy.
[[nodiscard]] bool is_same_program(const std::filesystem::path& self, const std::filesystem::path& installed);
// The path as the Windows-form vocabulary of the script's inputs spells it ("Z:\...").
[[nodiscard]] std::string windows_form(const std::filesystem::path& host_path);

// The interpreter that runs the carried install script.
[[nodiscard]] std::filesystem::path install_interpreter();

void set_environment(const std::string& name, const std::string& value);
[[nodiscard]] std::uint64_t unix_time_ms();
[[nodiscard]] long own_process_id();

// Opens the named event, sets it and closes it; true only when it existed and was set.
[[nodiscard]] bool signal_event(const std::string& name);
// The event exists and is not signalled.
[[nodiscard]] bool is_event_live(const std::string& name);

// Opens an existing event; nothing when no event of that name exists.
[[nodiscard]] std::unique_ptr<platform::Event> open_event(const std::string& name);

// Starts program with an argument vector (never a shell) in working_folder, with these changes to the inherited
// environment (none: inherited unchanged). Dropping the child neither stops nor leaves it unreaped. A detached
// child runs in a session of its own with standard input on /dev/null.
[[nodiscard]] Result<std::unique_ptr<platform::ChildProcess>> start_program(const std::filesystem::path& program,
                                                                            const std::vector<std::string>& args,
                                                                            const std::filesystem::path& working_folder,
                                                                            const EnvironmentChanges* environment,
                                                                            bool detached = false);

} // namespace korvel::launcher::system

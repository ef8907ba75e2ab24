/*
 * Works out the Windows paths of two programs, the RAGEMP client and the official launcher. For
 * the client it gathers candidates from the saved choice, the registry, the environment's folders
 * and a fixed path, then returns the first that `is_named_file` accepts. For the launcher it takes
 * the saved choice if that passes the same kind of test, or else a default path.
 */
#include "game/client_location.hpp"

#include "app/autostart.hpp"
#include "app/data_root.hpp"
#include "game/installations.hpp"
#include "platform/win_path.hpp"

#include <algorithm>
#include <vector>

namespace korvel::game {
namespace {

constexpr std::string_view kHandlerKey = "rage\\shell\\open\\command";
constexpr std::string_view kStandardClient = "C:\\RAGEMP\\ragemp_v.exe";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

namespace detail {

// A quoted command yields the text between its first two quotes, or nothing without a closing one.
// Otherwise the program ends at the first `.exe` in any letter case: `C:\RAGEMP\ragemp_v.EXE %1`
// gives `C:\RAGEMP\ragemp_v.EXE`.
std::optional<std::string> handler_program(std::string_view command) {
    command = trim_space(command);
    if (command.starts_with('"')) {
        const auto close = command.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(command.substr(1, close - 1));
    }
    std::string lowered(command);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    // Lower-casing byte by byte keeps the length, so this position also holds in `command`.
    const auto exe = lowered.find(".exe");
    if (exe == std::string::npos) return std::nullopt;
    return std::string(command.substr(0, exe + 4));
}

} // namespace detail

std::optional<std::string> find_ragemp_exe(const platform::Services& services) {
    const auto& registry = services.registry;
    const auto drives = services.environment.drive_map();
    const auto rage_path = app::read_registry_string(registry, platform::Hive::current_user, kRageKey, kRagePathValue);

    std::vector<std::optional<std::string>> candidates;
    candidates.push_back(read_saved_path(services.environment, app::kRageClientFile));
    if (rage_path) candidates.push_back(platform::join(*rage_path, kRageExe));
    if (const auto command = app::read_registry_string(registry, platform::Hive::classes_root, kHandlerKey, ""))
        if (auto program = detail::handler_program(*command); program && platform::is_drive_path(*program))
            candidates.push_back(std::move(program));
    // The same registry value again, this time taken as the program itself rather than its folder.
    candidates.push_back(rage_path);
    if (const auto files = services.environment.get(platform::kProgramFiles))
        candidates.push_back(platform::join(*files, "RAGEMP\\ragemp_v.exe"));
    if (const auto local = services.environment.get(platform::kLocalAppData))
        candidates.push_back(platform::join(*local, "Programs\\RAGEMP\\ragemp_v.exe"));
    candidates.emplace_back(kStandardClient);

    for (auto& candidate : candidates)
        if (candidate && is_named_file(drives, *candidate, kRageExe)) return std::move(*candidate);
    return std::nullopt;
}

std::string official_launcher_path(const platform::Services& services) {
    auto saved = read_saved_path(services.environment, app::kOfficialClientFile);
    if (saved && is_named_file(services.environment.drive_map(), *saved, kOfficialExe)) return std::move(*saved);
    // Returned without a check, so a caller may get a path where no file exists.
    return std::string(kDefaultOfficialLauncher);
}

} // namespace korvel::game

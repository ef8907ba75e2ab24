#pragma once
// Where GTA V is installed: the Steam, Epic Games and Rockstar Games launchers' records, RAGE Multiplayer's
// configured folder and the folder the user chose, reduced to at most one installation per edition.
//
// Paths are Windows-form text; files are reached only through the drive map. Nothing here throws, fails or
// keeps state: every call reads its sources afresh and may run on several threads at once.
#include "app/game.hpp"
#include "platform/services.hpp"
#include "support/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::game {

using app::Game;

inline constexpr std::string_view kLegacyExe = "GTA5.exe";
inline constexpr std::string_view kEnhancedExe = "GTA5_Enhanced.exe";

// RAGE Multiplayer's own settings.
inline constexpr std::string_view kRageKey = "Software\\RAGE-MP";
inline constexpr std::string_view kRageGamePathValue = "game_v_path";
inline constexpr std::string_view kRagePlatformValue = "type";

// The store launchers' files are read only up to these sizes, judged before opening.
inline constexpr std::uint64_t kSteamManifestLimit = 1'048'576;
inline constexpr std::uint64_t kEpicManifestLimit = 4'194'304;
// Steam writes a few KiB of library list; anything near this size is not one, so it is not read at all.
inline constexpr std::uint64_t kLibraryListLimit = 4'194'304;

// A drive path (ARCHITECTURE's Windows-form rules) whose last name is `name` in any ASCII letter case and
// which names an existing regular file, links followed.
[[nodiscard]] bool is_named_file(const platform::DriveMap& drives, std::string_view path, std::string_view name);

// "Enhanced" when the folder holds GTA5_Enhanced.exe as a regular file, else "Legacy" for GTA5.exe, else none.
[[nodiscard]] std::optional<std::string> edition_of(const platform::DriveMap& drives, std::string_view dir);

// The path saved in the data root's file `name`, trimmed of white space, when it is a drive path.
[[nodiscard]] std::optional<std::string> read_saved_path(const platform::Environment& environment,
                                                         std::string_view name);

// The installations, "Legacy" before "Enhanced", at most one of each.
[[nodiscard]] std::vector<Game> find_games(const platform::Services& services);

// {"dir", "edition", "platform", "active"} for each game, in order.
[[nodiscard]] json::array games_json(const std::vector<Game>& games);

namespace detail {
// Every "path" value of a Steam library list: the matches of `"path"\s*"([^"]+)"` in order, without overlap.
[[nodiscard]] std::vector<std::string> library_paths(std::string_view text);
// The installdir value of a Steam app manifest when its first "installdir" line holds a plain folder name.
[[nodiscard]] std::optional<std::string> manifest_installdir(std::string_view text);
// The text without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim_space(std::string_view text);
} // namespace detail

} // namespace korvel::game

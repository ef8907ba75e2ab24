/*
 * Finds installed copies of the game by collecting folders from the Steam, Epic and Rockstar
 * records, the RAGE Multiplayer settings and the saved folder, and testing each for a known
 * executable. All sources feed one shared step that drops unusable folders and appends the rest to
 * a list. That list is sorted with the configured folder first, cut to the first entry of each
 * edition, then sorted by edition. A source that is missing or unreadable adds nothing and doesn't
 * stop the next one. The parsing and path helpers work without the search and keep no state.
 */
#include "game/installations.hpp"

#include "app/autostart.hpp"
#include "app/data_root.hpp"
#include "app/list_ordering.hpp"
#include "platform/bounded_read.hpp"
#include "platform/win_path.hpp"
#include "support/utf8.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace korvel::game {
namespace {

using platform::Hive;

constexpr std::string_view kSteamUserKey = "Software\\Valve\\Steam";
constexpr std::string_view kSteamUserValue = "SteamPath";
constexpr std::string_view kSteamMachineKey = "SOFTWARE\\WOW6432Node\\Valve\\Steam";
constexpr std::string_view kSteamMachineValue = "InstallPath";
constexpr std::string_view kLibraryListFile = "steamapps\\libraryfolders.vdf";
constexpr std::string_view kSteamCommon = "steamapps\\common";
constexpr std::array<std::string_view, 2> kSteamAppIds{"271590", "3240220"};
// Serves two purposes: folder names tried in every Steam library even without a manifest, and the
// last part of the Rockstar registry keys.
constexpr std::array<std::string_view, 3> kStandardNames{"Grand Theft Auto V", "Grand Theft Auto V Enhanced",
                                                         "Grand Theft Auto V Legacy"};
constexpr std::string_view kEpicManifests = "Epic\\EpicGamesLauncher\\Data\\Manifests";
constexpr std::string_view kEpicExtension = "item";
constexpr std::string_view kEpicLocationKey = "InstallLocation";
// On 64-bit Windows, 32-bit programs have their machine-wide entries under WOW6432Node, so both
// places are asked.
constexpr std::array<std::string_view, 2> kRockstarBases{"SOFTWARE", "SOFTWARE\\WOW6432Node"};
constexpr std::string_view kRockstarValue = "InstallFolder";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// A saved path is one Windows path: at most 32,767 UTF-16 units, each at most 3 UTF-8 bytes, and some space.
constexpr std::uint64_t kSavedPathLimit = 128 * 1024;

// White space as Unicode's White_Space property lists it, UTF-8 encoded.
constexpr std::array<std::string_view, 25> kSpaces{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// The whitespace of the library path pattern: PCRE2's \s without Unicode properties.
bool is_pattern_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Changes just a to z, independent of the locale; the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The size test also protects std::equal, which reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

std::optional<std::string> host_path(const platform::DriveMap& drives, std::string_view path) {
    auto host = drives.to_host(path);
    if (!host) return std::nullopt;
    return std::move(*host);
}

bool is_regular_file_at(const platform::DriveMap& drives, std::string_view path) {
    const auto host = host_path(drives, path);
    return host && platform::regular_file_size(*host).has_value();
}

// The file's text when it is a regular file within `limit` bytes and valid UTF-8.
std::optional<std::string> read_text(const platform::DriveMap& drives, std::string_view path, std::uint64_t limit) {
    const auto host = host_path(drives, path);
    if (!host) return std::nullopt;
    auto bytes = platform::read_regular_file(*host, limit);
    if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// Undoes the escaping in Steam's library list, where D:\\Games stands for D:\Games. Pairs are
// taken from the left, so three backslashes in a row become two.
std::string collapse_double_backslashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
    }
    return out;
}

// The extension as Windows paths define it: after the last dot, unless that dot starts the name.
std::optional<std::string_view> extension_of(std::string_view name) {
    // "a.item" gives "item", ".item" gives none, and "a." gives an empty extension.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// NTFS lists a folder in the order of its names upper-cased and compared ordinally; ASCII letters are folded
// here, the rest compared as bytes.
bool ntfs_name_less(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Plain char may be signed, which would sort bytes above 0x7F before the ASCII letters;
        // the casts keep them after.
        return static_cast<unsigned char>(ascii_upper(x)) < static_cast<unsigned char>(ascii_upper(y));
    });
}

// One search: the source methods append to games_, and run() reduces that list. It holds
// references to the services, so it must not outlive them, and run() moves entries out of games_,
// so an object serves for one run.
class Detection {
public:
    // The configured folder is read up front because every candidate is compared with it. A
    // missing value becomes an empty string, which is_configured treats as matching nothing.
    Detection(const platform::Services& services)
        : registry_(services.registry), environment_(services.environment), drives_(environment_.drive_map()),
          configured_(app::read_registry_string(registry_, Hive::current_user, kRageKey, kRageGamePathValue)
                          .value_or(std::string())) {}

    std::vector<Game> run() {
        steam();
        epic();
        rockstar();
        // RAGE Multiplayer's own folder is a candidate too, with whatever its settings name as the
        // platform.
        add_candidate(configured_,
                      app::read_registry_string(registry_, Hive::current_user, kRageKey, kRagePlatformValue)
                          .value_or(std::string()));
        // Nothing records which store the saved folder came from, so its platform stays empty, and
        // a launch from it then leaves the "type" setting alone.
        const auto saved = read_saved_path(environment_, app::kGameDirectoryFile);
        if (saved) add_candidate(*saved, "");

        // Must come before the reduction below, which keeps the first entry of each edition: with
        // two Legacy folders, the one sorted first survives and the other is dropped.
        app::sort_games_configured_first(games_, saved ? std::optional<std::string_view>(*saved) : std::nullopt);
        std::vector<Game> kept;
        for (auto& game : games_)
            if (std::none_of(kept.begin(), kept.end(), [&](const Game& k) { return k.edition == game.edition; }))
                kept.push_back(std::move(game));
        app::sort_games_by_edition(kept);
        return kept;
    }

private:
    // Members are initialized in the order they are declared, so the two references must stay
    // ahead of drives_ and configured_, which are built from them.
    const platform::Registry& registry_;
    const platform::Environment& environment_;
    platform::DriveMap drives_;
    std::string configured_;
    std::vector<Game> games_;

    // Gate for every source: the folder must be a drive path and hold one of the executables. The
    // same folder may be added by several sources; the repeats share an edition, so run() removes
    // them.
    void add_candidate(const std::string& dir, std::string platform) {
        if (!platform::is_drive_path(dir)) return;
        auto edition = edition_of(drives_, dir);
        if (!edition) return;
        games_.push_back({dir, std::move(*edition), std::move(platform), is_configured(dir)});
    }

    // Exact length, "/" read as "\", ASCII case ignored; trailing separators count.
    [[nodiscard]] bool is_configured(std::string_view dir) const {
        // Equal lengths are also what lets std::equal walk configured_ without passing its end.
        if (configured_.empty() || dir.size() != configured_.size()) return false;
        auto fold = [](char c) { return c == '/' ? '\\' : ascii_upper(c); };
        return std::equal(dir.begin(), dir.end(), configured_.begin(),
                          [&](char a, char b) { return fold(a) == fold(b); });
    }

    // The current user's Steam folder wins, and the machine-wide value is asked only when that is
    // absent. Each library is then searched through its app manifests and through the standard
    // folder names.
    void steam() {
        auto root = app::read_registry_string(registry_, Hive::current_user, kSteamUserKey, kSteamUserValue);
        if (!root)
            root = app::read_registry_string(registry_, Hive::local_machine, kSteamMachineKey, kSteamMachineValue);
        if (!root) return;

        // The Steam folder is itself a library, so it is searched even when the library list can't
        // be read.
        std::vector<std::string> libraries{*root};
        if (const auto list = read_text(drives_, platform::join(*root, kLibraryListFile), kLibraryListLimit))
            for (auto& path : detail::library_paths(*list)) libraries.push_back(collapse_double_backslashes(path));
        // std::unique removes only neighbours, so equal paths must first be sorted together. This
        // drops the Steam folder's second mention when the list names it too.
        std::stable_sort(libraries.begin(), libraries.end(),
                         [](const std::string& a, const std::string& b) { return platform::compare_paths(a, b) < 0; });
        libraries.erase(
            std::unique(libraries.begin(), libraries.end(),
                        [](const std::string& a, const std::string& b) { return platform::same_path(a, b); }),
            libraries.end());

        for (const auto& library : libraries) {
            if (!platform::is_drive_path(library)) continue;
            const std::string common = platform::join(library, kSteamCommon);
            // Each failed check skips just this app id; the other id and the standard names are
            // still tried.
            for (const auto app_id : kSteamAppIds) {
                const auto manifest = platform::join(library, "steamapps\\appmanifest_" + std::string(app_id) + ".acf");
                const auto host = host_path(drives_, manifest);
                if (!host) continue;
                const auto size = platform::regular_file_size(*host);
                if (!size || *size > kSteamManifestLimit) continue;
                const auto text = read_text(drives_, manifest, kSteamManifestLimit);
                if (!text) continue;
                if (const auto dir = detail::manifest_installdir(*text))
                    add_candidate(platform::join(common, *dir), "steam");
            }
            // Tried whether or not a manifest was found, so a game folder without a usable
            // manifest is still seen.
            for (const auto name : kStandardNames) add_candidate(platform::join(common, name), "steam");
        }
    }

    // Reads Epic's manifests, one JSON file for each installed item. Manifests of other products
    // need no filter here, because add_candidate drops folders without the game's executable.
    void epic() {
        const auto data = environment_.get(platform::kProgramData).value_or("C:\\ProgramData");
        const auto folder = host_path(drives_, platform::join(data, kEpicManifests));
        if (!folder) return;
        // With an error code the iterator reports a missing or unreadable folder instead of
        // throwing.
        std::error_code ec;
        std::filesystem::directory_iterator it(*folder, ec);
        if (ec) return;
        std::vector<std::string> names;
        // If stepping fails partway, the names gathered so far are still used.
        for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            auto name = it->path().filename().string();
            if (extension_of(name) == kEpicExtension) names.push_back(std::move(name));
        }
        // The iterator promises no order, so sorting makes the order of candidates repeatable.
        std::stable_sort(names.begin(), names.end(), ntfs_name_less);
        for (const auto& name : names) {
            // The folder is already in host form here, so the name is joined with "/" and the
            // drive map isn't asked again.
            const std::string path = *folder + "/" + name;
            const auto size = platform::regular_file_size(path);
            if (!size || *size > kEpicManifestLimit) continue;
            auto bytes = platform::read_regular_file(path, kEpicManifestLimit);
            if (!bytes) continue;
            std::string_view text = *bytes;
            // A byte order mark is not part of JSON, so it is removed before parsing.
            if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
            auto parsed = json::parse(text);
            if (!parsed || !parsed->is_object()) continue;
            const auto* location = json::find(parsed->get_object(), kEpicLocationKey);
            if (location && location->is_string()) add_candidate(std::string(location->get_string()), "egs");
        }
    }

    // Two bases and three names make six keys, such as SOFTWARE\WOW6432Node\Rockstar Games\Grand
    // Theft Auto V.
    void rockstar() {
        for (const auto base : kRockstarBases)
            for (const auto name : kStandardNames) {
                const auto key = std::string(base) + "\\Rockstar Games\\" + std::string(name);
                if (auto dir = app::read_registry_string(registry_, Hive::local_machine, key, kRockstarValue))
                    add_candidate(*dir, "rgl");
            }
    }
};

} // namespace

namespace detail {

// Passes repeat until one removes nothing, because cutting one space can expose another that
// stands earlier in the table. In " \tx" the first pass removes the blank, the second the tab, and
// the third ends the loop. Every entry is a whole character, so valid UTF-8 is not cut inside one.
std::string_view trim_space(std::string_view text) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto space : kSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                changed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                changed = true;
            }
        }
    }
    return text;
}

// Scans by hand for the key, optional white space and a quoted value. Backslashes stay doubled as
// in the file; the Steam search collapses them.
std::vector<std::string> library_paths(std::string_view text) {
    constexpr std::string_view kKey = "\"path\"";
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const auto key = text.find(kKey, from);
        if (key == std::string_view::npos) return out;
        std::size_t i = key + kKey.size();
        while (i < text.size() && is_pattern_space(text[i])) ++i;
        if (i < text.size() && text[i] == '"') {
            const auto close = text.find('"', i + 1);
            // At least one character must stand between the quotes, so an empty value is no match.
            if (close != std::string_view::npos && close > i + 1) {
                out.emplace_back(text.substr(i + 1, close - i - 1));
                // Resuming behind the closing quote keeps a value from being searched for further
                // keys.
                from = close + 1;
                continue;
            }
        }
        // After a failed match the search moves on by a single character, so a key that starts
        // later inside the skipped text is still found.
        from = key + 1;
    }
}

// Goes line by line, and the first line that starts with the key decides: if its value is
// malformed the result is none, and later lines aren't tried. The key must match in exact case.
std::optional<std::string> manifest_installdir(std::string_view text) {
    constexpr std::string_view kKey = "\"installdir\"";
    while (!text.empty()) {
        const auto end = text.find('\n');
        // On the last line `end` is npos, and substr then takes all that is left.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_space(line);
        if (!line.starts_with(kKey)) continue;
        const auto value = trim_space(line.substr(kKey.size()));
        // The length test matters for a lone quote, which both starts and ends with one but has no
        // inside to cut out.
        if (value.size() < 2 || !value.starts_with('"') || !value.ends_with('"')) return std::nullopt;
        const auto name = value.substr(1, value.size() - 2);
        // The name is joined to the library's common folder, so it must be one plain component:
        // "Grand Theft Auto V" passes, while "..", "a\b" and "C:" are refused.
        if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:\"") != std::string_view::npos)
            return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

} // namespace detail

bool is_named_file(const platform::DriveMap& drives, std::string_view path, std::string_view name) {
    // The text checks run first, so the disk is touched only for a path whose name already fits.
    if (!platform::is_drive_path(path)) return false;
    const auto last = platform::file_name(path);
    return last && equal_ignoring_ascii_case(*last, name) && is_regular_file_at(drives, path);
}

std::optional<std::string> edition_of(const platform::DriveMap& drives, std::string_view dir) {
    if (is_regular_file_at(drives, platform::join(dir, kEnhancedExe))) return std::string(app::kEditionEnhanced);
    if (is_regular_file_at(drives, platform::join(dir, kLegacyExe))) return std::string(app::kEditionLegacy);
    return std::nullopt;
}

std::optional<std::string> read_saved_path(const platform::Environment& environment, std::string_view name) {
    const auto places = app::DataPlaces::from_environment(environment);
    const auto text = read_text(places.drives, platform::join(app::app_data_dir(places), name), kSavedPathLimit);
    if (!text) return std::nullopt;
    const auto path = detail::trim_space(*text);
    if (!platform::is_drive_path(path)) return std::nullopt;
    // Copied because `path` is a view into `text`, which ends with this function.
    return std::string(path);
}

std::vector<Game> find_games(const platform::Services& services) { return Detection(services).run(); }

json::array games_json(const std::vector<Game>& games) {
    json::array out;
    out.reserve(games.size());
    // "active" is true when the folder equals the one set in RAGE Multiplayer, as judged by
    // is_configured.
    for (const auto& game : games)
        out.push_back(json::object{
            {"dir", game.dir}, {"edition", game.edition}, {"platform", game.platform}, {"active", game.active}});
    return out;
}

} // namespace korvel::game

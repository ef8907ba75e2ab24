#pragma once
// Windows-form path text ("C:\Games\GTA V") handled as Windows handles it, and the drive map that turns drive
// paths into host paths for file access. "/" and "\" are both separators in Windows-form text.
#include "support/result.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// The parts of a Windows-form path. `prefix` is the drive ("C:") or UNC/device prefix ("\\server\share",
// "\\?\") as written; `rooted` says a separator follows the prefix; `parts` holds the names, without "."
// components and empty ones from repeated separators. ".." stays a name: Windows-form comparison is textual.
struct PathComponents {
    std::string prefix;
    bool rooted = false;
    std::vector<std::string> parts;

    friend bool operator==(const PathComponents&, const PathComponents&) = default;
};

[[nodiscard]] bool is_separator(char c) noexcept;
[[nodiscard]] PathComponents split_path(std::string_view path);

// Equal component by component: case counts, separators of either kind and repeated separators and "."
// components do not; the prefix is compared as text (so "c:" and "C:" differ, as a drive prefix does in
// Rust's Path on Windows).
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);
// Component-wise ordering consistent with same_path (prefix text first, then rooted, then names bytewise).
[[nodiscard]] int compare_paths(std::string_view a, std::string_view b);

// A drive letter, a colon and a separator ("C:\", "d:/..."). UNC and device paths are not drive paths.
[[nodiscard]] bool is_drive_path(std::string_view path) noexcept;
// Absolute as Windows means it: a drive path or a UNC/device path ("\\server\share", "\\?\C:\...").
[[nodiscard]] bool is_absolute(std::string_view path) noexcept;

// `base` joined with `tail` by "\" as Windows joins: an absolute tail replaces the base; a tail with a root but
// no drive keeps the base's drive. No normalisation otherwise.
[[nodiscard]] std::string join(std::string_view base, std::string_view tail);
// The path without its last name; none for a root ("C:\"), an empty path or a single relative name. Trailing
// separators of the input are ignored ("C:\a\b\" -> "C:\a").
[[nodiscard]] std::optional<std::string> parent(std::string_view path);
// The last name; none when the path ends in a root or in "..".
[[nodiscard]] std::optional<std::string> file_name(std::string_view path);

// The drive map: "Z:" is the host root "/"; another letter X is the folder in KORVEL_DRIVE_X (upper case X) or,
// by default, $XDG_DATA_HOME/korvel/drive_x (lower case x).
class DriveMap {
public:
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    // Reads KORVEL_DRIVE_<letter>, XDG_DATA_HOME and HOME through `lookup`.
    [[nodiscard]] static DriveMap from_lookup(const Lookup& lookup);
    [[nodiscard]] static DriveMap from_process_environment();

    // A drive path ("C:\Games\GTA V") as a host path ("/home/u/.local/share/korvel/drive_c/Games/GTA V").
    // ".." is resolved by name and never climbs above the drive root, as Windows does. Text that is not a
    // drive path, or holds a NUL, is an error.
    [[nodiscard]] Result<std::string> to_host(std::string_view windows_path) const;
    // A host path as the core sees it: "Z:\" followed by the path with "\" separators. A relative host path
    // comes back relative, with "\" separators.
    [[nodiscard]] std::string from_host(std::string_view host_path) const;
    // A host path as the drive path a user of the mapped drives sees it: the letter whose folder holds it most
    // specifically ("C:\Games\GTA" for <drive_c>/Games/GTA; the first letter when two share a folder), and "Z:\"
    // only outside every other drive. A relative host path comes back as from_host gives it.
    [[nodiscard]] std::string to_drive_path(std::string_view host_path) const;

    // Host folder of a drive letter (either case), without a trailing "/" except for "/".
    [[nodiscard]] std::string root_of(char letter) const;

private:
    std::array<std::string, 26> roots_;
};

// The same through the process environment, read at each call.
[[nodiscard]] Result<std::string> to_host_path(std::string_view windows_path);
[[nodiscard]] std::string from_host_path(std::string_view host_path);

} // namespace korvel::platform

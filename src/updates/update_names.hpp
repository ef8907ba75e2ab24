#pragma once
// Every name a self-update leaves beside the launcher program or in the data root, in this one place. An update
// that runs to its end leaves only the previous program's copy; what an interrupted one leaves, the first start
// after it clears (`remove_update_leftovers`).
//
//   <stem>.exe.<download id>.download     the download, <download id> a lower-case hyphenated UUID v4; held by the
//                                         install while it runs
//   <stem>.exe.<version>.<token>.bak      the running program's bytes while the new one is swapped in
//                                         (<version> "0.8.35", <token> 32 lower-case hexadecimal digits); in use
//                                         while the restart event "Korvel-<token>" exists
//   <name>.part                           a copy on its way to <name> (a backup where hard links are refused, a
//                                         move to another file system); held while it is written
//   <data root>\Backups\previous.exe.bak  the previous program after a successful update, kept for manual
//                                         recovery; nothing reads it back
//
// <stem> is the launcher program's file name without its extension ("Korvel-Launcher"). The install script
// prunes other versioned backups in the older installation's "Backups" folder; those names are its own.
#include "platform/update_files.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvel::updates {

inline constexpr std::string_view kDownloadSuffix = ".download";
inline constexpr std::string_view kBackupSuffix = ".bak";
inline constexpr std::string_view kBackupsFolder = "Backups";
inline constexpr std::string_view kPreviousCopyName = "previous.exe.bak";
inline constexpr std::string_view kCopySuffix = platform::kCopySuffix;

[[nodiscard]] inline std::string download_name(std::string_view stem, std::string_view id_hyphenated) {
    return std::string(stem) + ".exe." + std::string(id_hyphenated) + std::string(kDownloadSuffix);
}

[[nodiscard]] inline std::string versioned_backup_name(std::string_view stem, std::string_view version,
                                                       std::string_view token) {
    return std::string(stem) + ".exe." + std::string(version) + "." + std::string(token) + std::string(kBackupSuffix);
}

// True for exactly download_name(stem, id) with id a canonical lower-case hyphenated UUID v4.
[[nodiscard]] bool is_download_name(std::string_view name, std::string_view stem) noexcept;

// The token of versioned_backup_name(stem, version, token) for any version X.Y.Z; nothing for any other name.
[[nodiscard]] std::optional<std::string> versioned_backup_token(std::string_view name, std::string_view stem);

} // namespace korvel::updates

#pragma once
// Every name a self-update leaves beside the launcher program or in the data root. The install script prunes
// these, so they live in this one place; change them only together with it.
//
//   <stem>.exe.<download id>.download     the download, <download id> a lower-case hyphenated UUID v4
//   <stem>.exe.<version>.<token>.bak      the running program's bytes while the new one is swapped in
//                                         (<version> "0.8.35", <token> 32 lower-case hexadecimal digits)
//   <data root>\Backups\previous.exe.bak  the previous program after a successful update, kept for manual
//                                         recovery; nothing reads it back
//
// <stem> is the launcher program's file name without its extension ("Korvel-Launcher").
#include <string>
#include <string_view>

namespace korvel::updates {

inline constexpr std::string_view kDownloadSuffix = ".download";
inline constexpr std::string_view kBackupSuffix = ".bak";
inline constexpr std::string_view kBackupsFolder = "Backups";
inline constexpr std::string_view kPreviousCopyName = "previous.exe.bak";

[[nodiscard]] inline std::string download_name(std::string_view stem, std::string_view id_hyphenated) {
    return std::string(stem) + ".exe." + std::string(id_hyphenated) + std::string(kDownloadSuffix);
}

[[nodiscard]] inline std::string versioned_backup_name(std::string_view stem, std::string_view version,
                                                       std::string_view token) {
    return std::string(stem) + ".exe." + std::string(version) + "." + std::string(token) + std::string(kBackupSuffix);
}

// True for exactly download_name(stem, id) with id a canonical lower-case hyphenated UUID v4.
[[nodiscard]] bool is_download_name(std::string_view name, std::string_view stem) noexcept;

} // namespace korvel::updates

#pragma once
// The data root: the one folder under which the core keeps the user's files, the names of what lies in it, and
// the main web view's profile folder with its one-time import from an older installation's profile.
//
// Paths are Windows-form text ("Z:\home\u\.local\share\Korvel Launcher"); the drive map turns them into host
// paths where a file is touched.
#include "platform/win_path.hpp"
#include "support/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace korvel::platform {
class Environment;
}

namespace korvel::app {

// The older installation's folder and the current one, both under LOCALAPPDATA.
inline constexpr std::string_view kLegacyDataFolder = "OstrelKorvel";
inline constexpr std::string_view kDataFolder = "Korvel Launcher";

// What lies in the data root, and who writes it.
inline constexpr std::string_view kStartupMarkerFile = "startup-v1";         // crash guard
inline constexpr std::string_view kProfileFolder = "AppWebView";             // web-view profile, ordinary runs
inline constexpr std::string_view kPreviewProfileFolder = "AppPreview";      // web-view profile, self-check runs
inline constexpr std::string_view kLegacyProfileFolder = "WebView";          // older profile, import source only
inline constexpr std::string_view kLegacyPreviewProfileFolder = "Preview";   // older self-check profile
inline constexpr std::string_view kImportStagingPrefix = "Import-";          // + UUID, short-lived
inline constexpr std::string_view kMigrationFolder = "Migration";            // settings transfer page
inline constexpr std::string_view kGameDirectoryFile = "game-directory.txt"; // game folder
inline constexpr std::string_view kRageClientFile = "rage-client.txt";       // client location
inline constexpr std::string_view kOfficialClientFile = "client.txt";        // official launcher location
inline constexpr std::string_view kCacheFolder = "Cache";                    // articles, feeds, images
inline constexpr std::string_view kPreviewCacheFolder = "PreviewCache";      // the same in self-check runs
inline constexpr std::string_view kDiagnosticsFolder = "Diagnostics";        // report queue, consent records
inline constexpr std::string_view kBackupsFolder = "Backups";                // previous.exe.bak

// Beside the data root, always under LOCALAPPDATA\Korvel Launcher whichever root is in use.
inline constexpr std::string_view kAgreementsFolder = "Agreements";
inline constexpr std::string_view kRuntimeFolder = "Runtime";
// The installed program, under LOCALAPPDATA.
inline constexpr std::string_view kProgramsFolder = "Programs\\Korvel Launcher";

// Where the web engine keeps the page's local storage inside a profile.
inline constexpr std::string_view kLocalStorageSubpath = "EBWebView\\Default\\Local Storage\\leveldb";

// The local application-data folder (always present: the launcher program refuses to start without it) and the
// drive map that reaches it.
struct DataPlaces {
    std::string local_app_data;
    platform::DriveMap drives;

    [[nodiscard]] static DataPlaces from_environment(const platform::Environment& env);
};

// The data root, decided anew on every call: the older installation's folder when it holds a web-view profile
// ("AppWebView" or "WebView"), else LOCALAPPDATA\Korvel Launcher. Creates nothing.
[[nodiscard]] std::string app_data_dir(const DataPlaces& places);
// LOCALAPPDATA\Korvel Launcher, home of "Agreements" and "Runtime" whatever the data root is.
[[nodiscard]] std::string launcher_data_dir(const DataPlaces& places);
// The data root as a host path; an error only when LOCALAPPDATA is not a drive path.
[[nodiscard]] Result<std::string> app_data_host_dir(const DataPlaces& places);

// The profile folder of this kind of run, under the data root.
[[nodiscard]] std::string webview_profile_dir(std::string_view data_root, bool preview);
// The older profile's local-storage database that a new profile is seeded from.
[[nodiscard]] std::string profile_import_source(std::string_view data_root, bool preview);

// The local-storage database's data files, matched against the whole name as
// ^(CURRENT|MANIFEST-[0-9]+|[0-9]+\.(log|ldb|sst))$ would match it; the lock and log files are left out.
[[nodiscard]] bool is_profile_import_file(std::string_view name) noexcept;

// Points an observer may see during an import (used by tests to stop the process part-way).
enum class ImportStep { staging_created, file_copied, renaming, renamed };

struct ProfileImportOptions {
    // The staging folder's suffix; by default a random UUID v4 in hyphenated lower-case form.
    std::function<Result<std::string>()> staging_id;
    std::function<void(ImportStep)> observer;
};

// The web-view profile folder, seeded once from the older profile when it does not exist yet. The import is
// built under "Import-<uuid>", held while it runs, and moved into place with one rename, so the web engine never
// meets a half profile; a source that is a symbolic link or not a folder is not imported. Every call first removes
// the staging folders that killed imports left (held by none, made before this program was loaded). Errors carry
// the failing file operation.
[[nodiscard]] Result<std::string> prepare_webview_profile(const DataPlaces& places, bool preview,
                                                          const ProfileImportOptions& options = {});

} // namespace korvel::app

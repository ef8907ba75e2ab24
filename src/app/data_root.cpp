#include "app/data_root.hpp"

#include "platform/work_files.hpp"
#include "support/uuid.hpp"

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// Each text names the step that failed; the underlying cause is kept beside it in the Error.
constexpr std::string_view kDataRootUnreachable = "Не удалось найти папку данных лаунчера";
constexpr std::string_view kStagingIdFailed = "Не удалось подготовить перенос профиля";
constexpr std::string_view kStagingCreateFailed = "Не удалось создать временную папку для переноса профиля";
constexpr std::string_view kSourceListFailed = "Не удалось прочитать папку прежнего профиля";
constexpr std::string_view kFileCopyFailed = "Не удалось скопировать файл прежнего профиля";
constexpr std::string_view kProfileMoveFailed = "Не удалось переместить перенесённый профиль на место";

// Metadata of the entry can be read, following a link: any kind of entry counts.
bool entry_exists(const platform::DriveMap& drives, std::string_view path) {
    auto host = drives.to_host(path);
    // A path the drive map can't turn into a host path counts as absent, so app_data_dir then
    // falls through to the current folder.
    if (!host) return false;
    std::error_code error;
    return fs::exists(fs::path(*host), error) && !error;
}

// The entry itself exists (a link counts as itself, never as what it points to).
bool entry_itself_exists(const fs::path& path) {
    std::error_code error;
    // symlink_status keeps a dangling link visible: a link left at the profile's place counts as
    // existing and so stops an import.
    const auto status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

bool is_real_folder(const fs::path& path) {
    std::error_code error;
    // A link to a folder is refused here, because symlink_status reports the link's own type.
    return fs::symlink_status(path, error).type() == fs::file_type::directory && !error;
}

// Every folder from `base` down to `base`/`tail` is a folder in its own right, so no link is followed into the
// older profile.
bool is_real_folder_chain(const fs::path& base, std::string_view tail) {
    fs::path path = base;
    // `base` itself is not tested. In an ordinary run the folders tested are WebView, EBWebView,
    // Default, Local Storage and leveldb, each inside the one before; the first that is missing or
    // a link ends the walk.
    for (const auto& name : platform::split_path(tail).parts) {
        path /= name;
        if (!is_real_folder(path)) return false;
    }
    return true;
}

bool all_digits(std::string_view text) noexcept {
    // Without this test an empty number would pass, and "MANIFEST-" or ".log" would count as
    // database files.
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

Error file_error(std::string_view message, const std::error_code& error) {
    return Error{std::string(message), {error.message()}};
}

// Used when one file is to blame: its name goes into the text, as in «000003.log», and the
// system's explanation becomes the detail.
Error file_error(std::string_view message, std::string_view name, const std::error_code& error) {
    std::string text(message);
    text += " «";
    text += name;
    text += "»";
    return Error{std::move(text), {error.message()}};
}

Result<std::string> random_staging_id() {
    auto id = uuid::random_v4();
    if (!id) return std::unexpected(id.error());
    return uuid::to_hyphenated(*id);
}

// "Import-" followed by a UUID in the form the import writes (lower-case, hyphenated).
bool is_staging_name(std::string_view name) {
    if (!name.starts_with(kImportStagingPrefix)) return false;
    const auto id = uuid::parse(name.substr(kImportStagingPrefix.size()));
    return id && uuid::to_hyphenated(*id) == name.substr(kImportStagingPrefix.size());
}

// What an import killed part-way left: staging folders no running import holds. Links are never followed.
void remove_abandoned_staging(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    std::vector<std::string> names;
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        std::error_code type_error;
        const bool folder = entries->symlink_status(type_error).type() == fs::file_type::directory;
        if (folder && !type_error && is_staging_name(name)) names.push_back(name);
    }
    for (const auto& name : names) (void)platform::remove_abandoned(root.string(), name);
}

void observe(const ProfileImportOptions& options, ImportStep step) {
    if (options.observer) options.observer(step);
}

// Steps 3 to 5: build the copy under the staging folder and move it into place. `staging` is set as soon as the
// folder is named, so the caller can remove whatever was made.
Result<void> import_profile(const ProfileImportOptions& options, const fs::path& root, const fs::path& source,
                            const fs::path& profile, fs::path& staging) {
    auto id = options.staging_id ? options.staging_id() : random_staging_id();
    if (!id) return std::unexpected(wrap(std::move(id.error()), std::string(kStagingIdFailed)));
    staging = root / (std::string(kImportStagingPrefix) + *id);
    fs::path inner = staging;
    for (const auto& name : platform::split_path(kLocalStorageSubpath).parts) inner /= name;

    std::error_code error;
    fs::create_directories(inner, error);
    if (error) return std::unexpected(file_error(kStagingCreateFailed, error));
    // Held until the import ends, so a start meanwhile never takes it for a killed import's leftover.
    auto hold = platform::hold_work_folder(staging.string());
    if (!hold) return std::unexpected(wrap(std::move(hold.error()), std::string(kStagingCreateFailed)));
    observe(options, ImportStep::staging_created);

    fs::directory_iterator entries(source, error);
    if (error) return std::unexpected(file_error(kSourceListFailed, error));
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return std::unexpected(file_error(kSourceListFailed, error));
        const auto& entry = *entries;
        const std::string name = entry.path().filename().string();
        if (!is_profile_import_file(name)) continue;
        // The entry's own type: a link is skipped, never followed.
        const auto type = entry.symlink_status(error).type();
        if (error) return std::unexpected(file_error(kFileCopyFailed, name, error));
        if (type != fs::file_type::regular) continue;
        fs::copy_file(entry.path(), inner / name, fs::copy_options::none, error);
        if (error) return std::unexpected(file_error(kFileCopyFailed, name, error));
        observe(options, ImportStep::file_copied);
    }
    if (error) return std::unexpected(file_error(kSourceListFailed, error));

    observe(options, ImportStep::renaming);
    fs::rename(staging, profile, error);
    if (error) return std::unexpected(file_error(kProfileMoveFailed, error));
    observe(options, ImportStep::renamed);
    return {};
}

} // namespace

// The older folder wins only through an AppWebView or WebView entry in it; a Preview or AppPreview
// folder there does not count, even in a self-check run. The answer can change between calls as
// folders come and go, so a caller that builds several paths should take the root once. An import
// keeps the choice stable: it adds AppWebView beside the old WebView, under the same root.
std::string app_data_dir(const DataPlaces& places) {
    const std::string legacy = platform::join(places.local_app_data, kLegacyDataFolder);
    if (entry_exists(places.drives, platform::join(legacy, kProfileFolder)) ||
        entry_exists(places.drives, platform::join(legacy, kLegacyProfileFolder)))
        return legacy;
    return launcher_data_dir(places);
}

std::string launcher_data_dir(const DataPlaces& places) { return platform::join(places.local_app_data, kDataFolder); }

Result<std::string> app_data_host_dir(const DataPlaces& places) {
    auto host = places.drives.to_host(app_data_dir(places));
    if (!host) return std::unexpected(wrap(std::move(host.error()), std::string(kDataRootUnreachable)));
    return host;
}

std::string webview_profile_dir(std::string_view data_root, bool preview) {
    return platform::join(data_root, preview ? kPreviewProfileFolder : kProfileFolder);
}

std::string profile_import_source(std::string_view data_root, bool preview) {
    return platform::join(platform::join(data_root, preview ? kLegacyPreviewProfileFolder : kLegacyProfileFolder),
                          kLocalStorageSubpath);
}

// Accepts "CURRENT", "MANIFEST-000001" and "000005.ldb". Refuses "LOCK" (no dot), "LOG.old" (no
// digits before the dot) and "000003.log.old", because the extension is everything after the first
// dot, here "log.old".
bool is_profile_import_file(std::string_view name) noexcept {
    if (name == "CURRENT") return true;
    if (name.starts_with("MANIFEST-")) return all_digits(name.substr(9));
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    return all_digits(name.substr(0, dot)) && (extension == "log" || extension == "ldb" || extension == "sst");
}

Result<std::string> prepare_webview_profile(const DataPlaces& places, bool preview,
                                            const ProfileImportOptions& options) {
    const std::string root = app_data_dir(places);
    const std::string profile = webview_profile_dir(root, preview);
    auto host_root = places.drives.to_host(root);
    if (!host_root) return std::unexpected(wrap(std::move(host_root.error()), std::string(kDataRootUnreachable)));
    const fs::path root_path(*host_root);
    const fs::path profile_path = root_path / std::string(preview ? kPreviewProfileFolder : kProfileFolder);
    remove_abandoned_staging(root_path);

    // The import runs only for a profile that does not exist yet, in whatever form.
    if (entry_itself_exists(profile_path)) return profile;

    const std::string_view source_folder = preview ? kLegacyPreviewProfileFolder : kLegacyProfileFolder;
    const std::string source_tail = platform::join(source_folder, kLocalStorageSubpath);
    if (!is_real_folder_chain(root_path, source_tail)) return profile;
    fs::path source_path = root_path;
    for (const auto& name : platform::split_path(source_tail).parts) source_path /= name;

    fs::path staging;
    auto imported = import_profile(options, root_path, source_path, profile_path, staging);
    if (imported) return profile;
    if (!staging.empty()) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    }
    // Another process may have made the profile meanwhile; then it is the profile to use.
    if (entry_itself_exists(profile_path)) return profile;
    return std::unexpected(std::move(imported.error()));
}

} // namespace korvel::app

/*
 * Preview mode is turned away first, then one command word selects one handler. The three picking
 * handlers share a path: dialog, conversion to display text, a check of what was picked, a save
 * through write_saved_path, and only then the message or reload that shows the result. The lookups
 * that build those messages run after the save, so they can take the new choice into account.
 * Errors go back to the caller as a Result, while a cancelled dialog counts as success and changes
 * nothing.
 */
#include "game/game_actions.hpp"

#include "app/autostart.hpp"
#include "app/data_root.hpp"
#include "game/client_location.hpp"
#include "game/game_status.hpp"
#include "game/installations.hpp"
#include "game/launch.hpp"
#include "platform/win_path.hpp"
#include "support/utf8.hpp"
#include "support/uuid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace korvel::game {
namespace {

using platform::Hive;

constexpr const char* kUnknownCommand = "Неизвестная команда";
constexpr const char* kNoGameInFolder = "В локальной папке не найдена GTA V";
// The executable's name is appended, hence the trailing space: a wrong client pick reads "Выберите
// локальный ragemp_v.exe".
constexpr const char* kPickLocal = "Выберите локальный ";
constexpr const char* kPickOfficial = "Укажите KorvelLauncher.exe";
constexpr const char* kSaveFailed = "Не удалось сохранить выбор";
constexpr const char* kPickPrefix = "Выберите ";

// Asks for the autostart state anew and emits it. Both switches end here, so the page shows what
// app::autostart_state reports and not what the click intended.
Result<void> send_autostart_state(app::Frame& frame) {
    auto state = app::autostart_state(frame.platform);
    if (!state) return std::unexpected(state.error());
    app::emit_ostrel(frame.app, std::move(*state));
    return {};
}

// Stops at the first step that fails, and then no state is emitted. The command is worked out
// before the write, so a failure there leaves the registry value as it was.
Result<void> autostart_on(app::Frame& frame) {
    auto& registry = frame.platform.registry;
    if (auto opened = registry.create_key(Hive::current_user, app::kAutostartKey); !opened)
        return std::unexpected(opened.error());
    auto command = app::autostart_command(frame.platform.processes);
    if (!command) return std::unexpected(command.error());
    if (auto wrote = registry.write_value(Hive::current_user, app::kAutostartKey, app::kAutostartValue,
                                          platform::RegistryValue::string(*command));
        !wrote)
        return std::unexpected(wrote.error());
    return send_autostart_state(frame);
}

// Turning autostart off when the value is absent, unreadable or different is not an error: the
// deletion is skipped and the current state is still sent.
Result<void> autostart_off(app::Frame& frame) {
    auto& registry = frame.platform.registry;
    if (auto opened = registry.create_key(Hive::current_user, app::kAutostartKey); !opened)
        return std::unexpected(opened.error());
    auto current = registry.read_value(Hive::current_user, app::kAutostartKey, app::kAutostartValue);
    auto command = app::autostart_command(frame.platform.processes);
    if (!command) return std::unexpected(command.error());
    // Only this copy's own value, byte for byte: another copy's, or one of another type, stays.
    if (current && *current && **current == platform::RegistryValue::string(*command))
        if (auto deleted = registry.delete_value(Hive::current_user, app::kAutostartKey, app::kAutostartValue);
            !deleted)
            return std::unexpected(deleted.error());
    return send_autostart_state(frame);
}

// The chosen host path as the core writes it: Windows-form display text on the drive that holds it (so a folder
// under drive C reads as the "C:\..." that the client's settings and the stores name), or none for a name that is
// not UTF-8.
std::optional<std::string> display_text(const platform::DriveMap& drives, const std::filesystem::path& chosen) {
    const auto text = drives.to_drive_path(chosen.string());
    // The check runs on the converted text, since that is what gets validated, compared and saved.
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

// Saves the picked folder only if an edition of the game is recognised in it, then emits a fresh
// list of games.
Result<void> pick_game(app::Frame& frame) {
    auto chosen = frame.app.pick_folder({.title = "Папка GTA V", .start_dir = {}});
    if (!chosen) return std::unexpected(chosen.error());
    // The outer Result tells whether the dialog worked, the inner optional whether the user picked
    // something; an empty one is a cancel.
    if (!*chosen) return {};
    const auto drives = frame.platform.environment.drive_map();
    const auto dir = display_text(drives, **chosen);
    // The order matters: `dir` is dereferenced only once it is known to hold text, and the edition
    // lookup runs only on a path with a drive.
    if (!dir || !platform::is_drive_path(*dir) || !edition_of(drives, *dir)) return fail(kNoGameInFolder);
    if (auto saved = write_saved_path(frame.platform.environment, app::kGameDirectoryFile, *dir); !saved) return saved;
    app::emit_ostrel(frame.app, {{"games", games_json(find_games(frame.platform))}});
    return {};
}

// "pickRage" and "choose": the file must be the named executable; the saved file keeps the choice.
Result<bool> pick_executable(app::Frame& frame, std::string_view exe, std::string_view saved_file) {
    const std::string name(exe);
    auto chosen = frame.app.pick_file({.title = kPickPrefix + name, .filters = {{name, {"exe"}}}, .start_dir = {}});
    if (!chosen) return std::unexpected(chosen.error());
    // False means cancelled, so callers can skip their follow-up steps without reporting an error.
    if (!*chosen) return false;
    const auto drives = frame.platform.environment.drive_map();
    const auto path = display_text(drives, **chosen);
    // The dialog's filter is only a convenience; this test decides, so another .exe is refused and
    // the earlier saved choice stays.
    if (!path || !is_named_file(drives, *path, exe)) return fail(kPickLocal + name);
    if (auto saved = write_saved_path(frame.platform.environment, saved_file, *path); !saved)
        return std::unexpected(saved.error());
    return true;
}

Result<void> pick_rage(app::Frame& frame, const ActionSeams& seams) {
    auto picked = pick_executable(frame, kRageExe, app::kRageClientFile);
    // Covers two cases at once: a failed pick passes its error on, a cancelled one returns success
    // with nothing emitted.
    if (!picked || !*picked) return picked ? Result<void>() : std::unexpected(picked.error());
    app::emit_ostrel(frame.app, game_status_snapshot(frame.platform, find_games(frame.platform)));
    if (seams.send_hardware_summary) seams.send_hardware_summary(frame);
    return {};
}

Result<void> choose_official(app::Frame& frame, const ActionSeams& seams) {
    auto picked = pick_executable(frame, kOfficialExe, app::kOfficialClientFile);
    if (!picked || !*picked) return picked ? Result<void>() : std::unexpected(picked.error());
    if (seams.reload_brand_assets) seams.reload_brand_assets(frame);
    const auto window = frame.main_window();
    // With no main window there is nothing to reload, and the choice is already saved, so this is
    // success.
    if (!window) return {};
    return window->reload();
}

Result<void> start_official(app::Frame& frame) {
    const auto path = official_launcher_path(frame.platform);
    // official_launcher_path can fall back to a default that does not exist, so the file is
    // checked before the start and the user is asked to point to it.
    if (!is_named_file(frame.platform.environment.drive_map(), path, kOfficialExe)) return fail(kPickOfficial);
    if (auto started = start_in_folder(frame.platform.processes, path); !started) return started;
    app::emit_ostrel(frame.app, {{"started", kOfficialStarted}});
    return {};
}

} // namespace

// `name` is joined to the application data folder and mapped to a host path. Up to the final
// rename the target is untouched, so a failure at any step leaves the previous choice readable.
Result<void> write_saved_path(const platform::Environment& environment, std::string_view name, std::string_view text) {
    const auto places = app::DataPlaces::from_environment(environment);
    auto target = places.drives.to_host(platform::join(app::app_data_dir(places), name));
    if (!target) return std::unexpected(target.error());
    std::error_code ec;
    // A folder that already exists sets no error, so only `ec` is tested, not the return value.
    std::filesystem::create_directories(std::filesystem::path(*target).parent_path(), ec);
    if (ec) return fail(kSaveFailed, ec.message());
    auto id = uuid::random_v4();
    // The temporary file sits beside the target, which keeps the rename within one folder. If no
    // random id can be made, the fixed "tmp" takes its place in the name.
    const std::string temporary = *target + "." + (id ? uuid::to_simple(*id) : std::string("tmp")) + ".tmp";
    {
        // The "x" mode makes the open fail if the name already exists, so a temporary file
        // belonging to another save is not overwritten.
        std::FILE* file = std::fopen(temporary.c_str(), "wbx");
        if (file == nullptr) return fail(kSaveFailed, std::strerror(errno));
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Buffered bytes may reach the disk only at close, so a failed close counts as a failed
        // write even when fwrite took everything.
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            std::filesystem::remove(temporary, ec);
            return fail(kSaveFailed, "запись не завершена");
        }
    }
    std::filesystem::rename(temporary, *target, ec);
    if (ec) {
        // A second error code keeps the rename's reason in `ec` for the message below; removing
        // the leftover would otherwise overwrite it.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(kSaveFailed, ec.message());
    }
    return {};
}

Result<void> game_action(app::Frame& frame, std::string_view message, const ActionSeams& seams) {
    // Comes before the comparisons, so in preview even an unknown word gets the preview answer.
    if (frame.mode.preview) return fail(kPreview);
    if (message == "autoOn") return autostart_on(frame);
    if (message == "autoOff") return autostart_off(frame);
    if (message == "pickGame") return pick_game(frame);
    if (message == "pickRage") return pick_rage(frame, seams);
    if (message == "choose") return choose_official(frame, seams);
    if (message == "official") return start_official(frame);
    return fail(kUnknownCommand);
}

} // namespace korvel::game

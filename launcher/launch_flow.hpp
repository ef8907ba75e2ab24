#pragma once
// The launcher program's one pass over its command line: hand over to a running instance, install or repair the
// per-user copy and start it, uninstall, wait for an updated copy to come up, or run the application in-process.
#include "launcher/carried_content.hpp"
#include "support/result.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {
class ChildProcess;
class Event;
} // namespace korvel::platform

namespace korvel::launcher {

inline constexpr const char* kBoxCaption = "Korvel Launcher";
inline constexpr const char* kUninstallQuestion =
    "Удалить Korvel Launcher? Настройки и история сохранятся. Сначала закройте лаунчер в трее.";
inline constexpr const char* kInstallFailed = "Не удалось установить Korvel Launcher в локальную папку программ. "
                                              "Проверьте доступ к папке и закройте запущенный лаунчер.";

inline constexpr std::string_view kRestartPrefix = "--restart=";
// Single-instance event of the core; the suffix is "true" only for self-check runs with "--test-instance".
inline constexpr std::string_view kInstanceEventPrefix = "Local\\Korvel-Community-";
// Manual-reset event the updater creates for the restart hand-over.
inline constexpr std::string_view kRestartEventPrefix = "Korvel-";

// The two message boxes the program may show; outside tests they are GTK dialogs.
struct MessageBoxes {
    std::function<void(const std::string& text)> show_error;
    // True only for the answer Yes.
    std::function<bool(const std::string& text)> ask_yes_no;
};

struct LauncherFlags {
    bool preview = false;
    bool test_instance = false;
    bool uninstall = false;
    bool tray = false;
    bool safe_mode = false;
};

[[nodiscard]] LauncherFlags read_flags(const std::vector<std::string>& args);

[[nodiscard]] bool is_hex_token_char(char c);

// The token of "--restart=" followed by exactly 32 hexadecimal characters; nothing for any other argument.
[[nodiscard]] std::optional<std::string_view> restart_token(std::string_view argument);

struct ScriptEnvironmentInput {
    std::string_view runtime_id;
    std::string_view install_ui;
    std::string_view terms;
    std::string_view privacy;
    std::string_view rights;
    bool quiet = false;
    std::string source;
    // The Windows-form local application-data folder the launcher used, default included.
    std::string local_app_data;
    // Set only for uninstall: the launcher's own process id.
    std::optional<long> remove_for_process;
};

// Values set on the install script's environment; an empty optional removes the variable from the child.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

[[nodiscard]] EnvironmentChanges script_environment(const ScriptEnvironmentInput& input);

// How long the launcher waits for the updated copy it started to show its pages: 90 waits of 500 ms (45 s) at most,
// as the updater does; a copy that never answers is the updater's to handle (it restores the previous version).
struct RestartWait {
    std::chrono::milliseconds step{500};
    int waits = 90;
};

// Waits on the restart event until it is set, the copy ends or the waits run out; only a failed wait or process
// query is an error.
[[nodiscard]] Result<void> wait_for_copy(platform::Event& event, platform::ChildProcess& child,
                                         const RestartWait& timing = {});

// args: the whole command line, the program path first. Returns the process exit code.
[[nodiscard]] int run_launcher(const std::vector<std::string>& args, const CarriedContent& carried,
                               const MessageBoxes& boxes);

} // namespace korvel::launcher

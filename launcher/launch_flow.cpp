/*
 * Picks one path for this process from its flags, its restart argument and where the program lies,
 * and turns the outcome into an exit code. A preview run goes to the application without looking
 * at the installation. Other runs first try to hand over to a running instance, then run in place,
 * uninstall, or run the install script and start the installed copy. Running the application means
 * writing and verifying both components, loading the web view before the core, and calling the
 * core's start function. Failures that end a run go through one error path that returns 1.
 */
#include "launcher/launch_flow.hpp"

#include "launcher/core_entry.hpp"
#include "launcher/launcher_system.hpp"
#include "launcher/runtime_folder.hpp"
#include "support/phase_log.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace korvel::launcher {
namespace {

constexpr const char* kInstalledName = "Korvel-Launcher.exe";
constexpr const char* kRuntimeCreateFailed = "Не удалось создать папку компонентов лаунчера";
constexpr const char* kPreviewReport = "preview-report.json";
constexpr const char* kPreviewReportPrefix = "Startup failed: ";

// Holds references to the arguments, the carried data and the boxes, so a Run must not outlive the
// run_launcher call that builds it.
struct Run {
    const std::vector<std::string>& args;
    const CarriedContent& carried;
    const MessageBoxes& boxes;
    LauncherFlags flags;
};

// A preview run shows no dialog: its text replaces any earlier report in the current folder. The
// result is 1 in both cases, so callers can return it directly as the exit code.
int error_path(const Run& run, const Error& error) {
    const std::string text = error.full_text();
    if (run.flags.preview) {
        std::ofstream report(kPreviewReport, std::ios::binary | std::ios::trunc);
        report << kPreviewReportPrefix << text;
    } else {
        run.boxes.show_error(text);
    }
    return 1;
}

// The suffix keeps self-check runs apart from ordinary ones: they signal
// "Local\Korvel-Community-true", the others the name ending in "false". Callers take true as
// handed over and exit with 0.
bool signal_running_instance(bool test_instance) {
    std::string name(kInstanceEventPrefix);
    name += test_instance ? "true" : "false";
    return system::signal_event(name);
}

std::string restart_event_name(std::string_view token) {
    std::string name(kRestartEventPrefix);
    name += token;
    return name;
}

// The first "--restart=" argument whose event exists and is not yet signalled.
std::optional<std::string> accepted_restart_argument(const std::vector<std::string>& args) {
    // Index 0 is the program path. A well-formed token whose event is not live is passed over, so
    // a stale argument leaves this an ordinary start that may still hand over.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto token = restart_token(args[i]);
        if (!token) continue;
        if (system::is_event_live(restart_event_name(*token))) return args[i];
    }
    return std::nullopt;
}

// The id comes from the hashes of both components, so a build with different components gets its
// own folder and leaves the files of another one alone.
std::filesystem::path runtime_folder(const std::filesystem::path& local_app_data, std::string_view runtime_id) {
    return local_app_data / "Korvel Launcher" / "Runtime" / std::string(runtime_id);
}

// The carried components lie in this program's own read-only file mapping; once they are written and compared, their
// pages are handed back (they read back from the file if ever touched again), so the process does not keep a
// second copy of both libraries resident beside the loaded ones.
void release_carried(std::span<const unsigned char> bytes) {
    // Only whole pages inside the span are given back, so data sharing its first or last page is
    // not touched. With 4096-byte pages, a span from address 5000 to 20000 gives 8192 to 16384. A
    // span that covers no whole page ends with end not above begin, and nothing is released.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size()) / page * page;
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

int run_application(const Run& run) {
    auto local = system::local_app_data();
    if (!local) return error_path(run, local.error());
    const auto folder = runtime_folder(*local, run.carried.runtime_id);
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) return error_path(run, Error{kRuntimeCreateFailed, {folder.string() + ": " + created.message()}});

    auto webview = ensure_component(folder / kWebviewComponentName, run.carried.webview);
    if (!webview) return error_path(run, webview.error().error);
    phase_log::mark("webview-verified");
    // The core is written and compared on a second thread while this one loads the verified web-view component
    // and the toolkit libraries it needs; the core itself is loaded only once its comparison has passed.
    const auto check_core = [&run, &folder] {
        auto core = ensure_component(folder / kCoreComponentName, run.carried.core);
        phase_log::mark("core-verified");
        return core;
    };
    // The check uses run and folder by reference. A future from std::async waits for its thread
    // when destroyed, and this one is destroyed before folder, so leaving the function early
    // cannot strand the thread with dead references.
    std::future<ComponentResult<VerifiedHandle>> core_check;
    try {
        core_check = std::async(std::launch::async, check_core);
    } catch (const std::system_error&) {
        // A deferred check runs on this thread inside the get call below, so the code that follows
        // is the same either way.
        core_check = std::async(std::launch::deferred, check_core); // no thread to spare: checked in turn
    }
    auto webview_loaded = load_webview(*webview);
    phase_log::mark("webview-loaded");
    // Collected before the web view's load result is looked at: if both failed, the core's check
    // is the error reported. It also ends the reading of the carried core bytes, which must be
    // over before their pages are released.
    auto core = core_check.get();
    if (!core) return error_path(run, core.error().error);
    release_carried(run.carried.webview);
    release_carried(run.carried.core);
    phase_log::mark("runtime-verified");
    if (!webview_loaded) {
        webview->close();
        core->close();
        return error_path(run, webview_loaded.error());
    }

    auto loaded = load_core_beside(*webview_loaded, *core);
    if (!loaded) {
        webview->close();
        core->close();
        return error_path(run, loaded.error());
    }
    phase_log::mark("core-loaded");
    // Both handles stay open until the core's start function returns.
    loaded->start();
    webview->close();
    core->close();
    return 0;
}

struct ScriptStart {
    std::filesystem::path interpreter;
    std::vector<std::string> arguments;
    std::filesystem::path working_folder;
};

// The script text itself follows "-c", so no script file has to be written first.
Result<ScriptStart> prepare_script(const Run& run) {
    auto temporary = system::temporary_folder();
    if (!temporary) return std::unexpected(temporary.error());
    // "-I": the user's Python variables and site folders cannot change what the script does.
    return ScriptStart{
        system::install_interpreter(), {"-I", "-c", std::string(run.carried.install_script)}, *temporary};
}

// The process id stays empty here. Uninstall fills it in afterwards; for an install the empty
// value removes that variable from the script's environment.
ScriptEnvironmentInput script_input(const Run& run, const std::filesystem::path& self, bool quiet) {
    return ScriptEnvironmentInput{run.carried.runtime_id,
                                  run.carried.install_ui,
                                  run.carried.terms,
                                  run.carried.privacy,
                                  run.carried.rights,
                                  quiet,
                                  system::windows_form(self),
                                  system::local_app_data_text(),
                                  std::nullopt};
}

int uninstall(const Run& run, const ScriptStart& script, const std::filesystem::path& self, bool is_installed) {
    // A program that is not the installed copy has nothing to remove; that and any answer but Yes
    // end with exit code 0.
    if (!is_installed) return 0;
    if (!run.boxes.ask_yes_no(kUninstallQuestion)) return 0;
    auto input = script_input(run, self, true);
    input.remove_for_process = system::own_process_id();
    const auto environment = script_environment(input);
    // The script waits for this process to end before it removes the program file.
    auto child = system::start_program(script.interpreter, script.arguments, script.working_folder, &environment, true);
    // The child is not waited for: it is waiting for this process, so neither would ever finish.
    if (!child) return error_path(run, child.error());
    return 0;
}

// The argument has passed restart_token, so cutting the prefix leaves exactly the token. If the
// event can no longer be opened there is nothing to wait on, and the run counts as successful.
int wait_for_restart(const Run& run, const std::string& restart_argument, platform::ChildProcess& child) {
    const auto token = restart_argument.substr(kRestartPrefix.size());
    auto event = system::open_event(restart_event_name(token));
    if (!event) return 0;
    if (auto waited = wait_for_copy(*event, child); !waited) return error_path(run, waited.error());
    return 0;
}

int install_and_start(const Run& run, const ScriptStart& script, const std::filesystem::path& self, bool is_installed,
                      const std::optional<std::string>& restart_argument, const std::filesystem::path& install_folder,
                      const std::filesystem::path& installed) {
    const bool quiet = restart_argument.has_value() || run.flags.tray;
    const auto environment = script_environment(script_input(run, self, quiet));
    auto child = system::start_program(script.interpreter, script.arguments, script.working_folder, &environment);
    if (!child) return error_path(run, child.error());
    auto exit_code = (*child)->wait();
    if (!exit_code) return error_path(run, exit_code.error());
    // Exit code 2 ends the launcher quietly without starting anything; any other non-zero code is
    // shown as a failed installation.
    if (*exit_code == 2) return 0;
    if (*exit_code != 0) return error_path(run, Error{kInstallFailed, {}});
    // The installed copy gets here only with an accepted restart argument, since without one it
    // runs the application before any script. It goes on in this process and starts no second
    // copy.
    if (is_installed) return run_application(run);

    std::vector<std::string> arguments;
    if (restart_argument) arguments.push_back(*restart_argument);
    if (run.flags.tray) arguments.emplace_back("--tray");
    if (run.flags.safe_mode) arguments.emplace_back("--safe-mode");
    auto copy = system::start_program(installed, arguments, install_folder, nullptr);
    if (!copy) return error_path(run, copy.error());
    if (restart_argument) return wait_for_restart(run, *restart_argument, **copy);
    return 0;
}

} // namespace

int run_launcher(const std::vector<std::string>& args, const CarriedContent& carried, const MessageBoxes& boxes) {
    const Run run{args, carried, boxes, read_flags(args)};

    if (run.flags.preview) system::set_environment("KORVEL_PREVIEW_START", std::to_string(system::unix_time_ms()));
    if (run.flags.preview && run.flags.test_instance && signal_running_instance(true)) return 0;
    // Preview is settled before --uninstall and --restart are considered, so it wins over both.
    if (run.flags.preview) return run_application(run);

    auto self = system::running_program();
    if (!self) return error_path(run, self.error());
    auto local = system::local_app_data();
    if (!local) return error_path(run, local.error());
    const auto install_folder = *local / "Programs" / "Korvel Launcher";
    const auto installed = install_folder / kInstalledName;

    const auto restart_argument = accepted_restart_argument(args);
    // With a hand-over allowed here, a launcher still running would make this process exit before
    // it could uninstall or finish the restart.
    const bool handing_over_allowed = !run.flags.uninstall && !restart_argument;
    if (handing_over_allowed && signal_running_instance(false)) return 0;

    const bool is_installed = system::is_same_program(*self, installed);
    if (is_installed && handing_over_allowed) return run_application(run);

    auto script = prepare_script(run);
    if (!script) return error_path(run, script.error());
    if (run.flags.uninstall) return uninstall(run, *script, *self, is_installed);
    return install_and_start(run, *script, *self, is_installed, restart_argument, install_folder, installed);
}

} // namespace korvel::launcher

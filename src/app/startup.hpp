#pragma once
// The core's start-up: the single-instance hand-over, the start-up decisions, building the application and the
// setup of its tray and main window. `ostrel_start` (src/core) gathers the parts and calls `run`.
#include "app/app_context.hpp"
#include "app/frame.hpp"
#include "app/owners.hpp"
#include "host/application.hpp"
#include "platform/named_objects.hpp"
#include "platform/services.hpp"
#include "support/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace korvel::app {

inline constexpr std::string_view kWindowTitle = "Korvel Launcher · Неофициальный";
inline constexpr std::string_view kInstanceCheckFailed = "Не удалось проверить запущенные экземпляры";
inline constexpr std::string_view kInstanceEventFailed = "Не удалось создать событие запуска";
inline constexpr std::string_view kTrayRestoreText = "Открыть лаунчер";
inline constexpr std::string_view kTrayExitText = "Выход";
inline constexpr host::Rgba kWindowBackground{16, 16, 18, 255};

// What `run` hands to the setup hook.
struct StartupHandoff {
    bool has_event = false;
    std::shared_ptr<platform::Event> event; // meaningful only when has_event
    bool safe_mode = false;
};

// A body run to its end on a thread with the given stack size; false when the thread could not be started.
using LargeStackRunner = std::function<bool(std::size_t stack_bytes, std::function<void()> body)>;

// What a running core is made of; it lives as long as the process (the product never destroys it).
struct RunningCore {
    std::unique_ptr<host::Application> app;
    std::unique_ptr<State> state;
    std::unique_ptr<Frame> frame;
    ~RunningCore() {
        frame.reset();
        state.reset();
        app.reset();
    }
};

struct StartupParts {
    platform::Services platform;
    std::vector<std::string> arguments; // the program path first
    Owners& owners;
    // The host backend (the WebKitGTK application in the product, the test double in unit tests).
    std::function<Result<std::unique_ptr<host::Application>>()> make_application;
    BlockingRunner blocking;
    LargeStackRunner large_stack;
    std::optional<std::string> preview_start; // KORVEL_PREVIEW_START as set
    std::filesystem::path working_dir;
    // Filled by `run` once the application is built.
    std::unique_ptr<RunningCore> running;
};

// The outcome of `run`: the hand-over to a running instance, or the loop's exit code.
struct HandedOver {};
using RunOutcome = std::variant<HandedOver, int>;

// Exit code when the application context could not be built.
inline constexpr int kContextFailedExit = 101;

// The start-up sequence. An error ends the start with a failure status; the text is for standard error.
[[nodiscard]] Result<RunOutcome> run(StartupParts& parts);

// The setup hook, on the main thread inside the host's run(): data root, tray, main window, listener, close guard.
[[nodiscard]] Result<void> setup_app(Frame& frame, const StartupHandoff& handoff);

// The exit hook: removes the crash-guard marker when it is still this process's.
void on_app_exit(const Frame& frame);

} // namespace korvel::app

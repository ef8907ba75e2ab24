#pragma once
// The application: one event loop on the thread that calls run(), windows by label, the tray, dialogs, commands,
// events, URL schemes and notifications. Configure it (handlers, schemes, capability, hooks) before run(); after
// that every operation may be called from any thread unless it says otherwise.
#include "host/commands.hpp"
#include "host/dialogs.hpp"
#include "host/notifications.hpp"
#include "host/schemes.hpp"
#include "host/tray.hpp"
#include "host/types.hpp"
#include "host/window.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::host {

inline constexpr const char* kApplicationEnded = "Приложение завершает работу";

// The page-side permissions of the host's own operations. The page interface offers only these two besides the
// application's commands, which check their caller themselves.
inline constexpr std::string_view kAllowListen = "core:event:allow-listen";
inline constexpr std::string_view kAllowUnlisten = "core:event:allow-unlisten";

// The global object that the host defines in the page: invoke(command, args), listen(event, handler) and
// unlisten(event, handler?).
inline constexpr std::string_view kPageGlobal = "__KORVEL__";

// What the pages of the listed windows may do. A window named by no capability gets no page interface at all.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

struct ApplicationOptions {
    std::string identifier; // reverse-domain application id
    std::string name;       // product name, also the program name the desktop shows
};

class Application;
// Runs on the main thread inside run(), before the loop; a failure ends run() with that error.
using SetupHook = std::function<Result<void>(Application&)>;
// Runs on the main thread once, when the application is about to end, with the exit code.
using ExitHook = std::function<void(Application&, int exit_code)>;
// Runs on the main thread when the desktop asks the process to end (SIGTERM at log-out, SIGHUP from a closed
// terminal, SIGINT from Ctrl+C); it decides how to end. Without one the application exits with code 0.
using EndRequestHandler = std::function<void()>;

// What the bridge of one window's page may use, as the capabilities grant it.
struct PagePermissions {
    bool bridge = false; // invoke and the page interface exist at all
    bool listen = false;
    bool unlisten = false;
};

class Application {
public:
    virtual ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // --- configuration, before run(), on the main thread
    void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
    void set_page_resolver(PageResolver resolver) { page_resolver_ = std::move(resolver); }
    // An asynchronous scheme "name://localhost/..." for every window's page.
    Result<void> register_scheme(std::string name, SchemeHandler handler);
    void add_capability(Capability capability) { capabilities_.push_back(std::move(capability)); }
    void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
    void set_exit_hook(ExitHook hook) { exit_hook_ = std::move(hook); }
    void set_end_request_handler(EndRequestHandler handler) { end_request_handler_ = std::move(handler); }
    // The default icon of windows and trays.
    void set_default_icon(Icon icon) { default_icon_ = std::move(icon); }

    // --- the loop
    // On the main thread: runs the setup hook, then the loop until exit(); answers the exit code.
    Result<int> run() { return run_impl(); }
    // Ends the loop with `code`; the exit hook runs first. Any thread.
    void exit(int code) { exit_impl(code); }
    // Queues `task` for the main thread; fails once the application has ended.
    Result<void> run_on_main(std::function<void()> task) { return run_on_main_impl(std::move(task)); }
    // Queues `task` for the main thread once `delay` has passed: delayed work (a notice's lifetime, a tick) is a
    // timed task, never a sleeping thread. A task still waiting when the application ends is dropped unrun, so it
    // may hold the application itself; fails once the application has ended.
    Result<void> run_after(std::chrono::milliseconds delay, std::function<void()> task) {
        return run_after_impl(delay, std::move(task));
    }
    [[nodiscard]] bool on_main_thread() const { return on_main_thread_impl(); }

    // --- windows and tray
    Result<std::shared_ptr<Window>> create_window(WindowOptions options) {
        return create_window_impl(std::move(options));
    }
    // The open window with this label, or null.
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const { return window_impl(label); }
    Result<std::shared_ptr<Tray>> create_tray(TrayOptions options) { return create_tray_impl(std::move(options)); }
    [[nodiscard]] std::shared_ptr<Tray> tray(std::string_view id) const { return tray_impl(id); }

    // The primary monitor, or nothing when the display has none.
    Result<std::optional<Monitor>> primary_monitor() { return primary_monitor_impl(); }

    // --- dialogs (see dialogs.hpp)
    Result<std::optional<std::filesystem::path>> pick_file(FileDialog dialog) {
        return pick_file_impl(std::move(dialog));
    }
    Result<std::optional<std::filesystem::path>> pick_folder(FolderDialog dialog) {
        return pick_folder_impl(std::move(dialog));
    }
    Result<std::optional<std::filesystem::path>> pick_save_file(SaveDialog dialog) {
        return pick_save_file_impl(std::move(dialog));
    }

    // --- events: to every window's page; fire and forget, fails only once the application has ended
    Result<void> emit(std::string_view event, std::optional<json::value> payload = std::nullopt) {
        return emit_impl(event, std::move(payload));
    }

    // --- notifications
    Result<NotificationId> show_notification(Notification notification) {
        return show_notification_impl(std::move(notification));
    }
    Result<void> withdraw_notification(NotificationId id) { return withdraw_notification_impl(id); }

protected:
    Application() = default;

    // For backends: what the configuration says.
    [[nodiscard]] const PageResolver& page_resolver() const { return page_resolver_; }
    [[nodiscard]] const std::map<std::string, SchemeHandler, std::less<>>& schemes() const { return schemes_; }
    [[nodiscard]] const SetupHook& setup_hook() const { return setup_hook_; }
    [[nodiscard]] const ExitHook& exit_hook() const { return exit_hook_; }
    // Main thread: what the backend does when the desktop asks the process to end.
    void end_requested() {
        if (end_request_handler_)
            end_request_handler_();
        else
            exit_impl(0);
    }
    [[nodiscard]] const Icon& default_icon() const { return default_icon_; }
    [[nodiscard]] PagePermissions permissions_for(std::string_view window_label) const;

    // Hands a page's call to the command handler, or rejects it as unknown. Main thread.
    void dispatch_command(const Invocation& invocation, const CommandResponder& responder) const;
    // The page scheme's answer for a request path: 200 with the asset's type, or 404.
    [[nodiscard]] SchemeResponse serve_page(std::string_view path) const;

private:
    virtual Result<int> run_impl() = 0;
    virtual void exit_impl(int code) = 0;
    virtual Result<void> run_on_main_impl(std::function<void()> task) = 0;
    virtual Result<void> run_after_impl(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual bool on_main_thread_impl() const = 0;
    virtual Result<std::shared_ptr<Window>> create_window_impl(WindowOptions options) = 0;
    virtual std::shared_ptr<Window> window_impl(std::string_view label) const = 0;
    virtual Result<std::shared_ptr<Tray>> create_tray_impl(TrayOptions options) = 0;
    virtual std::shared_ptr<Tray> tray_impl(std::string_view id) const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor_impl() = 0;
    virtual Result<std::optional<std::filesystem::path>> pick_file_impl(FileDialog dialog) = 0;
    virtual Result<std::optional<std::filesystem::path>> pick_folder_impl(FolderDialog dialog) = 0;
    virtual Result<std::optional<std::filesystem::path>> pick_save_file_impl(SaveDialog dialog) = 0;
    virtual Result<void> emit_impl(std::string_view event, std::optional<json::value> payload) = 0;
    virtual Result<NotificationId> show_notification_impl(Notification notification) = 0;
    virtual Result<void> withdraw_notification_impl(NotificationId id) = 0;

    CommandHandler command_handler_;
    PageResolver page_resolver_;
    std::map<std::string, SchemeHandler, std::less<>> schemes_;
    std::vector<Capability> capabilities_;
    SetupHook setup_hook_;
    ExitHook exit_hook_;
    EndRequestHandler end_request_handler_;
    Icon default_icon_;
};

} // namespace korvel::host

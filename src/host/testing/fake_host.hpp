#pragma once
// The host's test double. It records every call, fails on request, and drives commands, events, scheme requests,
// tray clicks and close requests synchronously from the test. The thread that builds it is its main thread; tasks
// queued for that thread run when the test drains them (drain(), invoke(), run()). Timed tasks wait on the fake's
// own clock, which moves only by advance(), so no test waits for real time to pass.
#include "host/application.hpp"
#include "support/clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel::host::testing {

// One recorded operation: the target is "app", a window label, or "tray:" followed by the tray id.
struct Call {
    std::string target;
    std::string op;
    std::string detail;
    friend bool operator==(const Call&, const Call&) = default;
};

struct EmittedEvent {
    std::string target; // "*" for the application-wide emit, else the window label
    std::string name;
    std::optional<json::value> payload;
};

class FakeApplication;

class FakeWindow final : public Window {
public:
    FakeWindow(FakeApplication& app, WindowOptions options);

    [[nodiscard]] const WindowOptions& options() const { return options_; }
    // What the fake's state says; the operations change it the way a real window would.
    [[nodiscard]] bool visible() const;
    [[nodiscard]] bool minimized() const;
    [[nodiscard]] bool maximized() const;
    [[nodiscard]] bool suspended() const;
    [[nodiscard]] double zoom() const;
    [[nodiscard]] std::string url() const;

    // A close request from the window system (the title bar button, Alt+F4): runs the close handler.
    CloseDecision system_close();
    // What the navigation filter says of `url` (true without a filter).
    [[nodiscard]] bool allows_navigation(std::string_view url) const;
    // Whether the page answers events sent with emit_and_wait (it does unless told otherwise); a page that does
    // not stands for a hung one, whose bound passes at once here.
    void set_page_answers(bool answers);

private:
    bool is_closed_impl() const override;
    Result<void> show_impl() override;
    Result<void> hide_impl() override;
    Result<void> focus_impl() override;
    Result<void> minimize_impl() override;
    Result<void> unminimize_impl() override;
    Result<void> maximize_impl() override;
    Result<void> unmaximize_impl() override;
    Result<bool> is_maximized_impl() override;
    Result<bool> is_visible_impl() override;
    Result<void> request_close_impl() override;
    void set_close_handler_impl(CloseHandler handler) override;
    Result<void> start_drag_impl() override;
    Result<void> set_zoom_impl(double factor) override;
    Result<void> reload_impl() override;
    Result<void> navigate_impl(std::string url) override;
    Result<void> map_host_to_folder_impl(std::string host, std::filesystem::path folder) override;
    Result<void> capture_png_impl(std::filesystem::path file, CaptureDone done) override;
    Result<void> set_suspended_impl(bool suspended) override;
    Result<void> emit_impl(std::string_view event, std::optional<json::value> payload) override;
    Result<void> emit_and_wait_impl(std::string_view event, std::optional<json::value> payload,
                                    std::chrono::milliseconds bound, PageAnswer then) override;

    Result<void> op(std::string name, std::string detail = {});
    CloseDecision close_through_handler();

    FakeApplication& app_;
    WindowOptions options_;
    mutable std::mutex mutex_;
    CloseHandler close_handler_;
    bool closed_ = false;
    bool visible_ = false;
    bool minimized_ = false;
    bool maximized_ = false;
    bool suspended_ = false;
    double zoom_ = 1.0;
    bool page_answers_ = true;
    std::string url_;
};

class FakeTray final : public Tray {
public:
    FakeTray(FakeApplication& app, TrayOptions options);
    [[nodiscard]] const TrayOptions& options() const { return options_; }
    [[nodiscard]] bool visible() const;
    [[nodiscard]] std::string tooltip() const;
    // Whether the desktop has a tray to show the icon in (it has unless told otherwise).
    void set_has_area(bool has);

private:
    Result<void> set_visible_impl(bool visible) override;
    Result<bool> is_visible_impl() override;
    Result<void> set_tooltip_impl(std::string text) override;
    Result<bool> has_area_impl() override;

    FakeApplication& app_;
    TrayOptions options_;
    mutable std::mutex mutex_;
    bool visible_ = false;
    bool has_area_ = true;
    std::string tooltip_;
};

// What a driven command ended with.
struct CommandOutcome {
    bool answered = false;
    bool resolved = false;
    json::value value;
    std::string error;
};

class FakeApplication final : public Application {
public:
    FakeApplication();
    ~FakeApplication() override;

    // --- scripting
    // Makes the next `times` calls of `op` on `target` fail with `message` (times < 0: every call).
    void fail(std::string target, std::string op, std::string message, int times = -1);
    void set_primary_monitor(std::optional<Monitor> monitor) { monitor_ = monitor; }
    // Answers for the next dialogs, in order; with none left a dialog is cancelled.
    void queue_dialog_answer(std::optional<std::filesystem::path> answer);

    // --- reading back
    [[nodiscard]] std::vector<Call> calls() const;
    [[nodiscard]] std::vector<Call> calls_to(std::string_view target) const;
    [[nodiscard]] bool was_called(std::string_view target, std::string_view op) const;
    void clear_calls();
    [[nodiscard]] std::vector<EmittedEvent> events() const;
    // Waits (draining the main-thread queue meanwhile) until at least `count` events were emitted.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    [[nodiscard]] std::vector<Notification> notifications() const;
    [[nodiscard]] std::optional<int> exit_code() const;
    [[nodiscard]] std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;
    [[nodiscard]] std::shared_ptr<FakeTray> fake_tray(std::string_view id) const;
    [[nodiscard]] PagePermissions page_permissions(std::string_view label) const { return permissions_for(label); }

    // --- driving, from the main (test) thread
    // Runs the setup hook as run() would, without entering the loop.
    Result<void> setup();
    // Runs queued main-thread tasks until the queue is empty; answers how many ran.
    std::size_t drain();
    // A page call from `window_label`: handed to the command handler, then waited for (draining meanwhile).
    CommandOutcome invoke(std::string_view window_label, std::string command, json::value args = json::object(),
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A request on a registered scheme, answered (draining meanwhile) or a 504 after the time-out.
    SchemeResponse request_scheme(std::string_view scheme, std::string uri, std::string_view window_label = "main",
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What the page scheme answers for `path`.
    [[nodiscard]] SchemeResponse request_page(std::string_view path) const { return serve_page(path); }
    // Moves the clock on by `by`, running each timed task as its time comes, earliest first (and the main-thread
    // queue after each); answers how many timed tasks ran.
    std::size_t advance(std::chrono::milliseconds by);
    [[nodiscard]] std::size_t waiting_tasks() const;
    [[nodiscard]] ManualClock& clock() { return clock_; }
    void click_tray_menu(std::string_view tray_id, std::string_view item_id);
    // The desktop asking the process to end (a signal), as the backend's loop hears it.
    void request_end() { end_requested(); }
    void tray_icon_event(std::string_view tray_id, TrayIconEvent event);

    // Used by the fake's windows and trays.
    void record(std::string target, std::string op, std::string detail);
    Result<void> scripted_failure(std::string_view target, std::string_view op);
    void record_event(std::string target, std::string_view name, std::optional<json::value> payload);
    void window_closed(const std::string& label);

private:
    Result<int> run_impl() override;
    void exit_impl(int code) override;
    Result<void> run_on_main_impl(std::function<void()> task) override;
    Result<void> run_after_impl(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool on_main_thread_impl() const override;
    Result<std::shared_ptr<Window>> create_window_impl(WindowOptions options) override;
    std::shared_ptr<Window> window_impl(std::string_view label) const override;
    Result<std::shared_ptr<Tray>> create_tray_impl(TrayOptions options) override;
    std::shared_ptr<Tray> tray_impl(std::string_view id) const override;
    Result<std::optional<Monitor>> primary_monitor_impl() override;
    Result<std::optional<std::filesystem::path>> pick_file_impl(FileDialog dialog) override;
    Result<std::optional<std::filesystem::path>> pick_folder_impl(FolderDialog dialog) override;
    Result<std::optional<std::filesystem::path>> pick_save_file_impl(SaveDialog dialog) override;
    Result<void> emit_impl(std::string_view event, std::optional<json::value> payload) override;
    Result<NotificationId> show_notification_impl(Notification notification) override;
    Result<void> withdraw_notification_impl(NotificationId id) override;

    Result<std::optional<std::filesystem::path>> dialog(std::string op, std::string title);
    // Waits until `done` (evaluated with mutex_ held) holds, running main-thread tasks as they come.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    struct Failure {
        std::string message;
        int remaining;
    };

    const std::thread::id main_thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Call> calls_;
    std::vector<EmittedEvent> events_;
    std::vector<Notification> notifications_;
    std::map<std::pair<std::string, std::string>, Failure> failures_;
    std::deque<std::function<void()>> main_queue_;
    // Timed tasks by due time, then by the order they came in.
    using TimedTasks = std::map<std::pair<MonotonicClock::time_point, std::uint64_t>, std::function<void()>>;
    TimedTasks timed_;
    std::uint64_t timed_count_ = 0;
    ManualClock clock_;
    std::deque<std::optional<std::filesystem::path>> dialog_answers_;
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
    std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_;
    std::optional<Monitor> monitor_;
    std::optional<int> exit_code_;
    bool exit_hook_ran_ = false;
    NotificationId next_notification_ = 1;
};

} // namespace korvel::host::testing

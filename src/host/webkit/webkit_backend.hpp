#pragma once
// The WebKitGTK backend's classes. Internal to korvel_webview.so (and its integration test, which builds the same
// sources); the core sees only host/webkit_application.hpp.
#include "host/application.hpp"
#include "host/webkit/main_queue.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel::host::webkit {

class WebKitApplication;

// The dialog for a page's own file field (<input type="file">): the same file chooser the core's dialogs use,
// with Russian labels, modal to `parent`. Shown at once; the caller answers the request on its "response".
GtkFileChooserNative* page_file_chooser(WebKitFileChooserRequest* request, GtkWindow* parent);

class WebKitWindow final : public Window, public std::enable_shared_from_this<WebKitWindow> {
public:
    WebKitWindow(WebKitApplication& app, WindowOptions options, PagePermissions permissions);
    ~WebKitWindow() override;

    // Main thread: builds the toolkit window and its web view and starts loading.
    Result<void> build();
    // For tests of the backend itself.
    [[nodiscard]] GtkWidget* gtk_window() const { return window_; }
    [[nodiscard]] WebKitWebView* web_view() const { return view_; }
    // The token of the document the window shows; the next document's waits in the scripts until it commits.
    [[nodiscard]] const std::string& token() const { return live_token_; }

private:
    bool is_closed_impl() const override { return closed_.load(); }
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

    // Runs `fn` on the main thread while the window is open.
    Result<void> on_main(std::function<Result<void>()> fn);

    // Main-thread parts.
    void install_scripts();
    // Hands the event to the page's listeners; `done` (optional) hears whether the page took it and its
    // listeners returned.
    void deliver_event(const std::string& event, const std::string& payload_text, std::function<void(bool)> done = {});
    bool allow_close();
    void close_now();
    void on_destroyed();
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool serve_mapped_host(const std::string& url);
    void on_load_changed(WebKitLoadEvent event);
    void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
    void on_command(JSCValue* message, WebKitScriptMessageReply* reply);
    static void reply_to_page(JSCValue* message, WebKitScriptMessageReply* reply, const CommandAnswer& answer);

    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self);
    static void on_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
    static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
    static void on_file_chosen(GtkNativeDialog* dialog, gint response, gpointer self);
    // Ends an open page file dialog as cancelled (the window is going away).
    void end_page_chooser();

    WebKitApplication& app_;
    WindowOptions options_;
    const PagePermissions permissions_;
    std::atomic<bool> closed_{false};

    // Main thread only from here on.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    CloseHandler close_handler_;
    std::string live_token_;    // of the committed document
    std::string pending_token_; // installed for the next document
    struct ButtonPress {
        int button = 0;
        int x_root = 0;
        int y_root = 0;
        guint32 time = 0;
    };
    std::optional<ButtonPress> last_press_;
    std::map<std::string, std::filesystem::path> mapped_hosts_;
    std::string mapped_load_;       // the mapped URL being loaded right now, let through the filter once
    std::set<std::string> refused_; // refused URLs let on to their response; they never get an error page
    std::optional<std::chrono::steady_clock::time_point> last_crash_reload_;
    bool suspended_ = false;
    // The page's open file dialog and the request it answers (both held), or null.
    GtkFileChooserNative* page_chooser_ = nullptr;
    WebKitFileChooserRequest* page_request_ = nullptr;
    bool timings_requested_ = false; // the page's timings go to the phase log once
};

// Where the tray icon shows: a StatusNotifierItem host, the XEmbed notification area, or nowhere.
enum class TrayArea { none, status_notifier, xembed };

inline constexpr const char* kNoTrayArea = "Трей недоступен";

class WebKitTray final : public Tray {
public:
    WebKitTray(WebKitApplication& app, TrayOptions options);
    ~WebKitTray() override;
    Result<void> build(const Icon& fallback_icon);
    // For tests of the backend itself: the menu's item ids and texts, in order.
    [[nodiscard]] std::vector<TrayMenuItem> menu_items() const;
    [[nodiscard]] GtkStatusIcon* status_icon() const { return icon_; }
    void activate_item(std::string_view id);
    // Main thread: where the icon would show now, and where it shows.
    [[nodiscard]] TrayArea current_area() const;
    [[nodiscard]] TrayArea shown_area() const { return shown_; }

private:
    Result<void> set_visible_impl(bool visible) override;
    Result<bool> is_visible_impl() override;
    Result<void> set_tooltip_impl(std::string text) override;
    Result<bool> has_area_impl() override;

    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
    static void on_item(GtkMenuItem* item, gpointer self);

    WebKitApplication& app_;
    TrayOptions options_;
    GtkStatusIcon* icon_ = nullptr;     // the XEmbed icon
    AppIndicator* indicator_ = nullptr; // the StatusNotifierItem
    GtkWidget* menu_ = nullptr;         // one menu for both
    TrayArea shown_ = TrayArea::none;
};

class WebKitApplication final : public Application {
public:
    explicit WebKitApplication(ApplicationOptions options);
    ~WebKitApplication() override;

    [[nodiscard]] MainQueue& queue() { return queue_; }
    // Main thread: the page scheme's and registered schemes' requests.
    void serve_page_request(WebKitURISchemeRequest* request);
    void serve_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);
    void register_schemes(WebKitWebContext* context);
    void dispatch(const Invocation& invocation, const CommandResponder& responder) const {
        dispatch_command(invocation, responder);
    }
    [[nodiscard]] GdkPixbuf* default_pixbuf() const { return default_pixbuf_; }
    void window_gone(const std::string& label);
    [[nodiscard]] std::string label_of(WebKitWebView* view) const;

private:
    Result<int> run_impl() override;
    void exit_impl(int code) override;
    Result<void> run_on_main_impl(std::function<void()> task) override { return queue_.post(std::move(task)); }
    Result<void> run_after_impl(std::chrono::milliseconds delay, std::function<void()> task) override {
        return queue_.post_after(delay, std::move(task));
    }
    bool on_main_thread_impl() const override { return queue_.on_main_thread(); }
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

    void finish_exit(int code);

    ApplicationOptions options_;
    MainQueue queue_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebKitWindow>, std::less<>> windows_;
    std::map<std::string, std::shared_ptr<WebKitTray>, std::less<>> trays_;
    std::atomic<bool> exiting_{false};
    int exit_code_ = 0;
    bool running_ = false;
    GdkPixbuf* default_pixbuf_ = nullptr;
    std::vector<GtkNativeDialog*> open_dialogs_; // running modal dialogs, innermost last (main thread)
};

// Decodes PNG or ICO bytes; null when they do not decode.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

// Mirrors the desktop's colour scheme (settings portal) into GTK's prefer-dark setting, now and on each change.
void follow_desktop_color_scheme();
void log_line(const std::string& text);

} // namespace korvel::host::webkit

#include "host/webkit/bridge_script.hpp"
#include "host/webkit/page_downloads.hpp"
#include "host/webkit/page_timings.hpp"
#include "host/webkit/test_network.hpp"
#include "host/webkit/webkit_backend.hpp"
#include "support/phase_log.hpp"
#include "support/utf8.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace korvel::host::webkit {
namespace {

// Without compositing WebKitGTK's UI process crashes when a page starts a view transition, so the engine is told
// not to offer them there; pages that feature-detect them then simply skip the animation.
void disable_view_transitions_without_compositing(WebKitSettings* settings) {
    const char* disabled = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    const bool without =
        (disabled && *disabled && g_strcmp0(disabled, "0") != 0) ||
        webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (!without) return;
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* id = webkit_feature_get_identifier(feature);
        if (g_strcmp0(id, "ViewTransitions") == 0 || g_strcmp0(id, "CrossDocumentViewTransitions") == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

constexpr const char* kBadZoom = "Недопустимый масштаб страницы";
constexpr const char* kCaptureFailed = "Не удалось снять изображение страницы";
constexpr const char* kNoSuchFolder = "Папка для адреса не найдена";
constexpr const char* kRejected = "Команда отклонена";
// A web process that dies is restarted by reloading, but not again within this time: a page that kills its
// process at once would otherwise reload for ever.
constexpr auto kCrashReloadPause = std::chrono::seconds(60);

std::string uri_scheme(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string out(uri.substr(0, colon));
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

// The host of an https URL, without port or user info; empty when it is not one.
std::string https_host(std::string_view uri, std::string* path) {
    if (!uri.starts_with("https://")) return {};
    auto rest = uri.substr(8);
    const auto end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, end);
    if (authority.find_first_of("@:") != std::string_view::npos) return {};
    if (path) {
        auto tail = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
        tail = tail.substr(0, tail.find_first_of("?#"));
        *path = tail.empty() ? "/" : std::string(tail);
    }
    std::string host(authority);
    for (auto& c : host) c = static_cast<char>(g_ascii_tolower(c));
    return host;
}

// The engine measures its web process's memory footprint by reading the whole /proc/self/smaps of a process that
// maps over a gigabyte: some 40 ms of work every 30 s by default, the largest cost of pages asleep in the tray.
// System memory pressure still reaches the web process when it happens (the UI process watches for it); only the
// process's own footprint check runs this seldom.
constexpr double kFootprintPollSeconds = 300;

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
    GObjectClass* type = G_OBJECT_CLASS(g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT));
    const bool configurable = g_object_class_find_property(type, "memory-pressure-settings") != nullptr;
    g_type_class_unref(type);
    if (!configurable) return webkit_web_context_new_with_website_data_manager(data);
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kFootprintPollSeconds);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

} // namespace

WebKitWindow::WebKitWindow(WebKitApplication& app, WindowOptions options, PagePermissions permissions)
    : Window(options.label), app_(app), options_(std::move(options)), permissions_(permissions) {}

WebKitWindow::~WebKitWindow() {
    if (content_) g_object_unref(content_);
}

Result<void> WebKitWindow::build() {
    assert_main_thread(app_.queue());
    WebKitWebsiteDataManager* data = nullptr;
    if (options_.profile_dir.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        std::error_code ec;
        std::filesystem::create_directories(options_.profile_dir, ec);
        if (ec) return fail("Не удалось создать папку данных веб-страницы", ec.message());
        const auto data_dir = (options_.profile_dir / "data").string();
        const auto cache_dir = (options_.profile_dir / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                               cache_dir.c_str(), nullptr);
    }
    apply_test_proxy(data);
    WebKitWebContext* context = new_web_context(data);
    g_object_unref(data);
    trust_test_hosts(context);
    app_.register_schemes(context);

    content_ = webkit_user_content_manager_new();
    if (permissions_.bridge) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
        g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                         G_CALLBACK(&WebKitWindow::on_script_message), this);
    }
    install_scripts();

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
    accept_page_downloads(context, view_, options_.on_download);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A page restored from the back-forward cache would keep an old token; every load starts afresh.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    disable_view_transitions_without_compositing(settings);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (g_getenv("KORVEL_WEBVIEW_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    const auto background = to_gdk(options_.background);
    webkit_web_view_set_background_color(view_, &background);

    window_ = options_.offscreen ? gtk_offscreen_window_new() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), options_.decorations ? TRUE : FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(std::lround(options_.inner_size.width)),
                                static_cast<int>(std::lround(options_.inner_size.height)));
    if (options_.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(std::lround(options_.min_inner_size->width));
        geometry.min_height = static_cast<int>(std::lround(options_.min_inner_size->height));
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (auto* icon = app_.default_pixbuf()) gtk_window_set_icon(GTK_WINDOW(window_), icon);
    {
        char css[128];
        std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", options_.background.red,
                      options_.background.green, options_.background.blue, options_.background.alpha / 255.0);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebKitWindow::on_delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebKitWindow::on_destroy), this);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebKitWindow::on_button), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(&WebKitWindow::on_button), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitWindow::on_load_changed_cb), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitWindow::on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitWindow::on_terminated_cb), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&WebKitWindow::on_permission_request), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(&WebKitWindow::on_run_file_chooser), this);

    // A window that was never shown has no size of its own: the page would lay out at a tiny default and
    // snapshots would fail. Realising it gives the view the window's real size while it stays hidden.
    gtk_widget_realize(window_);
    if (options_.offscreen) {
        // An offscreen toplevel takes no default size from the window system.
        gtk_widget_set_size_request(window_, static_cast<int>(std::lround(options_.inner_size.width)),
                                    static_cast<int>(std::lround(options_.inner_size.height)));
        gtk_widget_show(window_);
    } else if (options_.visible) {
        gtk_widget_show(window_);
    }

    const auto& url = options_.url;
    const bool absolute = url.find("://") != std::string::npos || url.starts_with("about:");
    webkit_web_view_load_uri(view_, absolute ? url.c_str() : page_url(url).c_str());
    return {};
}

void WebKitWindow::install_scripts() {
    assert_main_thread(app_.queue());
    pending_token_ = new_token();
    webkit_user_content_manager_remove_all_scripts(content_);
    const auto add = [&](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    };
    if (permissions_.bridge) add(bridge_script(pending_token_, permissions_));
    if (!options_.init_script.empty()) add(options_.init_script);
}

Result<void> WebKitWindow::on_main(std::function<Result<void>()> fn) {
    if (closed_.load()) return fail(kWindowClosed);
    auto self = shared_from_this();
    return app_.queue().call<void>([self, fn = std::move(fn)]() -> Result<void> {
        if (self->closed_.load() || !self->window_) return fail(kWindowClosed);
        return fn();
    });
}

Result<void> WebKitWindow::show_impl() {
    return on_main([this]() -> Result<void> {
        gtk_widget_show(window_);
        phase_log::mark("window-shown");
        if (!timings_requested_) record_page_timings_later(view_);
        timings_requested_ = true;
        return {};
    });
}

Result<void> WebKitWindow::hide_impl() {
    return on_main([this]() -> Result<void> {
        gtk_widget_hide(window_);
        return {};
    });
}

Result<void> WebKitWindow::focus_impl() {
    return on_main([this]() -> Result<void> {
        gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
        return {};
    });
}

Result<void> WebKitWindow::minimize_impl() {
    return on_main([this]() -> Result<void> {
        gtk_window_iconify(GTK_WINDOW(window_));
        return {};
    });
}

Result<void> WebKitWindow::unminimize_impl() {
    return on_main([this]() -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    });
}

Result<void> WebKitWindow::maximize_impl() {
    return on_main([this]() -> Result<void> {
        gtk_window_maximize(GTK_WINDOW(window_));
        return {};
    });
}

Result<void> WebKitWindow::unmaximize_impl() {
    return on_main([this]() -> Result<void> {
        gtk_window_unmaximize(GTK_WINDOW(window_));
        return {};
    });
}

Result<bool> WebKitWindow::is_maximized_impl() {
    bool out = false;
    auto ok = on_main([this, &out]() -> Result<void> {
        out = gtk_window_is_maximized(GTK_WINDOW(window_));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<bool> WebKitWindow::is_visible_impl() {
    bool out = false;
    auto ok = on_main([this, &out]() -> Result<void> {
        out = gtk_widget_get_visible(window_);
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

bool WebKitWindow::allow_close() {
    assert_main_thread(app_.queue());
    if (!close_handler_) return true;
    return close_handler_() == CloseDecision::allow;
}

void WebKitWindow::close_now() {
    assert_main_thread(app_.queue());
    if (window_) gtk_widget_destroy(window_);
}

Result<void> WebKitWindow::request_close_impl() {
    return on_main([this]() -> Result<void> {
        if (allow_close()) close_now();
        return {};
    });
}

void WebKitWindow::set_close_handler_impl(CloseHandler handler) {
    auto self = shared_from_this();
    auto set = [self, handler = std::move(handler)]() mutable { self->close_handler_ = std::move(handler); };
    if (app_.queue().on_main_thread()) {
        set();
        return;
    }
    (void)app_.queue().call<void>([&]() -> Result<void> {
        set();
        return {};
    });
}

gboolean WebKitWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    // TRUE keeps the window: the close handler refused.
    return static_cast<WebKitWindow*>(self)->allow_close() ? FALSE : TRUE;
}

void WebKitWindow::on_destroy(GtkWidget*, gpointer self) { static_cast<WebKitWindow*>(self)->on_destroyed(); }

void WebKitWindow::on_destroyed() {
    end_page_chooser();
    closed_.store(true);
    window_ = nullptr;
    view_ = nullptr;
    app_.window_gone(label());
}

gboolean WebKitWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    if (event->type == GDK_BUTTON_PRESS) {
        window->last_press_ = ButtonPress{static_cast<int>(event->button), static_cast<int>(event->x_root),
                                          static_cast<int>(event->y_root), event->time};
    } else if (event->type == GDK_BUTTON_RELEASE) {
        window->last_press_.reset();
    }
    return FALSE; // the page still gets every click
}

Result<void> WebKitWindow::start_drag_impl() {
    return on_main([this]() -> Result<void> {
        // The page asks on mouse-down, but the message may arrive after a quick click has ended: then there is
        // nothing to drag, and starting a move would leave the window stuck to the pointer.
        if (!last_press_) return {};
        gtk_window_begin_move_drag(GTK_WINDOW(window_), last_press_->button, last_press_->x_root, last_press_->y_root,
                                   last_press_->time);
        return {};
    });
}

Result<void> WebKitWindow::set_zoom_impl(double factor) {
    if (!std::isfinite(factor) || factor <= 0 || factor > 10) return fail(kBadZoom);
    return on_main([this, factor]() -> Result<void> {
        webkit_web_view_set_zoom_level(view_, factor);
        return {};
    });
}

Result<void> WebKitWindow::reload_impl() {
    return on_main([this]() -> Result<void> {
        webkit_web_view_reload(view_);
        return {};
    });
}

Result<void> WebKitWindow::navigate_impl(std::string url) {
    return on_main([this, url = std::move(url)]() -> Result<void> {
        const bool absolute = url.find("://") != std::string::npos;
        webkit_web_view_load_uri(view_, absolute ? url.c_str() : page_url(url).c_str());
        return {};
    });
}

Result<void> WebKitWindow::map_host_to_folder_impl(std::string host, std::filesystem::path folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return fail(kNoSuchFolder, folder.string());
    for (auto& c : host) c = static_cast<char>(g_ascii_tolower(c));
    return on_main([this, host = std::move(host), folder = std::move(folder)]() -> Result<void> {
        mapped_hosts_[host] = folder;
        return {};
    });
}

// The engine has no host-to-folder mapping: a top-level navigation to a mapped https host is answered here by
// loading the file's text with that URL as its address, so the page runs under that origin (its storage
// included). Only files inside the folder are served; subresources are not.
bool WebKitWindow::serve_mapped_host(const std::string& url) {
    std::string path;
    const auto host = https_host(url, &path);
    const auto it = host.empty() ? mapped_hosts_.end() : mapped_hosts_.find(host);
    if (it == mapped_hosts_.end()) return false;
    const auto relative = std::filesystem::path(path.substr(1)).lexically_normal();
    std::string body;
    bool found = false;
    if (!relative.empty() && !relative.is_absolute() && *relative.begin() != "..") {
        std::ifstream in(it->second / relative, std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            body = bytes.str();
            found = true;
        }
    }
    if (!found) body = "<!doctype html><meta charset=utf-8><title>404</title>";
    const auto type = std::string(mime_type_for(relative.string()));
    mapped_load_ = url;
    // Started after the current decision is answered, never from inside it.
    auto self = shared_from_this();
    (void)app_.queue().post([self, url, body = std::move(body), type] {
        if (!self->view_ || self->mapped_load_ != url) return;
        const auto semicolon = type.find(';');
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        webkit_web_view_load_bytes(self->view_, bytes, type.substr(0, semicolon).c_str(), "UTF-8", url.c_str());
        g_bytes_unref(bytes);
    });
    return true;
}

gboolean WebKitWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
    return static_cast<WebKitWindow*>(self)->decide_policy(decision, type) ? TRUE : FALSE;
}

// The engine asks about every frame's navigations but does not say which frame navigates; only its response
// decisions know the main frame. So: a URL the filter allows goes ahead; a refused non-web URL is stopped at
// once (the pages' frames only ever show https); a refused http(s) URL goes on to its response, where it is
// stopped if it turns out to load the top frame.
bool WebKitWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    assert_main_thread(app_.queue());
    const auto allowed = [&](const char* uri) {
        return uri && (!options_.navigation_filter || options_.navigation_filter(uri));
    };
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return true;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string url = uri ? uri : "";
        if (!mapped_load_.empty() && url == mapped_load_) {
            webkit_policy_decision_use(decision);
            return true;
        }
        // A file our own page made (the chart image) is offered for saving, never shown in place of the page.
        if (url.starts_with("blob:korvel://localhost/")) {
            webkit_policy_decision_download(decision);
            return true;
        }
        if (allowed(uri)) {
            if (serve_mapped_host(url)) {
                webkit_policy_decision_ignore(decision);
                return true;
            }
            webkit_policy_decision_use(decision);
            return true;
        }
        const auto scheme = uri_scheme(url);
        if (scheme == "http" || scheme == "https") {
            refused_.insert(url);
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
        const char* request_uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const char* response_uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
        // Each URL was put to the filter when it was navigated to (redirects included); refused ones stop here.
        if ((request_uri && refused_.contains(request_uri)) || (response_uri && refused_.contains(response_uri))) {
            webkit_policy_decision_ignore(decision);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void WebKitWindow::on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    static_cast<WebKitWindow*>(self)->on_load_changed(event);
}

void WebKitWindow::on_load_changed(WebKitLoadEvent event) {
    // Only the top frame reports loads. Each load gets a new token before its document's scripts run; the shown
    // document keeps its own until the new one commits, since a load may still be stopped or fail.
    if (event == WEBKIT_LOAD_STARTED) install_scripts();
    if (event == WEBKIT_LOAD_COMMITTED) phase_log::mark("page-committed");
    if (event == WEBKIT_LOAD_FINISHED) phase_log::mark("page-loaded");
    if (event == WEBKIT_LOAD_COMMITTED) {
        live_token_ = pending_token_;
        mapped_load_.clear();
        refused_.clear();
    }
}

gboolean WebKitWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    // A navigation stopped by the filter or replaced by another is no failure worth an error page, and a refused
    // one that failed on its own must not replace the page with one either.
    const bool refused = uri && window->refused_.erase(uri) > 0;
    const bool stopped =
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    return refused || stopped ? TRUE : FALSE;
}

void WebKitWindow::on_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    static_cast<WebKitWindow*>(self)->on_web_process_terminated(reason);
}

void WebKitWindow::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was terminated";
    const auto now = std::chrono::steady_clock::now();
    const bool reload = !last_crash_reload_ || now - *last_crash_reload_ >= kCrashReloadPause;
    log_line("web process of window \"" + label() + "\" " + why +
             (reload ? "; reloading the page" : "; not reloading again so soon"));
    if (!reload || !view_) return;
    last_crash_reload_ = now;
    webkit_web_view_reload(view_);
}

gboolean WebKitWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The pages need no device, location or notification access; nobody is asked.
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean WebKitWindow::on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    // One at a time, as the engine's own: a second request while one is open is turned down.
    if (window->page_chooser_) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    window->page_request_ = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
    window->page_chooser_ = page_file_chooser(request, GTK_WINDOW(window->window_));
    g_signal_connect(window->page_chooser_, "response", G_CALLBACK(&WebKitWindow::on_file_chosen), window);
    return TRUE;
}

void WebKitWindow::on_file_chosen(GtkNativeDialog* dialog, gint response, gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    WebKitFileChooserRequest* request = window->page_request_;
    window->page_chooser_ = nullptr;
    window->page_request_ = nullptr;
    GSList* names = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
    if (names) {
        std::vector<const gchar*> files;
        for (GSList* name = names; name; name = name->next) files.push_back(static_cast<const gchar*>(name->data));
        files.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, files.data());
        g_slist_free_full(names, g_free);
    } else {
        webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
    g_object_unref(dialog);
}

void WebKitWindow::end_page_chooser() {
    if (!page_chooser_) return;
    GtkFileChooserNative* chooser = std::exchange(page_chooser_, nullptr);
    WebKitFileChooserRequest* request = std::exchange(page_request_, nullptr);
    g_signal_handlers_disconnect_by_data(chooser, this);
    webkit_file_chooser_request_cancel(request);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    g_object_unref(request);
}

Result<void> WebKitWindow::capture_png_impl(std::filesystem::path file, CaptureDone done) {
    auto self = shared_from_this();
    return on_main([self, file = std::move(file), done = std::move(done)]() mutable -> Result<void> {
        struct Job {
            std::shared_ptr<WebKitWindow> window;
            std::filesystem::path file;
            CaptureDone done;
        };
        auto* job = new Job{self, std::move(file), std::move(done)};
        webkit_web_view_get_snapshot(
            self->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Job> job(static_cast<Job*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                Result<void> outcome;
                if (!surface) {
                    outcome = fail(kCaptureFailed, error ? error->message : "");
                    if (error) g_error_free(error);
                } else {
                    // Written beside the target and renamed, so a reader never sees half a file.
                    auto temporary = job->file;
                    temporary += ".part";
                    if (cairo_surface_write_to_png(surface, temporary.c_str()) != CAIRO_STATUS_SUCCESS) {
                        outcome = fail(kCaptureFailed, job->file.string());
                    } else {
                        std::error_code ec;
                        std::filesystem::rename(temporary, job->file, ec);
                        if (ec) outcome = fail(kCaptureFailed, ec.message());
                    }
                    if (!outcome) {
                        std::error_code ignored;
                        std::filesystem::remove(temporary, ignored);
                    }
                    cairo_surface_destroy(surface);
                }
                if (job->done) job->done(std::move(outcome));
            },
            job);
        return {};
    });
}

// WebKitGTK has no suspension like WebView2's. The nearest: the view is hidden (the engine then stops painting
// and throttles the page's timers, as for any page nobody sees) and muted. Resuming shows and unmutes it.
Result<void> WebKitWindow::set_suspended_impl(bool suspended) {
    return on_main([this, suspended]() -> Result<void> {
        if (suspended == suspended_) return {};
        suspended_ = suspended;
        webkit_web_view_set_is_muted(view_, suspended ? TRUE : FALSE);
        if (suspended)
            gtk_widget_hide(GTK_WIDGET(view_));
        else
            gtk_widget_show(GTK_WIDGET(view_));
        return {};
    });
}

Result<void> WebKitWindow::emit_impl(std::string_view event, std::optional<json::value> payload) {
    if (closed_.load()) return fail(kWindowClosed);
    auto self = shared_from_this();
    return app_.queue().post(
        [self, name = std::string(event), text = payload ? json::stringify(*payload) : std::string()] {
            self->deliver_event(name, text);
        });
}

Result<void> WebKitWindow::emit_and_wait_impl(std::string_view event, std::optional<json::value> payload,
                                              std::chrono::milliseconds bound, PageAnswer then) {
    auto self = shared_from_this();
    return on_main([self, name = std::string(event), text = payload ? json::stringify(*payload) : std::string(), bound,
                    then = std::move(then)]() mutable -> Result<void> {
        // The page's answer and the bound race; whichever comes first answers, the other finds it done.
        struct Wait {
            PageAnswer then;
            guint timer = 0;
            void finish(bool answered) {
                if (!then) return;
                if (timer) g_source_remove(timer);
                timer = 0;
                auto call = std::move(then);
                then = nullptr;
                call(answered);
            }
        };
        auto wait = std::make_shared<Wait>();
        wait->then = std::move(then);
        wait->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, bound.count())),
            [](gpointer data) -> gboolean {
                auto& held = *static_cast<std::shared_ptr<Wait>*>(data);
                held->timer = 0; // this source ends with the return below
                held->finish(false);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Wait>(wait), [](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
        self->deliver_event(name, text, [wait](bool answered) { wait->finish(answered); });
        return {};
    });
}

// The event goes to the page as call arguments, never as script text.
void WebKitWindow::deliver_event(const std::string& event, const std::string& payload_text,
                                 std::function<void(bool)> done) {
    assert_main_thread(app_.queue());
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!view_ || !permissions_.bridge || !permissions_.listen || !uri || !is_page_origin(uri)) {
        if (done) done(false);
        return;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
    const std::string body = "if (typeof " + std::string(kDeliverFunction) + " === \"function\") " +
                             std::string(kDeliverFunction) + "(name, payload);";
    if (!done) {
        webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // The call ends once the listeners have returned, or with an error when the page cannot run it.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> answer(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            (*answer)(value != nullptr);
        },
        new std::function<void(bool)>(std::move(done)));
}

gboolean WebKitWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                         gpointer self) {
    static_cast<WebKitWindow*>(self)->on_command(message, reply);
    return TRUE;
}

void WebKitWindow::reply_to_page(JSCValue* message, WebKitScriptMessageReply* reply, const CommandAnswer& answer) {
    json::object envelope;
    envelope["ok"] = answer.resolved;
    if (answer.resolved)
        envelope["value"] = answer.value;
    else
        envelope["error"] = answer.error;
    const auto text = json::stringify(envelope);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// A message counts only with this load's token, from a page at the app origin, in a window the capability names.
// Any frame can post to the handler; only the top frame's page interface knows the token.
void WebKitWindow::on_command(JSCValue* message, WebKitScriptMessageReply* reply) {
    assert_main_thread(app_.queue());
    const auto refuse = [&] { reply_to_page(message, reply, CommandAnswer{false, nullptr, kRejected}); };
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!permissions_.bridge || !uri || !is_page_origin(uri) || !jsc_value_is_string(message)) return refuse();
    char* raw = jsc_value_to_string(message);
    auto parsed = json::parse(raw ? raw : "");
    g_free(raw);
    if (!parsed || !parsed->is_object()) return refuse();
    const auto& object = parsed->get_object();
    const auto* token = json::find(object, "token");
    const auto* command = json::find(object, "command");
    const auto* args = json::find(object, "args");
    if (!token || !token->is_string() || live_token_.empty() || token->get_string() != live_token_ || !command ||
        !command->is_string())
        return refuse();

    Invocation invocation;
    invocation.command = std::string(command->get_string());
    if (args && args->is_object()) invocation.args = args->get_object();
    invocation.window_label = label();

    g_object_ref(message);
    webkit_script_message_reply_ref(reply);
    auto* queue = &app_.queue();
    CommandResponder responder([queue, message, reply](CommandAnswer answer) {
        auto finish = [message, reply, answer = std::move(answer)] {
            reply_to_page(message, reply, answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(message);
        };
        if (queue->on_main_thread()) {
            finish();
        } else if (!queue->post(finish)) {
            // The loop has ended: nobody is left to answer, and the references go with the process.
        }
    });
    app_.dispatch(invocation, responder);
}

} // namespace korvel::host::webkit

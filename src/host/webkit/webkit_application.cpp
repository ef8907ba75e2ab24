/*
 * Runs the application on GTK's main loop: it owns the windows and trays, answers the web views'
 * scheme requests and talks to the desktop's notification service. create_webkit_application
 * starts GTK before the object exists; run_impl then calls the setup hook and enters the loop,
 * which finish_exit ends. Windows and trays are created through queue_, so that GTK work stays on
 * the main thread, while mutex_ guards the two maps that lookups read. The mutex is released
 * before a window is built, destroyed or handed an event, because its code may come back to
 * methods that lock it.
 */
#include "host/webkit_application.hpp"
#include "host/webkit/webkit_backend.hpp"

#include <glib-unix.h>
#include "support/phase_log.hpp"

#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>

namespace korvel::host::webkit {
namespace {

constexpr const char* kNoDisplay = "Не удалось открыть экран: графический сеанс недоступен";
constexpr const char* kWindowExists = "Окно с такой меткой уже открыто";
constexpr const char* kTrayExists = "Значок в трее с таким именем уже есть";
constexpr const char* kNoLabel = "У окна нет метки";
constexpr const char* kNoNotifications = "Служба уведомлений недоступна";

// The single data pointer of a scheme callback, carrying both the application and the scheme's
// name. `app` is not owned and has to outlive the web context.
struct SchemeContext {
    WebKitApplication* app;
    std::string scheme;
};

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
    // The stream gets its own copy of the body, freed with g_free, because WebKit may read it
    // after `answer` is gone. The explicit length keeps zero bytes intact, and an empty body
    // becomes an empty stream.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(answer.body.data(), answer.body.size()),
                                                               static_cast<gssize>(answer.body.size()), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    if (!answer.content_type.empty())
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    if (!answer.headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The finished request holds what it still needs; these calls drop only the references created
    // here.
    g_object_unref(response);
    g_object_unref(stream);
}

std::string query_of(const char* uri) {
    if (!uri) return {};
    std::string_view text(uri);
    const auto question = text.find('?');
    if (question == std::string_view::npos) return {};
    auto query = text.substr(question + 1);
    return std::string(query.substr(0, query.find('#')));
}

std::string host_of(const char* uri) {
    if (!uri) return {};
    std::string_view text(uri);
    const auto start = text.find("://");
    if (start == std::string_view::npos) return {};
    auto rest = text.substr(start + 3);
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

} // namespace

void log_line(const std::string& text) { std::fprintf(stderr, "korvel-webview: %s\n", text.c_str()); }

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
    if (icon.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* out = nullptr;
    // Decoding is complete only after the close, so the pixbuf is fetched once both the write and
    // the close have succeeded.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.bytes.data()), icon.bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        out = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns its pixbuf; this extra reference keeps the image alive after the loader
        // is released and passes to the caller, who must unref it.
        if (out) g_object_ref(out);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return out;
}

WebKitApplication::WebKitApplication(ApplicationOptions options) : options_(std::move(options)) {}

WebKitApplication::~WebKitApplication() {
    // Closing the windows below must not run the exit hook or end a loop that no longer runs.
    exiting_.store(true);
    queue_.close();
    // The windows are moved out under the lock and destroyed outside it. A call to window_gone
    // during the destruction can then take the mutex, finds no such label and returns.
    std::map<std::string, std::shared_ptr<WebKitWindow>, std::less<>> windows;
    {
        std::lock_guard lock(mutex_);
        windows.swap(windows_);
        trays_.clear();
    }
    for (auto& [label, window] : windows)
        if (window->gtk_window()) gtk_widget_destroy(window->gtk_window());
    if (default_pixbuf_) g_object_unref(default_pixbuf_);
}

Result<int> WebKitApplication::run_impl() {
    assert_main_thread(queue_);
    // Decoded before the setup hook, so that windows created there already find the icon.
    if (!default_icon().empty() && !default_pixbuf_) default_pixbuf_ = pixbuf_from_icon(default_icon());
    if (setup_hook()) {
        // A failed setup ends the run with its error; the loop is never entered.
        if (auto ok = setup_hook()(*this); !ok) return std::unexpected(std::move(ok.error()));
    }
    // The setup hook may already have asked to exit. There was no loop to quit at that moment, so
    // the flag is checked here, and the chosen code is returned directly.
    if (!exiting_.load()) {
        // The desktop's requests to end (log-out, a closed terminal, Ctrl+C) arrive as the loop's events, so the
        // application ends in order instead of dying where the signal finds it.
        for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
            g_unix_signal_add(
                signal_number,
                [](gpointer self) -> gboolean {
                    static_cast<WebKitApplication*>(self)->end_requested();
                    // Keeps the handler installed, so a repeated signal comes here too instead of
                    // killing the process.
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        running_ = true;
        gtk_main();
        running_ = false;
    }
    queue_.close();
    return exit_code_;
}

// May be called from any thread; off the main thread the exit is only posted, so the call returns
// before it has happened.
void WebKitApplication::exit_impl(int code) {
    if (queue_.on_main_thread()) {
        finish_exit(code);
        return;
    }
    (void)queue_.post([this, code] { finish_exit(code); });
}

void WebKitApplication::finish_exit(int code) {
    assert_main_thread(queue_);
    // The exchange lets the first request win: after exit(3), a later exit(0) returns here, so the
    // code stays 3 and the hook runs once. This also stops the recursion when the hook itself asks
    // to exit.
    if (exiting_.exchange(true)) return;
    exit_code_ = code;
    if (exit_hook()) exit_hook()(*this, code);
    // A modal dialog runs a loop of its own; closing it lets the loop end and its caller hear "cancelled".
    for (auto it = open_dialogs_.rbegin(); it != open_dialogs_.rend(); ++it) gtk_native_dialog_hide(*it);
    // During setup no loop runs yet; run_impl then sees exiting_ and skips it.
    if (running_) gtk_main_quit();
}

// Routes the page scheme to serve_page_request and each registered scheme to serve_scheme_request.
// Marking a scheme secure keeps its content from counting as mixed content, and the CORS mark
// allows cross-origin requests to it.
void WebKitApplication::register_schemes(WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::string page(kPageScheme);
    webkit_web_context_register_uri_scheme(
        context, page.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<WebKitApplication*>(self)->serve_page_request(request);
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page.c_str());
    for (const auto& [name, handler] : schemes()) {
        // Allocated per scheme, since the callback outlives this loop; the destroy notifier given
        // at registration frees it.
        auto* context_data = new SchemeContext{this, name};
        webkit_web_context_register_uri_scheme(
            context, name.c_str(),
            [](WebKitURISchemeRequest* request, gpointer data) {
                auto* scheme = static_cast<SchemeContext*>(data);
                scheme->app->serve_scheme_request(scheme->scheme, request);
            },
            context_data, [](gpointer data) { delete static_cast<SchemeContext*>(data); });
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
}

void WebKitApplication::serve_page_request(WebKitURISchemeRequest* request) {
    assert_main_thread(queue_);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Pages are served for the host "localhost" alone, and for GET and HEAD; a request that
    // reports no method passes as well. Everything else gets an empty 404.
    if (host_of(uri) != "localhost" || (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0)) {
        finish_request(request, SchemeResponse{404, "text/plain; charset=utf-8", {}, {}});
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    phase_log::mark("page-request");
    finish_request(request, serve_page(path && *path ? path : "/"));
}

// Turns WebKit's request into a plain SchemeRequest and hands it to the registered handler with a
// responder. The handler may answer later and from another thread, and WebKit waits for the
// request to be finished.
void WebKitApplication::serve_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
    assert_main_thread(queue_);
    const auto it = schemes().find(scheme);
    if (it == schemes().end()) {
        finish_request(request, SchemeResponse{404, "text/plain", {}, {}});
        return;
    }
    SchemeRequest out;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    out.uri = uri ? uri : "";
    out.method = method ? method : "GET";
    out.path = path && *path ? path : "/";
    out.query = query_of(uri);
    // Empty when no registered window owns the view that asked.
    out.window_label = label_of(webkit_uri_scheme_request_get_web_view(request));

    // Held until the answer, because WebKit's own reference may end once this callback returns;
    // `finish` gives it back.
    g_object_ref(request);
    auto* queue = &queue_;
    SchemeResponder responder([queue, request](SchemeResponse answer) {
        // The closure owns the answer, so it can wait in the queue after the handler has returned.
        // WebKit's request objects belong to the main thread, hence the choice between running at
        // once and posting.
        auto finish = [request, answer = std::move(answer)] {
            finish_request(request, answer);
            g_object_unref(request);
        };
        if (queue->on_main_thread())
            finish();
        else
            (void)queue->post(finish);
    });
    it->second(out, responder);
}

std::string WebKitApplication::label_of(WebKitWebView* view) const {
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_)
        if (window->web_view() == view) return label;
    return {};
}

// Drops a closed window from the map and exits with code 0 when it was the last. An unknown label
// returns early, so a repeated call cannot trigger the exit a second time.
void WebKitApplication::window_gone(const std::string& label) {
    bool last = false;
    std::shared_ptr<WebKitWindow> keep; // released after the lock
    {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(label);
        if (it == windows_.end()) return;
        // Without this reference the erase could run the window's destructor while the mutex is
        // held.
        keep = it->second;
        windows_.erase(it);
        last = windows_.empty();
    }
    // Closing the only window ends the application, as a desktop program's main window does.
    if (last) exit_impl(0);
}

// An empty label is refused at once; the rest runs through the queue, and its result or error
// comes back to the caller.
Result<std::shared_ptr<Window>> WebKitApplication::create_window_impl(WindowOptions options) {
    if (options.label.empty()) return fail(kNoLabel);
    return queue_.call<std::shared_ptr<Window>>(
        [this, options = std::move(options)]() mutable -> Result<std::shared_ptr<Window>> {
            {
                std::lock_guard lock(mutex_);
                if (windows_.contains(options.label)) return fail(kWindowExists, options.label);
            }
            if (!default_icon().empty() && !default_pixbuf_) default_pixbuf_ = pixbuf_from_icon(default_icon());
            // Looked up before the next line moves `options`, and with it the label, away.
            const auto permissions = permissions_for(options.label);
            auto window = std::make_shared<WebKitWindow>(*this, std::move(options), permissions);
            {
                std::lock_guard lock(mutex_);
                // Registered before the build, because the build starts loading and scheme
                // requests look up the window's label through label_of. A failed build takes the
                // entry out again.
                windows_.emplace(window->label(), window);
            }
            if (auto ok = window->build(); !ok) {
                std::lock_guard lock(mutex_);
                windows_.erase(window->label());
                return std::unexpected(std::move(ok.error()));
            }
            return std::shared_ptr<Window>(window);
        });
}

std::shared_ptr<Window> WebKitApplication::window_impl(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    // Null for an unknown label. The returned pointer shares ownership, so the window object
    // outlives its removal from the map for as long as the caller holds it.
    return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Tray>> WebKitApplication::create_tray_impl(TrayOptions options) {
    return queue_.call<std::shared_ptr<Tray>>(
        [this, options = std::move(options)]() mutable -> Result<std::shared_ptr<Tray>> {
            {
                std::lock_guard lock(mutex_);
                if (trays_.contains(options.id)) return fail(kTrayExists, options.id);
            }
            auto tray = std::make_shared<WebKitTray>(*this, std::move(options));
            // Unlike a window, a tray enters the map only after a successful build, so a failure
            // leaves nothing to undo.
            if (auto ok = tray->build(default_icon()); !ok) return std::unexpected(std::move(ok.error()));
            std::lock_guard lock(mutex_);
            trays_.emplace(tray->id(), tray);
            return std::shared_ptr<Tray>(tray);
        });
}

std::shared_ptr<Tray> WebKitApplication::tray_impl(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
}

Result<std::optional<Monitor>> WebKitApplication::primary_monitor_impl() {
    return queue_.call<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return fail(kNoDisplay);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // A display without a primary monitor is not an error; the caller gets an empty optional.
        if (!monitor) return std::optional<Monitor>{};
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        Monitor out;
        out.scale_factor = scale > 0 ? scale : 1;
        // GDK reports logical pixels; the monitor's own size is in device pixels.
        out.size.width = static_cast<std::uint32_t>(geometry.width * out.scale_factor);
        // A geometry of 1920 by 1080 at scale 2 is reported as 3840 by 2160.
        out.size.height = static_cast<std::uint32_t>(geometry.height * out.scale_factor);
        return std::optional<Monitor>{out};
    });
}

// Sends the event to the windows open at this moment. The list is copied under the lock and its
// shared pointers keep the windows alive while they are called without it. One window's failure
// does not stop the others and is not reported; with no windows the call succeeds.
Result<void> WebKitApplication::emit_impl(std::string_view event, std::optional<json::value> payload) {
    if (exiting_.load()) return fail(kApplicationEnded);
    std::vector<std::shared_ptr<WebKitWindow>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [label, window] : windows_) targets.push_back(window);
    }
    for (auto& window : targets) (void)window->emit(event, payload);
    return {};
}

namespace {

// A service that renders body markup would read "&" or "<" in a server name as markup and show it mangled, or
// not at all; escaped, the text shows as written. A service that cannot say what it renders gets plain text.
bool service_reads_body_markup(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // No reply within five seconds, or an error, counts as no markup support.
    if (!reply) return false;
    bool markup = false;
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    // "&s" borrows each string from the reply instead of copying it, so the reply is released only
    // after the loop.
    while (g_variant_iter_next(capabilities, "&s", &capability))
        if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
    return markup;
}

} // namespace

// Notifications go straight to the freedesktop notification service over D-Bus: unlike GNotification this needs
// no registered application id, and it may be called from any thread.
Result<NotificationId> WebKitApplication::show_notification_impl(Notification notification) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // The message is copied before the error that owns it is freed.
        std::string cause = error ? error->message : "";
        if (error) g_error_free(error);
        return fail(kNoNotifications, cause);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The notification specification defines urgency as a byte, with 1 for normal; another integer
    // type would not match.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    if (!options_.identifier.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.identifier.c_str()));
    // Only the body is escaped: the specification allows markup there and not in the title, where
    // escapes would show literally.
    if (service_reads_body_markup(bus)) {
        gchar* escaped = g_markup_escape_text(notification.body.c_str(), -1);
        notification.body = escaped;
        g_free(escaped);
    }
    // The "^as" format expects a null-terminated array, so this is an empty list of actions.
    const char* actions[] = {nullptr};
    // The 0 asks for a new notification instead of replacing one, the empty string gives no icon,
    // and -1 leaves the display time to the service. The call blocks its thread for up to five
    // seconds, on top of the capability query before it.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susss^as@a{sv}i)", options_.name.c_str(), 0u, "", notification.title.c_str(),
                      notification.body.c_str(), actions, g_variant_builder_end(&hints), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string cause = error ? error->message : "";
        if (error) g_error_free(error);
        return fail(kNoNotifications, cause);
    }
    guint32 id = 0;
    // The expected type "(u)" was given to the call, so a reply of another shape has already come
    // back as an error.
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return NotificationId{id};
}

// Asks the service to close a notification by the id that show_notification_impl returned. It
// blocks in the same way, for up to five seconds.
Result<void> WebKitApplication::withdraw_notification_impl(NotificationId id) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string cause = error ? error->message : "";
        if (error) g_error_free(error);
        return fail(kNoNotifications, cause);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string cause = error ? error->message : "";
        if (error) g_error_free(error);
        return fail(kNoNotifications, cause);
    }
    // The reply carries no value that is used, but it is still owned here and has to be released.
    g_variant_unref(reply);
    return {};
}

} // namespace korvel::host::webkit

namespace korvel::host {

Result<std::unique_ptr<Application>> create_webkit_application(ApplicationOptions options) {
    // Both names are set before GTK starts, because GTK takes the program class of its windows
    // from the program name during initialisation.
    if (!options.identifier.empty()) g_set_prgname(options.identifier.c_str());
    if (!options.name.empty()) g_set_application_name(options.name.c_str());
    // The checking variant reports a missing display by returning false, where gtk_init would end
    // the process.
    if (!gtk_init_check(nullptr, nullptr)) return fail(webkit::kNoDisplay);
    // Comes after the initialisation because GTK's settings object needs an open display.
    webkit::follow_desktop_color_scheme();
    return std::unique_ptr<Application>(new webkit::WebKitApplication(std::move(options)));
}

} // namespace korvel::host

// One start-up run: from the moment the driver started this process (KORVEL_BENCH_T0, CLOCK_MONOTONIC in
// nanoseconds) to the test page's first command, in our host (--host) or in a bare WebKitGTK window on the same
// page (--bare). Prints one JSON line with the time and the peak memory of this process and its web-engine
// children. Run by bench/host/run-startup-bench, never by CI.
#include "host/webkit_application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Both modes read their page from this folder, so they load the same files.
const std::string kPageDir = KORVEL_BENCH_PAGE_DIR;

// Must stay on the clock that KORVEL_BENCH_T0 was taken from, since the two values are subtracted.
// 5 s and 250 ns become 5000000250.
std::uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

// A file that cannot be opened gives an empty string, not an error. Callers rely on that: a
// process that ends during the /proc walk simply adds nothing.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// strtol skips the blanks after the field name and stops at the unit, so "VmHWM:  123456 kB" with
// field "VmHWM:" gives 123456. An absent field counts as 0.
long status_kib(const std::string& status, const char* field) {
    const auto at = status.find(field);
    if (at == std::string::npos) return 0;
    return std::strtol(status.c_str() + at + std::strlen(field), nullptr, 10);
}

// Peak resident memory (VmHWM) of this process plus every process whose parent it is (the web, network and
// GPU processes of WebKit), in KiB. Summed peaks slightly overstate a common peak; both modes are measured alike.
long tree_peak_kib() {
    // Taken before /proc is opened, so there is still a figure for this process if the walk cannot
    // start.
    long total = status_kib(read_text("/proc/self/status"), "VmHWM:");
    const auto self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (!proc) return total;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        const auto stat = read_text(base + "/stat");
        // The process name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the fields are counted from the last one. For "42 (a) b) S 7 1" the rest
        // is "S 7 1": state S, parent 7. Empty text, from a process already gone, is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == self) total += status_kib(read_text(base + "/status"), "VmHWM:");
    }
    closedir(proc);
    return total;
}

// Ends the process from inside a callback and never returns. _Exit runs no destructors or exit
// handlers and need not flush stdio, hence the explicit fflush before it.
void report_and_exit(const char* mode) {
    const char* t0 = std::getenv("KORVEL_BENCH_T0");
    // Read before tree_peak_kib() walks /proc, so the walk is not part of the start-up time. A
    // start of 1000000000 and a clock of 1250000000 give 250.00 ms; without the variable the
    // result is -1.
    const double ms = t0 ? double(now_ns() - std::strtoull(t0, nullptr, 10)) / 1e6 : -1.0;
    std::printf("{\"mode\": \"%s\", \"first_command_ms\": %.2f, \"peak_kib\": %ld}\n", mode, ms, tree_peak_kib());
    std::fflush(stdout);
    std::_Exit(0);
}

// Everything the page needs is registered before run(): capability, page files, command handler,
// then the hook that creates the window. A successful measurement leaves through report_and_exit,
// so the return values matter only when no first command arrives.
int run_host() {
    using namespace korvel::host;
    auto created = create_webkit_application({"com.halvorn.korvel-launcher.bench", "Korvel Launcher"});
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().full_text().c_str());
        return 1;
    }
    auto& app = **created;
    app.add_capability({"main", {"main"}, {std::string(kAllowListen), std::string(kAllowUnlisten)}});
    app.set_page_resolver([](std::string_view path) -> std::optional<PageAsset> {
        // Drops leading slashes, so "//app.js" becomes "app.js". A path of slashes alone, or an
        // empty one, leaves nothing and falls back to index.html.
        std::string name(path.substr(
            path.find_first_not_of('/') == std::string_view::npos ? path.size() : path.find_first_not_of('/')));
        if (name.empty()) name = "index.html";
        auto bytes = read_text(kPageDir + "/" + name);
        // An empty file looks the same as a missing one here, so every page file must have some
        // content.
        if (bytes.empty()) return std::nullopt;
        return PageAsset{"/" + name, std::move(bytes)};
    });
    app.set_command_handler([](const Invocation& call, const CommandResponder&) {
        // The page's first command is the finish line; the false below is reached only for other
        // commands.
        if (call.command == "first") report_and_exit("host");
        return false;
    });
    app.set_setup_hook([](Application& a) -> korvel::Result<void> {
        WindowOptions options;
        // Has to match the "main" in the capability above.
        options.label = "main";
        options.url = "index.html";
        options.decorations = false;
        options.visible = true;
        // Size and missing decorations equal those in run_bare(); change both together or the two
        // modes stop being comparable.
        options.inner_size = {1200, 760};
        options.background = {16, 16, 18, 255};
        auto window = a.create_window(options);
        if (!window) return std::unexpected(window.error());
        return {};
    });
    auto code = app.run();
    return code ? *code : 1;
}

// Follows the same path rules as the host's resolver, so both modes turn a request into the same
// file name.
void serve_bare(WebKitURISchemeRequest* request, gpointer) {
    std::string name = webkit_uri_scheme_request_get_path(request);
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.empty()) name = "index.html";
    const auto bytes = read_text(kPageDir + "/" + name);
    const char* type = name.ends_with(".js") ? "text/javascript" : name.ends_with(".css") ? "text/css" : "text/html";
    // WebKit may read the stream after this function has returned and bytes is gone, so the stream
    // gets its own copy, released with g_free.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), gssize(bytes.size()), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps the references it needs; these two calls drop only the ones created here.
    g_object_unref(response);
    g_object_unref(stream);
}

int run_bare() {
    gtk_init(nullptr, nullptr);
    // Ephemeral like the host's window without a profile folder, so neither touches a profile on disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_register_uri_scheme(context, "bench", serve_bare, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // This name, the signal detail after "::" and the handler the page posts to must agree, or the
    // message never arrives and the run does not end.
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) { report_and_exit("bare"); }),
                     nullptr);
    // The context and content manager can be set only while the view is constructed, so both are
    // passed here as properties.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    // Nothing here calls gtk_main_quit; the loop normally ends with the process, in
    // report_and_exit.
    gtk_main();
    return 0;
}

} // namespace

// Takes exactly one mode per process, because a start can be measured only once; anything else
// exits with 2.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--host") == 0) return run_host();
    if (argc == 2 && std::strcmp(argv[1], "--bare") == 0) return run_bare();
    std::fprintf(stderr, "usage: host_startup_bench --host | --bare\n");
    return 2;
}

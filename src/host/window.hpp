#pragma once
// A window by label with its web view. Every operation may be called from any thread: the backend runs it on the
// main thread and returns its outcome. Once a window is closed its operations fail with kWindowClosed.
#include "host/types.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::host {

inline constexpr const char* kWindowClosed = "Окно уже закрыто";

enum class CloseDecision { allow, refuse };
// Asked on the main thread for every close request, from the window system or from request_close().
using CloseHandler = std::function<CloseDecision()>;

// Asked on the main thread before every top-level navigation; false cancels it.
using NavigationFilter = std::function<bool(std::string_view url)>;

// Called on the main thread once the capture has been written (or has failed).
using CaptureDone = std::function<void(Result<void>)>;

// A file the page offered for download, once the host has written it or given up: the file in the download
// folder (when no free name was left, the name the page asked for) and how it ended.
struct PageDownload {
    std::filesystem::path file;
    Result<void> outcome;
};
// Called on the main thread for each page download that ends, written or not.
using DownloadDone = std::function<void(const PageDownload&)>;

// Called on the main thread once: true when the page's listeners have run, false when the bound passed first or
// the page could not take the event (no page interface, a page of another origin, a web process that is gone).
using PageAnswer = std::function<void(bool answered)>;

struct WindowOptions {
    std::string label;
    // An absolute URL, or a path under the page origin ("index.html").
    std::string url = "index.html";
    std::string title;
    bool decorations = true;
    bool visible = false;
    // Shown and painting at its size, but drawn off the screen: no window on the display or the taskbar. A
    // never-shown window would leave the page hidden (no frames, throttled timers), which a self-check run cannot
    // check.
    bool offscreen = false;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    Rgba background{255, 255, 255, 255};
    // The web view's data folder (local storage, cookies, caches); empty: nothing is kept after the window.
    std::filesystem::path profile_dir;
    // Runs at document start in the top frame only, after the host's own page interface.
    std::string init_script;
    // Empty: every navigation is allowed.
    NavigationFilter navigation_filter;
    // Empty: page downloads end without a word.
    DownloadDone on_download;
};

class Application;

class Window {
public:
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] bool is_closed() const { return is_closed_impl(); }

    Result<void> show() { return show_impl(); }
    Result<void> hide() { return hide_impl(); }
    Result<void> focus() { return focus_impl(); }
    Result<void> minimize() { return minimize_impl(); }
    Result<void> unminimize() { return unminimize_impl(); }
    Result<void> maximize() { return maximize_impl(); }
    Result<void> unmaximize() { return unmaximize_impl(); }
    Result<bool> is_maximized() { return is_maximized_impl(); }
    Result<bool> is_visible() { return is_visible_impl(); }

    // Asks the close handler; when it allows, the window closes, and closing the last window ends the
    // application with exit code 0. A refused request is not an error.
    Result<void> request_close() { return request_close_impl(); }
    // Replaces the handler; without one every close is allowed.
    void set_close_handler(CloseHandler handler) { set_close_handler_impl(std::move(handler)); }

    // The window follows the mouse until the button is released (the pages' own title bar).
    Result<void> start_drag() { return start_drag_impl(); }
    Result<void> set_zoom(double factor) { return set_zoom_impl(factor); }
    Result<void> reload() { return reload_impl(); }
    Result<void> navigate(std::string url) { return navigate_impl(std::move(url)); }
    // Serves `folder` as https://<host>/ for this window's top-level pages only; other origins cannot load them.
    Result<void> map_host_to_folder(std::string host, std::filesystem::path folder) {
        return map_host_to_folder_impl(std::move(host), std::move(folder));
    }
    // Writes a PNG of the page as the window shows it. Returns once the capture is started; `done` follows.
    Result<void> capture_png(std::filesystem::path file, CaptureDone done = {}) {
        return capture_png_impl(std::move(file), std::move(done));
    }
    // Suspending lets the web engine drop work for a page nobody sees; resuming brings it back as it was.
    Result<void> set_suspended(bool suspended) { return set_suspended_impl(suspended); }

    // Sends an event to this window's page; fire and forget. Fails only when the window is gone.
    Result<void> emit(std::string_view event, std::optional<json::value> payload = std::nullopt) {
        return emit_impl(event, std::move(payload));
    }
    // Sends an event to this window's page and calls `then` once its listeners have run or once `bound` has
    // passed, whichever comes first, so a hung page never holds the caller. Fails (and never calls `then`) when
    // the window is gone.
    Result<void> emit_and_wait(std::string_view event, std::optional<json::value> payload,
                               std::chrono::milliseconds bound, PageAnswer then) {
        return emit_and_wait_impl(event, std::move(payload), bound, std::move(then));
    }

protected:
    explicit Window(std::string label) : label_(std::move(label)) {}

private:
    virtual bool is_closed_impl() const = 0;
    virtual Result<void> show_impl() = 0;
    virtual Result<void> hide_impl() = 0;
    virtual Result<void> focus_impl() = 0;
    virtual Result<void> minimize_impl() = 0;
    virtual Result<void> unminimize_impl() = 0;
    virtual Result<void> maximize_impl() = 0;
    virtual Result<void> unmaximize_impl() = 0;
    virtual Result<bool> is_maximized_impl() = 0;
    virtual Result<bool> is_visible_impl() = 0;
    virtual Result<void> request_close_impl() = 0;
    virtual void set_close_handler_impl(CloseHandler handler) = 0;
    virtual Result<void> start_drag_impl() = 0;
    virtual Result<void> set_zoom_impl(double factor) = 0;
    virtual Result<void> reload_impl() = 0;
    virtual Result<void> navigate_impl(std::string url) = 0;
    virtual Result<void> map_host_to_folder_impl(std::string host, std::filesystem::path folder) = 0;
    virtual Result<void> capture_png_impl(std::filesystem::path file, CaptureDone done) = 0;
    virtual Result<void> set_suspended_impl(bool suspended) = 0;
    virtual Result<void> emit_impl(std::string_view event, std::optional<json::value> payload) = 0;
    virtual Result<void> emit_and_wait_impl(std::string_view event, std::optional<json::value> payload,
                                            std::chrono::milliseconds bound, PageAnswer then) = 0;

    std::string label_;
};

} // namespace korvel::host

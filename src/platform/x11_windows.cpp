// Other programs' windows on X11. Every call opens its own XCB connection: GTK's display belongs to the main
// thread, and Xlib's error handler is process-wide (GTK owns it), while XCB answers each request with its own
// error. A window's process comes from the X-Resource extension's client ids, which the server knows, never from
// the _NET_WM_PID the window sets on itself.
#include "platform/environment.hpp"
#include "platform/services.hpp"
#include "platform/windows.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace korvel::platform {
namespace {

constexpr const char* kDisplayFailed = "Не удалось подключиться к экрану";
constexpr const char* kRequestFailed = "Окно не ответило на запрос";

// ICCCM WM_STATE values.
constexpr std::uint32_t kIconicState = 3;

// XCB hands out replies and errors as malloc'ed blocks that the caller releases with free, so
// delete would be wrong here. An empty Reply means that the request failed or the connection
// broke.
template <class T> struct FreeDeleter {
    void operator()(T* p) const noexcept { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The enumerators index both kAtomNames and Connection::atoms_, so the two lists must keep the
// same order: wm_state is 6 and kAtomNames[6] is "WM_STATE". atom_count stays last. An enumerator
// added without its name still compiles and leaves a null pointer at the end of the array.
enum Atom : std::size_t {
    net_supporting_wm_check,
    net_client_list,
    net_active_window,
    net_supported,
    net_wm_state,
    net_wm_state_hidden,
    wm_state,
    wm_protocols,
    wm_delete_window,
    atom_count
};
constexpr std::array<const char*, atom_count> kAtomNames{
    "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED",  "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",     "WM_STATE",         "WM_PROTOCOLS",       "WM_DELETE_WINDOW"};

class Connection {
public:
    // Each early return leaves ok_ false but the object fully constructed, so the destructor still
    // runs. Callers test ok() before anything else.
    explicit Connection(const std::string& display) {
        int screen_number = 0;
        c_ = xcb_connect(display.c_str(), &screen_number);
        // xcb_connect returns a connection object even on failure, never null, and that object
        // must also go to xcb_disconnect.
        if (xcb_connection_has_error(c_)) return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        // The display text selects the screen: ":0.1" gives screen_number 1, so the iterator moves
        // one step. rem reaches 0 when the server has fewer screens than that.
        for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) return;
        root_ = it.data->root;
        // All requests go out before the first reply is awaited, so the nine names cost about one
        // round trip instead of nine.
        std::array<xcb_intern_atom_cookie_t, atom_count> cookies{};
        for (std::size_t i = 0; i < atom_count; ++i)
            cookies[i] = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::string_view(kAtomNames[i]).size()),
                                         kAtomNames[i]);
        for (std::size_t i = 0; i < atom_count; ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookies[i], nullptr));
            if (!reply) return;
            atoms_[i] = reply->atom;
        }
        ok_ = true;
    }
    ~Connection() { xcb_disconnect(c_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] xcb_connection_t* get() const { return c_; }
    [[nodiscard]] xcb_window_t root() const { return root_; }
    [[nodiscard]] xcb_atom_t atom(Atom a) const { return atoms_[a]; }

    // A 32-bit property as its values; none when absent or of another format.
    [[nodiscard]] std::optional<std::vector<std::uint32_t>>
    property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) const {
        // The length counts 32-bit units, so at most 65536 values are read and a longer list is
        // cut there. When the property exists with a type other than the one asked for, the server
        // sends its real format and no data, which can give an empty vector rather than none;
        // callers therefore test for both.
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, name, type, 0, 1 << 16), nullptr));
        if (!reply || reply->format != 32 || reply->type == XCB_NONE) return std::nullopt;
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes: 12 bytes are 3 values.
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        return std::vector<std::uint32_t>(values, values + std::max(count, 0));
    }

    // The EWMH window manager's check window, when one runs.
    [[nodiscard]] bool has_manager() const {
        // The root property can outlive a manager that died, so the window it names must carry the
        // same property pointing to itself. If that window is gone, the second read yields none
        // and the answer is false.
        const auto check = property(root_, atom(net_supporting_wm_check), XCB_ATOM_WINDOW);
        if (!check || check->empty()) return false;
        const auto self = property(check->front(), atom(net_supporting_wm_check), XCB_ATOM_WINDOW);
        return self && !self->empty() && self->front() == check->front();
    }

    [[nodiscard]] bool manager_supports(xcb_atom_t feature) const {
        const auto supported = property(root_, atom(net_supported), XCB_ATOM_ATOM);
        return supported && std::find(supported->begin(), supported->end(), feature) != supported->end();
    }

    // Takes cookies of the _checked requests only; for those, XCB keeps the error for this call
    // instead of putting it in the event queue. It waits until the server has handled the request.
    Result<void> check(xcb_void_cookie_t cookie) const {
        Reply<xcb_generic_error_t> error(xcb_request_check(c_, cookie));
        if (error) return fail(kRequestFailed, "X11: " + std::to_string(error->error_code));
        return {};
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::array<xcb_atom_t, atom_count> atoms_{};
    bool ok_ = false;
};

class X11Windows final : public Windows {
public:
    explicit X11Windows(const Environment& environment) : environment_(environment) {}

private:
    const Environment& environment_;

    [[nodiscard]] std::optional<std::string> display() const {
        auto name = environment_.get_raw("DISPLAY");
        if (!name || name->empty()) return std::nullopt;
        return name;
    }

    // A manager usually puts its own frames around windows, so the root's children would be the
    // frames, owned by the manager; the client list names the programs' windows themselves.
    // Without a manager or its list, the root's children serve, in stacking order from the bottom
    // up.
    [[nodiscard]] std::vector<xcb_window_t> top_level(const Connection& x) const {
        if (x.has_manager())
            if (auto clients = x.property(x.root(), x.atom(net_client_list), XCB_ATOM_WINDOW)) return *clients;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
        if (!tree) return {};
        const auto* children = xcb_query_tree_children(tree.get());
        return {children, children + xcb_query_tree_children_length(tree.get())};
    }

    // The server accepts any resource of a client as its identification, so the window id is
    // enough. No answer, or one without a pid, gives none.
    [[nodiscard]] static std::optional<std::uint32_t> owner_pid(const Connection& x, xcb_window_t window) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Reply<xcb_res_query_client_ids_reply_t> reply(
            xcb_res_query_client_ids_reply(x.get(), xcb_res_query_client_ids(x.get(), 1, &spec), nullptr));
        if (!reply) return std::nullopt;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
            if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
            return *xcb_res_client_id_value_value(it.data);
        }
        return std::nullopt;
    }

    Result<std::vector<TopWindow>> top_windows_impl(std::uint32_t pid) const override {
        const auto name = display();
        if (!name) return std::vector<TopWindow>{};
        Connection x(*name);
        if (!x.ok()) return std::vector<TopWindow>{};
        std::vector<TopWindow> out;
        for (const auto window : top_level(x)) {
            // An empty optional differs from every pid, so a window of unknown owner is left out.
            if (owner_pid(x, window) != pid) continue;
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
            if (!attributes) continue; // gone meanwhile
            // Read with any type, because the type of this property is the WM_STATE atom itself.
            // Its first value is the state.
            const auto state = x.property(window, x.atom(wm_state));
            const auto net_state = x.property(window, x.atom(net_wm_state), XCB_ATOM_ATOM);
            const bool iconic = (state && !state->empty() && state->front() == kIconicState) ||
                                (net_state && std::find(net_state->begin(), net_state->end(),
                                                        x.atom(net_wm_state_hidden)) != net_state->end());
            // A minimised window is normally unmapped, giving visible and minimised; a withdrawn
            // one is neither, yet it stays in the list with visible false.
            const bool mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            const auto transient = x.property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
            out.push_back({window, mapped || iconic, iconic && !mapped,
                           transient && !transient->empty() && transient->front() != XCB_NONE});
        }
        return out;
    }

    Result<void> bring_to_front_impl(const TopWindow& window) override {
        const auto name = display();
        if (!name) return fail(kDisplayFailed);
        Connection x(*name);
        if (!x.ok()) return fail(kDisplayFailed);
        // The support list is trusted only after has_manager, since it too may be left from a
        // manager that has ended.
        if (x.has_manager() && x.manager_supports(x.atom(net_active_window))) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window.id;
            event.type = x.atom(net_active_window);
            event.data.data32[0] = 2; // source: a pager, which managers obey without focus-stealing rules
            event.data.data32[1] = XCB_CURRENT_TIME;
            // The message goes to the root with the substructure masks, which is where a manager
            // listens; the window is named only inside the event. Success means the event was
            // sent, not that the window is already active.
            return x.check(xcb_send_event_checked(
                x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&event)));
        }
        // Without a manager the steps are done directly. Mapping comes first because the server
        // refuses focus to a window that is not viewable.
        if (auto mapped = x.check(xcb_map_window_checked(x.get(), window.id)); !mapped) return mapped;
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        if (auto raised =
                x.check(xcb_configure_window_checked(x.get(), window.id, XCB_CONFIG_WINDOW_STACK_MODE, &above));
            !raised)
            return raised;
        return x.check(xcb_set_input_focus_checked(x.get(), XCB_INPUT_FOCUS_PARENT, window.id, XCB_CURRENT_TIME));
    }

    Result<void> ask_to_close_impl(const TopWindow& window) override {
        const auto name = display();
        if (!name) return fail(kDisplayFailed);
        Connection x(*name);
        if (!x.ok()) return fail(kDisplayFailed);
        // Only the close protocol: a manager's own close kills a window that lacks it.
        const auto protocols = x.property(window.id, x.atom(wm_protocols), XCB_ATOM_ATOM);
        if (!protocols || std::find(protocols->begin(), protocols->end(), x.atom(wm_delete_window)) == protocols->end())
            return fail(kNoCloseProtocol);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window.id;
        event.type = x.atom(wm_protocols);
        event.data.data32[0] = x.atom(wm_delete_window);
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers to the client that created the window. The
        // program may still ask its user or stay open, so success does not mean closed.
        return x.check(xcb_send_event_checked(x.get(), 0, window.id, XCB_EVENT_MASK_NO_EVENT,
                                              reinterpret_cast<const char*>(&event)));
    }
};

} // namespace

// The result keeps a reference to `environment`, which must outlive it. DISPLAY is looked up at
// each call.
std::unique_ptr<Windows> make_x11_windows(const Environment& environment) {
    return std::make_unique<X11Windows>(environment);
}

} // namespace korvel::platform

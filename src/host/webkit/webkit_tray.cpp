// The tray icon the way today's Linux desktops show one: a StatusNotifierItem over D-Bus (KDE, GNOME with the
// AppIndicator extension, XFCE, Cinnamon, MATE), and the XEmbed icon only where an XEmbed notification area exists
// and no StatusNotifierItem host does. Which one shows is decided each time the icon is shown.
#include "host/webkit/webkit_backend.hpp"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <X11/Xlib.h>

#include <string>

namespace korvel::host::webkit {
namespace {

constexpr const char* kItemId = "korvel-item-id";
constexpr const char* kIconName = "korvel-tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A desktop service that does not answer within this time counts as absent: the caller is the main thread.
constexpr int kBusTimeoutMs = 500;

// GtkStatusIcon is deprecated in GTK 3 but is still the one XEmbed notification-area icon; its deprecation
// warnings are silenced here only.
#define KORVEL_STATUS_ICON_BEGIN G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#define KORVEL_STATUS_ICON_END G_GNUC_END_IGNORE_DEPRECATIONS

// GDK numbers the left button 1, and any extra button, such as 8, is reported as left too.
MouseButton button_of(guint button) {
    switch (button) {
    case 2:
        return MouseButton::middle;
    case 3:
        return MouseButton::right;
    default:
        return MouseButton::left;
    }
}

// A StatusNotifierWatcher owns its name and says whether a host (a panel that draws the items) is registered; a
// watcher that cannot say counts as having one.
bool status_notifier_host() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool found = false;
    GVariant* owner =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    if (owner) {
        gboolean has = FALSE;
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
        found = has == TRUE;
    }
    if (found) {
        GVariant* property =
            g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
        if (property) {
            GVariant* value = nullptr;
            g_variant_get(property, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) found = g_variant_get_boolean(value) == TRUE;
            g_variant_unref(value);
            g_variant_unref(property);
        }
    }
    g_object_unref(bus);
    return found;
}

// An XEmbed notification area owns the selection _NET_SYSTEM_TRAY_S<screen> of the X display.
bool xembed_manager() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(GDK_SCREEN_XNUMBER(gdk_display_get_default_screen(display)));
    const Atom atom = XInternAtom(x, selection.c_str(), False);
    return atom != None && XGetSelectionOwner(x, atom) != None;
}

// The item's icon as a file in the user's private runtime folder: StatusNotifierItem hosts take icons by name
// and theme folder.
std::string write_icon_folder(GdkPixbuf* pixbuf) {
    if (!pixbuf) return {};
    const std::string folder = std::string(g_get_user_runtime_dir()) + "/korvel-launcher";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
    const std::string file = folder + "/" + kIconName + ".png";
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", nullptr, nullptr)) return {};
    // Written whole under a temporary name and renamed, so a host never reads half an icon.
    const bool written = g_file_set_contents(file.c_str(), bytes, static_cast<gssize>(size), nullptr);
    g_free(bytes);
    return written ? folder : std::string();
}

} // namespace
} // namespace korvel::host::webkit

// The indicator without the library's own fallback to a GtkStatusIcon: this backend chooses the XEmbed icon
// itself, and only where an XEmbed area exists.
extern "C" {
struct KorvelIndicator {
    AppIndicator parent;
};
struct KorvelIndicatorClass {
    AppIndicatorClass parent_class;
};
}
G_DEFINE_TYPE(KorvelIndicator, korvel_indicator, APP_INDICATOR_TYPE)
static void korvel_indicator_class_init(KorvelIndicatorClass* klass) {
    APP_INDICATOR_CLASS(klass)->fallback = nullptr;
    APP_INDICATOR_CLASS(klass)->unfallback = nullptr;
}
static void korvel_indicator_init(KorvelIndicator*) {}

namespace korvel::host::webkit {

// The base class is initialised before the members, so options.id is read before options is moved
// from.
WebKitTray::WebKitTray(WebKitApplication& app, TrayOptions options)
    : Tray(options.id), app_(app), options_(std::move(options)) {}

WebKitTray::~WebKitTray() {
    if (indicator_) g_object_unref(indicator_);
    KORVEL_STATUS_ICON_BEGIN
    if (icon_) g_object_unref(icon_);
    KORVEL_STATUS_ICON_END
    if (menu_) g_object_unref(menu_);
}

Result<void> WebKitTray::build(const Icon& fallback_icon) {
    assert_main_thread(app_.queue());
    GdkPixbuf* pixbuf = pixbuf_from_icon(options_.icon.empty() ? fallback_icon : options_.icon);
    KORVEL_STATUS_ICON_BEGIN
    icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf)
                   : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (!icon_) {
        if (pixbuf) g_object_unref(pixbuf);
        return fail("Не удалось создать значок в трее");
    }
    gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, options_.tooltip.c_str());
    gtk_status_icon_set_visible(icon_, FALSE);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&WebKitTray::on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&WebKitTray::on_button), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&WebKitTray::on_popup), this);
    KORVEL_STATUS_ICON_END

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    GtkWidget* restore = nullptr;
    for (const auto& entry : options_.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&WebKitTray::on_item), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        gtk_widget_show(item);
        if (!restore) restore = item;
    }

    const std::string theme = write_icon_folder(pixbuf);
    if (pixbuf) g_object_unref(pixbuf);
    indicator_ =
        APP_INDICATOR(g_object_new(korvel_indicator_get_type(), "id", id().c_str(), "category", "ApplicationStatus",
                                   "icon-name", theme.empty() ? "application-x-executable" : kIconName,
                                   "icon-theme-path", theme.empty() ? nullptr : theme.c_str(), nullptr));
    if (!indicator_) return fail("Не удалось создать значок в трее");
    app_indicator_set_title(indicator_, options_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // Hosts open an item's menu on a click; a middle click runs the first item (bring the window back).
    if (restore) app_indicator_set_secondary_activate_target(indicator_, restore);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    if (options_.visible) return set_visible_impl(true);
    return {};
}

std::vector<TrayMenuItem> WebKitTray::menu_items() const {
    std::vector<TrayMenuItem> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* node = children; node; node = node->next) {
        auto* item = GTK_MENU_ITEM(node->data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
        out.push_back(TrayMenuItem{id ? id : "", gtk_menu_item_get_label(item),
                                   gtk_widget_get_sensitive(GTK_WIDGET(item)) == TRUE});
    }
    // Frees just the list nodes; the items still belong to the menu.
    g_list_free(children);
    return out;
}

void WebKitTray::activate_item(std::string_view id) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* node = children; node; node = node->next) {
        const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(node->data), kItemId));
        // Emits the same "activate" signal as a click, so the choice arrives through on_item. The
        // loop does not stop at a match: items sharing an id are all activated.
        if (item_id && id == item_id) gtk_menu_item_activate(GTK_MENU_ITEM(node->data));
    }
    g_list_free(children);
}

TrayArea WebKitTray::current_area() const {
    if (status_notifier_host()) return TrayArea::status_notifier;
    if (xembed_manager()) return TrayArea::xembed;
    return TrayArea::none;
}

gboolean WebKitTray::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<WebKitTray*>(self);
    if (!tray->options_.on_icon) return FALSE;
    TrayIconEvent out;
    out.button = button_of(event->button);
    // A double click arrives as press, release, press, GDK_2BUTTON_PRESS, release, so the callback
    // gets click events around the one double_click, which itself counts as down.
    out.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::double_click : TrayIconEvent::Kind::click;
    out.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
    tray->options_.on_icon(out);
    return FALSE; // the right button still opens the menu
}

void WebKitTray::on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* tray = static_cast<WebKitTray*>(self);
    KORVEL_STATUS_ICON_BEGIN
    gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    KORVEL_STATUS_ICON_END
}

void WebKitTray::on_item(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<WebKitTray*>(self);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
    if (id && tray->options_.on_menu) tray->options_.on_menu(id);
}

Result<void> WebKitTray::set_visible_impl(bool visible) {
    return app_.queue().call<void>([this, visible]() -> Result<void> {
        const TrayArea area = visible ? current_area() : TrayArea::none;
        if (visible && area == TrayArea::none) return fail(kNoTrayArea);
        app_indicator_set_status(indicator_, area == TrayArea::status_notifier ? APP_INDICATOR_STATUS_ACTIVE
                                                                               : APP_INDICATOR_STATUS_PASSIVE);
        KORVEL_STATUS_ICON_BEGIN
        gtk_status_icon_set_visible(icon_, area == TrayArea::xembed ? TRUE : FALSE);
        KORVEL_STATUS_ICON_END
        shown_ = area;
        return {};
    });
}

Result<bool> WebKitTray::is_visible_impl() {
    bool out = false;
    auto ok = app_.queue().call<void>([this, &out]() -> Result<void> {
        out = shown_ != TrayArea::none;
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<void> WebKitTray::set_tooltip_impl(std::string text) {
    return app_.queue().call<void>([this, text = std::move(text)]() -> Result<void> {
        KORVEL_STATUS_ICON_BEGIN
        gtk_status_icon_set_tooltip_text(icon_, text.c_str());
        KORVEL_STATUS_ICON_END
        // StatusNotifierItem hosts show the item's title where an XEmbed tray shows the tooltip.
        app_indicator_set_title(indicator_, text.c_str());
        return {};
    });
}

Result<bool> WebKitTray::has_area_impl() {
    bool out = false;
    auto ok = app_.queue().call<void>([this, &out]() -> Result<void> {
        out = current_area() != TrayArea::none;
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

} // namespace korvel::host::webkit

/*
 * Puts an icon with a pop-up menu in the notification area and passes clicks and menu choices to
 * the callbacks held in the options. Building makes both GTK objects on the main thread and
 * connects static handlers that receive the tray as their user data, so the tray must stay at its
 * address while signals can arrive. The GTK menu itself is the record of the items: each carries
 * its id, which is read back for listing, programmatic activation and real clicks. Later changes
 * to the icon go through the application's queue, and building must have succeeded before any of
 * them.
 */
#include "host/webkit/webkit_backend.hpp"

namespace korvel::host::webkit {
namespace {

// Key under which build() attaches an item's id to its menu widget; every lookup of an id depends
// on this same key.
constexpr const char* kItemId = "korvel-item-id";

// GtkStatusIcon is deprecated in GTK 3 but is still the one notification-area icon that needs no extra library
// and works with every XEmbed tray. Its deprecation warnings are silenced here only.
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

} // namespace

// The base class is initialised before the members, so options.id is read before options is moved
// from.
WebKitTray::WebKitTray(WebKitApplication& app, TrayOptions options)
    : Tray(options.id), app_(app), options_(std::move(options)) {}

WebKitTray::~WebKitTray() {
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
    // The status icon holds its own reference to the pixbuf, so the local one is dropped.
    if (pixbuf) g_object_unref(pixbuf);
    if (!icon_) return fail("Не удалось создать значок в трее");
    gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, options_.tooltip.c_str());
    gtk_status_icon_set_visible(icon_, options_.visible ? TRUE : FALSE);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&WebKitTray::on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&WebKitTray::on_button), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&WebKitTray::on_popup), this);
    KORVEL_STATUS_ICON_END

    menu_ = gtk_menu_new();
    // Takes the tray's own reference, which the destructor releases.
    g_object_ref_sink(menu_);
    for (const auto& entry : options_.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        // The item owns this copy of the id, and g_free releases it along with the item.
        g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&WebKitTray::on_item), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        // GTK 3 widgets start hidden, and popping up the menu does not show its items.
        gtk_widget_show(item);
    }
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
        KORVEL_STATUS_ICON_BEGIN
        gtk_status_icon_set_visible(icon_, visible ? TRUE : FALSE);
        KORVEL_STATUS_ICON_END
        return {};
    });
}

Result<bool> WebKitTray::is_visible_impl() {
    bool out = false;
    // The lambda writes to a local by reference, which relies on call() not returning before it
    // has run.
    auto ok = app_.queue().call<void>([this, &out]() -> Result<void> {
        KORVEL_STATUS_ICON_BEGIN
        out = gtk_status_icon_get_visible(icon_);
        KORVEL_STATUS_ICON_END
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
        return {};
    });
}

} // namespace korvel::host::webkit

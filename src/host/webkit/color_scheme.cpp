// WebKitGTK takes prefers-color-scheme from GTK's prefer-dark setting, which does not follow the desktop's dark
// style; the desktop publishes that through the settings portal. We mirror the portal's colour scheme into the
// setting at start and on every change; without a portal GTK's own value stands.
#include "host/webkit/webkit_backend.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace korvel::host::webkit {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr guint32 kPreferDark = 1;
constexpr guint32 kPreferLight = 2;

gboolean gtk_own_preference = FALSE;

void apply_scheme(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    const bool known = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32);
    const guint32 scheme = known ? g_variant_get_uint32(inner) : 0;
    g_variant_unref(inner);
    GtkSettings* settings = gtk_settings_get_default();
    if (!known || !settings) return;
    const gboolean dark = scheme == kPreferDark ? TRUE : scheme == kPreferLight ? FALSE : gtk_own_preference;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) apply_scheme(value);
    g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply_scheme(value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    // The bus connection is kept for the life of the process: the subscription lives on it.
    g_dbus_connection_signal_subscribe(bus, nullptr, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                           g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read, nullptr);
}

} // namespace

void follow_desktop_color_scheme() {
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &gtk_own_preference, nullptr);
    // Connecting to the bus takes a round of authentication; the start goes on meanwhile, and the answer (like the
    // portal's reply, which never was awaited) lands on the main loop well before the page asks for its scheme.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

} // namespace korvel::host::webkit

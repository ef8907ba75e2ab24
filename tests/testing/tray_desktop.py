"""Stand-ins for the desktop's tray hosts and the helpers that act as a panel would.

- `watcher` (run as a program: `python3 tray_desktop.py watcher`): a StatusNotifierWatcher on the session bus with
  a host registered, as a panel provides; it prints "READY" once it owns its name and "ITEM <bus name> <path>" for
  each item that registers.
- `StatusNotifierItem`: reads a registered item and its menu over D-Bus and clicks a menu entry, as a panel does.
- `XEmbedTray`: the compiled notification area of tests/fixtures/tray, started on the test's display."""
import os
import select
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def run_watcher():
    items = []
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item names its object path, its bus name or both; the sender is its bus name.
            name, object_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items.append(name + object_path)
            print("ITEM", name, object_path, flush=True)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (name + object_path,)))
        invocation.return_value(None)

    def on_get(connection, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    def on_bus(connection, name):
        connection.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: print("READY", flush=True), lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


def read_line(process, patience):
    """One line of the child's output, read unbuffered so none waits unseen in a buffer; "" after `patience`."""
    deadline = time.monotonic() + patience
    line = b""
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
        byte = os.read(process.stdout.fileno(), 1) if ready else b""
        if not byte:
            break
        line += byte
    return line.decode()


def owner_pid(name):
    """The process that owns that bus name, or None when it has gone."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"),
                             Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    except GLib.Error:
        return None


class Watcher:
    """The watcher stand-in as a child process of the test."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-B", __file__, "watcher"], stdout=subprocess.PIPE, bufsize=0)
        line = read_line(self.process, 30).strip()
        if line != "READY":
            raise RuntimeError("the StatusNotifierWatcher stand-in did not start: " + repr(line))

    def next_item(self, patience=30, pid=None):
        """The next item that registers (of the process `pid`, when given, passing over those of others, which may
        have ended since): (bus name, object path)."""
        deadline = time.monotonic() + patience
        while True:
            line = read_line(self.process, max(0, deadline - time.monotonic())).split()
            if len(line) != 3 or line[0] != "ITEM":
                raise RuntimeError("no item registered: " + repr(line))
            if pid is None or owner_pid(line[1]) == pid:
                return line[1], line[2]

    def stop(self):
        self.process.terminate()
        self.process.wait()


class StatusNotifierItem:
    ITEM = "org.kde.StatusNotifierItem"

    def __init__(self, name, path):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.name, self.path = name, path

    def _call(self, path, interface, method, args, reply):
        return self.bus.call_sync(self.name, path, interface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def property(self, name):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (self.ITEM, name)), "(v)")[0]

    def menu(self):
        """The menu's entries as (id, label) in order."""
        layout = self._call(self.property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
        entries = []
        for child in layout[2]:
            ident, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") == "standard":
                entries.append((ident, props.get("label", "")))
        return entries

    def secondary_activate(self):
        """What a panel sends on a middle click on the item."""
        self._call(self.path, self.ITEM, "SecondaryActivate", GLib.Variant("(ii)", (0, 0)), "()")

    def click(self, label):
        """Clicks the menu entry of that label, as a panel does when the user picks it."""
        ident = next(i for i, text in self.menu() if text.replace("_", "") == label)
        self._call(self.property("Menu"), "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), "()")


class XEmbedTray:
    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        line = read_line(self.process, 30).strip()
        if line != "READY":
            raise RuntimeError("the XEmbed tray stand-in did not start: " + repr(line))

    def next_icon(self, patience=30):
        """The X window of the next icon that docks."""
        line = read_line(self.process, patience).split()
        if len(line) != 2 or line[0] != "DOCKED":
            raise RuntimeError("no icon docked: " + repr(line))
        return int(line[1])

    def stop(self):
        self.process.terminate()
        self.process.wait()


if __name__ == "__main__" and sys.argv[1:] == ["watcher"]:
    run_watcher()

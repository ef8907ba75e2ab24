# Drives the real launcher's profile page through its accessibility tree, as a user would: opens the profile,
# restores a backup through the real GTK file chooser, merges it, then saves a copy. Screenshots go to SHOTS.
# usage: profile_flow.py PID BACKUP_FILE SHOTS_DIR
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk, GLib  # noqa: E402

PATIENCE = 60  # seconds; a safety net, each step normally takes well under one
FAILURE_SHOT = "/dev/null"


def walk(node, depth=0):
    if node is None or depth > 90:
        return
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1)


def app_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def find(pid, role, name=None, prefix=False):
    app = app_of(pid)
    if app is None:
        return None
    for node in walk(app):
        try:
            if node.get_role() != role:
                continue
            if name is None:
                return node
            text = node.get_name() or ""
            if text.startswith(name) if prefix else text == name:
                return node
        except GLib.Error:
            continue
    return None


def wait(predicate, what):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.15)
    print(f"gave up waiting for {what}", file=sys.stderr)
    screenshot(FAILURE_SHOT)
    sys.exit(1)


def press(pid, name, role=Atspi.Role.PUSH_BUTTON, prefix=False):
    button = wait(lambda: find(pid, role, name, prefix), name)
    if not button.do_action(0):
        print(f"{name!r} refused its action", file=sys.stderr)
        sys.exit(1)
    time.sleep(0.3)


def open_profile(pid):
    # A press while the pages are still starting may be redrawn away; press again until the page is there.
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        press(pid, "Профиль")
        settle = time.monotonic() + 5
        while time.monotonic() < settle:
            if find(pid, Atspi.Role.PUSH_BUTTON, "Резервная копия"):
                return
            time.sleep(0.2)
    print("the profile page did not open", file=sys.stderr)
    screenshot(FAILURE_SHOT)
    sys.exit(1)


def screenshot(path):
    root = Gdk.get_default_root_window()
    Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(path, "png", [], [])


def main():
    global FAILURE_SHOT
    pid, backup, shots = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    FAILURE_SHOT = shots + "/profile-failure.png"
    open_profile(pid)
    press(pid, "Резервная копия")
    press(pid, "Выбрать файл")
    # GTK's own file chooser: typing a path that starts with "/" opens its location entry with that text, and
    # Return opens the file.
    wait(lambda: find(pid, Atspi.Role.FILE_CHOOSER), "the file chooser")
    time.sleep(1.0)
    # The first "/" opens the entry; the rest goes into it once it has the focus.
    Atspi.generate_keyboard_event(0, backup[0], Atspi.KeySynthType.STRING)
    time.sleep(1.0)
    Atspi.generate_keyboard_event(0, backup[1:], Atspi.KeySynthType.STRING)
    time.sleep(1.0)
    Atspi.generate_keyboard_event(0xFF0D, None, Atspi.KeySynthType.SYM)  # Return
    time.sleep(1.0)
    press(pid, "Объединить")
    time.sleep(1.0)
    screenshot(shots + "/profile-restored.png")
    press(pid, "Резервная копия")
    press(pid, "Сохранить копию")
    time.sleep(1.5)
    screenshot(shots + "/profile-saved.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())

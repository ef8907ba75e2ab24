# Presses a button of a running program through its accessibility tree, as a user's click would, then waits for
# the button to go away. Screenshots of the whole screen before and after go to the given paths.
# usage: press_button.py PID "Button name" BEFORE.png AFTER.png
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk  # noqa: E402

PATIENCE = 60  # seconds; a safety net, each step normally takes well under one


def find_button(node, name, depth=0):
    if node is None or depth > 80:
        return None
    try:
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
            return node
        for i in range(node.get_child_count()):
            found = find_button(node.get_child_at_index(i), name, depth + 1)
            if found:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def button_of(pid, name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except gi.repository.GLib.Error:
            continue
        found = find_button(app, name)
        if found:
            return found
    return None


def screenshot(path):
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(path, "png", [], [])


def wait(predicate):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return None


def main():
    pid, name, before, after = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    button = wait(lambda: button_of(pid, name))
    if not button:
        print(f"no button {name!r}", file=sys.stderr)
        return 1
    time.sleep(0.5)  # the panel's entrance, so the screenshot shows it settled
    screenshot(before)
    if not button.do_action(0):
        print("the button refused its action", file=sys.stderr)
        return 1
    if not wait(lambda: button_of(pid, name) is None):
        print("the button is still there", file=sys.stderr)
        return 1
    time.sleep(0.5)
    screenshot(after)
    return 0


if __name__ == "__main__":
    sys.exit(main())

# Drives the real launcher's profile page through its accessibility tree, as a user would: opens the profile,
# restores each backup through the real GTK file chooser and merges it, then saves a copy and reads where it went.
# Screenshots go to SHOTS.
# usage: profile_flow.py PID SHOTS_DIR BACKUP_FILE...
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import launcher_ui as ui  # noqa: E402
from launcher_ui import Atspi, GLib, screenshot  # noqa: E402

FAILURE_SHOT = "/dev/null"


def nodes(pid):
    found = []
    ui.walk(ui.app_of(pid), found.append)
    return found


def find(pid, role, name=None, prefix=False):
    for node in nodes(pid):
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
    deadline = time.monotonic() + ui.PATIENCE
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
    deadline = time.monotonic() + ui.PATIENCE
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


def restore(pid, backup):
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


def main():
    global FAILURE_SHOT
    pid, shots, backups = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    FAILURE_SHOT = shots + "/profile-failure.png"
    open_profile(pid)
    for backup in backups:
        restore(pid, backup)
    screenshot(shots + "/profile-restored.png")
    press(pid, "Резервная копия")
    press(pid, "Сохранить копию")
    # The host reports the file it wrote; the toast names it and its folder.
    wait(lambda: "Сохранено: «Korvel-history-" in ui.page_text(pid), "the saved copy's toast")
    screenshot(shots + "/profile-saved.png")
    print(next(line for line in ui.page_text(pid).splitlines() if line.startswith("Сохранено: ")))
    return 0


if __name__ == "__main__":
    sys.exit(main())

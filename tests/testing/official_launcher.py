"""A fixture official launcher on one of the test's drives, and choosing its program in the settings through the
real GTK file chooser, as a user does."""
import glob
import json
import os
import struct
import subprocess
import time

import launcher_ui as ui

# Where the launcher looks first, and a second place only a choice finds.
DEFAULT_HOME = os.path.join("c", "Program Files (x86)", "Korvel")
SECOND_HOME = os.path.join("d", "Korvel2")
PROGRAM = "KorvelLauncher.exe"


def logo(colour):
    r, g, b = colour
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="48">'
        f'<rect width="160" height="48" rx="6" fill="#{r:02X}{g:02X}{b:02X}"/></svg>'
    ).encode()


def archive(files):
    """The launcher's packed interface archive: a little-endian header, the JSON index, then the data area, with
    `files` (path below the theme root -> bytes) under the renderer's main window folder."""
    theme, data = {}, b""
    for path, content in files.items():
        folder = theme
        *dirs, name = path.split("/")
        for part in dirs:
            folder = folder.setdefault("files", {}).setdefault(part, {})
        folder.setdefault("files", {})[name] = {"offset": str(len(data)), "size": len(content)}
        data += content
    index = {"files": {".vite": {"files": {"renderer": {"files": {"main_window": theme}}}}}}
    text = json.dumps(index, separators=(",", ":")).encode()
    return struct.pack("<4I", 4, len(text) + 8, len(text) + 4, len(text)) + text + data


def install(folder, colour):
    """A launcher program with an interface archive whose logo is a plate of `colour`."""
    os.makedirs(os.path.join(folder, "gui", "resources"), exist_ok=True)
    with open(os.path.join(folder, PROGRAM), "wb") as f:
        f.write(b"MZ")
    files = {"logo.svg": logo(colour)}
    for weight in ("Medium", "Bold", "Black"):
        files[f"fonts/Gotham-{weight}.woff2"] = weight.lower().encode()
    with open(os.path.join(folder, "gui", "resources", "app.asar"), "wb") as f:
        f.write(archive(files))


def change_button(pid):
    """The settings row "Официальный клиент"'s own button ("Изменить" once a launcher is found): of the buttons
    near its title, the one on the title's line (the RAGE Multiplayer row above has a button of the same name)."""
    rows = []

    def visit(node):
        if (node.get_name() or "").strip() == "Официальный клиент" or (
            "Text" in node.get_interfaces() and (ui.Atspi.Text.get_text(node, 0, -1) or "").strip() == "Официальный клиент"
        ):
            rows.append(node)

    def middle(node):
        box = node.get_extents(ui.Atspi.CoordType.SCREEN)
        return box.y + box.height / 2

    ui.walk(ui.app_of(pid), visit)
    try:
        for title in rows:
            row = title
            for _ in range(5):
                row = row.get_parent()
                if row is None:
                    break
                found = []
                ui.walk(row, lambda n: found.append(n) if n.get_role() == ui.Atspi.Role.PUSH_BUTTON else None)
                named = [n for n in found if (n.get_name() or "").strip() in ("Изменить", "Выбрать")]
                if named:
                    line = middle(title)
                    return min(named, key=lambda n: abs(middle(n) - line))
    except ui.GLib.Error:
        pass  # the pane drew the row again while it was read: the caller looks again
    return None


def open_card(pid, title):
    """Unfolds the settings card of that title by a click on its summary (the title's nearest pressable)."""

    def summary():
        found = []

        def visit(node):
            if (node.get_name() or "").strip() == title:
                found.append(node)

        ui.walk(ui.app_of(pid), visit)
        try:
            for node in found:
                for _ in range(3):
                    if node is None:
                        break
                    if "Action" in node.get_interfaces() and node.get_n_actions() > 0:
                        box = node.get_extents(ui.Atspi.CoordType.SCREEN)
                        return box.x + box.width // 2, box.y + box.height // 2
                    node = node.get_parent()
        except ui.GLib.Error:
            pass  # drawn again while it was read: looked for again
        return None

    # WebKit offers the summary's action but refuses it; a pointer click opens it as it does for a user.
    x, y = ui.wait(summary, "the card " + repr(title))
    return subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False).returncode == 0


def open_chooser(pid):
    """Settings, the paths card (where the row is once a launcher is found), the row's button: the file chooser
    opens."""
    ui.press(pid, "Настройки")
    button = None
    # A click while the pane still draws can miss the summary; the card is clicked again only while it is shut.
    for _ in range(5):
        ui.check(open_card(pid, "Пути к файлам"), "the paths card did not open")
        try:
            button = ui.wait(lambda: change_button(pid), "the official client's button in the settings", 5)
            break
        except ui.Failure:
            continue
    ui.check(button is not None, "the paths card did not open to the official client's row")

    def pressed():
        node = button if button is not None else change_button(pid)
        try:
            return node is not None and (node.do_action(0) or "refused")
        except ui.GLib.Error:
            return False  # drawn again under the press: the new node is pressed next

    def press_once():
        nonlocal button
        done = pressed()
        if not done:
            button = None
        return done

    ui.check(ui.wait(press_once, "the official client's button") is True,
             "the official client's button refused its action")


def choose_in_file_chooser(pid, path):
    """Types `path` into GTK's own file chooser (a leading "/" opens its location entry) and opens it; answers the
    moment it was opened, in milliseconds since the epoch."""
    chooser = []

    def visit(node):
        if node.get_role() == ui.Atspi.Role.FILE_CHOOSER:
            chooser.append(node)

    ui.wait(lambda: (chooser.clear(), ui.walk(ui.app_of(pid), visit), chooser)[2], "the file chooser")
    time.sleep(1.0)
    ui.Atspi.generate_keyboard_event(0, path[0], ui.Atspi.KeySynthType.STRING)
    time.sleep(1.0)
    ui.Atspi.generate_keyboard_event(0, path[1:], ui.Atspi.KeySynthType.STRING)
    time.sleep(1.0)
    moment = time.time() * 1000
    ui.Atspi.generate_keyboard_event(0xFF0D, None, ui.Atspi.KeySynthType.SYM)  # Return
    return moment


def saved_choice(root):
    """The stored choice of the official launcher's program, or None while there is not exactly one."""
    saved = glob.glob(os.path.join(root, "data", "**", "client.txt"), recursive=True)
    if len(saved) != 1:
        return None
    with open(saved[0], "rb") as f:
        return f.read()

# The product's core and pages under the test display with two fixture official launchers, each with an interface
# archive holding a logo of our own drawing (a blue and a green plate): the sidebar shows the one at the default
# place on drive C; choosing the other launcher's program in the settings, through the real GTK file chooser,
# reloads the pages with the second launcher's logo.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, TERMS_TEXT, SCREENSHOTS; PYTHONPATH holds
# tests/testing.
import glob
import json
import os
import struct
import subprocess
import sys
import time

import launcher_ui as ui

BLUE = (46, 125, 255)
GREEN = (33, 196, 90)
DEFAULT_HOME = os.path.join("c", "Program Files (x86)", "Korvel")
SECOND_HOME = os.path.join("d", "Korvel2")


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


def install_launcher(folder, colour):
    os.makedirs(os.path.join(folder, "gui", "resources"), exist_ok=True)
    with open(os.path.join(folder, "KorvelLauncher.exe"), "wb") as f:
        f.write(b"MZ")
    files = {"logo.svg": logo(colour)}
    for weight in ("Medium", "Bold", "Black"):
        files[f"fonts/Gotham-{weight}.woff2"] = weight.lower().encode()
    with open(os.path.join(folder, "gui", "resources", "app.asar"), "wb") as f:
        f.write(archive(files))


def brand_image(pid):
    """The sidebar's logo picture while it is shown (the page keeps it hidden, out of the tree, until it loads)."""
    found = []

    def visit(node):
        if node.get_role() == ui.Atspi.Role.IMAGE and (node.get_name() or "") == "Korvel":
            found.append(node)

    ui.walk(ui.app_of(pid), visit)
    return found[0] if found else None


def shown_colour(pid, shot):
    """The colour in the middle of the sidebar's logo on the screen, or None while no logo is shown; the screen
    is saved to `shot`."""
    image = brand_image(pid)
    if image is None:
        return None
    try:
        box = image.get_extents(ui.Atspi.CoordType.SCREEN)
    except ui.GLib.Error:
        return None  # the page went away under the question while it reloads
    if box.width < 8 or box.height < 8:
        return None
    root = ui.Gdk.get_default_root_window()
    pixbuf = ui.Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(shot, "png", [], [])
    pixels, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    x, y = box.x + box.width // 2, box.y + box.height // 2
    at = y * stride + x * channels
    return tuple(pixels[at : at + 3])


def near(colour, expected):
    return colour is not None and all(abs(a - b) <= 12 for a, b in zip(colour, expected))


def official_change_button(pid):
    """The settings row "Официальный клиент"'s own button ("Изменить" once a launcher is found)."""
    rows = []

    def visit(node):
        if (node.get_name() or "").strip() == "Официальный клиент" or (
            "Text" in node.get_interfaces() and (ui.Atspi.Text.get_text(node, 0, -1) or "").strip() == "Официальный клиент"
        ):
            rows.append(node)

    ui.walk(ui.app_of(pid), visit)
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
                return named[0]
    return None


def open_card(pid, title):
    """Unfolds the settings card of that title by a click on its summary (the title's nearest pressable)."""

    def summary():
        found = []

        def visit(node):
            if (node.get_name() or "").strip() == title:
                found.append(node)

        ui.walk(ui.app_of(pid), visit)
        for node in found:
            for _ in range(3):
                if node is None:
                    break
                if "Action" in node.get_interfaces() and node.get_n_actions() > 0:
                    return node
                node = node.get_parent()
        return None

    node = ui.wait(summary, "the card " + repr(title))
    # WebKit offers the summary's action but refuses it; a pointer click opens it as it does for a user.
    box = node.get_extents(ui.Atspi.CoordType.SCREEN)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    return subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False).returncode == 0


def choose_in_file_chooser(pid, path):
    """Types `path` into GTK's own file chooser (a leading "/" opens its location entry) and opens it."""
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
    ui.Atspi.generate_keyboard_event(0xFF0D, None, ui.Atspi.KeySynthType.SYM)  # Return


def run(root, shots):
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    install_launcher(os.path.join(root, DEFAULT_HOME), BLUE)
    install_launcher(os.path.join(root, SECOND_HOME), GREEN)
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = [server]
    try:
        core = ui.start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], ui.environment(root, fixture_env), root)
        started.append(core)
        pid = core.pid
        ui.open_pages(pid, "Настройки")
        first = os.path.join(shots, "brand-first-launcher.png")
        ui.wait(lambda: near(shown_colour(pid, first), BLUE), "the first launcher's blue logo in the sidebar")

        ui.press(pid, "Настройки")
        # With a launcher found, its row is in the folded "Пути к файлам" card.
        ui.check(open_card(pid, "Пути к файлам"), "the paths card did not open")
        button = ui.wait(lambda: official_change_button(pid), "the official client's button in the settings")
        ui.check(button.do_action(0), "the official client's button refused its action")
        choose_in_file_chooser(pid, os.path.join(root, SECOND_HOME, "KorvelLauncher.exe"))

        second = os.path.join(shots, "brand-second-launcher.png")
        ui.wait(lambda: near(shown_colour(pid, second), GREEN), "the second launcher's green logo after the reload")
        saved = glob.glob(os.path.join(root, "data", "**", "client.txt"), recursive=True)
        ui.check(len(saved) == 1, f"saved choices: {saved}")
        with open(saved[0], "rb") as f:
            choice = f.read()
        # A chosen file keeps the drive that holds it (SECOND_HOME lies on drive D).
        expected = b"D:\\Korvel2\\KorvelLauncher.exe"
        ui.check(choice == expected, f"the saved choice {choice!r}, not {expected!r}")
        print("ok")
    except ui.Failure:
        ui.screenshot(os.path.join(shots, "brand-choose-failure.png"))
        if len(started) > 1:
            print(ui.page_text(started[-1].pid), file=sys.stderr)
        raise
    finally:
        ui.stop(started[1:])
        server.terminate()
        server.wait()



if __name__ == "__main__":
    sys.exit(ui.run_test(run, "brand-choose"))

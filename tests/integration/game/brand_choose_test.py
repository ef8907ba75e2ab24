# The product's core and pages under the test display with two fixture official launchers, each with an interface
# archive holding a logo of our own drawing (a blue and a green plate): the sidebar shows the one at the default
# place on drive C; choosing the other launcher's program in the settings, through the real GTK file chooser,
# reloads the pages with the second launcher's logo.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, TERMS_TEXT, SCREENSHOTS; PYTHONPATH holds
# tests/testing.
import os
import sys

import launcher_ui as ui
import official_launcher as official

BLUE = (46, 125, 255)
GREEN = (33, 196, 90)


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


def run(root, shots):
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    official.install(os.path.join(root, official.DEFAULT_HOME), BLUE)
    official.install(os.path.join(root, official.SECOND_HOME), GREEN)
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = [server]
    try:
        core = ui.start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], ui.environment(root, fixture_env), root)
        started.append(core)
        pid = core.pid
        ui.open_pages(pid, "Настройки")
        first = os.path.join(shots, "brand-first-launcher.png")
        ui.wait(lambda: near(shown_colour(pid, first), BLUE), "the first launcher's blue logo in the sidebar")

        official.open_chooser(pid)
        official.choose_in_file_chooser(pid, os.path.join(root, official.SECOND_HOME, official.PROGRAM))

        second = os.path.join(shots, "brand-second-launcher.png")
        ui.wait(lambda: near(shown_colour(pid, second), GREEN), "the second launcher's green logo after the reload")
        choice = official.saved_choice(root)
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

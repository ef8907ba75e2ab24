# The real launcher's settings page in its own web view (WebKitGTK), on a 960 × 620 screen of the test's own
# (tests/testing/own_display.py --screen): with the appearance pane scrolled down, choosing an option in a row of
# buttons low on it redraws the pane where it was, so the pressed button stays under the pointer. Pressed through
# the accessibility tree, scrolled with the mouse wheel as a user would.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, TERMS_TEXT, SCREENSHOTS; PYTHONPATH holds
# tests/testing.
import os
import subprocess
import sys
import time

import launcher_ui as ui
from launcher_ui import Atspi, GLib, check, wait

# Over the settings pane, right of its navigation, in a 960 × 620 window at the screen's corner.
PANE_POINT = ("640", "380")

# (group, option): each press is made with the pane scrolled from its top to its end. The season is switched on
# first, from off, which adds the snow rows below the pressed one.
PRESSES = [
    ("Зимнее оформление", "Вкл"),
    ("Снегопад", "Густой"),
    ("Снегопад", "Лёгкий"),
]


def option_top(pid, name):
    """The screen y of the only option button of that name, or None while there is none (the pane redraws)."""
    found = []

    def visit(node):
        if node.get_role() in ui.PRESSABLE and (node.get_name() or "").strip() == name:
            found.append(node)

    ui.walk(ui.app_of(pid), visit)
    if len(found) != 1:
        return None
    try:
        return found[0].get_extents(Atspi.CoordType.SCREEN).y
    except GLib.Error:
        return None


def scroll_pane(button):
    """Turns the wheel over the pane far enough to reach its end: button 4 up, 5 down."""
    subprocess.run(["xdotool", "mousemove", *PANE_POINT], check=True)
    for _ in range(20):
        subprocess.run(["xdotool", "click", button], check=True)
    time.sleep(0.8)


def run(root, shots):
    with ui.launched(root, shots, "settings-scroll") as core:
        pid = core.pid
        ui.open_pages(pid, "Главная")
        ui.press(pid, "Настройки")
        ui.press(pid, "Оформление")
        wait(lambda: option_top(pid, "Выкл") is not None, "the appearance pane")
        for group, option in PRESSES:
            scroll_pane("4")
            top = wait(lambda: option_top(pid, option), f"{group} · {option}")
            scroll_pane("5")
            scrolled = wait(lambda: option_top(pid, option), f"{group} · {option} after scrolling")
            check(scrolled < top, f"the pane did not scroll ({top} → {scrolled}) before {option!r}")
            ui.press(pid, option)
            time.sleep(1.0)
            after = wait(lambda: option_top(pid, option), f"{group} · {option} after the press")
            ui.screenshot(os.path.join(shots, f"settings-scroll-{option}.png"))
            check(abs(after - scrolled) <= 2, f"{group} · {option}: the pane moved from {scrolled} to {after}")
        print("ok")


if __name__ == "__main__":
    sys.exit(ui.run_test(run, "settings-scroll"))

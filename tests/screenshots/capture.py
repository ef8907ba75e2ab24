"""Starts the launcher under the current (virtual) display, optionally opens the servers page, captures the screen.

A display scale is stood in for by the screen size: a window at 120 % has the CSS viewport of a window 1.2 times
smaller, which is what the page lays out; the capture shows that layout at 100 % pixels.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

# The servers button's centre in each viewport the screenshots use (the sidebar is laid out the same every start).
SERVERS_BUTTON = {
    (960, 620): (82, 133),
    (1320, 820): (108, 148),
    (800, 516): (71, 133),
    (768, 496): (71, 133),
    (1100, 683): (93, 141),
}


def main():
    program = sys.argv[1]
    target = os.environ["KORVEL_SHOT_FILE"]
    page = os.environ.get("KORVEL_SHOT_PAGE", "home")
    launcher = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(8)
        # The first start offers error reports; Escape answers it as the dialog's close button does.
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        time.sleep(1.5)
        screen = Gdk.get_default_root_window()
        width, height = screen.get_width(), screen.get_height()
        if page == "servers":
            x, y = SERVERS_BUTTON.get((width, height), (80, 135))
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False)
            time.sleep(2)
        pixbuf = Gdk.pixbuf_get_from_window(screen, 0, 0, width, height)
        pixbuf.savev(target, "png", [], [])
    finally:
        launcher.terminate()
        try:
            launcher.wait(timeout=10)
        except subprocess.TimeoutExpired:
            launcher.kill()


main()

# Presses a button of a running program through its accessibility tree, as a user's click would, then waits for
# the button to go away. Screenshots of the whole screen before and after go to the given paths.
# usage: press_button.py PID "Button name" BEFORE.png AFTER.png
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import launcher_ui as ui  # noqa: E402


def main():
    pid, name, before, after = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    try:
        found = ui.wait(lambda: ui.buttons(pid, name), "button " + repr(name))
        time.sleep(0.5)  # the panel's entrance, so the screenshot shows it settled
        ui.screenshot(before)
        ui.check(found[0].do_action(0), "the button refused its action")
        ui.wait(lambda: not ui.buttons(pid, name), "the button " + repr(name) + " to go away")
    except ui.Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    time.sleep(0.5)
    ui.screenshot(after)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Runs a command on an X display and session bus of its own, whatever display the caller has: Xvfb picks a free
number (-displayfd), started here so it sees the same process ids as the command. For runs that read the X
server's idea of a window's process or the stacking order, which another test's windows would disturb."""
import os
import subprocess
import sys


def main(command):
    # "--screen WxH" first: a screen of that size (a window opens no larger than its screen).
    screen = "1920x1080"
    if len(command) >= 2 and command[0] == "--screen":
        screen, command = command[1], command[2:]
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", screen + "x24", "-nolisten", "tcp"],
        pass_fds=[write],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write)
    try:
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        if not number:
            print("Xvfb did not start", file=sys.stderr)
            return 1
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY")}
        env.update({"DISPLAY": ":" + number, "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "NO_AT_BRIDGE": "1"})
        return subprocess.run(["dbus-run-session", "--", *command], env=env).returncode
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

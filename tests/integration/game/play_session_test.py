# The real launcher's core and pages under the test display, against the fixture server and the fixture programs,
# pressed through the accessibility tree as a user's clicks: play, the launch counter, the client starting the game,
# the running view with its session clock, closing the game from the page and the session saved in the pages'
# own storage.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, GAME_FIXTURE, TERMS_TEXT, SCREENSHOTS.
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk, GLib  # noqa: E402

PATIENCE = 60  # seconds for one step; a safety net, steps normally take a few
CLOCK = re.compile(r"GTA V · (\d\d):(\d\d):(\d\d)")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait(predicate, what, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.25)
    raise Failure("timed out waiting for " + what)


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


def walk(node, visit, depth=0):
    if node is None or depth > 80:
        return
    try:
        visit(node)
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), visit, depth + 1)
    except GLib.Error:
        return


def buttons(pid, name, in_dialog=False):
    """The buttons of that name; with in_dialog, only those inside a dialog (a confirmation over the page)."""
    found = []

    def visit(node, inside):
        if node is None or len(found) > 8:
            return
        try:
            role = node.get_role()
            if role == Atspi.Role.PUSH_BUTTON and node.get_name().strip() == name and (inside or not in_dialog):
                found.append(node)
            inside = inside or role in (Atspi.Role.DIALOG, Atspi.Role.ALERT)
            for i in range(node.get_child_count()):
                visit(node.get_child_at_index(i), inside)
        except GLib.Error:
            return

    visit(app_of(pid), False)
    return found


def page_text(pid):
    parts = []

    def visit(node):
        parts.append(node.get_name() or "")
        if "Text" in node.get_interfaces():
            parts.append(Atspi.Text.get_text(node, 0, -1) or "")

    walk(app_of(pid), visit)
    return "\n".join(parts)


def press(pid, name, in_dialog=False):
    found = wait(lambda: buttons(pid, name, in_dialog), "button " + repr(name))
    check(found[0].do_action(0), "the button " + repr(name) + " refused its action")


def clock_seconds(pid):
    match = CLOCK.search(page_text(pid))
    if not match:
        return None
    h, m, s = (int(g) for g in match.groups())
    return h * 3600 + m * 60 + s


def screenshot(path):
    root = Gdk.get_default_root_window()
    Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(path, "png", [], [])


def game_pids(root, name=b"/GTA5_Enhanced.exe"):
    """This run's copies: a scan by name would also see the games of other trees' tests on this machine."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    first = f.read().split(b"\0")[0]
            except OSError:
                continue
            if first.startswith(root.encode()) and first.endswith(name):
                pids.append(int(entry))
    return pids


def play_history(data):
    """The pages' saved sessions, read from the web view's own local storage files."""
    for path in glob.glob(os.path.join(data, "**", "*.localstorage"), recursive=True):
        try:
            with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
                row = db.execute("SELECT value FROM ItemTable WHERE key = 'playHistory'").fetchone()
        except sqlite3.Error:
            continue
        if row:
            value = row[0]
            return json.loads(value.decode("utf-16-le") if isinstance(value, bytes) else value)
    return None


def install_fixture(source, path, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(source, path)
    os.chmod(path, 0o700)
    with open(path + ".mode", "w") as f:
        f.write(mode)


def environment(root, fixture_env):
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("KORVEL_", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "APPDATA", "NO_AT_BRIDGE"))
    }
    env.update(fixture_env)
    env.update(
        {
            "KORVEL_OBJECTS_DIR": os.path.join(root, "objects"),
            "KORVEL_REGISTRY_DIR": os.path.join(root, "registry"),
            "KORVEL_DRIVE_C": os.path.join(root, "c"),
            "KORVEL_DRIVE_D": os.path.join(root, "d"),
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
    )
    return env


def run(root, shots):
    for folder in ("objects", "registry", "c", "d", "data", "config", "work"):
        os.makedirs(os.path.join(root, folder), mode=0o700, exist_ok=True)
    agreements = os.path.join(root, "data", "Korvel Launcher", "Agreements")
    os.makedirs(agreements)
    with open(os.environ["TERMS_TEXT"], "rb") as f:
        digest = hashlib.sha256(f.read().replace(b"\r", b"")).hexdigest()
    with open(os.path.join(agreements, "terms-v1.json"), "w") as f:
        json.dump({"version": "0", "sha256": digest, "acceptedAt": 1700000000}, f)

    fixture = os.environ["GAME_FIXTURE"]
    install_fixture(fixture, os.path.join(root, "c", "RAGEMP", "ragemp_v.exe"), "start-game 2500\nend-with-game yes\n")
    game = os.path.join(root, "d", "Epic", "GTAV", "GTA5_Enhanced.exe")
    install_fixture(fixture, game, "window visible\nclose accept\n")
    manifests = os.path.join(root, "c", "ProgramData", "Epic", "EpicGamesLauncher", "Data", "Manifests")
    os.makedirs(manifests)
    with open(os.path.join(manifests, "a.item"), "w") as f:
        json.dump({"InstallLocation": "D:\\Epic\\GTAV"}, f)

    env_file = os.path.join(root, "fixture.env")
    server = subprocess.Popen([os.environ["FIXTURE_SERVER"], "--env-file", env_file], stdout=subprocess.DEVNULL)
    started = []
    core = None
    try:
        wait(lambda: os.path.exists(env_file) and os.path.getsize(env_file) > 0, "the fixture server", 20)
        with open(env_file) as f:
            fixture_env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        env = environment(root, fixture_env)
        command = [os.environ["CORE_RUNNER"], os.environ["CORE"]]
        core = subprocess.Popen(command, env=env, cwd=os.path.join(root, "work"))
        started.append(core)
        pid = core.pid

        # The first start with the terms accepted offers error reports; this run goes on without them.
        press(pid, "Продолжить без отчётов")
        began = time.time() * 1000
        press(pid, "Играть")
        press(pid, "Продолжить через RAGE MP")

        counts = set()
        servers = set()

        def counted():
            text = page_text(pid)
            counts.update(re.findall(r"Запуск · (\d+) с", text))
            servers.update(m.strip() for m in re.findall(r"([^\n·]+) · (?:Запуск клиента|Ожидание GTA V)", text))
            return buttons(pid, "Закрыть игру")

        wait(counted, "the running game")
        check(len(counts) >= 2, f"the launch counter never ticked: {sorted(counts)}")
        check(len(servers) == 1, f"one server launched, not {sorted(servers)}")
        check(len(game_pids(root)) == 1, "the client did not start one game")
        first = wait(lambda: clock_seconds(pid), "the session clock")
        time.sleep(1.5)
        check(clock_seconds(pid) > first, "the session clock stands still")
        screenshot(os.path.join(shots, "running.png"))

        # The game ends as the page asks it to, the client with it; a requested exit offers no reconnect.
        time.sleep(4)
        press(pid, "Закрыть игру")
        press(pid, "Закрыть игру", in_dialog=True)
        wait(lambda: not game_pids(root), "the game to close itself")
        wait(lambda: buttons(pid, "Играть"), "the ready view")
        ended = time.time() * 1000
        check(not buttons(pid, "Снова играть"), "a requested exit offered to reconnect")
        # Games of other trees' tests on this machine are seen too and recorded without a server; only the
        # launched session counts. Its last save comes with the game's end, so it is waited for.
        server_name = next(iter(servers))

        def launched():
            rows = [r for r in play_history(os.path.join(root, "data")) or [] if r.get("server") == server_name]
            return rows if rows and rows[0]["end"] - rows[0]["start"] >= 5000 else None

        history = wait(launched, "the whole session saved", 20)
        check(len(history) == 1, f"one session saved, not {history!r}")
        session = history[0]
        check(session.get("edition") == "Enhanced", f"not the started edition: {session!r}")
        check(began <= session["start"] and session["end"] <= ended, f"the session is outside the run: {session!r}")

        print("ok")
    except Failure:
        # Before the core is stopped, so the page it showed is still there to read.
        screenshot(os.path.join(shots, "failure.png"))
        if core is not None:
            state = "running" if core.poll() is None else f"ended with {core.returncode}"
            print(f"the core is {state}; its page reads:", file=sys.stderr)
            print(page_text(core.pid), file=sys.stderr)
        raise
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait()
        for game_pid in game_pids(root, b".exe"):
            try:
                os.kill(game_pid, signal.SIGKILL)
            except OSError:
                pass
        server.terminate()
        server.wait()


def main():
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("needs a display and a session bus: run under scripts/with-display")
        return 0
    shots = os.environ["SCREENSHOTS"]
    os.makedirs(shots, exist_ok=True)
    root = tempfile.mkdtemp(prefix="korvel-play-session-")
    try:
        run(root, shots)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

# The real launcher's core and pages on a display of the test's own (tests/testing/own_display.py), against the
# fixture server and the fixture programs, pressed through the accessibility tree as a user's clicks: play, the
# launch counter, the client starting the game, the running view with its session clock; into the tray and back by
# a second start while the game runs; closing the game from the page; then, idling in the tray, a game started
# outside the launcher. The sessions are read back from the pages' own storage.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, GAME_FIXTURE, TERMS_TEXT, SCREENSHOTS;
# PYTHONPATH holds tests/testing.
import glob
import json
import os
import re
import sqlite3
import subprocess
import sys
import time

import launcher_ui as ui
import tray_desktop
from launcher_ui import GLib, check, wait

CLOCK = re.compile(r"GTA V · (\d\d):(\d\d):(\d\d)")
# The watch looks every 10 s in the tray while something runs, every 20 s once the view sleeps.
TRAY_CYCLES = 25


def clock_seconds(pid):
    match = CLOCK.search(ui.page_text(pid))
    if not match:
        return None
    h, m, s = (int(g) for g in match.groups())
    return h * 3600 + m * 60 + s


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


def launcher_shown(pid):
    """Whether a top-level window of the process `pid` is viewable."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True)
    for line in tree.stdout.splitlines():
        if not line.strip().startswith("0x"):
            continue
        window = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True)
        if "IsViewable" not in info.stdout:
            continue
        owner = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True, text=True).stdout
        if owner.strip().endswith("= " + str(pid)):
            return True
    return False


def set_close_to_tray(pid):
    ui.press(pid, "Настройки")
    ui.press(pid, "Лаунчер")

    def chosen():
        # The first "В трей" is the close button's choice; the second is for after the game starts. The pane may
        # draw again under the press, which leaves a stale node.
        found = ui.buttons(pid, "В трей")
        try:
            return found and found[0].do_action(0)
        except GLib.Error:
            return False

    wait(chosen, "the close choice")


def into_tray(core):
    ui.press(core.pid, "Закрыть")
    wait(lambda: not launcher_shown(core.pid), "the window to hide in the tray")
    time.sleep(1)
    check(core.poll() is None, "the close button ended the launcher instead of hiding it in the tray")


def second_start(env, root, pid):
    """A second start hands over to the running launcher, which comes back from the tray."""
    second = ui.start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], env, root)
    try:
        code = second.wait(30)
    except subprocess.TimeoutExpired:
        second.kill()
        second.wait()
        raise ui.Failure("a second start did not hand over to the running launcher")
    check(code == 0, f"the second start ended with {code}")
    wait(lambda: launcher_shown(pid), "the window back from the tray")


def run(root, shots):
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    fixture = os.environ["GAME_FIXTURE"]
    client = os.path.join(root, "c", "RAGEMP", "ragemp_v.exe")
    ui.install_fixture(fixture, client, "start-game 2500\n")
    game = os.path.join(root, "d", "Epic", "GTAV", "GTA5_Enhanced.exe")
    ui.install_fixture(fixture, game, "window visible\nclose accept\n")
    manifests = os.path.join(root, "c", "ProgramData", "Epic", "EpicGamesLauncher", "Data", "Manifests")
    os.makedirs(manifests)
    with open(os.path.join(manifests, "a.item"), "w") as f:
        json.dump({"InstallLocation": "D:\\Epic\\GTAV"}, f)

    # A panel that shows tray icons, so the window can go to the tray at all.
    watcher = tray_desktop.Watcher()
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = []
    core = None
    try:
        env = ui.environment(root, fixture_env)
        core = ui.start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], env, root)
        started.append(core)
        pid = core.pid
        ui.open_pages(pid, "Играть")
        set_close_to_tray(pid)

        began = time.time() * 1000
        ui.press(pid, "Играть")
        ui.press(pid, "Продолжить через RAGE MP")
        counts = set()
        servers = set()

        def counted():
            text = ui.page_text(pid)
            counts.update(re.findall(r"Запуск · (\d+) с", text))
            servers.update(m.strip() for m in re.findall(r"([^\n·]+) · (?:Запуск клиента|Ожидание GTA V)", text))
            return ui.buttons(pid, "Закрыть игру")

        wait(counted, "the running game")
        check(len(counts) >= 2, f"the launch counter never ticked: {sorted(counts)}")
        check(len(servers) == 1, f"one server launched, not {sorted(servers)}")
        check(len(ui.processes_named("GTA5_Enhanced.exe", root)) == 1, "the client did not start one game")
        first = wait(lambda: clock_seconds(pid), "the session clock")
        time.sleep(1.5)
        check(clock_seconds(pid) > first, "the session clock stands still")
        ui.screenshot(os.path.join(shots, "running.png"))

        # Into the tray while the game runs. The view stays awake for the game's statuses, which keep the one
        # session going (a longer gap than a tray cycle would split it); a second start brings the window back.
        into_tray(core)
        time.sleep(TRAY_CYCLES)
        second_start(env, root, pid)
        wait(lambda: ui.buttons(pid, "Закрыть игру"), "the running view after the tray")
        back = wait(lambda: clock_seconds(pid), "the session clock after the tray")
        check(back >= first + TRAY_CYCLES, f"the clock lost the tray time: {first} s, then {back} s")
        ui.screenshot(os.path.join(shots, "back-from-tray.png"))

        # The game ends as the page asks it to; the client stays open until its user closes it.
        ui.press(pid, "Закрыть игру")
        ui.press(pid, "Закрыть игру", in_dialog=True)
        wait(lambda: not ui.processes_named("GTA5_Enhanced.exe", root), "the game to close itself")
        wait(lambda: ui.buttons(pid, "Открыть RAGE MP"), "the open client's view")
        ui.kill(ui.processes_named("ragemp_v.exe", root))
        wait(lambda: ui.buttons(pid, "Играть"), "the ready view")
        ended = time.time() * 1000
        check(not ui.buttons(pid, "Снова играть"), "a requested exit offered to reconnect")
        server_name = next(iter(servers))

        def launched():
            rows = [r for r in play_history(os.path.join(root, "data")) or [] if r.get("server") == server_name]
            return rows if rows and rows[0]["end"] - rows[0]["start"] >= TRAY_CYCLES * 1000 else None

        history = wait(launched, "the whole session saved", 20)
        check(len(history) == 1, f"one session saved across the tray, not {history!r}")
        session = history[0]
        check(session.get("edition") == "Enhanced", f"not the started edition: {session!r}")
        check(began <= session["start"] and session["end"] <= ended, f"the session is outside the run: {session!r}")

        # Idle in the tray the view sleeps and the watch looks every 20 s; a game started outside the launcher is
        # noticed, the view is woken for its status, and the page records it while the window is still hidden.
        into_tray(core)
        time.sleep(6)
        outside = time.time() * 1000
        started.append(subprocess.Popen([game, "60"], cwd=os.path.dirname(game), env=env))

        def recorded():
            rows = play_history(os.path.join(root, "data")) or []
            return [r for r in rows if r["start"] >= outside and "server" not in r]

        seen = wait(recorded, "the outside game recorded from the tray", 40)[0]["start"]
        check(not launcher_shown(pid), "the window left the tray by itself")
        second_start(env, root, pid)
        wait(lambda: ui.buttons(pid, "Закрыть игру"), "the outside game's running view")
        check("GTA V Enhanced запущена" in ui.page_text(pid), "the running view names another game")
        # The clock counts from the status that reached the page in the tray, not from the window's return.
        since = (time.time() * 1000 - seen) / 1000
        wait(lambda: (clock_seconds(pid) or 0) >= since - 2, f"the session clock to show about {since:.0f} s", 5)
        ui.screenshot(os.path.join(shots, "outside-game.png"))
        ui.kill(ui.processes_named("GTA5_Enhanced.exe", root))
        wait(lambda: ui.buttons(pid, "Играть"), "the ready view after the outside game")
        gone = time.time() * 1000

        def ended_outside():
            rows = recorded()
            return rows if rows and rows[0]["end"] > rows[0]["start"] else None

        rows = wait(ended_outside, "the outside session saved", 20)
        check(len(rows) == 1, f"one outside session, not {rows!r}")
        check(rows[0]["edition"] == "Enhanced" and rows[0]["end"] <= gone, f"not the outside game: {rows!r}")
        history = play_history(os.path.join(root, "data"))
        check([r.get("server") for r in history[:2]] == [None, server_name], f"sessions out of order: {history!r}")
        print("ok")
    except (ui.Failure, GLib.Error):
        # Before the core is stopped, so the page it showed is still there to read.
        ui.screenshot(os.path.join(shots, "failure.png"))
        if core is not None:
            state = "running" if core.poll() is None else f"ended with {core.returncode}"
            print(f"the core is {state}; its page reads:", file=sys.stderr)
            print(ui.page_text(core.pid), file=sys.stderr)
        raise
    finally:
        ui.stop(started)
        ui.kill(ui.processes_named("GTA5_Enhanced.exe", root) + ui.processes_named("ragemp_v.exe", root))
        server.terminate()
        server.wait()
        watcher.stop()


if __name__ == "__main__":
    sys.exit(ui.run_test(run, "play-session"))

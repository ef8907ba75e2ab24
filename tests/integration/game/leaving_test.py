# The product's core and pages on a display and session bus of the test's own, with a StatusNotifierItem host
# stand-in for the tray. Started programs: the client the launcher starts (and the game the client starts) outlive
# a SIGINT and a SIGHUP sent to the launcher's whole process group, as Ctrl+C or a closed terminal sends them. Ways
# out: with a game running, each way the launcher ends (the close button set to "Выйти", the tray's "Выход", SIGTERM
# as at log-out) leaves the play session stored up to that moment, within a second, where a status every 5 s alone
# would leave it up to 5 s short. (A reload's save as the page unloads is tested on the page itself.)
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, GAME_FIXTURE, TERMS_TEXT, SCREENSHOTS;
# PYTHONPATH holds tests/testing.
import json
import os
import signal
import subprocess
import sys
import time

import launcher_ui as ui
import play_session_test as session
import tray_desktop

# The watch repeats a running game's status every 5 s: an end this far after the moment of leaving is the page's
# own save, not the last status.
WITHIN_MS = 1000


def now_ms():
    return time.time() * 1000


def start(env, root):
    # A process group of its own, as a terminal gives the program it runs.
    return subprocess.Popen([os.environ["CORE_RUNNER"], os.environ["CORE"]], env=env, cwd=os.path.join(root, "work"),
                            start_new_session=True)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def started_programs_outlive(env, root, started, signal_number):
    core = start(env, root)
    started.append(core)
    ui.open_pages(core.pid, "Играть")
    ui.press(core.pid, "Играть")
    # The notice on the way to the client comes only the first time.
    ui.wait(lambda: ui.buttons(core.pid, "Закрыть игру") or ui.buttons(core.pid, "Продолжить через RAGE MP"),
            "the notice or the running game")
    if not ui.buttons(core.pid, "Закрыть игру"):
        ui.press(core.pid, "Продолжить через RAGE MP")
    ui.wait(lambda: ui.buttons(core.pid, "Закрыть игру"), "the running game")
    programs = ui.processes_named("ragemp_v.exe", root) + ui.processes_named("GTA5_Enhanced.exe", root)
    ui.check(len(programs) == 2, f"the client and the game: {programs}")
    for pid in programs:
        ui.check(os.getsid(pid) != os.getsid(core.pid), f"{pid} runs in the launcher's session")
    os.killpg(core.pid, signal_number)
    ui.check(core.wait(30) == 0, f"the launcher ended with {core.returncode} on {signal.Signals(signal_number).name}")
    time.sleep(1)
    for pid in programs:
        ui.check(alive(pid), f"{pid} ended with the launcher's group on {signal.Signals(signal_number).name}")
    ui.kill(programs)


def newest_session(root):
    rows = session.play_history(os.path.join(root, "data")) or []
    return rows[0] if rows else None


def stored_up_to(root, moment, what):
    """Waits until the newest stored session reaches `moment` (within a second) and answers it."""

    def reached():
        row = newest_session(root)
        return row if row and row.get("edition") == "Enhanced" and row["end"] >= moment - WITHIN_MS else None

    try:
        return ui.wait(reached, f"the session stored up to {what}", 15)
    except ui.Failure:
        row = newest_session(root)
        gap = (moment - row["end"]) / 1000 if row else None
        raise ui.Failure(f"{what}: the stored session {json.dumps(row)} ends {gap} s before the moment of leaving")


def running_for_a_while(pid):
    ui.open_pages(pid, "Закрыть игру")
    # Past one status, so the moment of leaving falls between two of them.
    time.sleep(7.5)


def leave(env, root, started, way, watcher):
    core = start(env, root)
    started.append(core)
    item = tray_desktop.StatusNotifierItem(*watcher.next_item())
    running_for_a_while(core.pid)
    if way == "the tray's exit":
        ui.press(core.pid, "Закрыть")  # the close button is set to the tray by now
        ui.wait(lambda: item.property("Status") == "Active", "the icon in the panel")
        moment = now_ms()
        item.click("Выход")
    elif way == "the close button":
        moment = now_ms()
        ui.press(core.pid, "Закрыть")
    else:
        moment = now_ms()
        core.terminate()
    ui.check(core.wait(30) == 0, f"{way}: the launcher ended with {core.returncode}")
    stored_up_to(root, moment, way)


def run(root, shots):
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    fixture = os.environ["GAME_FIXTURE"]
    ui.install_fixture(fixture, os.path.join(root, "c", "RAGEMP", "ragemp_v.exe"), "start-game 1500\n")
    game = os.path.join(root, "d", "Epic", "GTAV", "GTA5_Enhanced.exe")
    ui.install_fixture(fixture, game, "window visible\nclose accept\n")
    manifests = os.path.join(root, "c", "ProgramData", "Epic", "EpicGamesLauncher", "Data", "Manifests")
    os.makedirs(manifests)
    with open(os.path.join(manifests, "a.item"), "w") as f:
        json.dump({"InstallLocation": "D:\\Epic\\GTAV"}, f)

    watcher = tray_desktop.Watcher()
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = []
    try:
        env = ui.environment(root, fixture_env)
        for signal_number in (signal.SIGINT, signal.SIGHUP):
            started_programs_outlive(env, root, started, signal_number)
            watcher.next_item()

        # One game for every way out, in a session of its own, running across the launcher's ends.
        started.append(subprocess.Popen([game, "600"], cwd=os.path.dirname(game), env=env, start_new_session=True))
        for way in ("the close button", "the tray's exit", "SIGTERM"):
            leave(env, root, started, way, watcher)
            if way == "the close button":
                # From here the close button sends the window to the tray.
                core = start(env, root)
                started.append(core)
                watcher.next_item()
                ui.open_pages(core.pid, "Закрыть игру")
                session.set_close_to_tray(core.pid)
                time.sleep(1)
                core.terminate()
                ui.check(core.wait(30) == 0, "the launcher did not end on SIGTERM")
        rows = session.play_history(os.path.join(root, "data"))
        print("ok", json.dumps(rows[:3]))
    except (ui.Failure, ui.GLib.Error):
        ui.screenshot(os.path.join(shots, "leaving-failure.png"))
        for process in started:
            if process.poll() is None and "Korvel" not in " ".join(process.args):
                print(ui.page_text(process.pid), file=sys.stderr)
        raise
    finally:
        ui.stop(started)
        ui.kill(ui.processes_named("GTA5_Enhanced.exe", root) + ui.processes_named("ragemp_v.exe", root))
        watcher.stop()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(ui.run_test(run, "leaving"))

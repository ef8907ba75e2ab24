# The product's core and pages on a display and session bus of the test's own, with a StatusNotifierItem host
# stand-in for the tray. Started programs: the client the launcher starts (and the game the client starts) outlive
# a SIGINT and a SIGHUP sent to the launcher's whole process group, as Ctrl+C or a closed terminal sends them. Ways
# out: with a game running, each way the launcher ends (the close button set to "Выйти", the tray's "Выход", SIGTERM
# as at log-out) and a "choose" reload of the page leave the play session stored up to that moment, within a second,
# where the page's own save every 30 s alone would leave it up to 30 s short; after the reload the same session goes
# on as one row. An update installed from the fixture server's signed release hands the session over to the new
# version, which goes on with it as one row.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, GAME_FIXTURE, TERMS_TEXT, SCREENSHOTS;
# PYTHONPATH holds tests/testing.
import json
import os
import signal
import subprocess
import sys
import time

import launcher_ui as ui
import official_launcher as official
import play_session_test as session
import tray_desktop
import x11_stack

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


def stored_up_to(root, moment, what, patience=15):
    """Waits until the newest stored session reaches `moment` (within a second) and answers it."""

    def reached():
        row = newest_session(root)
        return row if row and row.get("edition") == "Enhanced" and row["end"] >= moment - WITHIN_MS else None

    try:
        return ui.wait(reached, f"the session stored up to {what}", patience)
    except ui.Failure:
        row = newest_session(root)
        gap = (moment - row["end"]) / 1000 if row else None
        raise ui.Failure(f"{what}: the stored session {json.dumps(row)} ends {gap} s before the moment of leaving")


def running_for_a_while(pid):
    ui.open_pages(pid, "Закрыть игру")
    # Past one status, so the moment of leaving falls between two of them.
    time.sleep(7.5)


def reload_after_choosing(env, root, started):
    """A choice of the official launcher reloads the page while the game runs: the session is stored up to that
    moment, the reloaded page goes on with it, and a later end stores the same row up to the end."""
    core = start(env, root)
    started.append(core)
    running_for_a_while(core.pid)
    before = newest_session(root)
    official.open_chooser(core.pid)
    moment = official.choose_in_file_chooser(core.pid, os.path.join(root, official.SECOND_HOME, official.PROGRAM))
    ui.wait(lambda: official.saved_choice(root) == b"D:\\Korvel2\\KorvelLauncher.exe", "the chosen official launcher")
    # Soon: the reloaded page goes on with the stored row and stores it again only 30 s after its end.
    row = stored_up_to(root, moment, "the reload", 5)
    ui.check(before is None or row["start"] == before["start"], f"the reload began another session: {before} {row}")
    ui.wait(lambda: ui.buttons(core.pid, "Закрыть игру"), "the running game after the reload")
    running_for_a_while(core.pid)
    moment = now_ms()
    core.terminate()
    ui.check(core.wait(30) == 0, f"the launcher ended with {core.returncode} on SIGTERM after the reload")
    after = stored_up_to(root, moment, "SIGTERM after the reload")
    ui.check(after["start"] == row["start"], f"the session after the reload is another row: {row} {after}")
    rows = session.play_history(os.path.join(root, "data"))
    ui.check(sum(1 for r in rows if r["end"] >= row["start"]) == 1, f"more than one row since the reload: {rows[:3]}")


def started_at_ms(pid):
    """When the process `pid` started, in milliseconds since the epoch."""
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().split(")")[-1].split()[19])
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    return (boot + ticks / os.sysconf("SC_CLK_TCK")) * 1000


def update_hand_over(env, root, started):
    """The installed launcher program updates itself from the fixture server's signed release while the game runs:
    it starts the new version and ends once the new pages are shown. The stored session reaches the hand-over, the
    new version goes on with it, and after the new version's own end it is one row up to that end."""
    program = os.environ["LAUNCHER_PROGRAM"]
    installed = os.path.join(root, "data", "Programs", "Korvel Launcher", "Korvel-Launcher.exe")
    os.makedirs(os.path.dirname(installed), exist_ok=True)
    with open(program, "rb") as f:
        old_bytes = f.read()
    with open(installed, "wb") as f:
        f.write(old_bytes)
    os.chmod(installed, 0o755)
    # The same program with other bytes, as a release of it: an ELF file ignores what follows it.
    release = os.path.join(root, "release.exe")
    with open(release, "wb") as f:
        f.write(old_bytes + b"\nkorvel test release\n")
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root, "--release-asset", release)
    started.append(server)
    update_env = ui.environment(root, fixture_env)
    # The new version's quiet install runs the recording interpreter in place of the install script's.
    update_env.update({
        "KORVEL_TEST_INSTALL_INTERPRETER": os.environ["RECORDING_INTERPRETER"],
        "KORVEL_TEST_RECORDER_LOG": os.path.join(root, "install-runs.jsonl"),
        "KORVEL_TEST_MESSAGE_LOG": os.path.join(root, "message-boxes.txt"),
    })
    old = subprocess.Popen([installed], env=update_env, cwd=os.path.join(root, "work"), start_new_session=True)
    started.append(old)
    running_for_a_while(old.pid)
    offer = ui.wait(lambda: ui.buttons(old.pid, "Обновить до ", prefix=True), "the offered update")[0].get_name()
    # Older than the 15 s within which a new page goes on with a stored session: only a save as the new version
    # starts lets it.
    ui.wait(lambda: now_ms() - newest_session(root)["end"] > 16000, "the stored session to age", 40)
    before = newest_session(root)
    ui.check(x11_stack.stack_positions(old.pid)[old.pid], "the old version's window is not shown")
    ui.press(old.pid, offer.strip())
    install = ui.wait(lambda: ui.buttons(old.pid, "Обновить", in_dialog=True, prefix=True), "the prompt's install")
    ui.check(install[0].do_action(0), "the install button refused its action")
    ui.check(old.wait(120) == 0, f"the old version ended with {old.returncode}")
    newer = [pid for pid in ui.processes_named("Korvel-Launcher.exe", root) if pid != old.pid and alive(pid)]
    ui.check(len(newer) == 1, f"the new version's processes: {newer}")
    boxes = os.path.join(root, "message-boxes.txt")
    ui.check(not os.path.exists(boxes), f"the new version showed an error box: {boxes}")
    # The moment of the hand-over is the new version's start: from there its page goes on with the stored row, so
    # the seconds the old process takes to end after its page's last save are the new page's to count.
    handed_over = started_at_ms(newer[0])
    row = newest_session(root)
    ui.check(row and row["start"] == before["start"] and row["end"] >= handed_over - WITHIN_MS,
             f"the hand-over lost the session: before {before}, the new version started at {handed_over}, stored "
             f"{session.play_history(os.path.join(root, 'data'))[:3]}")

    # The new version tells what is new in it first, over the page.
    ui.press(newer[0], "Понятно", in_dialog=True)
    running_for_a_while(newer[0])
    moment = now_ms()
    os.kill(newer[0], signal.SIGTERM)
    ui.wait(lambda: not alive(newer[0]), "the new version to end on SIGTERM")
    after = stored_up_to(root, moment, "SIGTERM after the update")
    rows = session.play_history(os.path.join(root, "data"))
    ui.check(after["start"] == before["start"] and sum(1 for r in rows if r["end"] >= before["start"]) == 1,
             f"the session is not one row across the update: {rows[:3]}")


def leave(env, root, started, way, watcher):
    core = start(env, root)
    started.append(core)
    item = tray_desktop.StatusNotifierItem(*watcher.next_item(pid=core.pid))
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
    official.install(os.path.join(root, official.DEFAULT_HOME), (46, 125, 255))
    official.install(os.path.join(root, official.SECOND_HOME), (33, 196, 90))

    watcher = tray_desktop.Watcher()
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = []
    try:
        env = ui.environment(root, fixture_env)
        for signal_number in (signal.SIGINT, signal.SIGHUP):
            started_programs_outlive(env, root, started, signal_number)

        # One game for every way out, in a session of its own, running across the launcher's ends.
        started.append(subprocess.Popen([game, "600"], cwd=os.path.dirname(game), env=env, start_new_session=True))
        for way in ("the close button", "the tray's exit", "SIGTERM"):
            leave(env, root, started, way, watcher)
            if way == "the close button":
                # From here the close button sends the window to the tray.
                core = start(env, root)
                started.append(core)
                ui.open_pages(core.pid, "Закрыть игру")
                session.set_close_to_tray(core.pid)
                time.sleep(1)
                core.terminate()
                ui.check(core.wait(30) == 0, "the launcher did not end on SIGTERM")
        reload_after_choosing(env, root, started)
        update_hand_over(env, root, started)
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
        ui.kill(ui.processes_named("GTA5_Enhanced.exe", root) + ui.processes_named("ragemp_v.exe", root)
                + ui.processes_named("Korvel-Launcher.exe", root))
        watcher.stop()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(ui.run_test(run, "leaving"))

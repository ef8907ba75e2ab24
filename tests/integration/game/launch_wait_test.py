# The product's core and pages under the test display, against the fixture site and the fixture programs, pressed
# through the accessibility tree: without a client the bar asks for setup; with one it is ready; play leaves the
# launch pending with its wait actions while the client waits for a game that never comes; with the launcher over
# the client's window, "RAGE MP ↗" brings the client above it and gives it the input focus; "Не ждать" ends the
# wait, and once the client is gone the bar is ready again.
# The run has a display of its own (CMake starts it through tests/testing/own_display.py): the window's process is
# read from the X server, which must see the same process ids as the core, and no other test's windows share it.
# Screenshots of each view go to SCREENSHOTS for looking at.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, GAME_FIXTURE, TERMS_TEXT, SCREENSHOTS;
# PYTHONPATH holds tests/testing.
import json
import os
import shutil
import sys
import tempfile

import launcher_ui as ui
import x11_stack

CLIENT_SPOT = (170, 110)  # inside the client fixture's window, inside the launcher's too
WHITE = (255, 255, 255)

def install_game(root):
    game = os.path.join(root, "d", "Epic", "GTAV", "GTA5_Enhanced.exe")
    ui.install_fixture(os.environ["GAME_FIXTURE"], game, "window visible\nclose accept\n")
    manifests = os.path.join(root, "c", "ProgramData", "Epic", "EpicGamesLauncher", "Data", "Manifests")
    os.makedirs(manifests, exist_ok=True)
    with open(os.path.join(manifests, "a.item"), "w") as f:
        json.dump({"InstallLocation": "D:\\Epic\\GTAV"}, f)


def setup_view(root, fixture_env, shots, started):
    """The game is installed but no client is anywhere: the bar asks for it."""
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    install_game(root)
    core = ui.start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], ui.environment(root, fixture_env), root)
    started.append(core)
    ui.open_pages(core.pid, "Настроить игру")
    ui.check("Укажите ragemp_v.exe" in ui.page_text(core.pid), "the setup view does not ask for the client")
    ui.screenshot(os.path.join(shots, "setup.png"))
    ui.stop([core])


def wait_session(root, fixture_env, shots, started):
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    install_game(root)
    # The client opens its window and never starts the game, so the launch stays pending.
    client_exe = os.path.join(root, "c", "RAGEMP", "ragemp_v.exe")
    ui.install_fixture(os.environ["GAME_FIXTURE"], client_exe, "window visible\nclose accept\n")
    log = open(os.path.join(os.environ["SCREENSHOTS"], "launch-wait-core.log"), "w")
    core = ui.start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], ui.environment(root, fixture_env), root, log)
    started.append(core)
    pid = core.pid
    ui.open_pages(pid, "Готово к запуску")
    ui.screenshot(os.path.join(shots, "ready.png"))

    ui.press(pid, "Играть")
    ui.press(pid, "Продолжить через RAGE MP")
    ui.wait(lambda: ui.buttons(pid, "RAGE MP ↗") and ui.buttons(pid, "Не ждать"), "the wait actions")
    text = ui.page_text(pid)
    ui.check("Ожидание GTA V" in text, "the pending view does not wait for the game")
    ui.check(not ui.buttons(pid, "Играть"), "play offered while the launch is pending")
    clients = ui.processes_named("ragemp_v.exe", under=root)
    ui.check(len(clients) == 1, f"one client started, not {clients}")
    client = clients[0]
    ui.check(
        x11_stack.stack_positions(pid)[pid],
        "the X server does not know the launcher's window by the core's pid: it runs in another PID namespace",
    )
    # The launcher over the client's window, as after a click on it; the client has no window manager to help it.
    x11_stack.raise_all(pid)
    ui.wait(lambda: x11_stack.above_all(pid, client), "the launcher over the client's window")
    # The fixture's window is plain white at (10, 10), 320 × 200; the screen shows it once it is in front.
    ui.wait(lambda: ui.pixel(*CLIENT_SPOT) != WHITE, "the launcher drawn over the client's window")
    ui.screenshot(os.path.join(shots, "pending.png"))

    ui.press(pid, "RAGE MP ↗")
    ui.wait(lambda: x11_stack.above_all(client, pid), "the client's window above the launcher")
    ui.wait(lambda: x11_stack.focused_pid() == client, "the input focus on the client's window")
    ui.wait(lambda: ui.pixel(*CLIENT_SPOT) == WHITE, "the client's window shown over the launcher")
    ui.check(ui.buttons(pid, "Не ждать"), "the focus request ended the wait")
    ui.check("Окно RAGE MP недоступно" not in ui.page_text(pid), "the page reports the client's window missing")
    ui.screenshot(os.path.join(shots, "client-front.png"))

    ui.press(pid, "Не ждать")
    ui.wait(lambda: not ui.buttons(pid, "Не ждать"), "the wait to end")
    ui.wait(lambda: "Ожидание GTA V" not in ui.page_text(pid), "the pending view to go")
    # The client is still open, so the bar offers it rather than a second launch; once it is gone, play again.
    ui.wait(lambda: ui.buttons(pid, "Открыть RAGE MP"), "the open client offered")
    ui.kill([client])
    ui.wait(lambda: not ui.processes_named("ragemp_v.exe", under=root), "the client to be gone", 10)
    # A stopped wait offers the launch again as a retry.
    ui.wait(
        lambda: (ui.buttons(pid, "Играть") or ui.buttons(pid, "Повторить")) and "Готово к запуску" in ui.page_text(pid),
        "the ready view",
    )
    ui.screenshot(os.path.join(shots, "ready-again.png"))
    print("ok")


def main():
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("needs a display and a session bus: run under tests/testing/own_display.py")
        return 77  # a skip for CTest
    shots = os.environ["SCREENSHOTS"]
    os.makedirs(shots, exist_ok=True)
    root = tempfile.mkdtemp(prefix="korvel-launch-wait-")
    started = []
    server = None
    try:
        server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
        setup_view(os.path.join(root, "setup"), fixture_env, shots, started)
        wait_session(os.path.join(root, "wait"), fixture_env, shots, started)
    except ui.Failure as failure:
        ui.screenshot(os.path.join(shots, "launch-wait-failure.png"))
        print("FAILED:", failure, file=sys.stderr)
        if started and started[-1].poll() is None:
            print(ui.page_text(started[-1].pid), file=sys.stderr)
        return 1
    finally:
        ui.stop(started)
        ui.kill(ui.processes_named("ragemp_v.exe", under=root) + ui.processes_named("GTA5_Enhanced.exe", under=root))
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

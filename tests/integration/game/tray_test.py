# The product's core and pages on a display and session bus of the test's own, for one kind of desktop tray (the
# argument): "status-notifier" (a StatusNotifierWatcher stand-in with a host), "xembed" (an XEmbed notification
# area stand-in on the display) or "none". With a tray, the close button set to "В трей" hides the window, the icon
# shows there with its title and menu, and the icon brings the window back (the panel's menu item or a middle
# click, or a left click on the embedded icon); "Выход" ends the launcher. Without one, the window stays shown with
# "Трей недоступен", and a start with --tray shows the window.
# Paths come from the environment: CORE, CORE_RUNNER, FIXTURE_SERVER, TERMS_TEXT, SCREENSHOTS, XEMBED_TRAY;
# PYTHONPATH holds tests/testing.
import os
import subprocess
import sys
import time

import launcher_ui as ui
import play_session_test as session
import tray_desktop

SHOWN_PATIENCE = 20


def start(env, root, *args):
    core = subprocess.Popen([os.environ["CORE_RUNNER"], os.environ["CORE"], *args], env=env,
                            cwd=os.path.join(root, "work"))
    return core


def into_tray(pid):
    session.set_close_to_tray(pid)
    ui.press(pid, "Закрыть")


def status_notifier(env, root, shots, started):
    watcher = tray_desktop.Watcher()
    started.append(watcher)
    core = start(env, root)
    started.append(core)
    item = tray_desktop.StatusNotifierItem(*watcher.next_item(pid=core.pid))
    ui.check(item.property("Status") == "Passive", "the icon shows before the window is in the tray")
    ui.open_pages(core.pid, "Настройки")
    into_tray(core.pid)
    ui.wait(lambda: not session.launcher_shown(core.pid), "the window to hide in the tray", SHOWN_PATIENCE)
    ui.wait(lambda: item.property("Status") == "Active", "the icon to show in the panel", SHOWN_PATIENCE)
    ui.check(item.property("Title") == "Korvel Launcher", f"the item's title: {item.property('Title')!r}")
    labels = [label.replace("_", "") for _, label in item.menu()]
    ui.check(labels == ["Открыть лаунчер", "Выход"], f"the item's menu: {labels}")

    item.click("Открыть лаунчер")
    ui.wait(lambda: session.launcher_shown(core.pid), "the window back from the panel's menu", SHOWN_PATIENCE)
    ui.wait(lambda: item.property("Status") == "Passive", "the icon to leave the panel", SHOWN_PATIENCE)

    # A middle click brings the window back at once.
    ui.press(core.pid, "Закрыть")
    ui.wait(lambda: item.property("Status") == "Active", "the icon back in the panel", SHOWN_PATIENCE)
    item.secondary_activate()
    ui.wait(lambda: session.launcher_shown(core.pid), "the window back from a middle click", SHOWN_PATIENCE)
    ui.wait(lambda: item.property("Status") == "Passive", "the icon to leave the panel again", SHOWN_PATIENCE)

    ui.press(core.pid, "Закрыть")
    ui.wait(lambda: item.property("Status") == "Active", "the icon back in the panel", SHOWN_PATIENCE)
    item.click("Выход")
    ui.check(core.wait(30) == 0, f"the launcher ended with {core.returncode} after the menu's exit")


def xembed(env, root, shots, started):
    tray = tray_desktop.XEmbedTray(os.environ["XEMBED_TRAY"])
    started.append(tray)
    core = start(env, root)
    started.append(core)
    ui.open_pages(core.pid, "Настройки")
    into_tray(core.pid)
    ui.wait(lambda: not session.launcher_shown(core.pid), "the window to hide in the tray", SHOWN_PATIENCE)
    tray.next_icon()
    time.sleep(0.5)
    ui.screenshot(os.path.join(shots, "tray-xembed-icon.png"))
    # A real left click on the icon where the area shows it (its first place, at the screen's top left), as the
    # user gives it.
    subprocess.run(["xdotool", "mousemove", "12", "12", "click", "1"], check=True)
    ui.wait(lambda: session.launcher_shown(core.pid), "the window back after a click on the icon", SHOWN_PATIENCE)


def none(env, root, shots, started):
    core = start(env, root)
    started.append(core)
    ui.open_pages(core.pid, "Настройки")
    into_tray(core.pid)
    ui.wait(lambda: "Трей недоступен" in ui.page_text(core.pid), "the page to say there is no tray", SHOWN_PATIENCE)
    time.sleep(1)
    ui.check(session.launcher_shown(core.pid), "the window hid with no tray to bring it back from")
    ui.screenshot(os.path.join(shots, "tray-unavailable.png"))
    core.terminate()
    ui.check(core.wait(30) == 0, f"the launcher ended with {core.returncode} on SIGTERM")

    # An autostart in the tray on this desktop shows the window.
    core = start(env, root, "--tray")
    started.append(core)
    ui.wait(lambda: session.launcher_shown(core.pid), "the window of a --tray start without a tray", 60)
    ui.open_pages(core.pid, "Настройки")


CASES = {"status-notifier": status_notifier, "xembed": xembed, "none": none}


def run(root, shots):
    case = CASES[sys.argv[1]]
    ui.prepare_home(root, os.environ["TERMS_TEXT"])
    server, fixture_env = ui.start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = []
    try:
        case(ui.environment(root, fixture_env), root, shots, started)
        print("ok")
    except (ui.Failure, ui.GLib.Error, RuntimeError):
        ui.screenshot(os.path.join(shots, f"tray-{sys.argv[1]}-failure.png"))
        for process in started:
            if isinstance(process, subprocess.Popen) and process.poll() is None:
                print(ui.page_text(process.pid), file=sys.stderr)
        raise
    finally:
        for process in reversed(started):
            if isinstance(process, subprocess.Popen):
                ui.stop([process])
            else:
                process.stop()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(ui.run_test(run, "tray-" + sys.argv[1]))

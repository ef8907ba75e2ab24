"""The product's core and pages as a user meets them, for tests under the test display (scripts/with-display):
a data home of its own with the terms accepted, the fixture server, fixture programs, presses and text through the
accessibility tree, screenshots of the screen."""
import contextlib
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk, GLib  # noqa: E402

PATIENCE = 60  # seconds for one step; a safety net, steps normally take a few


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


PRESSABLE = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.RADIO_BUTTON, Atspi.Role.LINK)


def buttons(pid, name, in_dialog=False, prefix=False):
    """The buttons of that name; with in_dialog, only those inside a dialog (a confirmation over the page); with
    prefix, those whose name begins with `name` (a name that carries a changing part after it)."""
    found = []

    def visit(node, inside):
        if node is None or len(found) > 8:
            return
        try:
            role = node.get_role()
            shown = (node.get_name() or "").strip()
            named = shown.startswith(name) if prefix else shown == name
            if role in PRESSABLE and named and (inside or not in_dialog):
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
    def pressed():
        found = buttons(pid, name, in_dialog)
        try:
            return found and (found[0].do_action(0) or "refused")
        except GLib.Error:
            return False  # the page drew that part again under the press: the new node is pressed next

    check(wait(pressed, "button " + repr(name)) is True, "the button " + repr(name) + " refused its action")


def screenshot(path):
    root = Gdk.get_default_root_window()
    Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(path, "png", [], [])


def pixel(x, y):
    """The colour on screen at (x, y), as (red, green, blue)."""
    found = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(found.get_pixels()[:3])


def install_fixture(source, path, mode):
    """A copy of the fixture program at `path`, with its modes file beside it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(source, path)
    os.chmod(path, 0o700)
    with open(path + ".mode", "w") as f:
        f.write(mode)


def prepare_home(root, terms_text):
    """The folders the core keeps its state in, under `root`, with the current terms accepted."""
    for folder in ("objects", "registry", "c", "d", "data", "config", "work"):
        os.makedirs(os.path.join(root, folder), mode=0o700, exist_ok=True)
    agreements = os.path.join(root, "data", "Korvel Launcher", "Agreements")
    os.makedirs(agreements, exist_ok=True)
    with open(terms_text, "rb") as f:
        digest = hashlib.sha256(f.read().replace(b"\r", b"")).hexdigest()
    with open(os.path.join(agreements, "terms-v1.json"), "w") as f:
        json.dump({"version": "0", "sha256": digest, "acceptedAt": 1700000000}, f)


def start_fixture_server(program, root, *options):
    """The fixture server (with its command-line `options`) and the environment it asks its clients to use."""
    handle, env_file = tempfile.mkstemp(prefix="fixture-", suffix=".env", dir=root)
    os.close(handle)
    server = subprocess.Popen([program, "--env-file", env_file, *options], stdout=subprocess.DEVNULL)
    try:
        wait(lambda: os.path.exists(env_file) and os.path.getsize(env_file) > 0, "the fixture server", 20)
        with open(env_file) as f:
            return server, dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except BaseException:
        server.terminate()
        server.wait()
        raise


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


def start_core(core_runner, core, env, root, log=None):
    return subprocess.Popen([core_runner, core], env=env, cwd=os.path.join(root, "work"), stdout=log, stderr=log)


@contextlib.contextmanager
def launched(root, shots, name):
    """The fixture server and the core on a home under `root` with the terms accepted (TERMS_TEXT, FIXTURE_SERVER,
    CORE_RUNNER, CORE from the environment); yields the core's process. A Failure inside leaves the screenshot
    "<name>-failure.png" in `shots`; both processes are stopped afterwards."""
    prepare_home(root, os.environ["TERMS_TEXT"])
    server, fixture_env = start_fixture_server(os.environ["FIXTURE_SERVER"], root)
    started = []
    try:
        started.append(start_core(os.environ["CORE_RUNNER"], os.environ["CORE"], environment(root, fixture_env), root))
        yield started[0]
    except Failure:
        screenshot(os.path.join(shots, name + "-failure.png"))
        raise
    finally:
        stop(started)
        server.terminate()
        server.wait()


def open_pages(pid, text):
    """Waits for the pages to show `text`. The first start offers error reports, maybe a moment after the pages
    show; the run goes on without them."""
    offer = "Продолжить без отчётов"
    wait(lambda: text in page_text(pid) or buttons(pid, offer), "the pages")
    try:
        wait(lambda: buttons(pid, offer), "the error report offer", 3)
        press(pid, offer)
        wait(lambda: not buttons(pid, offer), "the offer to close")
    except Failure:
        pass
    wait(lambda: text in page_text(pid), repr(text))
    wait(lambda: not intro_shown(pid), "the start-up splash to end")


def intro_shown(pid):
    """Whether the start-up splash still covers the page (its progress bar is in the tree while it plays)."""
    found = []

    def visit(node):
        if node.get_role() == Atspi.Role.PROGRESS_BAR and (node.get_name() or "") == "Загрузка":
            found.append(node)

    walk(app_of(pid), visit)
    return bool(found)


def processes_named(name, under=None):
    """Pids of programs started from a file of that name (under the folder `under`, when given)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    first = os.fsdecode(f.read().split(b"\0")[0])
            except OSError:
                continue
            if os.path.basename(first) == name and (under is None or first.startswith(under + os.sep)):
                pids.append(int(entry))
    return pids


def kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def stop(processes):
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()


# The exit code CTest counts as a skip (SKIP_RETURN_CODE): for a machine that truly lacks what a test needs.
SKIPPED = 77


def run_test(run, name):
    """A test script's entry: run(root, shots) with a temporary root removed afterwards and the screenshot folder
    of SCREENSHOTS; 1 on a Failure, SKIPPED when there is no display or session bus to run under."""
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("needs a display and a session bus: run under tests/testing/own_display.py or scripts/with-display")
        return SKIPPED
    shots = os.environ["SCREENSHOTS"]
    os.makedirs(shots, exist_ok=True)
    root = tempfile.mkdtemp(prefix="korvel-" + name + "-")
    try:
        run(root, shots)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0

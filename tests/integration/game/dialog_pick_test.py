# A test build of the core under the test display: the page asks for the client, the real GTK file dialog is
# answered with a fixture file, and the snapshot that follows says the client is found; the saved choice is the
# file's Windows-form path alone.
# Paths come from the environment: CORE (the test build), CORE_RUNNER.
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

PATIENCE = 60  # seconds; a safety net, the run normally takes a few


def main():
    if not os.environ.get("DISPLAY"):
        print("needs a display: run under scripts/with-display")
        return 77  # a skip for CTest
    root = tempfile.mkdtemp(prefix="korvel-dialog-pick-")
    core = None
    try:
        for folder in ("objects", "registry", "c", "d", "data", "config", "work", "picked"):
            os.makedirs(os.path.join(root, folder), mode=0o700)
        choice = os.path.join(root, "picked", "RAGEMP_V.EXE")
        with open(choice, "wb") as f:
            f.write(b"MZ")
        env = {
            k: v
            for k, v in os.environ.items()
            if not k.startswith(("KORVEL_", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "APPDATA"))
        }
        env.update(
            {
                "KORVEL_OBJECTS_DIR": os.path.join(root, "objects"),
                "KORVEL_REGISTRY_DIR": os.path.join(root, "registry"),
                "KORVEL_DRIVE_C": os.path.join(root, "c"),
                "KORVEL_DRIVE_D": os.path.join(root, "d"),
                "KORVEL_TEST_DIALOG_CHOICE": choice,
                "XDG_DATA_HOME": os.path.join(root, "data"),
                "XDG_CONFIG_HOME": os.path.join(root, "config"),
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
                "NO_AT_BRIDGE": "1",
            }
        )
        work = os.path.join(root, "work")
        log = open(os.path.join(root, "core.log"), "w")
        core = subprocess.Popen(
            [os.environ["CORE_RUNNER"], os.environ["CORE"]], env=env, cwd=work, stdout=log, stderr=log
        )
        deadline = time.monotonic() + PATIENCE
        seen = None
        while seen is None and time.monotonic() < deadline and core.poll() is None:
            for name in ("testSawRage", "testSawNoRage"):
                if os.path.exists(os.path.join(work, name)):
                    seen = name
            time.sleep(0.1)
        failures = []
        if seen != "testSawRage":
            failures.append(f"the snapshot after the dialog: {seen or 'none'}")
        saved = glob.glob(os.path.join(root, "data", "**", "rage-client.txt"), recursive=True)
        expected = ("Z:" + choice.replace("/", "\\")).encode()
        if len(saved) != 1:
            failures.append(f"saved choices: {saved}")
        else:
            with open(saved[0], "rb") as f:
                got = f.read()
            if got != expected:
                failures.append(f"saved {got!r}, not {expected!r}")
        if failures:
            log.flush()
            with open(os.path.join(root, "core.log")) as f:
                sys.stderr.write(f.read())
            print("FAILED:", "; ".join(failures), file=sys.stderr)
            return 1
        print("ok")
        return 0
    finally:
        if core is not None and core.poll() is None:
            core.kill()
            core.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

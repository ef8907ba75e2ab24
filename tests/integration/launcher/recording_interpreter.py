#!/usr/bin/python3
# Stands in for the install script's interpreter: appends what it was given as one JSON line to
# KORVEL_TEST_RECORDER_LOG and exits with KORVEL_TEST_RECORDER_EXIT (default 0). With KORVEL_TEST_RECORDER_INSTALL
# set it also copies the source program to the installed copy's place, as an install would.
import json
import os
import shutil
import sys


def host_path(windows_path):
    assert windows_path[:2].upper() == "Z:", windows_path
    return windows_path[2:].replace("\\", "/")


record = {
    "argv": sys.argv[1:],
    "cwd": os.getcwd(),
    "env": {k: v for k, v in os.environ.items() if k.startswith("KORVEL_") and not k.startswith("KORVEL_TEST_")},
    "pid": os.getpid(),
    "session": os.getsid(0),
    "stdin": os.readlink("/proc/self/fd/0") if os.path.exists("/proc/self/fd/0") else "",
}
with open(os.environ["KORVEL_TEST_RECORDER_LOG"], "a", encoding="utf-8") as log:
    log.write(json.dumps(record, ensure_ascii=False) + "\n")

code = int(os.environ.get("KORVEL_TEST_RECORDER_EXIT", "0"))
if code == 0 and os.environ.get("KORVEL_TEST_RECORDER_INSTALL"):
    source = host_path(os.environ["KORVEL_SOURCE"])
    folder = os.path.join(host_path(os.environ["LOCALAPPDATA"]), "Programs", "Korvel Launcher")
    target = os.path.join(folder, "Korvel-Launcher.exe")
    os.makedirs(folder, exist_ok=True)
    if not (os.path.exists(target) and os.path.samefile(source, target)):
        shutil.copy2(source, target + ".new")
        os.replace(target + ".new", target)
sys.exit(code)

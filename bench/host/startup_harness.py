"""Shared pieces of the start-up benchmarks: the display, the bare WebKitGTK page of host_startup_bench, process
trees and their memory and CPU time, and the run statistics. Used by bench/host/run-startup-bench and
bench/launcher/run-launcher-bench; run by hand, never by CI."""
import ctypes
import ctypes.util
import json
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def ensure_display(script, argv):
    """Re-runs the script under scripts/with-display when there is no display; answers when one is set."""
    if os.environ.get("DISPLAY"):
        os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
        return
    wrapper = os.path.join(ROOT, "scripts", "with-display")
    os.execv(wrapper, [wrapper, sys.executable, os.path.abspath(script), *argv])


def now_ns():
    return time.monotonic_ns()


def host_bench_program(build):
    return os.path.join(build, "bench", "host", "host_startup_bench")


def page_run(build, mode):
    """One run of host_startup_bench (--bare or --host): {first_command_ms, peak_kib}."""
    env = dict(os.environ, KORVEL_BENCH_T0=str(now_ns()))
    out = subprocess.run([host_bench_program(build), "--" + mode], env=env, capture_output=True, text=True,
                         timeout=120)
    for line in out.stdout.splitlines():
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError(f"{mode} run gave no result: {out.stderr.strip()[-400:]}")


def spread(values):
    """Median, min and max of the values that exist; None for all three when there are none."""
    present = [v for v in values if v is not None]
    if not present:
        return {"median": None, "min": None, "max": None, "runs": 0}
    return {"median": statistics.median(present), "min": min(present), "max": max(present), "runs": len(present)}


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt(value, digits=1):
    return "—" if value is None else f"{value:.{digits}f}"


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def _stat_fields(pid):
    text = _read(f"/proc/{pid}/stat")
    close = text.rfind(")")
    return text[close + 2:].split() if close >= 0 else []


def process_tree(pid):
    """The process and all its descendants (WebKit's web and network processes, through any sandbox helper)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(entry)
            if len(fields) > 1:
                children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def status_kib(pid, field):
    for line in _read(f"/proc/{pid}/status").splitlines():
        if line.startswith(field):
            return int(line.split()[1])
    return 0


def process_name(pid):
    return _read(f"/proc/{pid}/comm").strip()


def tree_kib(pid, field):
    """Summed VmHWM (peak) or VmRSS of the tree; summed peaks slightly overstate a common peak, alike for all."""
    return sum(status_kib(p, field) for p in process_tree(pid))


def tree_cpu_ticks(pid):
    total = 0
    for p in process_tree(pid):
        fields = _stat_fields(p)
        if len(fields) > 12:
            total += int(fields[11]) + int(fields[12])  # utime + stime
    return total


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _MapEvent), ("pad", ctypes.c_long * 24)]


class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


class MapWatcher:
    """Records when a top-level window of an application class mapped on the display (the moment a window is shown), from a
    second X connection, so release builds without any test hook are timed the same way."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self):
        self._x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self._x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        self._x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._display = self._x.XOpenDisplay(None)
        if not self._display:
            raise RuntimeError("cannot open the X display")
        self._x.XSelectInput(self._display, self._x.XDefaultRootWindow(self._display), self.SUBSTRUCTURE_NOTIFY_MASK)
        self._x.XFlush(self._display)
        self._lock = threading.Condition()
        self._maps = []  # (monotonic ns, window class)
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        event = _XEvent()
        while True:
            self._x.XNextEvent(self._display, ctypes.byref(event))  # ctypes drops the GIL while it blocks
            if event.type != self.MAP_NOTIFY or event.xmap.override_redirect:
                continue
            at = now_ns()
            # The class, not the title: a title beyond Latin-1 is no plain WM_NAME. The strings are not freed;
            # a benchmark run maps a few hundred windows at most.
            hint = _ClassHint()
            name = ""
            if self._x.XGetClassHint(self._display, event.xmap.window, ctypes.byref(hint)) and hint.res_name:
                name = hint.res_name.decode(errors="replace")
            with self._lock:
                self._maps.append((at, name))
                self._lock.notify_all()

    def mark(self):
        with self._lock:
            return len(self._maps)

    def wait(self, since, title, deadline):
        """The time of the first map after the mark `since` of a window whose class contains `title`, or None."""
        with self._lock:
            while True:
                for at, name in self._maps[since:]:
                    if title in name:
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(min(left, 0.05))

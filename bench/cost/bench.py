#!/usr/bin/python3
"""The front end's own cost beside its references, in one run; started by `run`, which provides
DISPLAY, WINEPREFIX and the wineserver.

Usage: bench.py [--json FILE] [--against EXE] [RUNS]
  RUNS: default 7; FILE receives every sample; EXE: another build of quorvex.exe (an earlier
  one, say), started in the same rotation and shown beside the front end. Only the program is
  swapped: both load the engine from this build's runtime folder, so an engine change shows
  only between two runs of this command, one on each tree.

Every run starts, in an order that rotates: the front end (a copy of quorvex.exe with the test
winbrand.dll in the prefix's System32), floor-T (the bare window-and-tray program plus two threads that wait),
the bare program, and a plain Chromium --app window of the same page. Medians and min-max over
the runs; the first start of each is a warm-up and not counted.
"""
import atexit
import importlib.util
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The page view's screen watcher and process tree, the front end's memory reader.
view = load("view_bench", os.path.join(ROOT, "bench", "view", "bench.py"))
frontend = load("frontend_bench", os.path.join(ROOT, "bench", "frontend", "bench.py"))
harness = view.harness
import system_winbrand  # noqa: E402  (tests/e2e, on the path through view)
Service = view.Service

BUILD = harness.BUILD
FLOOR = os.path.join(BUILD, "bench", "frontend", "tray_floor.exe")
FLOOR_T = os.path.join(BUILD, "bench", "cost", "tray_floor_threads.exe")
FAKE_WINBRAND = frontend.FAKE_WINBRAND
COPY_NAME = view.COPY_NAME  # not "quorvex.exe": suites that clean up end every process so named
MEMORY_AT_S = 8.0
PAINT_TIMEOUT_S = 20.0
FLOOR_WATCH_MS = 2000
# The hidden page: the renderer's CPU and wake-ups over this long, once right after hiding
# (not yet suspended) and once after the front end's 10 s (suspended).
HIDDEN_MEASURE_S = 8.0
HIDDEN_RUNS = 3
GOALS = {"memory": 1.3, "paint": 1.15, "window": 1.10}


boottime = view.boottime


def wall_to_boot():
    """Seconds to add to a wall-clock time (the service's records) for the boot clock."""
    return boottime() - time.time()


def start_of(pid):
    s = view.stat(pid)
    return None if s is None else s[1] / view.CLK_TCK


def page_requested(svc, after):
    """Boot-clock time of the first GET of the page (/) recorded since `after`."""
    offset = wall_to_boot()
    for r in svc.requests():
        if r["method"] == "GET" and r["path"] in ("/", "") and r["time"] + offset >= after:
            return r["time"] + offset
    return None


def wakeups(pids):
    """Context switches (voluntary and not) of every thread of the pids, and their CPU ticks."""
    switches = ticks = 0
    for pid in pids:
        s = view.stat(pid)
        ticks += s[0] if s else 0
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            for line in (view.read("/proc/%d/task/%s/status" % (pid, task)) or "").splitlines():
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    switches += int(line.split()[1])
    return switches, ticks


def renderers(tag):
    return [pid for pid, role in view.tagged(tag).items()
            if role == "browser" and view.browser_type(pid) == "renderer"]


def hidden_cpu(tag, seconds):
    pids = renderers(tag)
    s0, t0 = wakeups(pids)
    time.sleep(seconds)
    s1, t1 = wakeups(pids)
    return {"renderer_ticks": t1 - t0, "renderer_wakeups": s1 - s0, "renderers": len(pids)}


def hide_and_measure(hwnd, tag, notes):
    """The window hidden (closed, which hides it); the renderer measured while hidden (1-9 s) and once the
    front end has had 10 s to suspend the page (12-20 s)."""
    window = {"hwnd": hwnd}
    harness.post(window, harness.WM_CLOSE)
    hidden_at = time.monotonic()
    try:
        harness.wait_until(lambda: not (harness.info(window) or {}).get("visible", True), 10,
                           message="the window hidden")
    except AssertionError as failure:
        notes.add("hidden page: %s" % failure)
        return None
    time.sleep(max(0.0, hidden_at + 1.0 - time.monotonic()))
    before = hidden_cpu(tag, HIDDEN_MEASURE_S)
    time.sleep(max(0.0, hidden_at + 12.0 - time.monotonic()))
    after = hidden_cpu(tag, HIDDEN_MEASURE_S)
    return {"hidden": before, "suspended": after}


def front_end_run(exe, tag, screen, svc, notes, hidden):
    svc.clear()
    watched, stop = {}, threading.Event()
    watcher = threading.Thread(target=view.watch_paint, args=(
        screen, lambda: screen.window(COPY_NAME, "Quorvex"),
        lambda: view.front_end_start_time(tag), watched, stop))
    watcher.start()
    try:
        start = view.probe("start", harness.WINDOW_CLASS, int(PAINT_TIMEOUT_S * 1000),
                           harness.windows_path(exe), env={TAG: tag})
        watcher.join(PAINT_TIMEOUT_S)
    finally:
        stop.set()
        watcher.join()
    if not start.get("hwnd"):
        raise RuntimeError("no front-end window: %s" % start)
    tree = view.tagged(tag)
    t0 = view.front_end_start_time(tag)
    sample = {"window_ms": start.get("window_ms"), "paint_ms": None, "marks": {}}
    if watched.get("paint") is not None:
        sample["paint_ms"] = watched["paint"] * 1000
    else:
        notes.add("front end: the page's colour never showed within %d s" % PAINT_TIMEOUT_S)
    marks = sample["marks"]
    if t0 is not None:
        helpers = [start_of(p) for p, r in tree.items() if r == "helper"]
        mains = [start_of(p) for p, r in tree.items()
                 if r == "browser" and view.browser_type(p) == "main"]
        requested = page_requested(svc, t0)
        # The earliest renderer still there once the page has painted: the page's own (the
        # start page's renderer has gone with its document).
        pages = [start_of(p) for p in renderers(tag)]
        for name, at in (("helper started", min(filter(None, helpers), default=None)),
                         ("browser started", min(filter(None, mains), default=None)),
                         ("page renderer", min(filter(None, pages), default=None)),
                         ("page requested", requested)):
            marks[name] = None if at is None else (at - t0) * 1000
        marks["window shown"] = sample["window_ms"]
        marks["page painted"] = sample["paint_ms"]
    try:
        sample["private"] = frontend.private_resident(exe, MEMORY_AT_S)
        if hidden:
            sample["hidden"] = hide_and_measure(start["hwnd"], tag, notes)
    finally:
        end = view.probe("exit", start["hwnd"], start["pid"], 60000)
        if end.get("exit_ms") is None:
            frontend.kill(start["pid"])
            notes.add("front end: did not end within 60 s of Exit")
        for pid in view.wait_gone(tag, 15):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    return sample


def floor_run(exe, memory):
    start = view.probe("start", "QuorvexBenchFloor", FLOOR_WATCH_MS, harness.windows_path(exe))
    if not start.get("hwnd"):
        raise RuntimeError("no floor window: %s" % start)
    sample = {"window_ms": start.get("window_ms")}
    try:
        if memory:
            sample["private"] = frontend.private_resident(exe, MEMORY_AT_S)
    finally:
        end = view.probe("exit", start["hwnd"], start["pid"], 30000)
        if end.get("exit_ms") is None:
            frontend.kill(start["pid"])
    return sample


def plain_run(tag, screen, svc, rect, notes):
    """A plain Chromium --app window of the same page with the engine's flags, a fresh profile,
    at the place and size of the front end's page; its DevTools pipe open and silent."""
    svc.clear()
    watched, stop = {}, threading.Event()
    browser, to_browser, from_browser, profile, started = view.start_plain_browser(
        tag, rect, "quorvex-bench-cost-")
    watcher = threading.Thread(target=view.watch_paint, args=(
        screen, lambda: screen.window(view.NATIVE_CLASS), lambda: started, watched, stop))
    watcher.start()
    try:
        watcher.join(PAINT_TIMEOUT_S)
        stop.set()
        watcher.join()
        sample = {"paint_ms": None if watched.get("paint") is None else watched["paint"] * 1000}
        pages = [start_of(p) for p in renderers(tag)]
        first = min(filter(None, pages), default=None)
        sample["renderer_ms"] = None if first is None else (first - started) * 1000
        requested = page_requested(svc, started)
        sample["requested_ms"] = None if requested is None else (requested - started) * 1000
        if sample["paint_ms"] is None:
            notes.add("plain window: the page's colour never showed within %d s"
                      % PAINT_TIMEOUT_S)
    finally:
        view.end_browser(browser, to_browser, from_browser, tag, profile)
    return sample


TAG = view.TAG


# The view benchmark's table cells: median [low-high], and how many runs gave a figure.
summary = view.summary
cell = view.cell


def ratio(a, b):
    if a is None or b is None or not b["median"]:
        return None
    return a["median"] / b["median"]


def main():
    args = sys.argv[1:]
    raw_file = None
    against = None
    while len(args) >= 2 and args[0] in ("--json", "--against"):
        if args[0] == "--json":
            raw_file = args[1]
        else:
            against = os.path.abspath(args[1])
        args = args[2:]
    runs = int(args[0]) if args else 7
    began = time.monotonic()
    for path in (view.PROBE, FLOOR, FLOOR_T, view.QUORVEX, view.BROWSER):
        if not os.path.exists(path):
            raise SystemExit("missing %s (build fe_probe, tray_floor, tray_floor_threads and"
                             " quorvex; install chromium)" % path)
    screen = view.Screen()
    notes = set()
    folder = tempfile.mkdtemp(prefix="quorvex-bench-cost-")
    exe = os.path.join(folder, COPY_NAME)
    shutil.copy(view.QUORVEX, exe)
    if os.path.exists(FAKE_WINBRAND):
        # The front end loads winbrand.dll from System32 alone (Wine has none of its own).
        brand = system_winbrand.installed("with-export")
        brand.__enter__()
        atexit.register(brand.__exit__, None, None, None)
    else:
        notes.add("test winbrand.dll not built: no brand report at start-up")
    other = None
    if against:
        other_folder = os.path.join(folder, "against")
        os.makedirs(other_folder)
        other = os.path.join(other_folder, COPY_NAME)
        shutil.copy(against, other)
        for name in os.listdir(folder):
            if name != COPY_NAME and os.path.isfile(os.path.join(folder, name)):
                shutil.copy(os.path.join(folder, name), other_folder)
    samples = {"front": [], "floor_t": [], "bare": [], "plain": [], "against": []}
    serial = [0]
    rect = [None]

    def once(kind, keep, run=0):
        serial[0] += 1
        tag = "%d-%d" % (os.getpid(), serial[0])
        if kind == "front":
            sample = front_end_run(exe, tag, screen, svc, notes, keep and run < HIDDEN_RUNS)
        elif kind == "against":
            sample = front_end_run(other, tag, screen, svc, notes, False)
        elif kind == "floor_t":
            sample = floor_run(FLOOR_T, True)
        elif kind == "bare":
            sample = floor_run(FLOOR, False)
        else:
            sample = plain_run(tag, screen, svc, rect[0] or (3, 22, 394, 615), notes)
        if keep:
            samples[kind].append(sample)
        return sample

    kinds = ("front", "floor_t", "bare", "plain")

    def rotation(run):
        order = list(kinds[run % len(kinds):] + kinds[:run % len(kinds)])
        if other:
            # Next to the front end, before it and after it in turn: neither always meets
            # what the other's browser leaves behind.
            at = order.index("front")
            order.insert(at + run % 2, "against")
        return order
    try:
        with Service.start(harness.SERVICE_PORT) as svc:
            svc.script("GET", "/", body=view.STATIC, headers={"Content-Type": "text/html"})
            for kind in rotation(0):
                once(kind, False)
            for run in range(runs):
                for kind in rotation(run):
                    once(kind, True, run)
                print("run %d/%d done" % (run + 1, runs), file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if raw_file:
        with open(raw_file, "w") as f:
            json.dump(samples, f, indent=1)

    def of(kind, key):
        return [s.get(key) for s in samples[kind]]

    mib = 1.0 / (1 << 20)
    memory = summary(of("front", "private"), mib)
    floor_memory = summary(of("floor_t", "private"), mib)
    window = summary(of("front", "window_ms"))
    bare_window = summary(of("bare", "window_ms"))
    paint = summary(of("front", "paint_ms"))
    plain = summary(of("plain", "paint_ms"))
    bound = None
    if window and plain:
        bound = dict(window, **{k: window[k] + plain[k] for k in ("median", "low", "high")})
    hidden = [s["hidden"] for s in samples["front"] if s.get("hidden")]

    def hidden_cell(state, key):
        return summary([h[state][key] for h in hidden]) if hidden else None

    rows = [
        ("private memory %.0f s after start" % MEMORY_AT_S, cell(memory, "MiB", 2),
         "floor-T " + cell(floor_memory, "MiB", 2), ratio(memory, floor_memory), "memory"),
        ("start to the page's colour on screen", cell(paint, "ms"),
         "window + plain " + cell(bound, "ms"), ratio(paint, bound), "paint"),
        ("start to window shown", cell(window, "ms"), "bare " + cell(bare_window, "ms"),
         ratio(window, bare_window), "window"),
    ]
    # The hidden page's renderer over HIDDEN_MEASURE_S: suspended against hidden alone.
    for key, unit in (("renderer_wakeups", "wake-ups"), ("renderer_ticks", "CPU ticks")):
        a, b = hidden_cell("suspended", key), hidden_cell("hidden", key)
        rows.append(("hidden renderer, %s in %.0f s" % (unit, HIDDEN_MEASURE_S), cell(a, ""),
                     "hidden, not suspended " + cell(b, ""), ratio(a, b), None))
    print()
    print("The front end's own cost under Wine, %d alternated runs, median [min-max]" % runs)
    width = max(len(r[0]) for r in rows)
    print("| %-*s | %-28s | %-40s | %-6s | %s |" % (width, "measure", "front end", "reference",
                                                     "ratio", "goal"))
    for name, value, ref, r, goal in rows:
        if goal is None:
            target = "-"
        else:
            mark = "" if r is None else (" met" if r <= GOALS[goal] else " not met")
            target = "<= %.2fx%s" % (GOALS[goal], mark)
        print("| %-*s | %-28s | %-40s | %-6s | %s |" % (
            width, name, value, ref, "n/a" if r is None else "%.2fx" % r, target))
    print()
    print("references: floor-T %s; plain window's first paint %s; floor-T's window %s;"
          " bare program's spread %s"
          % (cell(floor_memory, "MiB", 2), cell(plain, "ms"),
             cell(summary(of("floor_t", "window_ms")), "ms"),
             "n/a" if not bare_window else "%.0f-%.0f ms" % (bare_window["low"],
                                                            bare_window["high"])))

    print()
    print("First-paint timeline, ms from the front end's Linux process start (median [min-max]):")
    names = ("window shown", "helper started", "browser started", "page renderer",
             "page requested", "page painted")
    for name in names:
        print("  %-18s %s" % (name, cell(summary([s["marks"].get(name) for s in samples["front"]]),
                                          "ms")))
    print("  plain window, from its exec: page renderer %s, page requested %s, painted %s"
          % (cell(summary(of("plain", "renderer_ms")), "ms"),
             cell(summary(of("plain", "requested_ms")), "ms"), cell(plain, "ms")))
    steps = (("window to helper", "window shown", "helper started"),
             ("helper to browser", "helper started", "browser started"),
             ("browser to page request", "browser started", "page requested"),
             ("page renderer to request", "page renderer", "page requested"),
             ("page request to paint", "page requested", "page painted"))
    for label, a, b in steps:
        values = [s["marks"][b] - s["marks"][a] for s in samples["front"]
                  if s["marks"].get(a) is not None and s["marks"].get(b) is not None]
        print("  %-24s %s" % (label, cell(summary(values), "ms")))
    plain_paint = [s["paint_ms"] - s["requested_ms"] for s in samples["plain"]
                   if s.get("paint_ms") is not None and s.get("requested_ms") is not None]
    print("  plain: page request to paint %s" % cell(summary(plain_paint), "ms"))

    if other:
        print()
        print("Beside %s, in the same runs:" % against)
        for label, key, unit, digits, scale in (("private memory", "private", "MiB", 2, mib),
                                                ("window shown", "window_ms", "ms", 0, 1.0),
                                                ("page painted", "paint_ms", "ms", 0, 1.0)):
            a = summary(of("front", key), scale)
            b = summary(of("against", key), scale)
            r = ratio(a, b)
            print("  %-16s this %-26s that %-26s %s" % (label, cell(a, unit, digits),
                                                      cell(b, unit, digits),
                                                      "n/a" if r is None else "%.2fx" % r))
        for name in names[1:5]:
            print("  %-16s this %-26s that %s" % (
                name, cell(summary([s["marks"].get(name) for s in samples["front"]]), "ms"),
                cell(summary([s["marks"].get(name) for s in samples["against"]]), "ms")))

    if hidden:
        print()
        print("Hidden page, the renderer over %.0f s (%d starts): before the 10 s (hidden) and"
              " after (suspended)" % (HIDDEN_MEASURE_S, len(hidden)))
        for key, unit in (("renderer_ticks", "ticks"), ("renderer_wakeups", "wake-ups")):
            a = summary([h["hidden"][key] for h in hidden])
            b = summary([h["suspended"][key] for h in hidden])
            print("  %-10s hidden %-24s suspended %s" % (unit, cell(a, ""), cell(b, "")))
    for note in sorted(notes):
        print("note: " + note)
    print("this pass took %.0f s" % (time.monotonic() - began))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Measures the page view of the front end under Wine and prints the table; started by
`run`, which provides DISPLAY, WINEPREFIX and the wineserver.

Usage: bench.py [--json FILE] [RUNS]   (RUNS: default 5; FILE receives every sample)

Three ways of showing the same page, started in turn (the order rotates every run):
  embedded    quorvex.exe with the browser's own window inside ours
  screencast  quorvex.exe with QUORVEX_ENGINE_VIEW=screencast (the painted view)
  native      a plain Chromium --app window on the same display with the engine's flags
  baseline    with QUORVEX_BENCH_BASELINE=EXE, an earlier quorvex.exe shown as embedded is,
              for before/after figures from one run
For each, an animated page (a CSS spinner) and a static page, each in a start of its own:
CPU ticks over 10 s after the page has settled, and private memory, of the process tree;
and, for the front end, the time from its start to the first painted page. The front end's
animated start is then hidden from the tray and measured again, beside itself shown.
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from control import Service  # noqa: E402  (harness puts tools/service on the path)

BUILD = harness.BUILD
PROBE = os.path.join(BUILD, "bench", "frontend", "fe_probe.exe")
QUORVEX = harness.QUORVEX_EXE
# The front end runs as a copy of this name: test suites that clean up after themselves may
# end every process whose command line matches "quorvex.exe", machine-wide.
COPY_NAME = "qvview.exe"
BASELINE = os.environ.get("QUORVEX_BENCH_BASELINE")
BROWSER = os.environ.get("QUORVEX_BROWSER", "/usr/bin/chromium")
SETTLE_S = 3.0
PATCH = 16
LOCATE_INTERVAL_S = 0.05
MEASURE_S = 10.0
PAINT_TIMEOUT_S = 20.0
CLK_TCK = os.sysconf("SC_CLK_TCK")
# The page's colour, with channel values that no other part of the screen uses.
PAGE_RGB = (0x21, 0x63, 0xA5)
PAGE_COLOUR = "#%02x%02x%02x" % PAGE_RGB
# Marks every process of one start, through the environment they inherit.
TAG = "QUORVEX_BENCH_VIEW_TAG"

SPINNER = """<!doctype html><html><head><meta charset="utf-8"><title>Quorvex VPN</title><style>
html, body { margin: 0; height: 100%%; background: %s; }
.spinner { position: absolute; left: 50%%; top: 40%%; width: 64px; height: 64px;
  margin: -32px; border: 8px solid #e8e8e8; border-top-color: #f4a300; border-radius: 50%%;
  animation: spin 1s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
p { position: absolute; bottom: 40px; width: 100%%; text-align: center; color: #fff;
  font: 16px sans-serif; }
</style></head><body><div class="spinner"></div><p>Connecting</p></body></html>
""" % PAGE_COLOUR
STATIC = SPINNER.replace("animation: spin 1s linear infinite;", "")

# What browser_host.py adds to the engine's flags (launch.cpp kBrowserArguments) for a
# window of its own, except the parked position: the reference window is on screen.
ENGINE_FLAGS = [
    "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
    "--disable-breakpad", "--disable-crash-reporter", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-extensions",
    "--disable-default-apps", "--mute-audio", "--password-store=basic", "--use-mock-keychain",
    "--force-device-scale-factor=1", "--disable-features=Translate,MediaRouter,OptimizationHints",
    "--ozone-platform=x11",
]
NATIVE_CLASS = "QuorvexBenchNative"  # not the engine's class: no helper may claim it


# ---- processes -------------------------------------------------------------------------

def read(path, binary=False):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    return data if binary else data.decode("utf-8", "replace")


def stat(pid):
    """(utime+stime ticks, start time in ticks since boot) or None."""
    text = read("/proc/%d/stat" % pid)
    if not text:
        return None
    fields = text.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]), int(fields[19])


def private_bytes(pid):
    total = 0
    for line in (read("/proc/%d/smaps_rollup" % pid) or "").splitlines():
        if line.startswith(("Private_Clean:", "Private_Dirty:")):
            total += int(line.split()[1]) * 1024
    return total


def program_name(pid):
    line = read("/proc/%d/cmdline" % pid, binary=True) or b""
    words = line.split(b"\0")
    first = words[0].replace(b"\\", b"/").decode("utf-8", "replace")
    name = os.path.basename(first).lower()
    if name.startswith("python") and any(w.endswith(b"browser_host.py") for w in words[1:3]):
        return "browser_host.py"
    return name


def tagged(tag):
    """pid -> role of the tree of one start: the processes that inherited TAG=tag (the
    front end's Wine process, the helper, the browser; fe_probe and other Wine programs are
    left out) and all their descendants. Descendants are found through their parents, since
    the browser's children overwrite their environment with their titles."""
    want = ("%s=%s" % (TAG, tag)).encode()
    found, parents = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        text = read("/proc/%d/stat" % pid)
        if text:
            parents[pid] = int(text.rsplit(")", 1)[1].split()[1])
        env = read("/proc/%d/environ" % pid, binary=True)
        if not env or want not in env.split(b"\0"):
            continue
        role = program_name(pid)
        if role == COPY_NAME:
            found[pid] = "front end"
        elif role == "browser_host.py":
            found[pid] = "helper"
        elif role.startswith("chrom"):
            found[pid] = "browser"
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    todo = list(found)
    while todo:
        pid = todo.pop()
        for child in children.get(pid, ()):
            if child not in found:
                name = program_name(child)
                found[child] = "helper" if name == "browser_host.py" else \
                    "browser" if name.startswith("chrom") or found[pid] == "browser" else "other"
                todo.append(child)
    return found


def wineserver_pid():
    prefix = ("WINEPREFIX=" + harness.wine_env()["WINEPREFIX"]).encode()
    for name in os.listdir("/proc"):
        if name.isdigit() and program_name(int(name)).startswith("wineserver"):
            env = read("/proc/%s/environ" % name, binary=True) or b""
            if prefix in env.split(b"\0"):
                return int(name)
    return None


def ticks_of(pids):
    out = {}
    for pid in pids:
        s = stat(pid)
        if s:
            out[pid] = s[0]
    return out


def measure(tag, seconds, extra):
    """CPU ticks of the tagged tree over `seconds` (processes that come meanwhile count
    whole), its private memory at the end, and the ticks of the `extra` pids (name -> pid)."""
    before = ticks_of(tagged(tag))
    extra_before = {k: (stat(p) or (0, 0))[0] for k, p in extra.items() if p}
    time.sleep(seconds)
    tree = tagged(tag)
    after = ticks_of(tree)
    by_role = {}
    for pid, t in after.items():
        role = tree[pid]
        by_role[role] = by_role.get(role, 0) + t - before.get(pid, 0)
    memory = {pid: private_bytes(pid) for pid in tree}
    by_type = {}  # the browser's processes by --type (main: the browser process itself)
    for pid, t in after.items():
        kind = browser_type(pid) if tree[pid] == "browser" else tree[pid]
        entry = by_type.setdefault(kind, [0, 0, 0])
        entry[0] += t - before.get(pid, 0)
        entry[1] += memory.get(pid, 0) >> 20
        entry[2] += 1
    extra_ticks = {k: (stat(p) or (0, 0))[0] - extra_before[k] for k, p in extra.items() if p}
    return {"ticks": sum(by_role.values()), "by_role": by_role, "private": sum(memory.values()),
            "processes": len(tree), "extra": extra_ticks, "by_type": by_type}


def browser_type(pid):
    """The kind of a browser process ("main" for the browser itself). Its children put
    their switches, without --type, into their title: they are told apart by those."""
    words = (read("/proc/%d/cmdline" % pid, binary=True) or b"").decode("utf-8", "replace")
    words = words.replace("\0", " ").split()
    for w in words:
        if w.startswith("--type="):
            sub = [v.split("=", 1)[1].split(".")[0] for v in words
                   if v.startswith("--utility-sub-type=")]
            return "/".join([w[7:]] + sub)
    for switch, kind in (("--renderer-client-id=", "renderer"), ("--gpu-preferences=", "gpu-process"),
                         ("--utility-sub-type=", "utility"), ("--service-sandbox-type=", "utility")):
        if any(w.startswith(switch) for w in words):
            return kind
    if words and os.path.basename(words[0]).startswith("chrome_crashpad"):
        return "crashpad"
    if any(w.startswith("--user-data-dir=") for w in words):
        return "main"
    return "zygote"


def wait_gone(tag, timeout):
    deadline = time.monotonic() + timeout
    while tagged(tag) and time.monotonic() < deadline:
        time.sleep(0.1)
    return tagged(tag)


def start_plain_browser(tag, rect, prefix):
    """A plain Chromium --app window of the service's page with the engine's flags, a fresh
    profile (named from `prefix`) and the front end's page rectangle, its DevTools pipe open and
    silent as fds 3 and 4. Returns (process, to_browser, from_browser, profile, started), the
    start on the boot clock."""
    profile = tempfile.mkdtemp(prefix=prefix)
    x, y, w, h = rect
    argv = [BROWSER, "--user-data-dir=" + profile] + ENGINE_FLAGS + [
        "--class=" + NATIVE_CLASS, "--window-position=%d,%d" % (x, y),
        "--window-size=%d,%d" % (w, h), "--app=http://127.0.0.1:%d" % harness.SERVICE_PORT]
    if os.geteuid() == 0:
        argv += ["--no-sandbox", "--test-type"]
    to_browser, from_browser = os.pipe(), os.pipe()

    def pipes():
        moved = [os.dup(to_browser[0]), os.dup(from_browser[1])]
        os.dup2(moved[0], 3)
        os.dup2(moved[1], 4)

    started = boottime()
    browser = subprocess.Popen(argv, env=dict(os.environ, **{TAG: tag}),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, pass_fds=(3, 4), preexec_fn=pipes,
                               start_new_session=True)
    os.close(to_browser[0])
    os.close(from_browser[1])
    return browser, to_browser, from_browser, profile, started


def end_browser(browser, to_browser, from_browser, tag, profile):
    """Ends a plain browser started over a DevTools pipe: its pipe ends closed, its process
    group told and then killed, every process of its tag gone, its profile removed."""
    os.close(to_browser[1])
    os.close(from_browser[0])
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
        try:
            os.killpg(browser.pid, sig)
        except OSError:
            break
        try:
            browser.wait(wait)
            break
        except subprocess.TimeoutExpired:
            pass
    for pid in wait_gone(tag, 10):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(profile, ignore_errors=True)


def boottime():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


# ---- the screen ------------------------------------------------------------------------

class Screen:
    """Finds windows by WM_CLASS and tells when one shows the page's colour."""

    def __init__(self):
        from Xlib import X, display, error
        self.X = X
        self.errors = (error.XError,)
        self.display = display.Display()
        self.display.set_error_handler(lambda *args: None)
        self.root = self.display.screen().root
        size = self.root.get_geometry()
        self.size = size.width, size.height  # the server's screen keeps its size
        self.lock = threading.Lock()

    def window(self, wm_class, title=None):
        """Screen rectangle (x, y, w, h) of the largest mapped top-level window of class."""
        best = None
        with self.lock:
            try:
                children = self.root.query_tree().children
            except self.errors:
                return None
            for child in children:
                try:
                    cls = child.get_wm_class()
                    if not cls or cls[1] != wm_class:
                        continue
                    if title is not None and child.get_wm_name() != title:
                        continue
                    if child.get_attributes().map_state != self.X.IsViewable:
                        continue
                    g = child.get_geometry()
                    at = child.translate_coords(self.root, 0, 0)
                    rect = (-at.x, -at.y, g.width, g.height)
                except self.errors:
                    continue
                if best is None or rect[2] * rect[3] > best[2] * best[3]:
                    best = rect
        return best

    def page_share(self, rect):
        """Share of the page's colour in four small patches at the quarters of the rectangle
        (each channel counted apart: the colour's channel values are rare enough for that).
        Small reads on purpose: a whole-window image every few milliseconds keeps the X
        server busy enough to slow down what is being measured."""
        x, y, w, h = rect
        sw, sh = self.size
        r, g, b = PAGE_RGB
        hits = total = 0
        for fx, fy in ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)):
            px, py = int(x + w * fx) - PATCH // 2, int(y + h * fy) - PATCH // 2
            if px < 0 or py < 0 or px + PATCH > sw or py + PATCH > sh:
                continue
            with self.lock:
                try:
                    data = self.root.get_image(px, py, PATCH, PATCH, self.X.ZPixmap,
                                               0xFFFFFFFF).data
                except self.errors:
                    continue
            hits += min(data[2::4].count(r), data[1::4].count(g), data[0::4].count(b))
            total += PATCH * PATCH
        return hits / total if total else 0.0


def watch_paint(screen, locate, started_at, result, stop, interval=0.005):
    """Polls until the window `locate()` finds shows the page (half of four patches in the
    page's colour); result["paint"] = seconds since started_at() on the boot clock."""
    rect = None
    looked = 0.0
    while not stop.is_set():
        if rect is None and time.monotonic() - looked >= LOCATE_INTERVAL_S:
            # Finding the window walks the whole tree: not at every look.
            looked = time.monotonic()
            rect = locate()
        if rect is not None and screen.page_share(rect) >= 0.5:
            seen = boottime()
            start = started_at()
            result["paint"] = None if start is None else seen - start
            result["rect"] = rect
            return
        time.sleep(interval)


# ---- the three ways ---------------------------------------------------------------------

def probe(*args, env=None, timeout=120):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([harness.wine_loader(), PROBE, *map(str, args)],
                                env=harness.wine_env(env), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, timeout=timeout)
        out.seek(0)
        lines = out.read().decode("utf-8", "replace").strip().splitlines()
        if not lines:
            err.seek(0)
            raise RuntimeError("fe_probe %s: no answer (exit %d) %s" % (
                args[0], result.returncode, err.read().decode("utf-8", "replace")))
    return json.loads(lines[-1])


def front_end_start_time(tag):
    for pid, role in tagged(tag).items():
        if role == "front end":
            s = stat(pid)
            if s:
                return s[1] / CLK_TCK
    return None


def front_end_run(exe, kind, page, tag, screen, extra, notes):
    env = {TAG: tag}
    if kind == "screencast":
        env["QUORVEX_ENGINE_VIEW"] = "screencast"
    watched, stop = {}, threading.Event()
    watcher = threading.Thread(target=watch_paint, args=(
        screen, lambda: screen.window(COPY_NAME, "Quorvex"),
        lambda: front_end_start_time(tag), watched, stop))
    watcher.start()
    try:
        start = probe("start", harness.WINDOW_CLASS, int(PAINT_TIMEOUT_S * 1000),
                      harness.windows_path(exe), env=env)
        watcher.join(PAINT_TIMEOUT_S)
    finally:
        stop.set()
        watcher.join()
    if not start.get("hwnd"):
        raise RuntimeError("no front-end window: %s" % start)
    sample = {"probe_window_ms": start.get("window_ms"), "probe_paint_ms": start.get("paint_ms"),
              "paint_ms": None if watched.get("paint") is None else watched["paint"] * 1000}
    if sample["paint_ms"] is None:
        notes.add("%s, %s page: the page's colour never showed in the window within %d s"
                  % (kind, page, PAINT_TIMEOUT_S))
    try:
        time.sleep(SETTLE_S)
        sample.update(measure(tag, MEASURE_S, extra))
        if page == "animated" and kind != "baseline":
            sample["hidden"] = hidden_run(start["hwnd"], tag, extra, notes, kind)
        views = set(tagged(tag).values())
        if kind in ("embedded", "baseline") and "helper" not in views:
            notes.add("embedded: no browser_host.py helper found in the tree")
    finally:
        try:
            end = probe("exit", start["hwnd"], start["pid"], 60000)
        except RuntimeError as failure:
            notes.add("%s: Exit could not be posted (%s)" % (kind, str(failure).strip()))
            end = {}
        if end.get("exit_ms") is None:
            subprocess.run([harness.wine_loader(), "taskkill", "/F", "/PID", str(start["pid"])],
                           env=harness.wine_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            notes.add("%s: the front end did not end within 60 s of Exit" % kind)
        sample["exit_ms"] = end.get("exit_ms")
        left = wait_gone(tag, 15)
        if left:
            notes.add("%s: %d browser processes were left 15 s after Exit (%s); killed"
                      % (kind, len(left), ", ".join(sorted(set(left.values())))))
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
    return sample


def hidden_run(hwnd, tag, extra, notes, kind):
    """The same start's CPU once its window is hidden, as a left click on the tray icon
    hides it (the front end then sets the page's IsVisible to FALSE)."""
    window = {"hwnd": hwnd}
    harness.tray_select(window)
    try:
        harness.wait_until(lambda: not (harness.info(window) or {}).get("visible", True), 10,
                           message="the window hidden")
    except AssertionError as failure:
        notes.add("%s: %s" % (kind, failure))
        return None
    time.sleep(SETTLE_S)
    return measure(tag, MEASURE_S, extra)


def native_run(page, tag, screen, extra, notes, rect):
    """The plain browser window with the engine's flags, a fresh profile, at the place and
    size the front end's page had."""
    watched, stop = {}, threading.Event()
    browser, to_browser, from_browser, profile, started = start_plain_browser(
        tag, rect, "quorvex-bench-native-")
    watcher = threading.Thread(target=watch_paint, args=(
        screen, lambda: screen.window(NATIVE_CLASS), lambda: started, watched, stop))
    watcher.start()
    sample = {}
    try:
        watcher.join(PAINT_TIMEOUT_S)
        stop.set()
        watcher.join()
        sample["paint_ms"] = None if watched.get("paint") is None else watched["paint"] * 1000
        if sample["paint_ms"] is None:
            notes.add("native, %s page: the page's colour never showed within %d s"
                      % (page, PAINT_TIMEOUT_S))
        time.sleep(SETTLE_S)
        sample.update(measure(tag, MEASURE_S, extra))
    finally:
        end_browser(browser, to_browser, from_browser, tag, profile)
    return sample


# ---- the table -------------------------------------------------------------------------

def summary(values, scale=1.0):
    present = [v * scale for v in values if v is not None]
    if not present:
        return None
    return {"median": statistics.median(present), "low": min(present), "high": max(present),
            "n": len(present), "of": len(values)}


def cell(s, unit, digits=0):
    if s is None:
        return "n/a"
    f = "%%.%df" % digits
    text = (f + " %s [" + f + "-" + f + "]") % (s["median"], unit, s["low"], s["high"])
    if s["n"] != s["of"]:
        text += " %d/%d" % (s["n"], s["of"])
    return text


def ratio(a, b):
    if a is None or b is None or not b["median"]:
        return "n/a"
    return "%.2fx" % (a["median"] / b["median"])


def main():
    args = sys.argv[1:]
    raw_file = None
    if len(args) >= 2 and args[0] == "--json":
        raw_file, args = args[1], args[2:]
    runs = int(args[0]) if args else 5
    for path in (PROBE, QUORVEX, BROWSER):
        if not os.path.exists(path):
            raise SystemExit("missing %s (build fe_probe and quorvex; install chromium)" % path)
    screen = Screen()
    extra = {"wineserver": wineserver_pid()}
    if os.environ.get("QUORVEX_BENCH_XVFB_PID"):
        extra["Xvfb"] = int(os.environ["QUORVEX_BENCH_XVFB_PID"])
    kinds = ("embedded", "screencast", "native") + (("baseline",) if BASELINE else ())
    # QUORVEX_BENCH_KINDS=embedded,native (say) measures only those, for a quick look.
    only = os.environ.get("QUORVEX_BENCH_KINDS")
    kinds = tuple(k for k in kinds if not only or k in only.split(","))
    pages = {"animated": SPINNER, "idle": STATIC}
    samples = {(k, p): [] for k in ("embedded", "screencast", "native", "baseline")
               for p in pages}
    notes = set()
    rect = None
    serial = [0]

    def once(kind, page, keep):
        serial[0] += 1
        tag = "%d-%d" % (os.getpid(), serial[0])
        svc.script("GET", "/", body=pages[page], headers={"Content-Type": "text/html"})
        if kind == "native":
            sample = native_run(page, tag, screen, extra, notes, rect or (3, 22, 394, 615))
        else:
            sample = front_end_run(base_exe if kind == "baseline" else exe, kind, page, tag,
                                   screen, extra, notes)
        if keep:
            samples[(kind, page)].append(sample)
        if os.environ.get("QUORVEX_BENCH_TRACE"):
            brief = {k: v for k, v in sample.items() if k != "by_type"}
            print(kind, page, json.dumps(brief), file=sys.stderr, flush=True)
        return sample

    folder = tempfile.mkdtemp(prefix="quorvex-bench-view-")
    exe = os.path.join(folder, COPY_NAME)
    shutil.copy(QUORVEX, exe)
    base_exe = None
    if BASELINE:
        os.mkdir(os.path.join(folder, "baseline"))
        base_exe = os.path.join(folder, "baseline", COPY_NAME)
        shutil.copy(BASELINE, base_exe)
    try:
        with Service.start(harness.SERVICE_PORT) as svc:
            # Warm-up, not counted: Wine and the browser load from cold on the first start.
            first = once("embedded", "idle", False)
            rect = first.get("rect")
            for kind in kinds:
                if kind != "embedded":
                    once(kind, "idle", False)
            for run in range(runs):
                order = kinds[run % len(kinds):] + kinds[:run % len(kinds)]
                for page in pages:
                    for kind in order:
                        once(kind, page, True)
                print("run %d/%d done" % (run + 1, runs), file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    if raw_file:
        with open(raw_file, "w") as f:
            json.dump({"%s/%s" % key: value for key, value in samples.items()}, f, indent=1)

    def of(kind, page, key, sub=None):
        values = []
        for s in samples[(kind, page)]:
            v = s.get(key)
            if sub is not None:
                v = (v or {}).get(sub, 0 if key in ("by_role", "extra") else None)
            values.append(v)
        return values

    mib = 1.0 / (1 << 20)
    rows = []
    targets = {"animated": 1.5, "idle": 1.2}
    for page in pages:
        ref = summary(of("native", page, "ticks"))
        for kind in ("embedded", "screencast") + (("baseline",) if BASELINE else ()):
            a = summary(of(kind, page, "ticks"))
            target = " (target <= %.1fx)" % targets[page] if kind == "embedded" else ""
            rows.append(("%s page: CPU ticks/10 s, %s" % (page, kind), cell(a, "t"),
                         "native " + cell(ref, "t"), ratio(a, ref) + target))
        for kind in kinds:
            for role in ("front end", "helper", "browser", "other"):
                if kind == "native" and role != "browser":
                    continue
                if role == "other" and not any(of(kind, page, "by_role", role)):
                    continue
                rows.append(("  %s, %s: %s" % (page, kind, role),
                             cell(summary(of(kind, page, "by_role", role)), "t"), "", ""))
            for name in extra:
                if name == "wineserver" and kind == "native":
                    continue
                rows.append(("  %s, %s: %s (not in the tree)" % (page, kind, name),
                             cell(summary(of(kind, page, "extra", name)), "t"), "", ""))
    # The hidden window's page, beside the same start shown: the browser's CPU, the tree's.
    for kind in ("embedded", "screencast"):
        for role, label in (("browser", "the browser"), (None, "the tree")):
            def ticks(sample):
                return sample.get("ticks") if role is None else \
                    (sample.get("by_role") or {}).get(role, 0)
            pairs = [(ticks(s["hidden"]), ticks(s)) for s in samples[(kind, "animated")]
                     if s.get("hidden")]
            if not pairs:
                continue
            hidden = summary([h for h, _ in pairs])
            shown = summary([v for _, v in pairs])
            share = summary([100.0 * h / v for h, v in pairs if v])
            rows.append(("animated page, window hidden: %s, %s" % (label, kind),
                         cell(hidden, "t"), "shown " + cell(shown, "t"),
                         cell(share, "%", 1) + (" (target <= 3 %)" if role else "")))
    for page in pages:
        ref = summary(of("native", page, "private"), mib)
        for kind in ("embedded", "screencast") + (("baseline",) if BASELINE else ()):
            a = summary(of(kind, page, "private"), mib)
            rows.append(("%s page: private memory, %s" % (page, kind), cell(a, "MiB"),
                         "native " + cell(ref, "MiB"), ratio(a, ref)))
    paint = {k: summary(of(k, "animated", "paint_ms") + of(k, "idle", "paint_ms"))
             for k in ("embedded", "screencast", "native", "baseline")}
    probe_paint = {k: summary(of(k, "animated", "probe_paint_ms") + of(k, "idle", "probe_paint_ms"))
                   for k in ("embedded", "screencast", "baseline")}
    rows.append(("first paint (X, page colour), embedded", cell(paint["embedded"], "ms"),
                 "screencast " + cell(paint["screencast"], "ms"),
                 ratio(paint["embedded"], paint["screencast"])))
    rows.append(("first paint (fe_probe, GDI), embedded", cell(probe_paint["embedded"], "ms"),
                 "screencast " + cell(probe_paint["screencast"], "ms"),
                 ratio(probe_paint["embedded"], probe_paint["screencast"])))
    rows.append(("first paint (X, page colour), native window", cell(paint["native"], "ms"),
                 "", ""))
    rows.append(("first paint (X, page colour), embedded", cell(paint["embedded"], "ms"),
                 "native " + cell(paint["native"], "ms"), ratio(paint["embedded"], paint["native"])))
    # What any front end that starts its browser once its window is shown can reach: its
    # window's time plus the plain browser's own first paint.
    window = summary(of("embedded", "animated", "probe_window_ms") +
                     of("embedded", "idle", "probe_window_ms"))
    rows.append(("window shown (fe_probe), embedded", cell(window, "ms"), "", ""))
    if window and paint["native"]:
        bound = dict(window, **{k: window[k] + paint["native"][k]
                                for k in ("median", "low", "high")})
        rows.append(("  window shown + native first paint", cell(bound, "ms"),
                     "native " + cell(paint["native"], "ms"), ratio(bound, paint["native"])))
    if BASELINE:
        rows.append(("first paint (X, page colour), baseline", cell(paint["baseline"], "ms"),
                     "native " + cell(paint["native"], "ms"),
                     ratio(paint["baseline"], paint["native"])))
        rows.append(("first paint (fe_probe, GDI), baseline", cell(probe_paint["baseline"], "ms"),
                     "embedded " + cell(probe_paint["embedded"], "ms"),
                     ratio(probe_paint["baseline"], probe_paint["embedded"])))
    processes = {k: summary(of(k, "idle", "processes") + of(k, "animated", "processes"))
                 for k in kinds}
    for kind in kinds:
        rows.append(("processes in the tree, %s" % kind, cell(processes[kind], ""), "", ""))

    print()
    print("Page view under Wine, %d runs each, median [min-max]; CPU in ticks of 1/%d s"
          % (runs, CLK_TCK))
    width = max(len(r[0]) for r in rows)
    print("%-*s  %-28s  %-36s  %s" % (width, "figure", "value", "reference", "ratio"))
    for name, value, ref, r in rows:
        print("%-*s  %-28s  %-36s  %s" % (width, name, value, ref, r))
    print()
    print("tree: the front end's Wine process (quorvex.exe, run as a copy named %s),"
          " browser_host.py and the browser's processes (native: the browser's);"
          " wineserver and Xvfb apart." % COPY_NAME)
    print("first paint: from the front end's Linux process start (/proc starttime, 10 ms steps;"
          " native window: from its exec) until half of four 16-px patches at the window's"
          " quarters show the page's colour, read from the X server every 5 ms; fe_probe: from"
          " its CreateProcess to the first client-area change it sees through GDI (today's"
          " figure, about 725 ms, was measured so).")
    for note in sorted(notes):
        print("note: " + note)
    return 0


if __name__ == "__main__":
    sys.exit(main())

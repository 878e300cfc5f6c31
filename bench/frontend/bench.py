#!/usr/bin/env python3
"""Measures the front end under Wine and prints the table; started by `run`,
which provides DISPLAY, WINEPREFIX and the wineserver.

Usage: bench.py [--json FILE] [RUNS]   (FILE receives every sample)

Every figure is the median over RUNS starts (min..max beside it) of the real
quorvex.exe with the stand-in service on the front end's port, and the same for the
floor, a minimal window-and-tray program of the same build, measured in the
same run, interleaved with the front end's starts.
"""
import atexit
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import system_winbrand  # noqa: E402
from control import Service  # noqa: E402  (harness puts tools/service on the path)

BUILD = harness.BUILD
PROBE = os.path.join(BUILD, "bench", "frontend", "fe_probe.exe")
FLOOR = os.path.join(BUILD, "bench", "frontend", "tray_floor.exe")
ENGINE_BENCH = os.environ.get("QUORVEX_ENGINE_BENCH",
                              os.path.join(BUILD, "bench", "engine", "engine_bench.exe"))
# QUORVEX_BENCH_EXE measures another build of the front end; QUORVEX_BENCH_BASELINE
# names an earlier one to measure in the same run, its starts interleaved with the others.
QUORVEX = os.environ.get("QUORVEX_BENCH_EXE", harness.QUORVEX_EXE)
BASELINE = os.environ.get("QUORVEX_BENCH_BASELINE")
FAKE_WINBRAND = os.path.join(BUILD, "tests", "fakes", "winbrand", "with-export", "winbrand.dll")
BRAND = "Windows 10 Pro"
PAINT_TIMEOUT_MS = 30000
MEMORY_AT_S = 8.0  # private memory is read this long after the process started
FLOOR_WATCH_MS = 3000  # the floor never paints a page: watch it this long


def probe(*args, timeout=120):
    # Files, not pipes: a program the probe starts may outlive it.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([harness.wine_loader(), PROBE, *map(str, args)],
                                env=harness.wine_env({"QUORVEX_FAKE_BRAND": BRAND}), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        lines = out.read().decode("utf-8", "replace").strip().splitlines()
        if not lines:
            raise RuntimeError("fe_probe %s: no answer (exit %d) %s" % (
                args[0], result.returncode, err.read().decode("utf-8", "replace")))
    return json.loads(lines[-1])


def browser_processes():
    """Pids of Chromium processes of this prefix (the browser runs as Linux processes;
    its profile lies in the prefix)."""
    prefix = os.path.abspath(harness.wine_env()["WINEPREFIX"]).encode()
    found = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                line = f.read()
        except OSError:
            continue
        if b"chrom" in os.path.basename(line.split(b"\0", 1)[0]) and prefix in line:
            found.add(int(name))
    return found


def private_resident(exe, at=MEMORY_AT_S):
    """Private resident bytes of the newest Wine process running exe, from Linux,
    read once the process is `at` seconds old (at once if it is older).

    Wine's GetProcessMemoryInfo gives another process's working set but no
    private usage (it reports swap there), so the private pages are read from
    the process's smaps_rollup: Private_Clean + Private_Dirty."""
    name = os.path.basename(exe).lower().encode()
    prefix = b"WINEPREFIX=" + harness.wine_env()["WINEPREFIX"].encode()
    newest = None
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                first = f.read().split(b"\0", 1)[0]
            with open("/proc/%s/stat" % pid, "rb") as f:
                started = int(f.read().rsplit(b")", 1)[1].split()[19])
            with open("/proc/%s/environ" % pid, "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
        except (OSError, IndexError, ValueError):
            continue
        if first.replace(b"\\", b"/").lower().endswith(b"/" + name) and \
                (newest is None or started > newest[0]):
            newest = (started, pid)
    if newest is None:
        return None
    with open("/proc/uptime") as f:
        age = float(f.read().split()[0]) - newest[0] / os.sysconf("SC_CLK_TCK")
    if age < at:
        time.sleep(at - age)
    total = 0
    try:
        with open("/proc/%s/smaps_rollup" % newest[1]) as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1]) * 1024
    except OSError:
        return None
    return total


def wait_browser_gone(before, timeout=15):
    deadline = time.monotonic() + timeout
    while browser_processes() - before and time.monotonic() < deadline:
        time.sleep(0.1)
    return not (browser_processes() - before)


def prepare(svc, scenario):
    svc.reset()
    if scenario == "slow":
        svc.script("PUT", "*", delay=1.0, effect=True)
    elif scenario == "hung":
        svc.script("PUT", "*", action="hang")


def kill(pid):
    subprocess.run([harness.wine_loader(), "taskkill", "/F", "/PID", str(pid)],
                   env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def front_end_run(svc, exe, scenario, samples, notes):
    prepare(svc, scenario)
    before = browser_processes()
    start = probe("start", harness.WINDOW_CLASS, PAINT_TIMEOUT_MS, harness.windows_path(exe))
    if not start.get("hwnd") and not start.get("running"):
        # On a loaded machine a start now and then ends before its window; one more try,
        # and the table says so.
        notes.add("%s: a start ended before its window showed and was tried again" % exe)
        prepare(svc, scenario)
        start = probe("start", harness.WINDOW_CLASS, PAINT_TIMEOUT_MS, harness.windows_path(exe))
    if not start.get("hwnd"):
        raise RuntimeError("no front-end window: %s" % start)
    add = lambda key, value: samples.setdefault(key, []).append(value)  # noqa: E731
    add("start_block_" + scenario, start["start_block_ms"])
    add("paint_" + scenario, start["paint_ms"])
    samples.setdefault("raw_start", []).append(dict(start, scenario=scenario))
    try:
        if scenario == "answering":
            add("window", start["window_ms"])
            add("tray", start["tray_ms"])
            add("paint", start["paint_ms"])
            add("private", private_resident(exe))
            if not any("brandByUser" in r["path"] for r in svc.requests()):
                notes.add("no brand report at start-up: the start-up rows with a slow or hung"
                          " service cover no service request")
            add("working_set", start["working_set"])
            menu = probe("menu", start["hwnd"], 10000)
            add("menu", menu["menu_ms"])
            svc.clear()
            menu = probe("menu", start["hwnd"], 10000, 0)
            add("menu", menu["menu_ms"])
            try:
                flipped = svc.wait_for(lambda r: r["method"] == "PUT"
                                       and r["path"].endswith("connectLocation"), timeout=10)
                add("connect", (flipped[0]["time"] - menu["picked_at"]) * 1000.0)
            except Exception:
                add("connect", None)
                notes.add("Connect: no PUT api/connectLocation within 10 s (page not there?)")
        end = probe("exit", start["hwnd"], start["pid"], 60000)
    except Exception:
        kill(start["pid"])
        raise
    add("exit_block_" + scenario, end["exit_block_ms"])
    add("exit_" + scenario, end["exit_ms"])
    if end["exit_ms"] is None:
        kill(start["pid"])
    if not wait_browser_gone(before):
        notes.add("the browser was still running 15 s after an Exit")


def floor_run(samples):
    start = probe("start", "QuorvexBenchFloor", FLOOR_WATCH_MS, harness.windows_path(FLOOR))
    add = lambda key, value: samples.setdefault(key, []).append(value)  # noqa: E731
    for key, field in (("window", "window_ms"), ("tray", "tray_ms"),
                       ("working_set", "working_set"), ("start_block", "start_block_ms")):
        add(key, start[field])
    add("private", private_resident(FLOOR))
    try:
        for _ in range(2):
            add("menu", probe("menu", start["hwnd"], 10000)["menu_ms"])
        end = probe("exit", start["hwnd"], start["pid"], 30000)
    except Exception:
        kill(start["pid"])
        raise
    add("exit_block", end["exit_block_ms"])
    add("exit", end["exit_ms"])


def engine_floor(notes):
    """The engine's bare ExecuteScript round trip, from the engine benchmark."""
    if not os.path.exists(ENGINE_BENCH):
        notes.add("ExecuteScript floor: bench/engine's engine_bench.exe is not built")
        return None
    try:
        result = subprocess.run([harness.wine_loader(), ENGINE_BENCH, "1", "300"],
                                env=harness.wine_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    except subprocess.TimeoutExpired:
        notes.add("ExecuteScript floor: engine_bench did not end within 300 s")
        return None
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        if line.strip().startswith("through the engine"):
            words = line.split()
            value = lambda name: float(words[words.index(name) + 1])  # noqa: E731
            return {"median": value("median"), "low": value("p10"), "high": value("p90"),
                    "spread": "p10-p90"}
    notes.add("ExecuteScript floor: engine_bench gave no round-trip line (exit %d)"
              % result.returncode)
    return None


def summary(values, scale=1.0):
    present = [v * scale for v in values if v is not None]
    if not present:
        return None
    return {"median": statistics.median(present), "low": min(present), "high": max(present),
            "n": len(present), "of": len(values)}


def cell(s, unit):
    if s is None:
        return "n/a"
    text = "%.1f %s (%.1f-%.1f)" % (s["median"], unit, s["low"], s["high"])
    if s.get("n") is not None and s["n"] != s["of"]:
        text += " %d/%d" % (s["n"], s["of"])
    return text


def ratio(a, b):
    if a is None or b is None or not b["median"]:
        return "n/a"
    return "%.1fx" % (a["median"] / b["median"])


def main():
    args = sys.argv[1:]
    raw_file = None
    if len(args) >= 2 and args[0] == "--json":
        raw_file, args = args[1], args[2:]
    runs = int(args[0]) if args else 7
    for exe in (PROBE, FLOOR, QUORVEX):
        if not os.path.exists(exe):
            raise SystemExit("missing %s: build fe_probe, tray_floor and quorvex" % exe)
    front, base, floor, notes = {}, {}, {}, set()
    scenarios = ("answering", "slow", "hung")
    # Wine has no winbrand.dll: the test one in the prefix's System32, where the front end
    # loads it from, makes start-up send its brand report, as on Windows.
    folders = []
    if os.path.exists(FAKE_WINBRAND):
        brand = system_winbrand.installed("with-export")
        brand.__enter__()
        atexit.register(brand.__exit__, None, None, None)
    else:
        notes.add("test winbrand.dll not built (fake_winbrand_with-export): no brand report")

    def placed(path):
        folders.append(tempfile.mkdtemp(prefix="quorvex-bench-"))
        copy = os.path.join(folders[-1], "quorvex.exe")
        shutil.copy(path, copy)
        return copy

    exe = placed(QUORVEX)
    measured = [(exe, front)] + ([(placed(BASELINE), base)] if BASELINE else [])
    try:
        with Service.start(harness.SERVICE_PORT) as svc:
            # Warm-up: the first start of each program in a session loads Wine and
            # the browser from cold; it is not counted.
            for program, _ in measured:
                front_end_run(svc, program, "answering", {}, notes)
            floor_run({})
            for run in range(runs):
                for program, samples in measured:
                    for scenario in scenarios:
                        front_end_run(svc, program, scenario, samples, notes)
                floor_run(floor)
                print("run %d/%d done" % (run + 1, runs), file=sys.stderr, flush=True)
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    script = engine_floor(notes)
    if raw_file:
        with open(raw_file, "w") as f:
            json.dump({"front_end": front, "baseline": base, "floor": floor,
                       "execute_script": script}, f, indent=1)
    if front.get("paint") and all(v is None for v in front["paint"]):
        notes.add("first painted page frame: the page never painted within %d s"
                  % (PAINT_TIMEOUT_MS // 1000))

    mib, kib = 1.0 / (1 << 20), 1.0 / 1024
    size = lambda path: {"median": os.path.getsize(path) * kib, "low": os.path.getsize(path) * kib,  # noqa: E731,E501
                         "high": os.path.getsize(path) * kib}

    def table(front, path, title):
        rows = [
            ("start to window shown", summary(front["window"]), summary(floor["window"]), "ms"),
            ("start to tray icon added", summary(front["tray"]), summary(floor["tray"]), "ms"),
            ("start to first painted page frame", summary(front["paint"]),
             summary(floor["window"]), "ms"),
            ("private resident memory %.0f s after start" % MEMORY_AT_S,
             summary(front["private"], mib), summary(floor["private"], mib), "MiB"),
            ("working set after start", summary(front["working_set"], mib),
             summary(floor["working_set"], mib), "MiB"),
            ("executable size", size(path), size(FLOOR), "KiB"),
            ("right click to menu shown", summary(front["menu"]), script, "ms"),
            ("Connect to switch flipped", summary(front["connect"]), script, "ms"),
        ]
        for scenario in scenarios:
            rows.append(("longest block, start-up, service " + scenario,
                         summary(front["start_block_" + scenario]), summary(floor["start_block"]),
                         "ms"))
        for scenario in scenarios[1:]:
            rows.append(("first painted page frame, service " + scenario,
                         summary(front["paint_" + scenario]), summary(floor["window"]), "ms"))
        for scenario in scenarios:
            rows.append(("longest block, Exit, service " + scenario,
                         summary(front["exit_block_" + scenario]), summary(floor["exit_block"]),
                         "ms"))
        for scenario in scenarios:
            rows.append(("Exit to process end, service " + scenario,
                         summary(front["exit_" + scenario]), summary(floor["exit"]), "ms"))

        print()
        print("%s under Wine, %d runs each: median (min-max)" % (title, runs))
        print("%-44s %-30s %-30s %s" % ("figure", "quorvex.exe", "floor", "ratio"))
        for name, a, b, unit in rows:
            if name == "executable size":
                a_text, b_text = "%.0f KiB" % a["median"], "%.0f KiB" % b["median"]
            else:
                a_text, b_text = cell(a, unit), cell(b, unit)
            if b is script and script is not None:
                b_text += " [%s]" % script["spread"]
            print("%-44s %-30s %-30s %s" % (name, a_text, b_text, ratio(a, b)))

    table(front, QUORVEX, "Front end")
    if BASELINE:
        table(base, BASELINE, "Baseline " + BASELINE)
    print()
    print("floor: tray_floor.exe (window, tray icon, two-item menu, no browser, no service);")
    print("  painted frame row: the floor's window shown (it has no page); tray rows: the")
    print("  engine's bare ExecuteScript round trip (bench/engine), when built.")
    print("right click to menu shown, the floor program (no script): %s"
          % cell(summary(floor["menu"]), "ms"))
    for note in sorted(notes):
        print("note: " + note)
    return 0


if __name__ == "__main__":
    sys.exit(main())

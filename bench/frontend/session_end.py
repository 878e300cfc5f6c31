#!/usr/bin/env python3
"""How soon the front end ends at a session end, and how soon the tray menu opens while the
page's renderer is stopped: the figures the functional tests only watch over (their
watchdogs are 30 s and 20 s). Started inside a desktop session, as bench/frontend/run makes
one:  QUORVEX_BENCH_SCRIPT=session_end.py bench/frontend/run [RUNS]

References: the session end within 5 s (Windows gives a program about 5 s after
WM_ENDSESSION before it counts as hung); the menu within 1.5 s of the click (the page's
second to answer, and the menu), winctl's own start aside.
"""
import os
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
import harness  # noqa: E402
from control import Service, header  # noqa: E402

WM_ENDSESSION = 0x0016
ENDSESSION_CLOSEAPP = 0x00000001


def page_loaded(service):
    return [r for r in service.requests() if r["path"].endswith("getTunnelStat") and
            header(r, "User-Agent") != "Quorvex Windows"]


def renderers():
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
        except OSError:
            continue
        if b"--type=renderer" in line and b"QuorvexEngine" in line:
            out.append(int(pid))
    return out


def one_run(service):
    front = harness.Program.frontend()  # started
    try:
        window = front.wait_ready()
        harness.wait_until(lambda: page_loaded(service), 60, message="the page")
        stopped = renderers()
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
        started = time.monotonic()
        harness.tray_menu(window)
        harness.open_menu_height()
        menu = time.monotonic() - started
        harness.winctl("menu-close", 5000)
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
        started = time.monotonic()
        harness.post(window, WM_ENDSESSION, 1, ENDSESSION_CLOSEAPP)
        front.wait(30)
        return menu, time.monotonic() - started
    finally:
        front.kill()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    service = Service.start(harness.SERVICE_PORT)
    try:
        samples = []
        for _ in range(runs):
            service.clear()
            samples.append(one_run(service))
    finally:
        service.stop()
    for name, index, reference in (("menu, renderer stopped", 0, 1.5),
                                   ("session end", 1, 5.0)):
        values = [s[index] for s in samples]
        print("%-24s median %.2f s (%.2f..%.2f)   reference %.1f s" % (
            name, statistics.median(values), min(values), max(values), reference))


if __name__ == "__main__":
    main()

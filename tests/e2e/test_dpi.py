"""The front end on scaled displays: Wine at 96, 120, 144 and 192 DPI (LogPixels), each in
a prefix, wineserver and Xvfb of this test's own, so the suite's shared session keeps 96 DPI.

Per DPI: the window's client area is the unscaled one (what the window's styles leave of
400x640 at 96 DPI) times DPI/96; the page, in both
views, sees devicePixelRatio DPI/96 and a 100-CSS-pixel box covers DPI/96 x 100 screen
pixels; a right click on the tray icon opens the menu at the click's point; in-process
(dpi_test.exe) the icons have the sizes the shell asks for, the tray's also after
TaskbarCreated and WM_DPICHANGED. At 120 DPI only the icons are checked (the page's
scaling is the same code as at 144). On a screen too short for the scaled window, the
window lies inside the work area.
"""
import os
import subprocess
import tempfile
import unittest

from harness import (BUILD, SERVICE_PORT, FrontEndTestCase, OwnWine, browser_processes, info, quiet,
                     tray_menu, wait_until, winctl, wine_loader)
from control import Service

PREFIX = os.path.join(BUILD, "dpi-wineprefix")
DPI_TEST_EXE = os.path.join(BUILD, "tests", "shell", "dpi_test.exe")
SHOTS = os.path.join(BUILD, "test-screenshots")

# A blue 100x100 CSS-pixel box at (20, 20) on white; the page reports its scale and width.
PAGE = """<!DOCTYPE html>
<html><head><style>
  body { margin: 0; background: white; }
  #box { position: absolute; left: 20px; top: 20px; width: 100px; height: 100px;
         background: rgb(0, 0, 255); }
</style></head><body><div id="box"></div>
<input type="checkbox" id="vpn_switch" style="position:absolute;left:300px;top:300px">
<script>
  const report = () => fetch('/report/scale-' + devicePixelRatio + '-' + innerWidth).catch(() => {});
  report();
  addEventListener('resize', report);
  matchMedia('(resolution: ' + devicePixelRatio + 'dppx)').addEventListener('change', report);
</script></body></html>
"""


def run_dpi_test(env, dpi):
    """dpi_test.exe in-process at that DPI; returns (exit code, its output)."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run([wine_loader(), DPI_TEST_EXE, "--gtest_brief=1"],
                              env=dict(env, QUORVEX_EXPECT_DPI=str(dpi),
                                       QUORVEX_BROWSER="Z:\\nonexistent\\browser"),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                              timeout=300).returncode
        out.seek(0)
        return code, out.read().decode(errors="replace")


class OwnSession:
    """An Xvfb screen and the prefix's wineserver, restarted at each DPI."""

    def __init__(self, width, height):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp"], pass_fds=(write,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.wine = OwnWine(PREFIX, ":" + number)
        self.env = self.wine.env
        self.dpi = None

    def set_dpi(self, dpi):
        if dpi == self.dpi:
            return
        self.wine.restart()
        quiet(wine_loader(), "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
              "/t", "REG_DWORD", "/d", str(dpi), "/f", env=self.env)
        # Wine reads the DPI when its session starts.
        self.wine.restart()
        self.dpi = dpi

    def stop(self):
        self.wine.stop()
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)


def blue_run(path, row_y, left, width):
    """The longest run of blue pixels along one row of the screenshot, between left and
    left + width."""
    text = subprocess.run(["convert", path, "-crop", "%dx1+%d+%d" % (width, left, row_y),
                           "-depth", "8", "txt:-"], check=True, stdout=subprocess.PIPE,
                          timeout=60).stdout.decode()
    best = run = 0
    for line in text.splitlines()[1:]:
        colour = line.split("(", 1)[1].split(")", 1)[0].split(",")
        r, g, b = (int(float(c)) for c in colour[:3])
        run = run + 1 if b > 200 and r < 60 and g < 60 else 0
        best = max(best, run)
    return best


class Dpi(FrontEndTestCase):
    screen = (1920, 1440)  # tall enough for the window at 192 DPI
    session = None

    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.session = OwnSession(*cls.screen)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        self.service = None
        super().setUp()

    def tearDown(self):
        super().tearDown()
        if self.service:
            self.service.stop()
        wait_until(lambda: not browser_processes(PREFIX), 30, message="no browser left")

    def end_programs(self):
        for program in self.programs:
            program.cleanup()
        self.programs = []
        if self.service:
            self.service.stop()
            self.service = None
        wait_until(lambda: not browser_processes(PREFIX), 30, message="no browser left")

    def start_page(self, dpi, view):
        self.session.set_dpi(dpi)
        self.service = Service.start(SERVICE_PORT)
        self.service.script("GET", "/", body=PAGE, headers={"Content-Type": "text/html"})
        env = {"QUORVEX_ENGINE_VIEW": "screencast"} if view == "screencast" else None
        program = self.start(env=env)
        window = program.wait_ready()
        def reports():
            return [r["path"][len("/report/scale-"):].split("-")
                    for r in self.service.requests() if r["path"].startswith("/report/scale-")]
        # The first reports come before the page's window has its size and scale: the
        # browser's own first window, then the view's first placing (1 px wide on a loaded
        # machine). The page is laid out once it spans our client area; its scale and width
        # are checked apart.
        client = self.window_info(program, window)["client"][0]

        def laid_out():
            seen = reports()
            return seen and abs(float(seen[-1][0]) * int(seen[-1][1]) - client) <= 2 and seen[-1]
        try:
            scale, width = wait_until(laid_out, 60, message="the page laid out across the window")
        except AssertionError as failure:
            raise AssertionError("%s (client width %d): the page reported %s" % (
                failure, client, reports())) from None
        return program, window, float(scale), int(width)

    @staticmethod
    def window_info(program, window):
        """winctl's fields of the front end's window; a window that has gone fails the test
        with how its program ended and what it said."""
        seen = info(window)
        if seen is None:
            raise AssertionError("the front end's window %s is gone: %s" % (
                window, program.report()))
        return seen

    def box_width(self, program, window, name):
        path = os.path.join(SHOTS, name)
        seen = self.window_info(program, window)
        r = seen["rect"]
        # The client area's top left: the frame's widths from the outer rectangle.
        client = seen["client"]
        border = ((r[2] - r[0]) - client[0]) // 2
        top = r[3] - border - client[1]
        left = r[0] + border

        def measured():
            quiet("import", "-window", "root", path)
            return blue_run(path, top + round(70 * self.session.dpi / 96), left, client[0])
        # The box is measured once the page shows it, the same in two shots in a row (on a
        # loaded machine the browser paints a while after the page is laid out).
        last = None

        def settled():
            nonlocal last
            previous, last = last, measured()
            return last and last == previous
        wait_until(settled, 30, message="the page's box painted")
        return last

    def check_page(self, dpi, view):
        scale = dpi / 96
        program, window, seen_scale, inner_width = self.start_page(dpi, view)
        seen = self.window_info(program, window)
        client = seen["client"]
        box = self.box_width(program, window, "dpi-%d-%s.png" % (dpi, view))
        print("dpi %d %s: client %s devicePixelRatio %s innerWidth %d box %d px" % (
            dpi, view, client, seen_scale, inner_width, box), flush=True)
        # 400x640 is the window at 96 DPI: its client area is what the window's own styles
        # leave of that, and grows with the scale.
        code, frame = winctl("frame", seen["style"], seen["exstyle"], 96)
        self.assertEqual(code, 0, "winctl frame: %s" % frame)
        unscaled = (400 - (frame[2] - frame[0]), 640 - (frame[3] - frame[1]))
        if dpi == 96:
            rect = seen["rect"]
            self.assertEqual((rect[2] - rect[0], rect[3] - rect[1]), (400, 640))
        self.assertAlmostEqual(client[0], unscaled[0] * scale, delta=2)
        self.assertAlmostEqual(client[1], unscaled[1] * scale, delta=2)
        self.assertEqual(seen_scale, scale)
        self.assertAlmostEqual(inner_width * scale, client[0], delta=2)
        self.assertAlmostEqual(box, 100 * scale, delta=2)
        if view == "native":
            # The tray menu opens where the shell says the click was, in the screen's pixels
            # at every scale.
            tray_menu(window, anchor=(700, 500))
            code, menu = winctl("menu-wait", 20000)
            self.assertEqual(code, 0)
            self.assertEqual(menu["rect"][:2], [700, 500])
            winctl("menu-close", 5000)

    def test_window_page_icons_and_menu_at_each_dpi(self):
        for dpi in (96, 120, 144, 192):
            # 120 DPI for the icons alone: the tray's size at 125 %.
            self.session.set_dpi(dpi)
            for view in ("native", "screencast") if dpi != 120 else ():
                with self.subTest(dpi=dpi, view=view):
                    try:
                        self.check_page(dpi, view)
                    finally:
                        self.end_programs()
            with self.subTest(dpi=dpi, icons=True):
                # In-process: the icons at the shell's sizes, the window inside the work area.
                code, output = run_dpi_test(self.session.env, dpi)
                print("".join(l for l in output.splitlines(True) if l.startswith("dpi ")),
                      end="", flush=True)
                self.assertEqual(code, 0, output[-2000:])


class ShortScreen(Dpi):
    screen = (1366, 768)

    test_window_page_icons_and_menu_at_each_dpi = None

    def test_window_lies_inside_the_work_area(self):
        program, window, scale, _ = self.start_page(144, "native")
        r = self.window_info(program, window)["rect"]
        print("1366x768 at 144 DPI: window", r, flush=True)
        self.assertEqual(scale, 1.5)
        self.assertGreaterEqual(r[0], 0)
        self.assertGreaterEqual(r[1], 0)
        self.assertLessEqual(r[2], 1366)
        self.assertLessEqual(r[3], 768)
        # As tall as the screen allows: the page scrolls rather than being cut off.
        self.assertEqual(r[3] - r[1], 768)
        self.end_programs()
        code, output = run_dpi_test(self.session.env, 144)
        self.assertEqual(code, 0, output[-2000:])


if __name__ == "__main__":
    unittest.main()

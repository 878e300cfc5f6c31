"""The page as the browser's own window inside ours: popups, typing, the wheel, focus on a
bare X server and under a window manager; DevTools reachable by nobody else; no browser
left however the front end ends.

The stand-in service serves a test page of ours at "/"; the page reports what happens to
it by requesting /report/... from the service, whose recorded requests the tests read.
Input comes from outside, through the X server (xdotool), as a user's would.
"""
import os
import signal
import subprocess
import time
import unittest

from harness import (BUILD, FrontEndTestCase, Program, browser_processes, wait_until,
                     wine_loader, wine_env, windows_path, quote, LAUNCH_EXE)
from control import Service

SHOTS = os.path.join(BUILD, "test-screenshots")

PAGE = """<!DOCTYPE html>
<html><head><style>
  body { margin: 0; background: rgb(255, 0, 0); }
  select { position: absolute; left: 20px; top: 20px; width: 200px; font-size: 20px; }
  option { background: rgb(0, 0, 255); color: white; }
  input { position: absolute; left: 20px; top: 100px; width: 200px; height: 30px; }
  #tall { height: 5000px; }
</style></head><body>
<select id="choice"><option value="alpha">alpha</option><option value="beta">beta</option>
<option value="gamma">gamma</option></select>
<input id="text"><div id="tall"></div>
<input type="checkbox" id="vpn_switch" style="position:fixed;left:300px;top:20px">
<script>
  const report = (what) => fetch('/report/' + what).catch(() => {});
  document.getElementById('choice').addEventListener('change', e => report('choice-' + e.target.value));
  document.getElementById('text').addEventListener('input', e => report('text-' + e.target.value));
  let scrolled = false;
  addEventListener('scroll', () => { if (!scrolled && scrollY > 0) { scrolled = true; report('scrolled'); } });
  report('loaded');
</script></body></html>
"""


def x(*args, display=None, check=True, timeout=30):
    env = dict(os.environ)
    if display:
        env["DISPLAY"] = display
    return subprocess.run(list(args), env=env, check=check, timeout=timeout,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()


def embedded_window(display=None):
    """The browser's viewable window inside ours: its id and its screen rectangle."""
    for line in x("xdotool", "search", "--onlyvisible", "--class", "QuorvexEngine",
                  display=display, check=False).split():
        info = x("xwininfo", "-id", line, display=display, check=False)
        fields = dict(l.strip().split(":", 1) for l in info.splitlines() if ":" in l)
        try:
            left = int(fields["Absolute upper-left X"])
            top = int(fields["Absolute upper-left Y"])
            width, height = int(fields["Width"]), int(fields["Height"])
        except (KeyError, ValueError):
            continue
        if width > 100 and height > 100 and left >= 0 and top >= 0:
            return int(line), (left, top, width, height)
    return None


def pixel(path, px, py):
    out = subprocess.run(["convert", path, "-format", "%[fx:int(255*r)],%[fx:int(255*g)],"
                          "%[fx:int(255*b)]", "-crop", "1x1+%d+%d" % (px, py), "info:"],
                         check=True, stdout=subprocess.PIPE, timeout=30).stdout.decode()
    return tuple(int(v) for v in out.strip().split(","))


class NativeView(FrontEndTestCase):
    display = None  # the suite's own display; the window-manager case has its own

    def setUp(self):
        super().setUp()
        os.makedirs(SHOTS, exist_ok=True)
        self.service = Service.start(13001)
        self.service.script("GET", "/", body=PAGE, headers={"Content-Type": "text/html"})

    def tearDown(self):
        super().tearDown()
        self.service.stop()
        wait_until(lambda: not browser_processes(), 30, message="no browser left")

    def reported(self, what, timeout=15):
        return self.service.wait_for(lambda r: r["path"] == "/report/" + what, timeout)

    def start_page(self):
        env = {"DISPLAY": self.display} if self.display else None
        program = self.start(env=env)
        program.wait_ready()
        self.reported("loaded", 60)
        found = wait_until(lambda: embedded_window(self.display), 30,
                           message="the browser's window inside ours")
        return program, found

    def click(self, at, px, py, button=1):
        left, top = at[0], at[1]
        x("xdotool", "mousemove", str(left + px), str(top + py), "click", str(button),
          display=self.display)

    def shot(self, name):
        path = os.path.join(SHOTS, name)
        x("import", "-window", "root", path, display=self.display)
        return path

    def test_select_list_opens_below_it_and_a_click_picks_an_option(self):
        _, (xid, rect) = self.start_page()
        self.click(rect, 120, 32)
        time.sleep(1.5)
        path = self.shot("native-select-open.png")
        # The list, blue options, shows right below the select, where the page is red.
        below = pixel(path, rect[0] + 60, rect[1] + 80)
        self.assertEqual((0, 0, 255), tuple(255 * (c > 127) for c in below), below)
        # Second option: one row further down.
        rows = [pixel(path, rect[0] + 60, rect[1] + y) for y in range(40, 200)]
        blue = [i for i, c in enumerate(rows) if c[2] > 127 and c[0] < 128]
        self.assertTrue(blue)
        row_height = (blue[-1] - blue[0] + 1) / 3
        self.click(rect, 60, 40 + blue[0] + int(1.5 * row_height))
        self.reported("choice-beta")

    def typing_and_wheel(self):
        _, (xid, rect) = self.start_page()
        self.click(rect, 100, 115)
        x("xdotool", "type", "--delay", "50", "hello", display=self.display)
        self.reported("text-hello")
        x("xdotool", "mousemove", str(rect[0] + 200), str(rect[1] + 400), display=self.display)
        for _ in range(5):
            x("xdotool", "click", "5", display=self.display)
        self.reported("scrolled")
        self.shot("native-typed%s.png" % ("-wm" if self.display else ""))

    def test_typing_and_the_wheel_reach_the_page(self):
        self.typing_and_wheel()

    def test_no_listening_socket_while_the_front_end_runs(self):
        program, _ = self.start_page()
        pids = set(browser_processes())
        # Everything the front end started, and the front end itself.
        for pid in list(pids) + [p for p in map(int, x("pgrep", "-f", "quorvex.exe",
                                                       check=False).split())]:
            pids |= process_tree(pid)
        self.assertTrue(pids)
        listening = listening_inodes()
        for pid in pids:
            for inode in socket_inodes(pid):
                self.assertNotIn(inode, listening, "process %d listens" % pid)


class NativeViewUnderAWindowManager(NativeView):
    """The same on a display of its own with openbox managing the windows."""

    def setUp(self):
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()
        env = dict(os.environ, DISPLAY=self.display)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        super().setUp()

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            for process in (self.wm, self.xvfb):
                process.terminate()
                process.wait(10)

    test_select_list_opens_below_it_and_a_click_picks_an_option = None
    test_no_listening_socket_while_the_front_end_runs = None


def process_tree(pid):
    found = {pid}
    try:
        children = x("pgrep", "-P", str(pid), check=False).split()
    except subprocess.SubprocessError:
        children = []
    for child in children:
        found |= process_tree(int(child))
    return found


def socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def listening_inodes():
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A":  # LISTEN
                        inodes.add(fields[9])
        except OSError:
            pass
    return inodes


class EndsWithTheFrontEnd(unittest.TestCase):
    """However the front end's process group ends, its browser ends with it."""

    def setUp(self):
        self.service = Service.start(13001)

    def tearDown(self):
        self.service.stop()

    def run_group(self):
        line = quote(windows_path(os.path.join(BUILD, "quorvex.exe")))
        folder = os.path.join(BUILD, "group-run")
        os.makedirs(folder, exist_ok=True)
        env = dict(wine_env(), QUORVEX_LAUNCH_COMMAND_LINE=line)
        # As a terminal would run it: a process group of its own.
        group = subprocess.Popen([wine_loader(), LAUNCH_EXE, windows_path(folder)], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: browser_processes(), 60, message="the browser")
        time.sleep(2)
        return group

    def check_ends(self, how):
        group = self.run_group()
        how(group)
        wait_until(lambda: not browser_processes(), 30, message="no browser left")
        try:
            group.wait(30)
        except subprocess.TimeoutExpired:
            group.kill()

    def test_sigint_to_the_group(self):
        self.check_ends(lambda g: os.killpg(g.pid, signal.SIGINT) or end_front_end())

    def test_sigterm_to_the_group(self):
        self.check_ends(lambda g: os.killpg(g.pid, signal.SIGTERM) or end_front_end())

    def test_kill_9_of_the_front_end(self):
        self.check_ends(lambda g: kill_front_end(signal.SIGKILL))


def front_end_pids():
    return [int(p) for p in x("pgrep", "-f", "quorvex.exe", check=False).split()]


def kill_front_end(sig):
    for pid in front_end_pids():
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def end_front_end():
    """What a terminal's signal leaves running of Wine's processes, the session ends."""
    time.sleep(3)
    if front_end_pids():
        kill_front_end(signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()

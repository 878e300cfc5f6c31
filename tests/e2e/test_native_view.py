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
import tempfile
import time
import unittest

from harness import (BUILD, ROOT, WM_CLOSE, FrontEndTestCase, browser_processes, wait_until,
                     wine_env, winctl)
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
    for line in x("xwininfo", "-root", "-tree", display=display, check=False).splitlines():
        if '"QuorvexEngine")' not in line:
            continue
        xid = line.split()[0]
        info = x("xwininfo", "-id", xid, display=display, check=False)
        fields = dict(l.strip().split(":", 1) for l in info.splitlines() if ":" in l)
        try:
            left = int(fields["Absolute upper-left X"])
            top = int(fields["Absolute upper-left Y"])
            width, height = int(fields["Width"]), int(fields["Height"])
            viewable = fields["Map State"].strip() == "IsViewable"
        except (KeyError, ValueError):
            continue
        if viewable and width > 100 and height > 100 and left >= 0 and top >= 0:
            return int(xid, 16), (left, top, width, height)
    return None


def browser_log():
    temp = os.path.join(wine_env()["WINEPREFIX"], "drive_c", "users")
    logs = [os.path.join(root, "browser.log") for root, _, files in os.walk(temp)
            if "browser.log" in files]
    if not logs:
        return "(none)"
    with open(max(logs, key=os.path.getmtime), errors="replace") as f:
        return "".join(l for l in f.readlines()[-15:] if "dbus" not in l)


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
        try:
            program.wait_ready()
        except AssertionError as failure:
            raise AssertionError("%s (exit code %s, stderr %r)" % (
                failure, program.exit_code(), program.stderr()[-300:])) from None
        try:
            self.reported("loaded", 60)
            found = wait_until(lambda: embedded_window(self.display), 30,
                               message="the browser's window inside ours")
        except Exception as failure:
            tree = [l.strip() for l in x("xwininfo", "-root", "-tree", display=self.display,
                                          check=False).splitlines()
                    if "Quorvex" in l or "quorvex" in l]
            raise AssertionError("%s; windows: %s; the browser's log ends: %s" % (
                failure, tree, browser_log()))
        # The pointer starts outside the window, as a user's would.
        x("xdotool", "mousemove", "0", "0", display=self.display)
        return program, found

    def click(self, at, px, py, button=1):
        left, top = at[0], at[1]
        x("xdotool", "mousemove", str(left + px), str(top + py), display=self.display)
        # The pointer's arrival gives the page the focus where no window manager does.
        time.sleep(0.5)
        x("xdotool", "click", str(button), display=self.display)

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
        for pid in list(pids) + front_end_pids():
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
        # Windows mapped before the window manager runs are not managed the same way.
        wait_until(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                            display=self.display, check=False), 30,
                   message="the window manager")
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


def as_from_a_terminal():
    """In the run command's process before it starts: the signals a terminal sends get their
    default actions, as a shell started there has them. Run from a background job, this test
    would pass its ignored SIGINT on, and a shell cannot trap a signal ignored at its start."""
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(sig, signal.SIG_DFL)


class EndsWithTheFrontEnd(unittest.TestCase):
    """However the front end ends, its browser ends with it: the run command stopped from the
    terminal (a signal to its whole process group), the front end killed, or its Wine
    session ended. Each runs the run command in a Wine prefix of its own, since a signal to
    the group ends that session's Wine processes too."""

    PREFIX = os.path.join(BUILD, "wineprefix-run-command")

    def setUp(self):
        self.env = dict(os.environ, WINEPREFIX=self.PREFIX, QUORVEX_USE_DISPLAY="1",
                        QUORVEX_NO_BUILD="1", WINEDEBUG="-all")
        self.log = open(os.path.join(BUILD, "run-command-test.log"), "ab")
        # As a terminal runs it: in a process group of its own.
        self.group = subprocess.Popen([os.path.join(ROOT, "tools", "run-frontend")], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=self.log,
                                      stderr=subprocess.STDOUT, start_new_session=True,
                                      preexec_fn=as_from_a_terminal)
        wait_until(lambda: self.browsers(), 120, message="the browser of the run command")

    def tearDown(self):
        try:
            os.killpg(self.group.pid, signal.SIGKILL)
        except OSError:
            pass
        self.group.wait(30)
        # The next test starts a session of its own: this one must be gone, not ending.
        for flag in ("-k", "-w"):
            subprocess.run(["/usr/lib/wine/wineserver", flag], env=self.env, timeout=60,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
        self.log.close()

    def browsers(self):
        return browser_processes(self.PREFIX)

    def front_ends(self):
        return front_end_pids(self.PREFIX)

    def assert_browser_ends(self):
        wait_until(lambda: not self.browsers(), 30, message="no browser left")

    def signal_group(self, sig):
        os.killpg(self.group.pid, sig)
        try:
            self.assert_browser_ends()
            self.group.wait(60)
        except (AssertionError, subprocess.TimeoutExpired) as late:
            self.fail("%s; left running:\n%s" % (late, self.left_running()))

    def left_running(self):
        """The run command's processes and the Wine processes of its prefix, with what each
        waits in."""
        wanted = ("WINEPREFIX=%s" % self.PREFIX).encode()
        lines = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    stat = f.read()
                with open("/proc/%s/environ" % pid, "rb") as f:
                    ours = wanted in f.read().split(b"\0")
                with open("/proc/%s/wchan" % pid) as f:
                    wchan = f.read()
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            except OSError:
                continue
            fields = stat[stat.rindex(")") + 2:].split()
            if ours or int(fields[3]) == self.group.pid:  # its session
                lines.append("%s %s ppid %s %s %s" % (pid, fields[0], fields[1], wchan, command))
        return "\n".join(lines)

    def test_ctrl_c_to_the_group(self):
        self.signal_group(signal.SIGINT)

    def test_sigterm_to_the_group(self):
        self.signal_group(signal.SIGTERM)

    def test_sighup_to_the_group(self):
        self.signal_group(signal.SIGHUP)

    def test_kill_9_of_the_front_end(self):
        pids = self.front_ends()
        self.assertTrue(pids)
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        self.assert_browser_ends()

    def test_end_of_its_wine_session(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, timeout=30,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        self.assert_browser_ends()


class RunCommandBesideASession(unittest.TestCase):
    """The run command, and the runner's session start, while a Wine session of the same
    prefix already runs: a front end running there is brought forward and said to run; a
    session without one is joined; the test runner says what is in the way."""

    PREFIX = EndsWithTheFrontEnd.PREFIX

    def setUp(self):
        self.env = dict(os.environ, WINEPREFIX=self.PREFIX, QUORVEX_USE_DISPLAY="1",
                        QUORVEX_NO_BUILD="1", WINEDEBUG="-all")
        self.log = open(os.path.join(BUILD, "run-command-%s.log" % self._testMethodName), "wb")
        self.groups = []

    def tearDown(self):
        for group in self.groups:
            try:
                os.killpg(group.pid, signal.SIGKILL)
            except OSError:
                pass
            group.wait(30)
        for flag in ("-k", "-w"):
            subprocess.run(["/usr/lib/wine/wineserver", flag], env=self.env, timeout=60,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
        self.log.close()

    def start_run_command(self):
        group = subprocess.Popen([os.path.join(ROOT, "tools", "run-frontend")], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=self.log,
                                 stderr=subprocess.STDOUT, start_new_session=True,
                                 preexec_fn=as_from_a_terminal)
        self.groups.append(group)
        wait_until(lambda: browser_processes(self.PREFIX) or group.poll() is not None, 120,
                   message="the browser of the run command")
        self.assertIsNone(group.poll(), "the run command ended with %s" % group.returncode)
        return group

    def run_to_end(self, *command):
        # Into a file: Wine programs the command starts may leave explorer.exe holding it.
        with tempfile.TemporaryFile() as output:
            done = subprocess.run(list(command) or [os.path.join(ROOT, "tools", "run-frontend")],
                                  env=self.env, cwd=ROOT, stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=subprocess.STDOUT, timeout=180)
            output.seek(0)
            return done.returncode, output.read().decode("utf-8", "replace")

    def session_server(self):
        return self.run_to_end("bash", "-c", "source tools/wine-env.sh; source tools/session.sh; "
                               "quorvex_session_server")[1].strip()

    def winctl(self, *args):
        code, result = winctl(*args, env=self.env)
        if code != 0:
            return None
        return result if result is not None else True

    def test_a_second_run_command_brings_the_running_front_end_forward(self):
        first = self.start_run_command()
        window = wait_until(lambda: (self.winctl("list", "QuorvexUI") or [None])[0], 60,
                            message="the front end's window")
        self.winctl("post", window["hwnd"], WM_CLOSE, 0, 0)
        wait_until(lambda: not self.winctl("info", window["hwnd"])["visible"], 30,
                   message="window hidden")

        code, output = self.run_to_end()
        self.assertEqual(code, 1, output)
        self.assertIn("the front end is already running", output)
        wait_until(lambda: self.winctl("info", window["hwnd"])["visible"], 30,
                   message="the running front end's window brought forward")
        self.assertIsNone(first.poll())
        self.assertEqual(len(self.winctl("list", "QuorvexUI")), 1)

    def test_a_session_without_a_front_end_is_joined_and_left_running(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=self.env, timeout=60, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        group = self.start_run_command()
        os.killpg(group.pid, signal.SIGTERM)
        group.wait(60)
        wait_until(lambda: not browser_processes(self.PREFIX), 30, message="no browser left")
        # The session was not the run command's to end.
        self.assertTrue(self.session_server())
        with open(self.log.name, "rb") as log:
            self.assertIn(b"joining the Wine session already running", log.read())

    def test_the_test_runner_names_the_running_session_and_how_to_end_it(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=self.env, timeout=60, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # The runner's own start of the session, without building the suite again.
        code, output = self.run_to_end(
            "bash", "-c", 'set -euo pipefail; source tools/wine-env.sh; source tools/session.sh; '
            'quorvex_report_failures tools/run-tests; quorvex_session_start; echo started')
        self.assertNotEqual(code, 0)
        self.assertNotIn("started", output)
        self.assertIn("A Wine session of %s is already running" % self.PREFIX, output)
        self.assertIn("WINEPREFIX='%s' /usr/lib/wine/wineserver -k" % self.PREFIX, output)
        self.assertIn("tools/run-tests: failed", output)


def front_end_pids(prefix=None):
    """Front ends of a Wine prefix (this test run's by default)."""
    prefix = ("WINEPREFIX=" + (prefix or wine_env()["WINEPREFIX"])).encode()
    found = []
    for pid in map(int, x("pgrep", "-f", "quorvex.exe", check=False).split()):
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                if prefix in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            pass
    return found


if __name__ == "__main__":
    unittest.main()

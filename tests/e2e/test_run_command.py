"""The run command (tools/run-frontend) as a user runs it from a terminal: however the
front end ends (a signal to the command's whole group, the front end killed, its Wine
session ended), its browser ends with it; and beside a Wine session of the same prefix
that already runs, a running front end is brought forward and said to run, a session
without one is joined, and the test runner says what is in the way.
"""
import os
import signal
import subprocess
import tempfile
import unittest

from harness import (BUILD, ROOT, WINDOW_CLASS, WM_CLOSE, browser_processes, front_end_pids,
                     runs_in_prefix, wait_until, winctl)


def as_from_a_terminal():
    """In the run command's process before it starts: the signals a terminal sends get their
    default actions, as a shell started there has them. Run from a background job, this test
    would pass its ignored SIGINT on, and a shell cannot trap a signal ignored at its start."""
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(sig, signal.SIG_DFL)


def logged(log):
    """What a run command wrote so far to its log file."""
    with open(log.name, "rb") as f:
        return f.read()


def waiting_for_the_front_end(log):
    """The run command got through its start-up and waits for the front end to end."""
    return b"running; press Ctrl-C" in logged(log)


class EndsWithTheFrontEnd(unittest.TestCase):
    """However the front end ends, its browser ends with it: the run command stopped from the
    terminal (a signal to its whole process group), the front end killed, or its Wine
    session ended. Each runs the run command in a Wine prefix of its own, since a signal to
    the group ends that session's Wine processes too."""

    PREFIX = os.path.join(BUILD, "wineprefix-run-command")

    def setUp(self):
        self.env = dict(os.environ, WINEPREFIX=self.PREFIX, QUORVEX_USE_DISPLAY="1",
                        QUORVEX_NO_BUILD="1", WINEDEBUG="-all")
        self.log = open(os.path.join(BUILD, "run-command-%s.log" % self._testMethodName), "wb")
        before = set(self.browsers())
        # As a terminal runs it: in a process group of its own.
        self.group = subprocess.Popen([os.path.join(ROOT, "tools", "run-frontend")], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=self.log,
                                      stderr=subprocess.STDOUT, start_new_session=True,
                                      preexec_fn=as_from_a_terminal)
        # Its own browser (not one still ending from the test before), and the script where
        # it waits for the front end: a signal any earlier would test its start-up instead.
        wait_until(lambda: set(self.browsers()) - before and waiting_for_the_front_end(self.log),
                   120, message="the browser of the run command")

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
        wait_until(lambda: not self.browsers(), 30, message="no browser left")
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
        lines = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    stat = f.read()
                ours = runs_in_prefix(pid, self.PREFIX)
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


class WithoutADisplay(unittest.TestCase):
    """The run command where there is no display, as on a new machine: it runs everything in
    an Xvfb of its own, saves the window's and the open tray menu's screenshots, and goes on
    running the front end."""

    PREFIX = EndsWithTheFrontEnd.PREFIX
    tearDown = EndsWithTheFrontEnd.tearDown
    browsers = EndsWithTheFrontEnd.browsers

    def test_screenshots_of_the_window_and_the_menu(self):
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "QUORVEX_USE_DISPLAY", "QUORVEX_HEADLESS_DISPLAY")}
        self.env.update(WINEPREFIX=self.PREFIX, QUORVEX_NO_BUILD="1", WINEDEBUG="-all")
        shots = [os.path.join(BUILD, "screenshots", name) for name in ("window.png", "tray-menu.png")]
        for shot in shots:
            if os.path.exists(shot):
                os.remove(shot)
        self.log = open(os.path.join(BUILD, "run-command-%s.log" % self._testMethodName), "wb")
        self.group = subprocess.Popen([os.path.join(ROOT, "tools", "run-frontend")], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=self.log,
                                      stderr=subprocess.STDOUT, start_new_session=True,
                                      preexec_fn=as_from_a_terminal)
        try:
            wait_until(lambda: waiting_for_the_front_end(self.log) or self.group.poll() is not None,
                       150, message="the run command waiting for the front end")
        except AssertionError:
            self.fail("the run command never got to run the front end; its log:\n%s"
                      % logged(self.log).decode("utf-8", "replace"))
        self.assertIsNone(self.group.poll(), "the run command ended (exit code %s); its log:\n%s"
                          % (self.group.returncode, logged(self.log).decode("utf-8", "replace")))
        self.assertIn(b"screenshots:", logged(self.log))
        for shot in shots:
            self.assertTrue(os.path.exists(shot) and os.path.getsize(shot) > 0,
                            "no screenshot %s" % shot)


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
        # A browser ends a moment after its front end; the next test must not take this
        # one's browser for its own.
        wait_until(lambda: not browser_processes(self.PREFIX), 30, message="no browser left")
        self.log.close()

    def start_run_command(self):
        before = set(browser_processes(self.PREFIX))
        group = subprocess.Popen([os.path.join(ROOT, "tools", "run-frontend")], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=self.log,
                                 stderr=subprocess.STDOUT, start_new_session=True,
                                 preexec_fn=as_from_a_terminal)
        self.groups.append(group)
        # Its own browser, and the script at the point where it waits for the front end.
        wait_until(lambda: (set(browser_processes(self.PREFIX)) - before
                            and waiting_for_the_front_end(self.log))
                   or group.poll() is not None, 120, message="the browser of the run command")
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
        window = wait_until(lambda: (self.winctl("list", WINDOW_CLASS) or [None])[0], 60,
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
        self.assertEqual(len(self.winctl("list", WINDOW_CLASS)), 1)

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
        self.assertIn(b"joining the Wine session already running", logged(self.log))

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


if __name__ == "__main__":
    unittest.main()

"""The engine's Linux helper and the host's pipe hand-shake, without Wine: the browser it
starts is reported and ends with the host's pipe, and a host that never says hello gets none.

The browser is a stand-in that notes its start and ends when its DevTools input ends."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.path.join(os.path.dirname(HERE), "..", "engine", "runtime", "linux")

BROWSER = r"""
import os, sys
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(os.getpid()))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while os.read(3, 4096):
    pass
"""


def wait_for(check, seconds, message):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + message)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class HelperHandshake(unittest.TestCase):
    def start_helper(self, hello_timeout):
        self.folder = tempfile.mkdtemp(prefix="quorvex-helper-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.pipes = os.path.join(self.folder, "pipes-1")
        self.started = os.path.join(self.folder, "browser-started")
        browser = os.path.join(self.folder, "browser.py")
        with open(browser, "w") as f:
            f.write(BROWSER)
        # The helper as the host starts it, with a shorter wait for the hello.
        code = ("import sys; sys.path.insert(0, %r); import browser_host; "
                "browser_host.HELLO_TIMEOUT = %r; sys.exit(browser_host.main(sys.argv))"
                % (os.path.abspath(HELPER), hello_timeout))
        self.helper = subprocess.Popen(
            [sys.executable, "-I", "-c", code, self.pipes, "screencast", sys.executable, "-I",
             browser, self.started], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(self.end_helper)
        wait_for(lambda: os.path.exists(os.path.join(self.pipes, "ready")), 10,
                 "the helper's \"ready\"")

    def end_helper(self):
        if self.helper.poll() is None:
            self.helper.kill()
        self.helper.wait()

    def log(self):
        try:
            with open(os.path.join(self.folder, "browser.log")) as f:
                return f.read()
        except OSError:
            return ""

    def test_the_browser_is_reported_and_ends_with_the_hosts_pipe(self):
        self.start_helper(30.0)
        path = lambda name: os.path.join(self.pipes, name)  # noqa: E731
        to_browser = os.open(path("devtools.in"), os.O_WRONLY)
        from_browser = os.open(path("devtools.out"), os.O_RDONLY)
        control = os.open(path("control"), os.O_WRONLY)
        status = os.open(path("status"), os.O_RDONLY)
        os.write(control, b"hello\n")
        reports = b""
        while b"\nbrowser " not in b"\n" + reports or not reports.endswith(b"\n"):
            data = os.read(status, 4096)
            self.assertTrue(data, "the status pipe ended before the browser was reported; "
                            "log: %s" % self.log())
            reports += data
        wait_for(lambda: os.path.exists(self.started), 10, "the browser to run")
        with open(self.started) as f:
            pid = int(f.read())
        self.assertIn(b"browser %d\n" % pid, reports, "the reported browser is not the one started")
        wait_for(lambda: not os.path.exists(self.pipes), 5,
                 "the pipes' folder to go after the hello")
        self.assertTrue(alive(pid), "the browser did not outlive the hand-shake")
        # The host ends: its end of the browser's pipe closes, and the browser ends with it.
        os.close(to_browser)
        wait_for(lambda: not alive(pid), 10, "the browser to end with the host's pipe")
        self.assertEqual(0, self.helper.wait(10),
                         "the helper did not end cleanly after the browser")
        for end in (from_browser, control, status):
            os.close(end)

    def test_a_host_that_never_says_hello_gets_no_browser(self):
        self.start_helper(1.0)
        self.assertEqual(2, self.helper.wait(15), "the helper went on without the host's hello")
        self.assertFalse(os.path.exists(self.started), "a browser started for a host that never "
                         "said hello")
        self.assertTrue(os.path.exists(self.pipes + ".failed"), "no failure left for the host")
        self.assertFalse(os.path.exists(self.pipes), "the pipes' folder was left behind")


if __name__ == "__main__":
    unittest.main()

"""The real quorvex.exe after the browser was upgraded under it: our engine sees that the
browser it would start now has another version, and the hidden front end moves to it and
shows the page again, without a notice."""
import os
import shutil
import stat
import subprocess
import tempfile

from harness import (EXIT_COMMAND, SERVICE_PORT, WM_CLOSE, WM_COMMAND, FrontEndTestCase,
                     browser_processes, main_browser_processes, post, wait_until, winctl)
from control import Service, header

CHROMIUM = "/usr/bin/chromium"
USER_AGENT = "Quorvex Windows"
# The browser as QUORVEX_BROWSER names it: the real one, whose `--version` answer is read
# from a file beside it, as a package upgrade would change it.
WRAPPER = """#!/bin/sh
if [ "$1" = --version ]; then cat "$(dirname "$0")/version"; exit 0; fi
exec %s "$@"
""" % CHROMIUM



class BrowserUpdate(FrontEndTestCase):
    def setUp(self):
        super().setUp()
        self.service = Service.start(SERVICE_PORT)
        self.addCleanup(self.service.stop)
        self.folder = tempfile.mkdtemp(prefix="quorvex-browser-update-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def page_loaded(self):
        return [r for r in self.service.requests()
                if r["path"].endswith("getTunnelStat") and header(r, "User-Agent") != USER_AGENT]

    def write_version(self, text):
        with open(os.path.join(self.folder, "version"), "w") as f:
            f.write(text + "\n")

    def test_a_new_browser_version_is_taken_while_the_window_is_hidden(self):
        browser = os.path.join(self.folder, "chromium")
        with open(browser, "w") as f:
            f.write(WRAPPER)
        os.chmod(browser, stat.S_IRWXU)
        installed = subprocess.run([CHROMIUM, "--version"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, check=True).stdout.decode().strip()
        self.write_version(installed)

        front = self.start(env={"QUORVEX_BROWSER": browser})
        window = front.wait_ready()
        wait_until(self.page_loaded, 60, message="the page loaded")
        old = wait_until(main_browser_processes, 30, message="the browser")
        self.assertTrue(front.running())

        # The package is upgraded under the running browser; the engine looks when the page
        # is hidden, and the hidden front end moves to the new browser.
        self.write_version("Chromium 999.0.0.1 built on a test")
        before = len(self.page_loaded())
        post(window, WM_CLOSE)
        wait_until(lambda: not set(old) & set(main_browser_processes()), 60,
                   message="the old browser ended")
        new = wait_until(main_browser_processes, 30, message="a new browser")
        try:
            wait_until(lambda: len(self.page_loaded()) > before, 60, message="the page again")
        except AssertionError:
            self.fail("no page again; browsers %r (old %r), window holds %r, requests %r" % (
                main_browser_processes(), old, winctl("children", window["hwnd"])[1],
                [r["path"] for r in self.service.requests()][-10:]))
        self.assertFalse(set(new) & set(old))
        children = winctl("children", window["hwnd"])[1] or []
        self.assertFalse([c for c in children if c["class"].lower() == "static"],
                         "a notice instead of the page")
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

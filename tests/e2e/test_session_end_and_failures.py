"""The real quorvex.exe where the road ends early: the session ends (or the Restart
Manager closes it for an installer), no browser runtime can be found, and the browser
fails under it."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (EXIT_COMMAND, SERVICE_PORT, WM_COMMAND, FrontEndTestCase, browser_processes,
                     main_browser_processes, open_menu_height, open_menu_items, post, send,
                     tray_icon_count, tray_menu, wait_until, wine_env, winctl, windows_path)
from control import Service, header
from test_system_webview import RUNTIME_DOUBLE, records

WM_QUERYENDSESSION = 0x0011
WM_ENDSESSION = 0x0016
ENDSESSION_CLOSEAPP = 0x00000001
USER_AGENT = "Quorvex Windows"
RUNTIME_ADDRESS = "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
STOPPED_NOTICE = ("The page stopped responding. Choose \"Show the page again\" in the menu of "
                  "the Quorvex tray icon to try once more; if that does not help, choose Exit "
                  "and start Quorvex again.")

NOTICES = {
    "en_US.UTF-8": "Quorvex needs the Microsoft Edge WebView2 Runtime. Download it from "
                   + RUNTIME_ADDRESS + " and install it, then start Quorvex again.",
    "zh_CN.UTF-8": "Quorvex \u9700\u8981 Microsoft Edge WebView2 Runtime\u3002\u8bf7\u4ece "
                   + RUNTIME_ADDRESS + " \u4e0b\u8f7d\u5e76\u5b89\u88c5\uff0c\u7136\u540e"
                   "\u91cd\u65b0\u542f\u52a8 Quorvex\u3002",
}



class Base(FrontEndTestCase):
    def setUp(self):
        super().setUp()
        self.service = Service.start(SERVICE_PORT)
        self.addCleanup(self.service.stop)

    def page_loaded(self):
        return [r for r in self.service.requests()
                if r["path"].endswith("getTunnelStat") and header(r, "User-Agent") != USER_AGENT]

    def front_end_paths(self):
        return [r["method"] + " " + r["path"].lstrip("/") for r in self.service.requests()
                if header(r, "User-Agent") == USER_AGENT]

    def menu_height(self, window, pick=None, env=None):
        """Right-clicks the icon; returns the menu's height, then picks an item or closes it.
        (Another process reads neither the menu's texts nor its items under Wine: its height
        tells one item from two.) `env` is the front end's LC_ALL, for winctl's count."""
        self.assertTrue(tray_menu(window), "the post failed")
        height = open_menu_height()
        self.assertIsNotNone(height, "the tray menu did not open")
        if pick is None:
            winctl("menu-close", 5000)
        else:
            self.assertEqual(winctl("menu-pick", pick, 5000, env=env)[0], 0)
        return height


class SessionEnd(Base):
    def test_the_session_end_closes_the_front_end_as_exit_does(self):
        # An open tunnel: a destroyed window's road would close it, so its absence below
        # says that this road was not taken.
        self.service.set_state(tunnel=1)
        front = self.start()
        window = front.wait_ready()
        wait_until(self.page_loaded, 60, message="the page loaded")
        self.assertTrue(browser_processes())
        icons = tray_icon_count()
        self.assertGreaterEqual(icons, 1)

        self.assertEqual(send(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), 1)
        self.assertTrue(front.running(), "the query alone ended the front end")
        self.assertTrue(post(window, WM_ENDSESSION, 1, ENDSESSION_CLOSEAPP))
        # A watchdog; bench/frontend/session_end.py measures how soon it ends.
        self.assertEqual(front.wait(30), 0, "the front end did not end within 30 s")
        # Exit's request, not the disconnect of a destroyed window.
        self.assertIn("PUT api/closeByUser/1", self.front_end_paths())
        self.assertNotIn("PUT api/disconnectLocation", self.front_end_paths())
        self.assertEqual(tray_icon_count(), icons - 1)
        wait_until(lambda: not browser_processes(), 10, message="no browser left")

    def test_a_session_that_does_not_end_keeps_the_front_end(self):
        front = self.start()
        window = front.wait_ready()
        self.assertEqual(send(window, WM_QUERYENDSESSION, 0, 0), 1)
        # Sent: when it returns the window has handled it, and Exit's road would have run.
        send(window, WM_ENDSESSION, 0, 0)
        self.assertTrue(front.running())
        self.assertNotIn("PUT api/closeByUser/1", self.front_end_paths())
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)


class NoRuntime(Base):
    def notice(self, window):
        code, children = winctl("children", window["hwnd"])
        texts = [c["text"] for c in children or [] if c["class"].lower() == "static"]
        return texts[0] if texts else None

    def not_found_runtime(self):
        """A runtime folder whose entry answers, through the handler, what a chooser that
        finds no browser answers (the runtime double, marked "not-found"); each call of the
        entry is a line of the returned records file."""
        folder = tempfile.mkdtemp(prefix="quorvex-no-runtime-")
        self.addCleanup(shutil.rmtree, folder, True)
        dll = os.path.join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
        os.makedirs(os.path.dirname(dll))
        shutil.copy(RUNTIME_DOUBLE, dll)
        open(os.path.join(os.path.dirname(dll), "not-found"), "w").close()
        log = os.path.join(folder, "records.txt")
        return {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(folder),
                "QUORVEX_DOUBLE_LOG": windows_path(log)}, log

    def test_the_window_says_which_runtime_is_needed(self):
        # Nothing installed, in each language; and a runtime whose entry finds no browser,
        # whose calls are seen: the notice comes at once, after one environment request.
        for language, counted in (("en_US.UTF-8", False), ("zh_CN.UTF-8", False),
                                  ("en_US.UTF-8", True)):
            with self.subTest(language=language, counted=counted):
                # This row's records alone.
                self.service.clear()
                env = {"QUORVEX_WEBVIEW": "system", "LC_ALL": language}
                if counted:
                    runtime, log = self.not_found_runtime()
                    env.update(runtime)
                front = self.start(env=env)
                window = front.wait_ready()
                self.assertEqual(wait_until(lambda: self.notice(window), 30,
                                            message="the notice"), NOTICES[language])
                self.assertFalse(browser_processes())
                if counted:
                    # One request: the entry's call and the one retry every failure that
                    # comes through the handler gets.
                    self.assertEqual(self.requests_seen(log), ["not-found"] * 2,
                                     "environment requests before the notice")
                # The status balloon still comes.
                wait_until(lambda: any(r["path"].endswith("getTunnelStat")
                                       for r in self.service.requests()), 30,
                           message="the status check")
                # Exit alone, and it works.
                language_env = wine_env({"LC_ALL": language})
                self.assertTrue(tray_menu(window), "the post failed")
                self.assertEqual(open_menu_items(env=language_env), 1, "not Exit alone")
                winctl("menu-close", 5000)
                self.menu_height(window, pick=0, env=language_env)
                self.assertEqual(front.wait(30), 0)
                self.assertIn("PUT api/closeByUser/1", self.front_end_paths())
                if counted:
                    # None after it, from the notice through the status check's timer and
                    # the menu until the front end ended.
                    self.assertEqual(self.requests_seen(log), ["not-found"] * 2,
                                     "environment requests by the end")

    def requests_seen(self, log):
        """The answers the runtime's entry gave, one per call."""
        return [r["result"] for r in records(log) if r.get("entry") == "create"]


def descendants(pid):
    found = subprocess.run(["pgrep", "-P", str(pid)], stdout=subprocess.PIPE).stdout.split()
    out = []
    for child in map(int, found):
        out += [child] + descendants(child)
    return out


def renderers():
    out = []
    for browser in browser_processes():
        for pid in descendants(browser):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"--type=renderer" in f.read():
                        out.append(pid)
            except OSError:
                pass
    return out


class BrowserFailures(Base):
    def wait_page_again(self, window, before):
        wait_until(lambda: len(self.page_loaded()) > before, 60, message="the page again")
        # Connect first: the menu's first item acts on the page again.
        self.menu_height(window, pick=0)
        wait_until(lambda: self.service.state()["tunnel"] == 1, 30, message="the tunnel opened")
        self.menu_height(window, pick=0)
        wait_until(lambda: self.service.state()["tunnel"] == 0, 30, message="the tunnel closed")

    def test_the_page_comes_back(self):
        rows = {
            "kill -9 of the browser": lambda: [os.kill(p, signal.SIGKILL)
                                               for p in browser_processes()],
            "kill -9 of the renderer": lambda: self.signal_renderers(signal.SIGKILL),
            "renderer stopped, then continued": self.stop_renderer,
        }
        for name, fail in rows.items():
            with self.subTest(name):
                # The page's own loads, not the last row's, say that this row's page is up.
                self.service.clear()
                front = self.start()
                try:
                    window = front.wait_ready()
                    wait_until(self.page_loaded, 60, message="the page loaded")
                    before = len(self.page_loaded())
                    fail()
                    self.wait_page_again(window, before)
                    post(window, WM_COMMAND, EXIT_COMMAND)
                    self.assertEqual(front.wait(30), 0)
                finally:
                    # A failed row leaves no front end for the next row's start to bring
                    # forward (its report stays for the tear-down).
                    front.kill()

    def signal_renderers(self, sig):
        """Sends sig to the page's renderers; returns those it reached."""
        reached = []
        for pid in renderers():
            try:  # a renderer may end between the listing and the signal
                os.kill(pid, sig)
                reached.append(pid)
            except ProcessLookupError:
                pass
        self.assertTrue(reached, "no renderer to signal")
        return reached

    def stop_renderer(self):
        window = self.programs[-1].windows()[0]
        two_items = self.menu_height(window)  # Connect, Exit
        stopped = self.signal_renderers(signal.SIGSTOP)
        stopped_at = time.monotonic()
        # A stopped page gives no answer: the menu comes anyway, with Exit alone (how soon:
        # bench/frontend/session_end.py).
        self.assertLess(self.menu_height(window), two_items, "not Exit alone")
        # 50 s, as a stall after a resume: reported as a hang at about 5, 20 and 35 s, so
        # the page is reloaded once and no notice comes; a report per failure would have
        # ended in one.
        time.sleep(max(0.0, stopped_at + 50 - time.monotonic()))
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass

    def test_three_browser_kills_within_a_minute_end_in_the_notice(self):
        front = self.start()
        window = front.wait_ready()
        wait_until(self.page_loaded, 60, message="the page loaded")
        two_items = self.menu_height(window)  # Connect, Exit
        # Each kill lands wherever the bring-up is (the first one often while the environment
        # is still made): every one is a failure, the third within a minute the last.
        # Each kill is of a browser not killed before: a killed browser's last children may
        # outlive it a moment (seen on two loaded cores), and a kill of those alone is no
        # failure of the front end's.
        killed_browsers = set()
        for kill in range(1, 4):
            try:
                browser = wait_until(
                    lambda: [p for p in main_browser_processes() if p not in killed_browsers],
                    60, message="a browser")
            except AssertionError:
                self.fail("no new browser for kill %d of 3; the window holds %r" % (
                    kill, winctl("children", window["hwnd"])[1]))
            killed_browsers.update(browser)
            for pid in browser_processes():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            # That browser, not every one: the next one may come up at once.
            wait_until(lambda: not set(browser) & set(browser_processes()), 30,
                       message="the killed browser gone")
        # The notice alone: the view has gone with the third failure, and nothing covers the
        # notice.
        children = None

        def notice_alone():
            nonlocal children
            children = winctl("children", window["hwnd"])[1] or []
            return (len(children) == 1 and children[0]["class"].lower() == "static" and
                    children[0]["text"])
        try:
            text = wait_until(notice_alone, 30, message="the notice")
        except AssertionError:
            self.fail("no notice alone in the window within 30 s; it holds %r, and the "
                      "browsers running are %r" % (children, browser_processes()))
        # Its own text: the runtime is there.
        self.assertEqual(text, STOPPED_NOTICE)
        self.assertFalse(browser_processes(), "a browser started after the third failure")
        # The menu's first item brings the page back, in a new browser.
        before = len(self.page_loaded())
        self.assertEqual(self.menu_height(window, pick=0), two_items,
                         "not two items: Show the page again, Exit")
        wait_until(lambda: len(self.page_loaded()) > before, 60, message="the page again")
        self.assertTrue(main_browser_processes(), "no new browser")
        self.assertFalse(winctl("children", window["hwnd"])[1] and any(
            c["class"].lower() == "static" for c in winctl("children", window["hwnd"])[1]),
            "the notice stayed")
        self.assertEqual(self.menu_height(window, pick=1), two_items)  # Connect, Exit
        self.assertEqual(front.wait(30), 0)


if __name__ == "__main__":
    unittest.main()

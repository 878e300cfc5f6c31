"""The real quorvex.exe as an elevated front end: a user's WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
asking for a DevTools port opens none. Wine reports every token elevated, so the front end
takes it as elevated here only with QUORVEX_ELEVATED=1; the same front end without it (a
standard user's) opens the port, which shows that the test would see one.
"""
import getpass
import os
import socket
import unittest

from harness import SERVICE_PORT, FrontEndTestCase, browser_processes, wait_until, wine_env
from control import Service

PAGE = "<!DOCTYPE html><html><body><script>fetch('/report/loaded')</script></body></html>"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    with socket.socket() as client:
        client.settimeout(2)
        return client.connect_ex(("127.0.0.1", port)) == 0


def command_lines(pids):
    lines = []
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                lines.append(f.read().decode("utf-8", "replace").split("\0"))
        except OSError:
            pass  # gone meanwhile
    return lines


class ElevatedFrontEnd(FrontEndTestCase):

    def setUp(self):
        super().setUp()
        self.service = Service.start(SERVICE_PORT)
        self.service.script("GET", "/", body=PAGE, headers={"Content-Type": "text/html"})
        self.port = free_port()

    def tearDown(self):
        super().tearDown()
        self.service.stop()
        wait_until(lambda: not browser_processes(), 30, message="no browser left")

    def start_with_port_asked(self, elevated):
        env = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--remote-debugging-port=%d" % self.port}
        if elevated:
            env["QUORVEX_ELEVATED"] = "1"
        temp = os.path.join(wine_env()["WINEPREFIX"], "drive_c", "users", getpass.getuser(),
                            "AppData", "Local", "Temp")
        before = set(os.listdir(temp)) if os.path.isdir(temp) else set()
        program = self.start(env=env)
        program.wait_ready()
        self.service.wait_for(lambda r: r["path"] == "/report/loaded", 90)
        browsers = command_lines(browser_processes())
        # The browser itself is among them: the one on our DevTools pipe.
        main = [line for line in browsers if "--remote-debugging-pipe" in line]
        self.assertTrue(main, "no browser of the front end found: %r" % browsers)
        # Its profile is in the front end's own folder, one for each integrity level, and
        # nothing of it in the temporary folder.
        folder = "WebView2-elevated" if elevated else "WebView2"
        data = [a.split("=", 1)[1] for a in main[0] if a.startswith("--user-data-dir=")]
        self.assertEqual(len(data), 1, main[0])
        self.assertTrue(data[0].endswith("/AppData/Local/Quorvex/%s/QuorvexEngine" % folder),
                        data[0])
        added = set(os.listdir(temp)) - before if os.path.isdir(temp) else set()
        self.assertFalse([n for n in added if "QuorvexEngine" in n], added)
        return browsers

    def test_a_standard_users_front_end_takes_the_variable(self):
        self.start_with_port_asked(elevated=False)
        wait_until(lambda: accepts(self.port), 60,
                   message="the DevTools port %d the variable asked for" % self.port)

    def test_an_elevated_front_end_ignores_the_variable(self):
        browsers = self.start_with_port_asked(elevated=True)
        asked = [line for line in browsers
                 if any(a.startswith("--remote-debugging-port") for a in line)]
        self.assertEqual([], asked, "the browser was started with the user's DevTools port")
        self.assertFalse(accepts(self.port), "port %d accepts connections" % self.port)


if __name__ == "__main__":
    unittest.main()

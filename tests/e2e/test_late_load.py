"""The libraries quorvex.exe loads at their first call, each made unavailable
(Wine's DLL overrides disable it for the process): the program takes the road it
already takes when that call fails, with the same texts and exit codes.

ole32 is loaded late too, but Wine's own window and tray code needs it, so it
cannot be taken away here."""
import json
import os
import re
import unittest

from harness import (BUILD, EXIT_COMMAND, SERVICE_PORT, WM_COMMAND, FrontEndTestCase,
                     balloon_texts, browser_processes, post, run_wine, wait_until, wine_env)
from control import Service, header

PROXY_QUERY = os.path.join(BUILD, "tests", "proxy", "proxy_query.exe")
USER_AGENT = "Quorvex Windows"
# Wine refuses the change notification whatever the library state (see tests/proxy).
WINE_PROPAGATION_ERROR = r"Error propagating changes: 120(09|18) \(null\)\n"


def without(*libraries):
    overrides = wine_env()["WINEDLLOVERRIDES"]
    return {"WINEDLLOVERRIDES": ";".join([overrides] + ["%s=" % name for name in libraries])}


def lines(text):
    return text.replace("\r\n", "\n")


def lan_flags():
    result = run_wine(PROXY_QUERY)
    return json.loads(result.stdout.decode())["flags"]


class LateLoadedLibraryMissing(FrontEndTestCase):
    def setUp(self):
        super().setUp()
        self.service = Service.start(SERVICE_PORT)

    def tearDown(self):
        super().tearDown()
        self.service.stop()
        wait_until(lambda: not browser_processes(), 30, message="no browser left")

    def front_end_requests(self):
        return [r for r in self.service.requests() if header(r, "User-Agent") == USER_AGENT]

    def test_no_winhttp_is_a_service_that_does_not_answer(self):
        # The service runs and answers, but nothing of ours reaches it: the status
        # check warns as for a service that is down, and Exit still ends with 0.
        # Wine's WinHTTP needs Winsock, so no ws2_32 is no WinHTTP as well (and no
        # DevTools link for the engine: no page either).
        for library in ("winhttp", "ws2_32"):
            with self.subTest(library=library):
                self.service.clear()
                front = self.start(env=without(library))
                window = front.wait_ready()
                wait_until(lambda: "Quorvex service not loaded, please reinstall"
                           in balloon_texts(), 40, message="warning balloon")
                self.assertEqual(front.stdout(), "")
                post(window, WM_COMMAND, EXIT_COMMAND)
                self.assertEqual(front.wait(30), 0)
                self.assertEqual(self.front_end_requests(), [])
                wait_until(lambda: not browser_processes(), 30, message="no browser left")


class LateLoadedProxyLibraryMissing(FrontEndTestCase):
    def tearDown(self):
        try:
            self.start("off").wait(90)
        finally:
            super().tearDown()

    def test_no_wininet_is_a_write_that_fails(self):
        command = self.start("global", "127.0.0.1:3128", "<local>", env=without("wininet"))
        self.assertEqual(command.wait(90), 0)
        self.assertEqual(command.stdout(), "")
        self.assertRegex(lines(command.stderr()), r"\AError setting options: 126 .+\n+\Z")

    def test_no_rasapi32_is_a_phone_book_that_cannot_be_read(self):
        # RAS failing without entries leaves the LAN connection to write.
        command = self.start("global", "127.0.0.1:3128", "<local>", env=without("rasapi32"))
        self.assertEqual(command.wait(90), 0)
        self.assertRegex(lines(command.stderr()), re.compile(r"\A" + WINE_PROPAGATION_ERROR + r"\Z"))
        self.assertEqual(lan_flags(), 2)


if __name__ == "__main__":
    unittest.main()

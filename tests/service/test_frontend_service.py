"""The real quorvex.exe and the stand-in service on the front end's port: Exit, a
destroyed window, the brand report and the status check, seen from outside."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

from harness import (EXIT_COMMAND, SERVICE_PORT, WM_COMMAND,  # noqa: E402
                     WM_DESTROY, FrontEndTestCase, send, wait_until, winctl)
from control import Service, header  # noqa: E402
import system_winbrand  # noqa: E402
USER_AGENT = "Quorvex Windows"
DISCONNECTED = '{"code":0,"message":"disconnected"}'


class ServiceJourneys(FrontEndTestCase):
    def setUp(self):
        super().setUp()
        self.service = None

    def tearDown(self):
        super().tearDown()
        if self.service:
            self.service.stop()

    def start_service(self):
        self.service = Service.start(SERVICE_PORT)
        return self.service

    def front_end_requests(self):
        """What the front end itself sent (the page's own requests left out)."""
        return [r for r in self.service.requests() if header(r, "User-Agent") == USER_AGENT]

    def names(self):
        return ["%s %s" % (r["method"], r["path"].lstrip("/")) for r in self.front_end_requests()]

    def start_ready(self, **kwargs):
        """Starts a front end and waits until its message loop runs."""
        front = self.start(**kwargs)
        return front, front.wait_ready()

    def test_exit_tells_the_service_and_writes_its_answer_unchanged(self):
        service = self.start_service()
        service.script("PUT", "api/closeByUser/1", body="bye 100% %s %d")
        front, window = self.start_ready()
        send(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)
        self.assertEqual(front.stdout(), "bye 100% %s %d")
        self.assertIn("PUT api/closeByUser/1", self.names())
        self.assertNotIn("PUT api/disconnectLocation", self.names())

    def test_exit_without_service_still_ends(self):
        front, window = self.start_ready()
        send(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)
        self.assertEqual(front.stdout(), "")

    def test_destroyed_window_closes_a_tunnel_that_may_be_open(self):
        cases = [
            ('{"status":0}', "", []),
            ('{"status":1}', "close tunnel" + DISCONNECTED, ["PUT api/disconnectLocation"]),
            ('{"status":"0"}', "close tunnel" + DISCONNECTED, ["PUT api/disconnectLocation"]),
            ("{}", "close tunnel" + DISCONNECTED, ["PUT api/disconnectLocation"]),
            ("[1]", "close tunnel" + DISCONNECTED, ["PUT api/disconnectLocation"]),
        ]
        service = self.start_service()
        for body, written, after in cases:
            with self.subTest(body=body):
                service.reset()
                front, window = self.start_ready()
                service.script("GET", "api/getTunnelStat", body=body)
                service.clear()
                send(window, WM_DESTROY)
                self.assertEqual(front.wait(30), 0)
                self.assertEqual(front.stdout(), written)
                self.assertEqual(self.names(), ["GET api/getTunnelStat"] + after)
                front.cleanup()
                self.programs.remove(front)

    def test_destroyed_window_without_service_writes_nothing(self):
        front, window = self.start_ready()
        send(window, WM_DESTROY)
        self.assertEqual(front.wait(30), 0)
        self.assertEqual(front.stdout(), "")

    def test_tunnel_checked_once_ten_seconds_after_start(self):
        service = self.start_service()
        service.set_state(tunnel=1)
        started = time.time()
        front, window = self.start_ready()
        wait_until(lambda: front.stdout(), 40, message="status check")
        self.assertEqual(front.stdout(), "tunnel opened")
        checks = [r for r in self.front_end_requests() if r["path"].endswith("getTunnelStat")]
        self.assertEqual(len(checks), 1)
        self.assertGreaterEqual(checks[0]["time"] - started, 9.5)
        self.assertTrue(front.running())
        send(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def test_brand_is_reported_only_when_winbrand_gives_one(self):
        service = self.start_service()
        with system_winbrand.installed("with-export"):
            front, window = self.start_ready(env={"QUORVEX_FAKE_BRAND": "Windows 7 Ultimate"})
            self.assertIn("PUT api/brandByUser/Windows%207%20Ultimate", self.names())
            self.assertEqual(service.state()["brand"], "Windows 7 Ultimate")
            send(window, WM_COMMAND, EXIT_COMMAND)
            self.assertEqual(front.wait(30), 0)

        # Plain Wine has no winbrand.dll: no report.
        service.clear()
        front, window = self.start_ready()
        self.assertFalse([n for n in self.names() if "brandByUser" in n])
        send(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def test_service_is_reached_past_a_proxy(self):
        """A managed machine's WinHTTP proxy (as netsh winhttp set proxy writes it) or an
        http_proxy variable, pointing at a port where nothing listens: the brand report, the
        status check and Exit still reach the service on this machine."""
        service = self.start_service()
        closed = "127.0.0.1:9"
        env = {"QUORVEX_FAKE_BRAND": "Windows 11 Pro", "QUORVEX_BROWSER": "Z:\\nonexistent"}
        with system_winbrand.installed("with-export"):
            for how in ("machine proxy", "http_proxy"):
                with self.subTest(how=how):
                    service.clear()
                    if how == "machine proxy":
                        self.assertEqual(winctl("winhttp-proxy", closed)[0], 0)
                        self.addCleanup(winctl, "winhttp-proxy", "direct")
                        extra = {}
                    else:
                        winctl("winhttp-proxy", "direct")
                        extra = {"http_proxy": "http://" + closed,
                                 "https_proxy": "http://" + closed}
                    front, window = self.start_ready(env=dict(env, **extra))
                    wait_until(lambda: front.stdout(), 40, message="status check")
                    self.assertEqual(front.stdout(), "tunnel closed")
                    send(window, WM_COMMAND, EXIT_COMMAND)
                    self.assertEqual(front.wait(30), 0)
                    self.assertEqual(self.names(), ["PUT api/brandByUser/Windows%2011%20Pro",
                                                    "GET api/getTunnelStat",
                                                    "PUT api/closeByUser/1"])
                    front.cleanup()
                    self.programs.remove(front)


if __name__ == "__main__":
    unittest.main()

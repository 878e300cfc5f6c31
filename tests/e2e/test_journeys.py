"""The front end as its users meet it: the real quorvex.exe, the real browser
and the stand-in service, checked from outside (window, screen, tray, the
service's recorded requests, standard output and exit codes)."""
import json
import os
import subprocess
import time
import unittest

from harness import (BUILD, EXIT_COMMAND, SERVICE_PORT, WM_CLOSE, WM_COMMAND, WM_DESTROY,
                     FrontEndTestCase, Program, balloon_texts, browser_processes, info,
                     open_menu_height, open_menu_items, post, run_wine, screenshot, send,
                     tray_icon_count, tray_menu, tray_select, wait_until, winctl)
from control import Service, header
import system_winbrand

PROXY_QUERY = os.path.join(BUILD, "tests", "proxy", "proxy_query.exe")
USER_AGENT = "Quorvex Windows"
SHOTS = os.path.join(BUILD, "test-screenshots")


class Journey(FrontEndTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(SHOTS, exist_ok=True)
        self.service = None

    def tearDown(self):
        super().tearDown()
        if self.service:
            self.service.stop()
        wait_until(lambda: not browser_processes(), 30, message="no browser left")

    def start_service(self, **kwargs):
        self.service = Service.start(SERVICE_PORT, **kwargs)
        return self.service

    def page_loaded(self):
        """The page asked the service for the tunnel state (its own request)."""
        return [r for r in self.service.requests()
                if r["path"].endswith("getTunnelStat") and header(r, "User-Agent") != USER_AGENT]

    def front_end_paths(self):
        return [r["method"] + " " + r["path"].lstrip("/") for r in self.service.requests()
                if header(r, "User-Agent") == USER_AGENT]

    def menu_pick(self, window, index, items):
        """Right-clicks the icon, checks the menu has `items` items and picks one; returns
        the menu's height."""
        tray_menu(window)
        height = open_menu_height()
        self.assertIsNotNone(height, "the tray menu did not open")
        self.assertEqual(open_menu_items(5000), items, "the tray menu's items")
        self.assertEqual(winctl("menu-pick", index, 5000)[0], 0)
        return height

    def menu_height(self, window):
        tray_menu(window)
        height = open_menu_height()
        winctl("menu-close", 5000)
        return height

    def wait_page(self, window):
        wait_until(self.page_loaded, 60, message="the page loaded")
        # A painted page is no longer the blank window background.
        wait_until(lambda: screenshot(window, os.path.join(SHOTS, "page.png")) > 0.05, 60,
                   message="the page painted")

    def test_start_connect_disconnect_exit(self):
        service = self.start_service()
        # A proxy left set by someone else; the start resets it to direct.
        global_run = Program.frontend("global", "proxy.example:8080", "<local>")
        self.assertEqual(global_run.wait(60), 0)
        self.assertEqual(self.proxy_flags(), 2)

        icons = tray_icon_count()
        started = time.time()
        with system_winbrand.installed("with-export"):
            front = self.start(env={"QUORVEX_FAKE_BRAND": "Windows 10 Pro"})
            window = front.wait_window()
            # The message loop starts after the brand report: once it answers, the library
            # is no longer needed.
            send(window, 0, 0)
        self.assertEqual(window["title"], "Quorvex")
        self.assertEqual((window["rect"][2] - window["rect"][0], window["rect"][3] - window["rect"][1]),
                         (400, 640))
        wait_until(lambda: tray_icon_count() == icons + 1, 30, message="tray icon")
        self.wait_page(window)
        self.assertEqual(self.proxy_flags(), 1)
        self.assertIn("PUT api/brandByUser/Windows%2010%20Pro", self.front_end_paths())

        # Ten seconds after start: one check, "tunnel closed" and its balloon.
        wait_until(lambda: "Quorvex Disconnected" in balloon_texts(), 40, message="balloon")
        self.assertGreaterEqual(time.time() - started, 9.5)
        self.assertEqual(front.stdout(), "tunnel closed")

        # Connect from the tray: the page's switch opens the tunnel.
        closed_shot = os.path.join(SHOTS, "closed.png")
        screenshot(window, closed_shot)
        two_items = self.menu_pick(window, 0, 2)
        wait_until(lambda: service.state()["tunnel"] == 1, 20, message="tunnel opened")
        self.assertIn("PUT api/connectLocation", [r["method"] + " " + r["path"].lstrip("/")
                                                  for r in service.requests()])
        # The page shows it: its picture changes.
        opened_shot = os.path.join(SHOTS, "opened.png")
        wait_until(lambda: screenshot(window, opened_shot) >= 0 and
                   self.differs(closed_shot, opened_shot), 20, message="page shows the tunnel")
        # The next menu offers Disconnect (same two items), which closes it.
        self.assertEqual(self.menu_pick(window, 0, 2), two_items)
        wait_until(lambda: service.state()["tunnel"] == 0, 20, message="tunnel closed")

        # Exit: the service hears of it, the icon goes, no browser remains.
        service.clear()
        self.menu_pick(window, 1, 2)
        self.assertEqual(front.wait(30), 0)
        self.assertIn("PUT api/closeByUser/1", self.front_end_paths())
        self.assertEqual(service.state()["close_by_user"], 1)
        wait_until(lambda: tray_icon_count() == icons, 10, message="icon removed")
        wait_until(lambda: not browser_processes(), 20, message="browser ended")

    def differs(self, first, second):
        result = subprocess.run(["compare", "-metric", "AE", first, second, "null:"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return float(result.stderr.split()[0] or 0) > 100

    def proxy_flags(self):
        """The LAN connection's proxy flags, read back by another process."""
        result = run_wine(PROXY_QUERY)
        return json.loads(result.stdout.decode())["flags"]

    def test_destroyed_window_closes_the_open_tunnel(self):
        service = self.start_service()
        front = self.start()
        window = front.wait_window()
        self.wait_page(window)
        self.menu_pick(window, 0, 2)
        wait_until(lambda: service.state()["tunnel"] == 1, 20, message="tunnel opened")
        service.clear()
        send(window, WM_DESTROY)
        self.assertEqual(front.wait(30), 0)
        self.assertTrue(front.stdout().endswith("close tunnel" + '{"code":0,"message":"disconnected"}'))
        self.assertEqual(self.front_end_paths(), ["GET api/getTunnelStat", "PUT api/disconnectLocation"])
        self.assertEqual(service.state()["tunnel"], 0)

    def test_chinese_user(self):
        self.start_service(scenario={"state": {"tunnel": 1}})
        front = self.start(env={"LC_ALL": "zh_CN.UTF-8"})
        window = front.wait_window()
        wait_until(lambda: "Quorvex\u5df2\u8fde\u63a5" in balloon_texts(), 40,
                   message="Chinese balloon")
        self.assertEqual(front.stdout(), "tunnel opened")
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def test_service_down_at_start_then_up(self):
        front = self.start()
        window = front.wait_ready()
        # No page, no switch: Exit alone.
        one_item = self.menu_height(window)
        wait_until(lambda: "Quorvex service not loaded, please reinstall" in balloon_texts(), 40,
                   message="warning balloon")
        self.assertEqual(front.stdout(), "")
        # The service comes up: the page appears within a few seconds.
        self.start_service()
        wait_until(self.page_loaded, 15, message="page after the service came up")
        self.wait_page(window)
        self.assertGreater(self.menu_height(window), one_item)
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def test_hung_service_keeps_the_window_responsive(self):
        service = self.start_service()
        service.script("PUT", "api/closeByUser/1", action="hang")
        front = self.start()
        window = front.wait_window()
        self.wait_page(window)
        # Exit waits for the hung service only up to the client's time-outs, not for good:
        # the wait below is a watchdog, far beyond those time-outs.
        post(window, WM_COMMAND, EXIT_COMMAND)
        wait_until(lambda: not front.running(), 90,
                   message="the front end to end on Exit while the service hangs")
        self.assertEqual(front.wait(30), 0)

    def test_no_browser(self):
        self.start_service()
        front = self.start(env={"QUORVEX_BROWSER": "Z:\\nonexistent\\chromium"})
        window = front.wait_ready()
        # The status check's balloon comes ten seconds after start, long after the bring-up
        # has failed to start the browser (which fails at once): by then a page or a
        # browser process would show.
        wait_until(lambda: "Quorvex Disconnected" in balloon_texts(), 40, message="balloon")
        self.assertFalse(self.page_loaded())
        self.assertFalse(browser_processes())
        one_item = self.menu_height(window)
        self.assertIsNotNone(one_item)
        post(window, WM_CLOSE)
        wait_until(lambda: not info(window)["visible"], 10, message="hidden")
        tray_select(window)
        wait_until(lambda: info(window)["visible"], 10, message="shown")
        self.menu_pick(window, 0, 1)  # Exit, the only item
        self.assertEqual(front.wait(30), 0)

    def test_browser_killed_while_running(self):
        self.start_service()
        front = self.start()
        window = front.wait_window()
        self.wait_page(window)
        loads = len(self.page_loaded())
        killed = browser_processes()
        for pid in killed:
            subprocess.run(["kill", "-9", str(pid)])
        wait_until(lambda: not set(killed) & set(browser_processes()), 20,
                   message="the killed browser gone")
        # A new browser shows the page again; its menu is Connect and Exit, and Exit works.
        wait_until(lambda: len(self.page_loaded()) > loads, 60, message="the page again")
        self.assertTrue(front.running())
        self.menu_pick(window, 1, 2)
        self.assertEqual(front.wait(30), 0)


class CommandsWhileRunning(FrontEndTestCase):
    def test_commands_run_beside_the_front_end(self):
        service = Service.start(SERVICE_PORT)
        try:
            front = self.start()
            window = front.wait_ready()
            for words in (["off"], ["pac", "http://127.0.0.1:9/proxy.pac"],
                          ["global", "127.0.0.1:3128", "<local>"], ["brand"]):
                with self.subTest(words=words):
                    command = Program.frontend(*words)
                    self.assertEqual(command.wait(60), 0)
                    self.assertEqual(command.windows(), [])
            self.assertTrue(front.running())
            self.assertTrue(info(window)["visible"])
            post(window, WM_COMMAND, EXIT_COMMAND)
            self.assertEqual(front.wait(30), 0)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()

"""The SDK build's quorvex.exe (QUORVEX_EXE) with no WebView2 runtime at all: it imports
Microsoft's loader at load time, which stands beside it as the SDK ships it, and goes on
without a page (Microsoft's not-found answer), its tray menu offering Exit alone."""
import os
import subprocess
import time

from harness import (QUORVEX_EXE, SERVICE_PORT, FrontEndTestCase, browser_processes,
                     open_menu_height, post, tray_menu, winctl)
from control import Service, header

SDK = os.environ.get("QUORVEX_WEBVIEW2_SDK_NATIVE", "")


class SdkBuild(FrontEndTestCase):
    def menu_pick(self, window, index):
        """Opens the tray menu, picks an item; returns winctl's exit code."""
        self.assertTrue(tray_menu(window), "the post failed")
        self.assertIsNotNone(open_menu_height(), "the tray menu did not open")
        return winctl("menu-pick", index, 5000)[0]

    def test_imports_microsofts_loader_copied_as_it_is(self):
        imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", QUORVEX_EXE],
                                 stdout=subprocess.PIPE, check=True).stdout.decode("latin-1")
        self.assertIn("DLL Name: WebView2Loader.dll", imports)
        with open(os.path.join(os.path.dirname(QUORVEX_EXE), "WebView2Loader.dll"), "rb") as f:
            beside = f.read()
        with open(os.path.join(SDK, "x64", "WebView2Loader.dll"), "rb") as f:
            self.assertEqual(beside, f.read(), "WebView2Loader.dll is not the SDK's")

    def test_no_runtime_keeps_running_with_the_exit_only_menu(self):
        service = Service.start(SERVICE_PORT)
        self.addCleanup(service.stop)
        front = self.start()
        window = front.wait_ready()
        # Time enough for a page to have come, had a runtime been found.
        time.sleep(8)
        self.assertFalse([r for r in service.requests() if header(r, "User-Agent") !=
                          "Quorvex Windows" and r["path"].endswith("getTunnelStat")])
        self.assertFalse(browser_processes())
        self.assertEqual(self.menu_pick(window, 0), 0)
        self.assertEqual(front.wait(30), 0)

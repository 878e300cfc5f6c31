"""The SDK build's quorvex.exe (QUORVEX_EXE) with no WebView2 runtime at all: it imports
Microsoft's loader at load time, which stands beside it as the SDK ships it, and goes on
without a page (Microsoft's not-found answer), its tray menu offering Exit alone."""
import os
import subprocess

from harness import (QUORVEX_EXE, SERVICE_PORT, FrontEndTestCase, browser_processes,
                     open_menu_height, tray_menu, wait_until, winctl)
from control import Service, header

SDK = os.environ.get("QUORVEX_WEBVIEW2_SDK_NATIVE", "")
NOTICE = ("Quorvex needs the Microsoft Edge WebView2 Runtime. Download it from "
          "https://go.microsoft.com/fwlink/p/?LinkId=2124703 and install it, then start "
          "Quorvex again.")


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
        front = self.start(env={"LC_ALL": "en_US.UTF-8"})
        window = front.wait_ready()

        def notice():
            children = winctl("children", window["hwnd"])[1] or []
            texts = [c["text"] for c in children if c["class"].lower() == "static"]
            return texts[0] if texts else None
        # The loader's not-found answer, said in the window: the bring-up has ended there.
        self.assertEqual(wait_until(notice, 30, message="the runtime notice"), NOTICE)
        self.assertFalse([r for r in service.requests() if header(r, "User-Agent") !=
                          "Quorvex Windows" and r["path"].endswith("getTunnelStat")])
        self.assertFalse(browser_processes())
        self.assertEqual(self.menu_pick(window, 0), 0)
        self.assertEqual(front.wait(30), 0)

"""The command-line modes of the real quorvex.exe under Wine.

A command line that is no command gives the interactive start; with a front
end already running, that start finds its window, brings it forward and ends
with -1. A recognised command runs before any of that and ends with 0.
"""
import contextlib
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (puts tools/service on the path)
import system_winbrand  # noqa: E402
from control import Service  # noqa: E402

EXIT_FOUND_RUNNING = 0xFFFFFFFF


class WithRunningFrontEnd(harness.FrontEndTestCase):
    def setUp(self):
        super().setUp()
        self.front = self.start()
        self.window = self.front.wait_window()

    def visible(self):
        return harness.info(self.window)["visible"]

    def hide(self):
        self.assertTrue(harness.post(self.window, harness.WM_CLOSE))
        harness.wait_until(lambda: not self.visible(), 30, message="window hidden")

    def test_off_ends_with_0_without_looking_for_the_running_window(self):
        self.hide()
        off = self.start("off")
        self.assertEqual(off.wait(90), 0)
        self.assertFalse(self.visible())
        self.assertTrue(self.front.running())

    def test_lines_that_name_no_command_give_the_interactive_start(self):
        lines = [(), ("OFF",), ("Off",), ("offx",), ("of",), ("off ",), (" off",), ("",),
                 ("off", "extra"), ("BRAND",), ("brand", "extra"), ("pac",),
                 ("PAC", "http://x/"), ("pac", "http://x/", "extra"), ("global", "server"),
                 ("global", "a", "b", "c"), ("Global", "a", "b")]
        for words in lines:
            with self.subTest(arguments=words):
                self.hide()
                second = self.start(*words)
                self.assertEqual(second.wait(90), EXIT_FOUND_RUNNING)
                # The running-instance search found the hidden window and showed it.
                harness.wait_until(self.visible, 30, message="window shown again")
                self.assertEqual(second.stderr(), "")


class BrandCommand(harness.FrontEndTestCase):
    def setUp(self):
        super().setUp()
        self.service = Service.start(harness.SERVICE_PORT)
        self.addCleanup(self.service.stop)

    def brand_requests(self):
        return [r for r in self.service.requests() if "brandByUser" in r["path"]]

    def test_brand_reports_the_edition_name(self):
        with system_winbrand.installed("with-export"):
            program = self.start("brand", env={"QUORVEX_FAKE_BRAND": "Windows 10 Pro"})
            self.assertEqual(program.wait(90), 0)
        sent = self.brand_requests()
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(sent[0]["method"], "PUT")
        self.assertTrue(sent[0]["path"].endswith("api/brandByUser/Windows%2010%20Pro"), sent[0])

    def test_brand_without_a_name_sends_nothing_and_ends_with_0(self):
        cases = [
            ("plain Wine: no winbrand.dll", None, {}),
            ("winbrand.dll without the formatter", "without-export", {}),
            ("formatter that yields no text", "with-export", {"QUORVEX_FAKE_BRAND": ""}),
        ]
        for name, variant, env in cases:
            with self.subTest(name):
                with (system_winbrand.installed(variant) if variant
                      else contextlib.nullcontext()):
                    program = self.start("brand", env=env)
                    self.assertEqual(program.wait(90), 0)
                self.assertEqual(self.service.requests(), [])


class PlantedLibrary(harness.FrontEndTestCase):
    """A winbrand.dll beside a copy of the executable and another in the working folder,
    as in a Downloads folder: neither the brand command nor the interactive start loads
    either; the front end takes System32's alone."""

    def setUp(self):
        super().setUp()
        self.service = Service.start(harness.SERVICE_PORT)
        self.addCleanup(self.service.stop)
        self.folder = tempfile.mkdtemp(prefix="quorvex-planted-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.exe_folder = os.path.join(self.folder, "downloads")
        self.work_folder = os.path.join(self.folder, "work")
        for folder in (self.exe_folder, self.work_folder):
            os.makedirs(folder)
            shutil.copy(system_winbrand.fake("with-export"), folder)
        self.exe = os.path.join(self.exe_folder, "quorvex.exe")
        shutil.copy(harness.QUORVEX_EXE, self.exe)
        # The SDK build imports Microsoft's loader: it goes where the executable goes.
        loader = os.path.join(os.path.dirname(harness.QUORVEX_EXE), "WebView2Loader.dll")
        if os.path.exists(loader):
            shutil.copy(loader, self.exe_folder)
        self.log = os.path.join(self.folder, "loaded.txt")
        self.env = {"QUORVEX_FAKE_BRAND": "Planted", "QUORVEX_FAKE_BRAND_LOG":
                    harness.windows_path(self.log)}

    def run_from_work_folder(self, *args):
        line = " ".join(harness.quote(a) for a in (harness.windows_path(self.exe),) + args)
        program = harness.Program(line, env=self.env, exe_dir=self.work_folder).start()
        self.programs.append(program)
        return program

    def loaded(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_planted_winbrand_is_never_loaded(self):
        brand = self.run_from_work_folder("brand")
        self.assertEqual(brand.wait(90), 0)
        front = self.run_from_work_folder()
        window = front.wait_window()
        # Sent, so answered from the message loop, which starts after the brand report.
        harness.send(window, harness.WM_COMMAND, harness.EXIT_COMMAND)
        self.assertEqual(front.wait(60), 0)
        self.assertEqual(self.loaded(), [])
        self.assertEqual([r for r in self.service.requests() if "brandByUser" in r["path"]], [])
        # The check can see a load: System32's copy is loaded and reports.
        with system_winbrand.installed("with-export"):
            brand = self.run_from_work_folder("brand")
            self.assertEqual(brand.wait(90), 0)
        self.assertEqual(len(self.loaded()), 1, self.loaded())
        self.assertTrue(self.loaded()[0].lower().endswith("\\system32\\winbrand.dll"),
                        self.loaded())


if __name__ == "__main__":
    unittest.main()

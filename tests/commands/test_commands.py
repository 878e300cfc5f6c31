"""The command-line modes of the real quorvex.exe under Wine.

A command line that is no command gives the interactive start; with a front
end already running, that start finds its window, brings it forward and ends
with -1. A recognised command runs before any of that and ends with 0.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (puts tools/service on the path)
from control import Service  # noqa: E402

EXIT_FOUND_RUNNING = 0xFFFFFFFF
FAKE_WINBRAND = os.path.join(harness.BUILD, "tests", "fakes", "winbrand")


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
        self.copies = []

    def tearDown(self):
        super().tearDown()
        for folder in self.copies:
            shutil.rmtree(folder, ignore_errors=True)

    def exe_beside(self, variant):
        """A copy of quorvex.exe with the test winbrand.dll `variant` next to it."""
        folder = tempfile.mkdtemp(prefix="quorvex-brand-")
        self.copies.append(folder)
        shutil.copy(harness.QUORVEX_EXE, folder)
        shutil.copy(os.path.join(FAKE_WINBRAND, variant, "winbrand.dll"), folder)
        return os.path.join(folder, "quorvex.exe")

    def brand_requests(self):
        return [r for r in self.service.requests() if "brandByUser" in r["path"]]

    def test_brand_reports_the_edition_name(self):
        exe = self.exe_beside("with-export")
        program = self.start("brand", exe=exe, env={"QUORVEX_FAKE_BRAND": "Windows 10 Pro"})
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
                exe = self.exe_beside(variant) if variant else harness.QUORVEX_EXE
                program = self.start("brand", exe=exe, env=env)
                self.assertEqual(program.wait(90), 0)
                self.assertEqual(self.service.requests(), [])


if __name__ == "__main__":
    unittest.main()

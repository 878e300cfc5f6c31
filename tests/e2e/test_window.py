"""The main window, the tray icon and the single-instance rule, seen from outside."""
import subprocess
import time
import unittest

from harness import (EXIT_COMMAND, TRAY_CALLBACK, TRAY_ICON_ID, TRAY_UPDATE, WM_CLOSE, WM_COMMAND,
                     WM_LBUTTONDBLCLK, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WS_SYSMENU,
                     WINCTL_EXE, WINDOW_CLASS, FrontEndTestCase, balloon_texts, info, post,
                     tray_icon_count, wait_until, winctl, wine_env, wine_loader)

WS_MINIMIZEBOX = 0x00020000
WS_MAXIMIZEBOX = 0x00010000
WS_THICKFRAME = 0x00040000


class WindowAndTray(FrontEndTestCase):
    def visible(self, window):
        return info(window)["visible"]

    def test_window_icon_and_show_hide(self):
        icons_before = tray_icon_count()
        front = self.start()
        window = front.wait_window()

        self.assertEqual(window["title"], "Quorvex")
        self.assertEqual(window["rect"][2] - window["rect"][0], 400)
        self.assertEqual(window["rect"][3] - window["rect"][1], 640)
        self.assertTrue(window["style"] & WS_SYSMENU)
        self.assertFalse(window["style"] & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME))
        wait_until(lambda: self.visible(window), 30, message="window shown")
        wait_until(lambda: tray_icon_count() == icons_before + 1, 30, message="tray icon")

        # Close only hides: the process and the icon stay.
        post(window, WM_CLOSE)
        wait_until(lambda: not self.visible(window), 10, message="window hidden")
        time.sleep(0.5)
        self.assertTrue(front.running())
        self.assertEqual(tray_icon_count(), icons_before + 1)

        # Other mouse messages on the icon do nothing.
        for message in (WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONUP):
            post(window, TRAY_CALLBACK, 0, message)
        time.sleep(1)
        self.assertFalse(self.visible(window))

        # A left click shows, the next hides; a double click (two releases) toggles twice.
        tray_select(window)
        wait_until(lambda: self.visible(window), 10, message="shown by left click")
        self.assertFalse(info(window)["iconic"])
        tray_select(window)
        wait_until(lambda: not self.visible(window), 10, message="hidden by left click")
        tray_select(window)
        tray_select(window)
        time.sleep(1)
        self.assertFalse(self.visible(window))

        # The status update only modifies the icon, whatever its parameters.
        post(window, TRAY_UPDATE, 0x1234, 0x5678)
        time.sleep(0.5)
        self.assertTrue(front.running())
        self.assertEqual(tray_icon_count(), icons_before + 1)

        # Exit arriving as an accelerator (high word 1) ends like the menu item.
        post(window, WM_COMMAND, (1 << 16) | EXIT_COMMAND, 0)
        self.assertEqual(front.wait(30), 0)
        wait_until(lambda: tray_icon_count() == icons_before, 10, message="tray icon removed")

    def test_icon_comes_back_after_shell_restart(self):
        front = self.start()
        window = front.wait_window()
        wait_until(lambda: tray_icon_count() >= 1, 30, message="tray icon")
        count = tray_icon_count()
        code, message = winctl("register-message", "TaskbarCreated")
        # Before the status balloon, and after it, when the record's flags name
        # only the balloon: the restarted shell has forgotten the icon and
        # announces itself.
        for after_balloon in (False, True):
            with self.subTest(after_balloon=after_balloon):
                if after_balloon:
                    wait_until(balloon_texts, 40, message="status balloon")
                self.assertEqual(winctl("tray-delete", window["hwnd"], TRAY_ICON_ID)[0], 0)
                wait_until(lambda: tray_icon_count() == count - 1, 10, message="icon gone")
                post(window, int(message), 0, 0)
                wait_until(lambda: tray_icon_count() == count, 10, message="icon re-added")
        self.assertTrue(front.running())

    def test_unknown_arguments_start_the_front_end(self):
        for arguments in (["hello"], ["OFF"], ["pac"], ["global", "host:1"]):
            with self.subTest(arguments=arguments):
                front = self.start(*arguments)
                window = front.wait_window()
                post(window, WM_COMMAND, EXIT_COMMAND, 0)
                self.assertEqual(front.wait(30), 0)


class SingleInstance(FrontEndTestCase):
    def state_of(self, first, window):
        state = info(window)
        if state is None:
            self.fail("the first front end's window is gone (its exit code: %s)"
                      % first.exit_code())
        return state

    def shown(self, first, window):
        state = self.state_of(first, window)
        return state["visible"] and not state["iconic"]

    def test_second_start_brings_the_first_forward(self):
        first = self.start()
        window = first.wait_window()
        wait_until(lambda: self.state_of(first, window)["visible"], 30, message="window shown")

        for hidden in (True, False):
            with self.subTest(hidden=hidden):
                if hidden:
                    post(window, WM_CLOSE)
                    wait_until(lambda: not self.state_of(first, window)["visible"], 10,
                               message="hidden")
                icons = tray_icon_count()
                second = self.start()
                self.assertEqual(second.wait(60), 0xFFFFFFFF)
                # Once the second start has ended, the first window is shown and not
                # minimised; its own thread shows it, as soon as it takes the message.
                wait_until(lambda: self.shown(first, window), 30, message="the first window shown")
                self.assertEqual(len(second.windows()), 0)
                self.assertEqual(tray_icon_count(), icons)
        self.assertTrue(first.running())

    def test_look_alike_windows_do_not_count(self):
        decoys = [
            subprocess.Popen([wine_loader(), WINCTL_EXE, "decoy", name, "120", "mutex"],
                             env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
            for name in (WINDOW_CLASS.lower(), WINDOW_CLASS + "2")
        ]
        try:
            for decoy in decoys:
                self.assertTrue(decoy.stdout.readline().strip())
            # The mutex exists but no window has exactly the class name: a full start follows.
            front = self.start()
            window = wait_until(lambda: (front.windows() or [None])[0] or not front.running(),
                                60, message="window or end")
            self.assertTrue(front.running(), "ended with %s" % front.exit_code())
            post(window, WM_COMMAND, EXIT_COMMAND, 0)
            self.assertEqual(front.wait(30), 0)
        finally:
            for decoy in decoys:
                decoy.kill()
                decoy.wait()


if __name__ == "__main__":
    unittest.main()

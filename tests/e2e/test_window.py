"""The main window, the tray icon and the single-instance rule, seen from outside."""
import subprocess
import time
import unittest

from harness import (EXIT_COMMAND, NIN_KEYSELECT, NIN_SELECT, TRAY_ICON_ID, TRAY_UPDATE, WM_CLOSE,
                     WM_COMMAND, WM_CONTEXTMENU, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN, WM_LBUTTONUP,
                     WM_RBUTTONDOWN, WM_RBUTTONUP, WS_SYSMENU, WINCTL_EXE, WINDOW_CLASS,
                     FrontEndTestCase, balloon_texts, info, post, run_wine, tray_event,
                     tray_icon_count, tray_select, wait_until, winctl, wine_env, wine_loader)

WS_MINIMIZEBOX = 0x00020000
WS_MAXIMIZEBOX = 0x00010000
WS_THICKFRAME = 0x00040000
WM_SYSCOMMAND = 0x0112
SC_MINIMIZE = 0xF020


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

        # The button messages that come before what a click means do nothing of their own
        # (one click, one action), nor does another icon's click.
        for message in (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                        WM_RBUTTONUP):
            tray_event(window, message)
        tray_event(window, NIN_SELECT, icon_id=TRAY_ICON_ID + 1)
        time.sleep(1)
        self.assertFalse(self.visible(window))

        # A click shows, the next hides, and so do Enter and Space on the icon; a double
        # click (a selection after each release) toggles twice.
        for event in (NIN_SELECT, NIN_KEYSELECT):
            with self.subTest(event=event):
                tray_event(window, event)
                wait_until(lambda: self.visible(window), 10, message="shown by the icon")
                self.assertFalse(info(window)["iconic"])
                tray_event(window, event)
                wait_until(lambda: not self.visible(window), 10, message="hidden by the icon")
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

    def test_real_clicks_on_wines_tray_icon(self):
        """What Wine's tray sends for a version-4 icon on a real click: the button messages,
        then NIN_SELECT or WM_CONTEXTMENU at the point. Each click is one action."""
        before = {i["hwnd"] for i in winctl("tray-icons")[1]}
        front = self.start()
        window = front.wait_ready()
        icon = wait_until(lambda: [i for i in winctl("tray-icons")[1] if i["hwnd"] not in before],
                          30, message="our tray icon")[0]
        # Out of the corner where Wine's tray is.
        self.assertEqual(winctl("move", window["hwnd"], 300, 100)[0], 0)
        wait_until(lambda: info(window)["foreground"], 10, message="the window in front")
        x = (icon["rect"][0] + icon["rect"][2]) // 2
        y = (icon["rect"][1] + icon["rect"][3]) // 2
        for shown in (False, True):
            winctl("click", x, y)
            wait_until(lambda: self.visible(window) == shown, 10,
                       message="the window %s by a click" % ("shown" if shown else "hidden"))
            time.sleep(1)  # a second action would have come by now
            self.assertEqual(self.visible(window), shown, "one click toggled twice")
        winctl("click", x, y, "right")
        code, menu = winctl("menu-wait", 10000)
        self.assertEqual(code, 0, "no menu after a right click")
        self.assertEqual(menu["rect"][:2], [x, y], "the menu is not at the click")
        self.assertEqual(menu["items"], 1)  # no page answered: Exit alone
        # Past the last item winctl refuses, rather than wrapping round to another one.
        past = run_wine(WINCTL_EXE, "menu-pick", 1, 5000)
        self.assertEqual((past.returncode, b"no such item" in past.stderr), (3, True),
                         past.stderr.decode("utf-8", "replace"))
        self.assertEqual(winctl("menu-close", 5000)[0], 0)
        time.sleep(1)
        self.assertEqual(winctl("menu-wait", 1000)[0], 1, "one right click opened two menus")

        # The keyboard's menu (Shift+F10, the menu key) opens at the icon's anchor.
        tray_event(window, WM_CONTEXTMENU, (420, 330))
        code, menu = winctl("menu-wait", 10000)
        self.assertEqual(code, 0, "no menu for WM_CONTEXTMENU")
        self.assertEqual(menu["rect"][:2], [420, 330])
        self.assertEqual(winctl("menu-pick", 0, 5000)[0], 0)  # Exit
        self.assertEqual(front.wait(30), 0)

    def test_a_click_brings_a_covered_or_minimised_window_forward(self):
        front = self.start()
        window = front.wait_ready()
        wait_until(lambda: info(window)["foreground"], 30, message="the window in front")
        cover = subprocess.Popen([wine_loader(), WINCTL_EXE, "decoy", "QuorvexCover", "120"],
                                 env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(cover.stdout.readline().strip())
            wait_until(lambda: not info(window)["foreground"], 10, message="the cover in front")
            for how in ("covered", "minimised"):
                with self.subTest(how=how):
                    if how == "minimised":
                        post(window, WM_SYSCOMMAND, SC_MINIMIZE)
                        wait_until(lambda: info(window)["iconic"], 10, message="minimised")
                    time.sleep(1.5)  # long after the window lost the activation
                    tray_select(window)
                    wait_until(lambda: (lambda s: s["visible"] and not s["iconic"])(info(window)),
                               10, message="the window brought forward")
                    if how == "covered":
                        wait_until(lambda: info(window)["foreground"], 10, message="in front")
                    # In front now: the next click hides it.
                    tray_select(window)
                    wait_until(lambda: not self.visible(window), 10, message="hidden")
                    tray_select(window)
                    wait_until(lambda: self.visible(window), 10, message="shown again")
        finally:
            cover.kill()
            cover.wait()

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
                # The first front end knows its window is shown: a click on the icon
                # hides it at once.
                try:
                    wait_until(lambda: self.state_of(first, window)["foreground"], 10,
                               message="the first window in front")
                except AssertionError:
                    _, foreground = winctl("foreground")
                    self.fail("the first window is not in front: the foreground is %r (%r)" % (
                        foreground, info({"hwnd": foreground}) if foreground else None))
                tray_select(window)
                wait_until(lambda: not self.state_of(first, window)["visible"], 10,
                           message="hidden by the first click after the second start")
                tray_select(window)
                wait_until(lambda: self.shown(first, window), 10, message="shown again")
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

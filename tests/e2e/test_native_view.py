"""The page as the browser's own window inside ours: popups, typing, the wheel, focus on a
bare X server and under a window manager; DevTools reachable by nobody else; no browser
left however the front end ends (the run command's part of that is test_run_command).

The stand-in service serves a test page of ours at "/"; the page reports what happens to
it by requesting /report/... from the service, whose recorded requests the tests read.
Input comes from outside, through the X server (xdotool), as a user's would.
"""
import os
import re
import shutil
import socket
import subprocess
import time
import unittest

from harness import (BUILD, WINCTL_EXE, OwnWine, ServedPageTestCase, browser_processes,
                     front_end_pids, info, tray_select, wait_until, windows_of_class, wine_env,
                     wine_loader)

SHOTS = os.path.join(BUILD, "test-screenshots")

PAGE = """<!DOCTYPE html>
<html><head><style>
  body { margin: 0; background: rgb(255, 0, 0); }
  select { position: absolute; left: 20px; top: 20px; width: 200px; font-size: 20px; }
  option { background: rgb(0, 0, 255); color: white; }
  input { position: absolute; left: 20px; top: 100px; width: 200px; height: 30px; }
  #tall { height: 5000px; }
</style></head><body>
<select id="choice"><option value="alpha">alpha</option><option value="beta">beta</option>
<option value="gamma">gamma</option></select>
<input id="text">
<select id="second" style="top: 180px"><option value="one">one</option><option value="two">two</option>
<option value="three">three</option></select><div id="tall"></div>
<input type="checkbox" id="vpn_switch" style="position:fixed;left:300px;top:20px">
<script>
  const report = (what) => fetch('/report/' + what).catch(() => {});
  document.getElementById('choice').addEventListener('change', e => report('choice-' + e.target.value));
  document.getElementById('second').addEventListener('change', e => report('second-' + e.target.value));
  document.getElementById('text').addEventListener('input', e => report('text-' + e.target.value));
  addEventListener('keydown', e => report('key-' + e.key));
  addEventListener('mousedown', e => report('down-' + e.clientX + '-' + e.clientY));
  // The browser drops input that comes before the page's first paint, as a user would
  // see nothing to click yet: the tests start once it has painted.
  new PerformanceObserver((entries, observer) => {
    if (entries.getEntriesByName('first-contentful-paint').length) {
      observer.disconnect();
      report('painted');
    }
  }).observe({type: 'paint', buffered: true});
  // Where the browser believes its window is: its popups open there.
  let at = '';
  setInterval(() => {
    if (at !== screenX + '-' + screenY) { at = screenX + '-' + screenY; report('at-' + at); }
  }, 100);
  let scrolled = false;
  addEventListener('scroll', () => { if (!scrolled && scrollY > 0) { scrolled = true; report('scrolled'); } });
  // What the browser's own keys would do to the page: print it, take the keyboard to a
  // find bar or another window, or take the page away.
  addEventListener('beforeprint', () => report('print'));
  addEventListener('blur', () => report('blur'));
  addEventListener('pagehide', () => navigator.sendBeacon('/report/left'));
  report('loaded');
</script></body></html>
"""


def x(*args, display=None, check=True, timeout=30):
    env = dict(os.environ)
    if display:
        env["DISPLAY"] = display
    return subprocess.run(list(args), env=env, check=check, timeout=timeout,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()


def window_fields(xid, display):
    """xwininfo's fields of one X window, or {} once it is gone."""
    out = x("xwininfo", "-id", xid, display=display, check=False)
    return dict((k.strip(), v.strip()) for k, v in
                (l.split(":", 1) for l in out.splitlines() if ":" in l))


def embedded_window(display=None):
    """The browser's viewable window inside ours: its id and its screen rectangle."""
    for line in x("xwininfo", "-root", "-tree", display=display, check=False).splitlines():
        if '"QuorvexEngine")' not in line:
            continue
        xid = line.split()[0]
        fields = window_fields(xid, display)
        try:
            left = int(fields["Absolute upper-left X"])
            top = int(fields["Absolute upper-left Y"])
            width, height = int(fields["Width"]), int(fields["Height"])
            viewable = fields["Map State"] == "IsViewable"
        except (KeyError, ValueError):
            continue
        if viewable and width > 100 and height > 100 and left >= 0 and top >= 0:
            return int(xid, 16), (left, top, width, height)
    return None


def tray_icon_point(display):
    """Where a click reaches our tray icon under a manager without a tray of its own
    (openbox): in Wine's "Wine System Tray" window, moved out of our window's way to the
    screen's bottom right."""
    def tray_windows():
        return x("xdotool", "search", "--name", "^Wine System Tray$", display=display,
                 check=False).split()

    def tray_window():
        # The one shown: a desktop that Wine closed and started again leaves the old
        # explorer's tray window, unmapped, beside the new one until that explorer has gone.
        for found in tray_windows():
            if window_fields(found, display).get("Map State") == "IsViewable":
                return found
        return None
    tray = wait_for_tray(tray_window, display, "Wine's tray window")
    x("xdotool", "windowmove", tray, "1100", "960", display=display)
    x("xdotool", "windowraise", tray, display=display)
    last = [{}]

    def in_the_corner():
        fields = last[0] = window_fields(tray, display)
        return fields.get("Map State") == "IsViewable" and \
            int(fields["Absolute upper-left X"]) >= 1000 and fields
    try:
        fields = wait_for_tray(in_the_corner, display, "Wine's tray window in the corner")
    except AssertionError as failure:
        os.makedirs(SHOTS, exist_ok=True)
        shot = os.path.join(SHOTS, "tray-not-in-the-corner.png")
        x("import", "-window", "root", shot, display=display, check=False)
        seen = last[0]
        state = "%s at %s,%s (%sx%s)" % (
            seen["Map State"], seen.get("Absolute upper-left X"),
            seen.get("Absolute upper-left Y"), seen.get("Width"),
            seen.get("Height")) if seen else "gone"
        raise AssertionError("%s: X window %s last %s, of the tray windows %s; Wine's: %s; "
                             "the screen: %s" % (failure, tray, state, tray_windows(),
                                                 windows_of_class("Shell_TrayWnd"),
                                                 shot)) from None
    # Its first icon is at its left, as tall as the window.
    size = int(fields["Height"])
    return int(fields["Absolute upper-left X"]) + size // 2, \
        int(fields["Absolute upper-left Y"]) + size // 2


def wait_for_tray(predicate, display, message):
    """wait_until for Wine's tray window, whose failure names a system tray on the display:
    where one runs, Wine docks our icon there and hides its own window."""
    try:
        return wait_until(predicate, 15, message=message)
    except AssertionError:
        owner = x("/usr/bin/python3", "-c", "from Xlib import display as d; x = d.Display(); "
                  "print(x.get_selection_owner(x.intern_atom('_NET_SYSTEM_TRAY_S0')).id)",
                  display=display, check=False).strip()
        if owner not in ("", "0"):
            raise AssertionError("timed out waiting for %s: a system tray runs on the display "
                                 "(X window %s holds _NET_SYSTEM_TRAY_S0), so our icon is "
                                 "docked there" % (message, owner))
        raise


def browser_log(whole=False):
    temp = os.path.join(wine_env()["WINEPREFIX"], "drive_c", "users")
    logs = [os.path.join(root, "browser.log") for root, _, files in os.walk(temp)
            if "browser.log" in files]
    if not logs:
        return "(none)"
    with open(max(logs, key=os.path.getmtime), errors="replace") as f:
        lines = [l for l in f.readlines() if "dbus" not in l]
    # With the engine's trace on, enough of it to follow the last steps.
    if whole:
        return "".join(lines)
    return "".join(lines[-(60 if os.environ.get("QUORVEX_ENGINE_TRACE") else 15):])


def pixel(path, px, py):
    out = subprocess.run(["convert", path, "-format", "%[fx:int(255*r)],%[fx:int(255*g)],"
                          "%[fx:int(255*b)]", "-crop", "1x1+%d+%d" % (px, py), "info:"],
                         check=True, stdout=subprocess.PIPE, timeout=30).stdout.decode()
    return tuple(int(v) for v in out.strip().split(","))


class NativeView(ServedPageTestCase):
    display = None  # the suite's own display; the window-manager case has its own

    PAGE = PAGE

    def setUp(self):
        super().setUp()
        os.makedirs(SHOTS, exist_ok=True)

    def reported(self, what, timeout=15):
        try:
            return self.service.wait_for(lambda r: r["path"] == "/report/" + what, timeout)
        except Exception as failure:
            # What the page did see, and where the keyboard and pointer were, say why.
            seen = [r["path"][len("/report/"):] for r in self.service.requests()
                    if r["path"].startswith("/report/")]
            pointer = x("xdotool", "getmouselocation", display=self.display, check=False)
            raise AssertionError("the page never reported %r (%s); it reported %s; keyboard on "
                                 "%s, pointer %s; the browser's log ends: %s" % (
                                     what, failure, seen, self.keyboard_window(),
                                     pointer.strip(), browser_log())) from None

    def assert_not_reported(self, what, after):
        """Waits for the page's report `after`, of input given after the input that must
        not have reached the page, then checks that `what` was never reported: the page
        reports its input in order."""
        self.reported(after)
        self.assertNotIn("/report/" + what, [r["path"] for r in self.service.requests()])

    def start_page(self):
        env = {"DISPLAY": self.display} if self.display else None
        program = self.start(env=env)
        try:
            program.wait_ready()
        except AssertionError as failure:
            raise AssertionError("%s (exit code %s, stderr %r)" % (
                failure, program.exit_code(), program.stderr()[-300:])) from None
        try:
            self.reported("painted", 60)
            found = wait_until(lambda: embedded_window(self.display), 30,
                               message="the browser's window inside ours")
        except Exception as failure:
            tree = [l.strip() for l in x("xwininfo", "-root", "-tree", display=self.display,
                                          check=False).splitlines()
                    if "Quorvex" in l or "quorvex" in l]
            raise AssertionError("%s; windows: %s; the browser's log ends: %s" % (
                failure, tree, browser_log()))
        # The pointer starts outside the window, as a user's would.
        x("xdotool", "mousemove", "0", "0", display=self.display)
        if self.display:
            # A user starts once the new window shows itself active: under a manager the
            # keyboard reaches the page only once its activation has been handed on, which
            # on a loaded machine comes a moment after the page has loaded. (Without a
            # manager the keyboard follows the pointer.)
            self.wait_page_focus(found[0], "the keyboard focus on the page")
        return program, found

    def wait_page_focus(self, xid, message, timeout=30):
        wait_until(lambda: self.keyboard_window() == xid, timeout, message=message)

    def keyboard_window(self):
        """The X window with the keyboard focus itself (-f: not the managed window around
        it); None where the keyboard follows the pointer (PointerRoot: the root window)."""
        out = x("xdotool", "getwindowfocus", "-f", display=self.display, check=False).strip()
        return int(out) if out.isdigit() and int(out) != self.root_window() else None

    def root_window(self):
        """The display's root window (asked once: it stays for the display's life)."""
        if getattr(self, "_root", None) is None:
            info = x("xwininfo", "-root", display=self.display, check=False).split("Window id:")
            self._root = int(info[1].split()[0], 16) if len(info) > 1 else None
        return self._root

    def click(self, at, px, py, button=1):
        left, top = at[0], at[1]
        x("xdotool", "mousemove", str(left + px), str(top + py), display=self.display)
        x("xdotool", "click", str(button), display=self.display)

    def shot(self, name):
        path = os.path.join(SHOTS, name)
        x("import", "-window", "root", path, display=self.display)
        return path

    def pick_second_option(self, rect, top, name, second_value):
        """Clicks the select at `top` (the pointer comes straight from elsewhere, as a quick
        user's would), finds its open list of blue options right below it, and clicks the
        second option."""
        self.click(rect, 120, top + 12)
        shot = "native-%s-open%s.png" % (name, "-wm" if self.display else "")

        # The list shows once the browser has mapped it: looked for until it does.
        def listed():
            below = pixel(self.shot(shot), rect[0] + 60, rect[1] + top + 60)
            return tuple(255 * (c > 127) for c in below) == (0, 0, 255)
        wait_until(listed, 10, message="a list below the %s select" % name)
        # Seen at its first frame the list may not be drawn whole: its rows are read off a
        # shot taken a moment later.
        time.sleep(0.5)
        path = self.shot(shot)
        rows = [pixel(path, rect[0] + 60, rect[1] + y) for y in range(top + 20, top + 180)]
        blue = [i for i, c in enumerate(rows) if c[2] > 127 and c[0] < 128]
        row_height = (blue[-1] - blue[0] + 1) / 3
        self.click(rect, 60, top + 20 + blue[0] + int(1.5 * row_height))
        self.reported("%s-%s" % (name, second_value))

    def test_select_lists_open_on_the_first_click_and_a_click_picks_an_option(self):
        _, (xid, rect) = self.start_page()
        self.pick_second_option(rect, 20, "choice", "beta")
        # Another select after the first one was used.
        self.pick_second_option(rect, 180, "second", "two")

    def click_tray_icon(self, window):
        """A left click on the tray icon. On a bare server the shell's message is posted to
        our window: with nobody managing the focus that is all a click does."""
        tray_select(window)

    def type_text(self, text):
        x("xdotool", "type", "--delay", "50", text, display=self.display)

    def test_typing_reaches_the_page_again_after_hide_and_show_from_the_tray(self):
        program, (xid, rect) = self.start_page()
        window = program.wait_window()
        self.click(rect, 100, 115)
        self.type_text("a")
        self.reported("text-a")
        self.click_tray_icon(window)

        def hidden_and_inactive():
            state = info(window)
            return state and not state["visible"] and not state["foreground"]
        wait_until(hidden_and_inactive, 15, message="the window hidden and another one active")
        # Nothing typed while the window is hidden reaches the page.
        self.type_text("q")
        self.click_tray_icon(window)

        def shown_with_the_keyboard():
            # Wine may count its window inactive once the keyboard is in the browser's
            # window (not one of Wine's): the keyboard is what counts.
            found = embedded_window(self.display)
            return found and ((info(window) or {}).get("foreground") or
                              self.keyboard_window() == found[0])
        try:
            wait_until(shown_with_the_keyboard, 15,
                       message="the page shown again, with the keyboard")
        except AssertionError as failure:
            raise AssertionError("%s: %s, keyboard on %s" % (
                failure, info(window), self.keyboard_window())) from None
        self.type_text("b")
        self.assert_not_reported("key-q", after="text-ab")

    def test_typing_does_not_reach_the_page_while_another_window_is_active(self):
        _, rect = self.type_on_the_page_then_activate_another_window()
        self.type_text("q")
        # A click on the page (away from the other window, which sits at the screen's
        # corner) makes ours the active window again, and typing reaches it; "q", typed
        # before, did not (nor was it kept for the page until then).
        self.click(rect, 300, 400)
        self.type_text("b")
        self.assert_not_reported("key-q", after="key-b")

    def type_on_the_page_then_activate_another_window(self):
        """The focus tests' opening: the page started, "a" typed into its field and seen
        there, then another program's window made the active one. Returns the page's
        window id and rectangle."""
        _, (xid, rect) = self.start_page()
        self.click(rect, 100, 115)
        self.type_text("a")
        self.reported("text-a")
        self.activate_another_window(xid)
        return xid, rect

    def activate_another_window(self, page):
        """Another program's window, at the screen's corner, made the active one, and the
        keyboard gone from the page's X window `page` to it (the system counts the new
        window active a moment before the keyboard follows, on a loaded machine)."""
        env = wine_env({"DISPLAY": self.display} if self.display else None)
        other = subprocess.Popen([wine_loader(), WINCTL_EXE, "decoy", "OtherApp", "60"], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)

        def end_other():
            other.kill()
            other.wait()
            other.stdout.close()
        self.addCleanup(end_other)
        other_window = {"hwnd": int(other.stdout.readline())}
        if self.display:
            # As a user's click would: the manager may keep a new window from taking
            # the focus. Out of the page's way, where the click below goes. Asked once:
            # a manager that loses the request is what this test is here to see.
            decoy_xid = wait_until(lambda: x("xdotool", "search", "--onlyvisible", "--name",
                                             "^decoy$", display=self.display,
                                             check=False).split(), 15,
                                   message="the other window mapped")[0]
            x("xdotool", "windowmove", decoy_xid, "0", "0", display=self.display)
            x("xdotool", "windowactivate", decoy_xid, display=self.display)
        wait_until(lambda: (info(other_window) or {}).get("foreground"), 15,
                   message="the other window active")
        wait_until(lambda: self.keyboard_window() not in (page, None), 15,
                   message="the keyboard on the other window")
        return other_window

    def typing_and_wheel(self):
        _, (xid, rect) = self.start_page()
        self.click(rect, 100, 115)
        x("xdotool", "type", "--delay", "50", "hello", display=self.display)
        self.reported("text-hello")
        x("xdotool", "mousemove", str(rect[0] + 200), str(rect[1] + 400), display=self.display)
        for _ in range(5):
            x("xdotool", "click", "5", display=self.display)
        self.reported("scrolled")
        self.shot("native-typed%s.png" % ("-wm" if self.display else ""))

    def test_typing_and_the_wheel_reach_the_page(self):
        self.typing_and_wheel()

    # The browser's keys and the mouse's back and forward buttons, as a user presses them.
    BROWSER_INPUT = [("key", "F5"), ("key", "ctrl+r"), ("key", "ctrl+p"), ("key", "ctrl+f"),
                     ("key", "F3"), ("key", "alt+Left"), ("key", "ctrl+u"), ("key", "ctrl+s"),
                     ("click", "8"), ("click", "9")]

    def test_browser_keys_and_the_back_button_leave_the_page_as_it_was(self):
        _, (xid, rect) = self.start_page()
        self.click(rect, 100, 115)
        self.type_text("a")
        self.reported("text-a")
        x("xdotool", "mousemove", str(rect[0] + 250), str(rect[1] + 300), display=self.display)
        for kind, what in self.BROWSER_INPUT:
            x("xdotool", kind, what, display=self.display)
            if kind == "key":
                # The page's own listeners still see the key.
                self.reported("key-" + what.split("+")[-1].replace("Left", "ArrowLeft"))
        time.sleep(3)  # what a key would have done, a reload or a window, has come by now
        paths = [r["path"] for r in self.service.requests()]
        reports = [p[len("/report/"):] for p in paths if p.startswith("/report/")]
        # From the first key on (on a bare server the keyboard follows the pointer, which
        # starts outside the page).
        after = reports[reports.index("text-a"):]
        for what in ("print", "blur", "left"):
            self.assertNotIn(what, after, "a browser key or button did this to the page: %s"
                             % reports)
        self.assertEqual(reports.count("loaded"), 1, "the page was loaded again: %s" % reports)
        self.assertEqual(paths.count("/"), 1, "the page was requested again")
        # Still the service's page, and it still takes typing.
        self.click(rect, 100, 115)
        self.type_text("b")
        self.reported("text-ab")

    def test_no_listening_socket_while_the_front_end_runs(self):
        program, _ = self.start_page()
        browsers = set(browser_processes())
        self.assertTrue(browsers, "no browser process of the front end found")
        # Everything the front end started, and the front end itself.
        pids = set(browsers)
        for pid in list(pids) + front_end_pids():
            pids |= process_tree(pid)
        # The tables are read right: a socket this test listens on is found in them.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            probe.listen()
            listening = listening_inodes()
            self.assertTrue(socket_inodes(os.getpid()) & listening,
                            "this test's own listening socket is not in /proc/net/tcp")
        examined = set()
        for pid in pids:
            inodes = socket_inodes(pid)
            if inodes is None:
                continue  # gone meanwhile
            examined.add(pid)
            for inode in inodes:
                self.assertNotIn(inode, listening, "process %d listens" % pid)
        self.assertTrue(examined & browsers,
                        "no browser process could be examined (its /proc/<pid>/fd unreadable)")

    def test_the_browser_runs_with_its_address_space_randomized(self):
        if self.display:
            self.skipTest("the same browser as without a window manager")
        self.start_page()
        # Only a parent may read a process's personality here: the helper logs its own and
        # the browser's, which every browser process inherits. Wine, and so the helper, runs
        # with randomization off (tools/wine); the browser alone has it back.
        lines = [l.split() for l in browser_log(whole=True).splitlines()
                 if len(l.split()) == 4 and l.split()[1] == "personality"]
        self.assertTrue(lines, "the helper logged no personality: %s" % browser_log())
        helper, browser = (int(v, 16) for v in lines[-1][-2:])
        self.assertTrue(helper & ADDR_NO_RANDOMIZE,
                        "the helper runs randomized (%x): the check sees nothing" % helper)
        self.assertFalse(browser & ADDR_NO_RANDOMIZE,
                         "the browser runs without address-space randomization (%x)" % browser)

class NativeViewUnderAWindowManager(NativeView):
    """The same on a display of its own with openbox managing the windows."""

    manager = ["openbox", "--sm-disable"]

    # One display and manager for the whole class: the Wine session outlives each test.
    @classmethod
    def setUpClass(cls):
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        cls.display = ":" + cls.xvfb.stdout.readline().decode().strip()
        env = dict(os.environ, DISPLAY=cls.display, HOME=cls.manager_home())
        cls.wm_log = open(os.path.join(BUILD, "window-manager.log"), "ab")
        cls.wm = subprocess.Popen(cls.manager, env=env, stdin=subprocess.DEVNULL,
                                  stdout=cls.wm_log, stderr=subprocess.STDOUT)
        # Windows mapped before the window manager runs are not managed the same way.
        wait_until(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                            display=cls.display, check=False), 30,
                   message="the window manager")
        # A Wine session of the class's own, whose desktop and tray are on this display
        # too, as a user's are: the manager then sees the click on the tray icon.
        cls.wine = OwnWine(os.path.join(BUILD, "wm-wineprefix"), cls.display)
        cls.wine.restart()

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        for process in (cls.wm, cls.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                # Fluxbox at times takes longer over its own shutdown: not what is tested.
                process.kill()
                process.wait(10)
        cls.wm_log.close()

    @classmethod
    def manager_home(cls):
        """A new home of the manager's own, so that what it finds and writes there is the
        same on every machine and the user's own home is left alone. Fluxbox, finding no
        ~/.fluxbox, sets itself up as for a new user and writes its default settings over
        the file that -rc names: a toolbar with a system tray, which takes our icon away
        from Wine's tray window."""
        home = os.path.join(BUILD, "window-manager-home", cls.__name__)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(os.path.join(home, ".fluxbox"))
        return home

    test_no_listening_socket_while_the_front_end_runs = None

    def click_tray_icon(self, window):
        """A real click on the icon, through the X server: a manager gives the focus to a
        window shown again only on the strength of the user's input (a posted message
        alone left our window unfocused under openbox and fluxbox in about 4 runs of 11)."""
        left, top = tray_icon_point(self.display)
        # The pointer stays on the icon: the keyboard must reach the page without it.
        x("xdotool", "mousemove", str(left), str(top), "click", "1", display=self.display)

    def test_a_select_list_opens_where_the_window_has_been_moved(self):
        _, (xid, rect) = self.start_page()
        before = self.page_position()
        x("xdotool", "search", "--name", "^Quorvex$", "windowmove", str(rect[0] + 200),
          str(rect[1] + 150), display=self.display)
        moved = wait_until(lambda: (lambda found: found and found[1][:2] != rect[:2] and
                                    found[1])(embedded_window(self.display)), 15,
                           message="the page moved with the window")
        # The list opens where the browser believes its window is, which it learns a
        # moment after the move (a user's click would come later than the test's). Its
        # belief may be off by the manager's frame border: the move is what must reach it.
        self.reported("at-%d-%d" % (before[0] + moved[0] - rect[0],
                                    before[1] + moved[1] - rect[1]))
        self.pick_second_option(moved, 20, "choice", "beta")

    def page_position(self):
        """Where the page last reported its window to be (screenX, screenY), once that is
        on the screen (not where the browser parks a window it has not yet been given)."""
        def last():
            at = [re.match(r"/report/at-(-?\d+)-(-?\d+)$", r["path"])
                  for r in self.service.requests()]
            at = [tuple(map(int, m.groups())) for m in at if m]
            return at and min(at[-1]) >= 0 and at[-1]
        return wait_until(last, 15, message="the page's position on the screen")

    def test_alt_tab_back_gives_the_page_the_keyboard(self):
        xid, _ = self.type_on_the_page_then_activate_another_window()
        x("xdotool", "key", "alt+Tab", display=self.display)
        self.wait_page_focus(xid, "the keyboard on the page after Alt+Tab")
        self.type_text("b")
        self.reported("text-ab")

    def test_a_second_start_gives_the_first_page_the_keyboard(self):
        xid, _ = self.type_on_the_page_then_activate_another_window()
        second = self.start(env={"DISPLAY": self.display})
        # The second start brings the first forward and ends with -1, as it always has.
        self.assertEqual(second.wait(60), 0xFFFFFFFF)
        self.wait_page_focus(xid, "the keyboard on the first page after a second start")
        self.type_text("b")
        self.reported("text-ab")


class NativeViewUnderXfwm4(NativeViewUnderAWindowManager):
    """The same under xfwm4, which also puts our window into a frame of its own; having no
    tray, it leaves our icon to Wine's tray window, as openbox does. It reads its settings
    through xfconf over D-Bus: a session bus of its own."""

    manager = ["dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"]


FLUXBOX_RC = os.path.join(BUILD, "fluxbox", "init")


class NativeViewUnderAReparentingWindowManager(NativeViewUnderAWindowManager):
    """The same under fluxbox, which puts our window into a frame of its own."""

    manager = ["fluxbox", "-rc", FLUXBOX_RC]

    @classmethod
    def setUpClass(cls):
        # Its own settings: the default style's wallpaper fails to load here, and the
        # message saying so would take the keyboard at a moment of its choosing.
        os.makedirs(os.path.dirname(FLUXBOX_RC), exist_ok=True)
        overlay = os.path.join(os.path.dirname(FLUXBOX_RC), "overlay")
        with open(overlay, "w") as f:
            f.write("background: none\n")
        with open(FLUXBOX_RC, "w") as f:
            f.write("session.styleOverlay: %s\n" % overlay)
            # A click on an icon docked in its toolbar's tray never reaches Wine's icon
            # here: a toolbar without a tray, and our icon in Wine's own tray window.
            f.write("session.screen0.toolbar.tools: workspacename, iconbar, clock\n")
        super().setUpClass()


ADDR_NO_RANDOMIZE = 0x0040000


def process_tree(pid):
    found = {pid}
    try:
        children = x("pgrep", "-P", str(pid), check=False).split()
    except subprocess.SubprocessError:
        children = []
    for child in children:
        found |= process_tree(int(child))
    return found


def socket_inodes(pid):
    """The socket inodes process pid holds; None once it has gone. Any other failure to
    read its descriptors is raised, never taken for a process without sockets."""
    inodes = set()
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except FileNotFoundError:
        return None
    for fd in fds:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except FileNotFoundError:
            continue  # closed meanwhile
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def listening_inodes():
    """Inodes of the listening TCP sockets. /proc/net/tcp must be readable; tcp6 is absent
    only on a kernel without IPv6."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if table.endswith("6") and not os.path.exists(table):
            continue
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A":  # LISTEN
                    inodes.add(fields[9])
    return inodes


if __name__ == "__main__":
    unittest.main()

"""A page hidden for ten seconds is suspended: its timer stops reaching the stand-in service.
The tray menu still asks it within its second and its Connect acts on the page, which runs
again for that and sleeps once more ten seconds later."""
import time
import unittest

from harness import (WM_CLOSE, ServedPageTestCase, info, open_menu_height, post, tray_menu,
                     wait_until, winctl)

# A tick every 200 ms (about one a second while hidden, none while suspended); the switch
# reports each change.
PAGE = """<!DOCTYPE html><html><body>
<input type="checkbox" id="vpn_switch"
       onchange="fetch('/report/switch-' + this.checked).catch(() => {})">
<script>
  let ticks = 0;
  setInterval(() => fetch('/report/tick-' + (++ticks)).catch(() => {}), 200);
</script></body></html>
"""

QUIET_S = 4  # no tick this long: the page sleeps (a hidden page's timer still runs each second)


class SuspendedPage(ServedPageTestCase):
    PAGE = PAGE

    def ticks(self):
        return [r["time"] for r in self.service.requests() if r["path"].startswith("/report/tick")]

    def wait_asleep(self, since, timeout=40):
        """Waits until the ticks stop; returns when the last came."""
        wait_until(lambda: self.ticks() and time.time() - self.ticks()[-1] > QUIET_S, timeout,
                   message="the page's timer stopped (ticks %.1f s after hiding: %s)" % (
                       QUIET_S, [round(t - since, 1) for t in self.ticks()[-5:]]))
        return self.ticks()[-1]

    def test_a_hidden_page_sleeps_and_the_menu_still_acts_on_it(self):
        program = self.start()
        window = program.wait_ready()
        wait_until(lambda: len(self.ticks()) >= 5, 60, message="the page's timer")

        # Closed: the window hides, as from the tray (whose click may bring it forward instead).
        post(window, WM_CLOSE)
        wait_until(lambda: not info(window)["visible"], 10, message="the window hidden")
        hidden = time.time()
        last = self.wait_asleep(hidden)
        # Hidden alone it went on (throttled); it slept about ten seconds after.
        self.assertGreater(last - hidden, 7, "the page stopped before it was suspended")

        # The menu asks the sleeping page and shows its switch; Connect clicks it.
        self.service.clear()
        asked = time.time()
        tray_menu(window)
        self.assertIsNotNone(open_menu_height(), "the tray menu did not open")
        opened = time.time() - asked
        self.assertEqual(winctl("menu-pick", 0, 5000)[0], 0)
        wait_until(lambda: any(r["path"] == "/report/switch-true"
                               for r in self.service.requests()), 20,
                   message="the switch clicked from the menu (menu open after %.1f s)" % opened)
        self.assertTrue(program.running(), "the menu's first item was Exit: the page did not "
                        "answer within its second")

        # Woken for the menu, it runs while hidden, then sleeps again.
        resumed = time.time()
        wait_until(lambda: len(self.ticks()) >= 3, 10, message="ticks after the menu")
        self.assertGreater(self.wait_asleep(resumed) - resumed, 7)


if __name__ == "__main__":
    unittest.main()

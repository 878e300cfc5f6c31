"""The page of a hidden window, in both of the engine's views: hidden from the tray, the
page is told so (document.visibilityState "hidden") and draws no animation frames; shown
again, it is "visible" and animates. The page reports to the stand-in service by requesting
/report/..., and the tests read the service's record.
"""
import unittest

from harness import (ServedPageTestCase, browser_processes, info, tray_select, wait_until)

# Each change of visibility is reported, and two seconds later whether animation frames ran
# since (a hidden page's timers still run, throttled to about once a second).
PAGE = """<!DOCTYPE html><html><body><script>
  let painted = 0;
  (function tick() { painted++; requestAnimationFrame(tick); })();
  const report = (what) => fetch('/report/' + what).catch(() => {});
  const follow = () => {
    const state = document.visibilityState, at = painted;
    report('state-' + state);
    setTimeout(() => report('frames-' + state + '-' + (painted > at ? 'some' : 'none')), 2000);
  };
  follow();
  document.addEventListener('visibilitychange', follow);
</script></body></html>
"""

VIEWS = (("embedded", None), ("screencast", {"QUORVEX_ENGINE_VIEW": "screencast"}))


class HiddenPage(ServedPageTestCase):
    PAGE = PAGE

    def reports(self):
        return [r["path"][len("/report/"):] for r in self.service.requests()
                if r["path"].startswith("/report/")]

    def wait_report(self, what, count=1, timeout=30):
        try:
            wait_until(lambda: self.reports().count(what) >= count, timeout,
                       message="the page's report %r (%d)" % (what, count))
        except AssertionError as failure:
            raise AssertionError("%s; the page reported %s" % (failure, self.reports())) \
                from None

    def toggle(self, window, shown):
        tray_select(window)
        wait_until(lambda: info(window)["visible"] == shown, 10,
                   message="the window " + ("shown" if shown else "hidden"))

    def test_a_hidden_window_s_page_is_hidden_and_draws_nothing(self):
        for view, env in VIEWS:
            with self.subTest(view=view):
                self.service.clear()
                program = self.start(env=env)
                window = program.wait_ready()
                self.wait_report("frames-visible-some", timeout=60)

                self.toggle(window, False)
                self.wait_report("state-hidden")
                self.wait_report("frames-hidden-none")
                self.assertNotIn("frames-hidden-some", self.reports())

                self.toggle(window, True)
                self.wait_report("state-visible", 2)
                self.wait_report("frames-visible-some", 2)
                program.cleanup()
                self.programs.remove(program)
                wait_until(lambda: not browser_processes(), 30, message="no browser left")


if __name__ == "__main__":
    unittest.main()

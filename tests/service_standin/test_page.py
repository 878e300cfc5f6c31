"""The served page in headless Chromium: its switch drives the tunnel through the API."""

import os
import shutil
import sys
import unittest

from support import Service

from cdp import DEFAULT_BINARY, Chromium  # noqa: E402  (path set up by support)

SWITCH = "document.getElementById('vpn_switch')"


def page_routes(reqs):
    return [(r["method"], r["path"]) for r in reqs if r["path"].startswith("/api/")]


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Chromium()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.svc = Service.start()
        self.addCleanup(self.svc.stop)
        self.page = self.browser.new_page()
        self.addCleanup(self.browser.conn.send, "Target.closeTarget",
                        {"targetId": self.page.target_id})
        self.page.set_viewport(400, 640)
        self.page.send("Runtime.enable")
        # The desktop host freezes Object before any page script runs.
        self.page.send("Page.addScriptToEvaluateOnNewDocument", source="Object.freeze(Object);")

    def load(self):
        self.page.navigate(self.svc.url("/"))
        self.page.wait_until("document.body.getAttribute('data-synced') === '1'")

    def settled(self, synced):
        self.page.wait_until("document.body.getAttribute('data-synced') === '%d' && "
                             "!document.body.hasAttribute('data-busy')" % synced)
        return self.page.evaluate(SWITCH + ".checked")

    def assert_no_script_errors(self):
        events = self.page.drain_events()
        errors = [e["params"] for e in events if e["method"] == "Runtime.exceptionThrown"]
        errors += [e["params"] for e in events if e["method"] == "Runtime.consoleAPICalled"
                   and e["params"]["type"] == "error"]
        self.assertEqual(errors, [])

    def test_switch_flips_the_tunnel_through_the_api(self):
        self.load()
        self.assertIs(self.page.evaluate(SWITCH + ".checked"), False)
        self.assertEqual(self.page.evaluate(SWITCH + ".type"), "checkbox")
        self.assertEqual(page_routes(self.svc.requests()), [("GET", "/api/getTunnelStat")])
        self.svc.clear()

        # From script, as the tray menu does it.
        self.page.evaluate(SWITCH + ".click();")
        self.assertIs(self.settled(2), True)
        self.assertEqual(self.svc.state()["tunnel"], 1)
        self.assertIn("Connected", self.page.evaluate("document.body.innerText"))

        # With the mouse on the toggle.
        self.page.click_element(".switch")
        self.assertIs(self.settled(3), False)
        self.assertEqual(self.svc.state()["tunnel"], 0)
        self.assertEqual(page_routes(self.svc.requests()), [
            ("PUT", "/api/connectLocation"), ("GET", "/api/getTunnelStat"),
            ("PUT", "/api/disconnectLocation"), ("GET", "/api/getTunnelStat")])
        self.assert_no_script_errors()

    def test_page_follows_the_service(self):
        # At load the switch shows the service's state.
        self.svc.set_state(tunnel=1)
        self.load()
        self.assertIs(self.page.evaluate(SWITCH + ".checked"), True)

        # The service refuses to open: after the re-read the switch shows it closed.
        self.svc.set_state(tunnel=0)
        self.svc.script("PUT", "/api/disconnectLocation", 500, b"")
        self.svc.script("PUT", "/api/connectLocation", 500, b"")
        self.page.evaluate(SWITCH + ".click();")   # off: the service says closed anyway
        self.assertIs(self.settled(2), False)
        self.page.evaluate(SWITCH + ".click();")   # on: refused, stays closed
        self.assertIs(self.settled(3), False)

        # No service answer: the page says so.
        self.svc.script("GET", "/api/getTunnelStat", 404, b"")
        self.page.evaluate(SWITCH + ".click();")
        self.settled(4)
        self.assertEqual(self.page.evaluate("document.body.getAttribute('data-state')"), "error")
        self.assert_no_script_errors()

    def test_fits_the_window(self):
        self.load()
        size = self.page.evaluate("[document.documentElement.scrollWidth,"
                                  " document.documentElement.scrollHeight]")
        self.assertLessEqual(size[0], 400)
        self.assertLessEqual(size[1], 640)
        box = self.page.evaluate("(function(){var r=document.querySelector('.switch')"
                                 ".getBoundingClientRect();return [r.right, r.bottom, r.width];})()")
        self.assertLessEqual(box[0], 400)
        self.assertLessEqual(box[1], 640)
        self.assertGreaterEqual(box[2], 80)  # a big toggle, easy to hit


if __name__ == "__main__":
    if not (os.path.exists(DEFAULT_BINARY) or shutil.which(DEFAULT_BINARY)):
        print("chromium not found at %s: skipped" % DEFAULT_BINARY)
        sys.exit(77)
    unittest.main()

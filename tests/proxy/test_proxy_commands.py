"""The real `quorvex.exe off|pac|global` and the interactive start under Wine,
with the settings read back by another process.

Wine's WinINet keeps only whether a proxy is in use (flags read back as 1 or 2)
and the server; it drops the PAC URL, the bypass list and the connection name,
so only those are checked here (the exact lists are checked through the seam).
Wine also refuses INTERNET_OPTION_PROXY_SETTINGS_CHANGED (12009, no system
text): every command therefore writes the options, then one line
"Error propagating changes: 12009 (null)" and tries no refresh. That is Wine's
answer, and the exit code stays 0.
"""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

PROXY_QUERY = os.environ.get("QUORVEX_PROXY_QUERY") or os.path.join(
    harness.BUILD, "tests", "proxy", "proxy_query.exe")

# 12018 was seen for the same call on other Wine builds.
WINE_PROPAGATION_ERROR = re.compile(r"\AError propagating changes: 120(09|18) \(null\)\n\Z")


def read_back():
    """The LAN connection's settings as a separate Windows process sees them."""
    result = harness.run_wine(PROXY_QUERY)
    if result.returncode != 0:
        raise AssertionError("proxy_query failed: %r" % result.stderr)
    return json.loads(result.stdout.decode("utf-8"))


def lines(text):
    # The C runtime's text mode turns "\n" into "\r\n"; compare the lines themselves.
    return text.replace("\r\n", "\n")


class ProxyCommands(harness.FrontEndTestCase):
    def run_command(self, *args):
        program = self.start(*args)
        self.assertEqual(program.wait(90), 0)
        self.assertEqual(program.stdout(), "")
        self.assertRegex(lines(program.stderr()), WINE_PROPAGATION_ERROR)
        return read_back()

    def tearDown(self):
        # Leave the session's proxy direct for the tests that follow.
        try:
            program = harness.Program.frontend("off")
            program.wait(90)
            program.cleanup()
        finally:
            super().tearDown()

    def test_global_pac_and_off_as_wine_keeps_them(self):
        state = self.run_command("global", "proxy.example:8080", "<local>;*.corp.example")
        self.assertEqual(state["flags"], 2)
        self.assertEqual(state["server"], "proxy.example:8080")

        # The direct list holds the flags alone: the server stays stored.
        state = self.run_command("off")
        self.assertEqual(state["flags"], 1)
        self.assertEqual(state["server"], "proxy.example:8080")

        self.run_command("global", "10.1.2.3:3128", "<local>")
        state = self.run_command("pac", "http://wpad.example/proxy.pac")
        self.assertEqual(state["flags"], 1)  # flags 5: no fixed proxy in use
        self.assertEqual(state["server"], "10.1.2.3:3128")

    def test_interactive_start_resets_the_proxy_to_direct(self):
        self.assertEqual(self.run_command("global", "proxy.example:8080", "<local>")["flags"], 2)
        front = self.start()
        front.wait_window()
        harness.wait_until(lambda: read_back()["flags"] == 1, 60, message="direct setting")
        harness.wait_until(lambda: front.stderr(), 30, message="error line")
        self.assertRegex(lines(front.stderr()), WINE_PROPAGATION_ERROR)
        self.assertTrue(front.running())

    def test_quoted_empty_and_blank_holding_arguments_are_written_as_given(self):
        # A server with blanks stays one argument when quoted, and is not checked.
        state = self.run_command("global", "odd server:1", "")
        self.assertEqual(state["flags"], 2)
        self.assertEqual(state["server"], "odd server:1")
        state = self.run_command("pac", "")
        self.assertEqual(state["flags"], 1)


if __name__ == "__main__":
    unittest.main()

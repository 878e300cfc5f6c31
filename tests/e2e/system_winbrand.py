"""The tests' winbrand.dll where Windows keeps the real one: the prefix's System32, the only
folder the front end loads it from (Wine has none of its own)."""
import contextlib
import os
import shutil

import harness

FAKES = os.path.join(harness.BUILD, "tests", "fakes", "winbrand")


def fake(variant):
    """The built stand-in `variant` ("with-export" or "without-export")."""
    return os.path.join(FAKES, variant, "winbrand.dll")


@contextlib.contextmanager
def installed(variant):
    """The stand-in `variant` in the prefix's System32 while the block runs. Every front end
    of the prefix finds it there, so only tests that hold the session (RESOURCE_LOCK
    quorvex_session, as every test that starts a front end does) may put it there."""
    target = os.path.join(harness.wine_env()["WINEPREFIX"], "drive_c", "windows", "system32",
                          "winbrand.dll")
    shutil.copy(fake(variant), target)
    try:
        yield target
    finally:
        os.remove(target)

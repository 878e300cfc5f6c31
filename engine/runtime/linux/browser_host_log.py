"""The helper's log: lines on its standard error (the profile's browser.log, where the helper
sends it), and the trace switch that makes them many."""

import os
import sys
import time

TRACE = bool(os.environ.get("QUORVEX_ENGINE_TRACE"))


def log(*words):
    print(time.strftime("%H:%M:%S"), *words, file=sys.stderr, flush=True)

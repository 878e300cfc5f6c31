"""The Linux side of the engine under Wine: starts the browser, hands it its pipes and ends it.

    python3 -I browser_host.py PIPE_FOLDER VIEW BROWSER [BROWSER ARGUMENTS...]

The host (a Wine process) cannot call Xlib or hand file descriptors to a Linux program, so
this program does both for it. It makes PIPE_FOLDER (mode 0700, so only the user can open
what is in it) with four FIFOs:

    devtools.in   host -> browser   DevTools messages, each ended by a NUL byte
    devtools.out  browser -> host
    control       host -> us        the window agent's commands (browser_host_agent.py)
    status        us -> host        its reports

Every FIFO is first held open here for reading and writing, so the host's opens never
block; "ready" then tells the host to open its ends, and its "hello" line tells us it has.
The browser then gets devtools.in and devtools.out as its fds 3 and 4, our holds are
closed and the folder is removed. From then on the host alone holds the other ends: when
it ends, however it ends, the browser reads the end of its pipe and quits, and we read the
end of ours.

The browser runs in a session of its own, and we ignore the terminal's signals: a Ctrl-C
in the terminal that started the host reaches neither. Both end with the host.

With an X display the browser shows a real window ("view native"), which the host embeds
into its own window through the window agent; without one it runs headless
("view screencast") and the host paints its frames.

The helper's other files (browser_host_*.py) are written beside this one by the host.
"""

import fcntl
import importlib.util
import os
import select
import signal
import socket
import subprocess
import sys
import time

# -I leaves our own folder off the path; it comes last, so nothing in it shadows the
# standard library. Nothing is compiled into it: the files are written afresh at each start.
sys.dont_write_bytecode = True
sys.path.append(os.path.dirname(os.path.abspath(__file__)))

from browser_host_agent import BROWSER_CLASS, PARKED_AT, Host, Windows  # noqa: E402
from browser_host_log import log  # noqa: E402

HELLO_TIMEOUT = 30.0
# The browser opens an app window, without tabs and toolbar, only for a page with an
# origin; an empty one will do.
FIRST_PAGE = "data:text/html,"


class Pipes:
    NAMES = ("devtools.in", "devtools.out", "control", "status")

    def __init__(self, folder):
        self.folder = folder
        os.mkdir(folder, 0o700)  # fails if it exists: the folder must be ours alone
        self.holds = []
        for name in self.NAMES:
            os.mkfifo(self.path(name), 0o600)
            self.holds.append(os.open(self.path(name), os.O_RDWR | os.O_CLOEXEC))
        with open(self.path("ready.tmp"), "w") as ready:
            ready.write("%d\n" % os.getpid())
        os.rename(self.path("ready.tmp"), self.path("ready"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def wait_hello(self):
        control = self.holds[2]
        line = b""
        deadline = time.monotonic() + HELLO_TIMEOUT
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([control], [], [], left)[0]:
                raise RuntimeError("the host never opened its pipes")
            line += os.read(control, 1)
        if line != b"hello\n":
            raise RuntimeError("unexpected greeting %r" % line)

    def open_ends(self):
        """Our own ends of the pipes, opened one way only; the holds then go."""
        ends = {
            "browser_in": os.open(self.path("devtools.in"), os.O_RDONLY | os.O_CLOEXEC),
            "browser_out": os.open(self.path("devtools.out"), os.O_WRONLY | os.O_CLOEXEC),
            "control": os.open(self.path("control"), os.O_RDONLY | os.O_CLOEXEC),
            "status": os.open(self.path("status"), os.O_WRONLY | os.O_CLOEXEC),
        }
        for hold in self.holds:
            os.close(hold)
        self.holds = []
        self.remove()
        return ends

    def remove(self):
        for name in self.NAMES + ("ready",):
            try:
                os.unlink(self.path(name))
            except OSError:
                pass
        try:
            os.rmdir(self.folder)
        except OSError:
            pass


def end_browser(browser):
    """The browser ends by itself once its pipe closes; this is for one that does not."""
    for sig, wait in ((None, 5.0), (signal.SIGTERM, 3.0), (signal.SIGKILL, 1.0)):
        if sig is not None:
            try:
                os.killpg(browser.pid, sig)
            except OSError:
                pass
        try:
            browser.wait(wait)
            break
        except subprocess.TimeoutExpired:
            pass
    # Its helpers share its process group.
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(browser.pid, sig)
        except OSError:
            return
        time.sleep(0.2)


def remove_stale_locks(browser_argv):
    """A browser killed outright leaves its profile's lock behind (SingletonLock names
    HOST-PID); the next one would refuse the profile. Removed only when that process is gone."""
    profile = next((a.split("=", 1)[1] for a in browser_argv if a.startswith("--user-data-dir=")),
                   None)
    if not profile:
        return
    try:
        owner = os.readlink(os.path.join(profile, "SingletonLock"))
    except OSError:
        return
    host, _, pid = owner.rpartition("-")
    if host != socket.gethostname() or not pid.isdigit():
        return  # another machine's, or not ours to judge
    try:
        os.kill(int(pid), 0)
        return  # still running
    except ProcessLookupError:
        pass
    except OSError:
        return
    for name in ("SingletonLock", "SingletonSocket", "SingletonCookie"):
        try:
            os.unlink(os.path.join(profile, name))
        except OSError:
            pass
    log("removed the stale profile lock of", owner)


def parent_death_signal():
    """A function for the child between fork and exec that has SIGKILL sent to it when its
    parent ends (PR_SET_PDEATHSIG); None where that cannot be had."""
    try:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        return None
    PR_SET_PDEATHSIG = 1
    return lambda: prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)


def randomized_address_space():
    """A function for the child between fork and exec that turns address-space randomization
    back on for the browser alone: Wine's loader runs without it (tools/wine, setarch -R), and
    every program it starts inherits that. None where personality() cannot be had."""
    try:
        import ctypes
        personality = ctypes.CDLL(None, use_errno=True).personality
    except (ImportError, OSError, AttributeError):
        return None
    personality.argtypes = [ctypes.c_ulong]
    personality.restype = ctypes.c_int
    ADDR_NO_RANDOMIZE = 0x0040000
    QUERY = 0xFFFFFFFF

    def restore():
        current = personality(QUERY)
        if current != -1 and current & ADDR_NO_RANDOMIZE:
            personality(current & ~ADDR_NO_RANDOMIZE)
    return restore


def main(argv):
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_IGN)
    # argv: the pipes' folder, the view ("screencast" or "auto"), the browser and its arguments.
    folder, view, browser_argv = argv[1], argv[2], argv[3:]
    # Our output and the browser's go to the log beside the pipes, not to whoever started
    # the host.
    log_file = os.open(os.path.join(os.path.dirname(folder), "browser.log"),
                       os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
    os.dup2(log_file, 1)
    os.dup2(log_file, 2)
    os.close(log_file)
    pipes = None
    try:
        pipes = Pipes(folder)
        pipes.wait_hello()
        ends = pipes.open_ends()
    except Exception as failure:  # the host sees the pipes never getting ready
        log("pipes:", failure)
        if pipes:
            pipes.remove()
        with open(folder + ".failed", "w") as marker:
            marker.write("%s\n" % failure)
        return 2

    helper = os.getpid()
    parent_death = parent_death_signal()
    randomize = randomized_address_space()

    def hand_over_pipes():
        # The browser ends with this helper: killed outright, the helper would otherwise
        # leave a browser that holds the profile and turns the next one away.
        if parent_death:
            parent_death()
            if os.getppid() != helper:
                os._exit(1)  # the helper is already gone
        if randomize:
            randomize()
        # Out of the way first: either end may itself be fd 3 or 4.
        moved = [fcntl.fcntl(ends[name], fcntl.F_DUPFD, 10) for name in ("browser_in", "browser_out")]
        os.dup2(moved[0], 3)
        os.dup2(moved[1], 4)

    def start(view_argv, display=True):
        # A headless browser that was started again because the display cannot be reached
        # is not given that display either.
        env = dict(os.environ)
        if not display:
            env.pop("DISPLAY", None)
        browser = subprocess.Popen(browser_argv + view_argv, stdin=subprocess.DEVNULL,
                                   pass_fds=(3, 4), preexec_fn=hand_over_pipes,
                                   start_new_session=True, env=env)
        # For the log (only the parent may read a process's personality): ours, the browser's.
        try:
            log("personality", open("/proc/self/personality").read().strip(),
                open("/proc/%d/personality" % browser.pid).read().strip())
        except OSError:
            pass
        return browser

    native_argv = ["--ozone-platform=x11", "--class=" + BROWSER_CLASS,
                   "--window-position=%d,%d" % PARKED_AT, "--app=" + FIRST_PAGE]
    headless_argv = ["--headless", "--disable-gpu-compositing", "about:blank"]
    if os.geteuid() == 0:
        # Only root needs it; --test-type keeps the browser from warning about it.
        browser_argv += ["--no-sandbox", "--test-type"]
    # "screencast" (the host's QUORVEX_ENGINE_VIEW) asks for the painted view even where
    # there is a display. The browser starts before our own X connection is made (loading
    # the X bindings takes a while); should that connection fail, it starts again headless.
    native = bool(os.environ.get("DISPLAY")) and view != "screencast" and \
        importlib.util.find_spec("Xlib") is not None
    windows = None
    remove_stale_locks(browser_argv)
    host = Host(ends, None, None)
    try:
        browser = start(native_argv if native else headless_argv)
        if native:
            try:
                windows = Windows()
            except Exception as failure:
                log("no X display:", failure)
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
                browser = start(headless_argv, display=False)
    except OSError as failure:
        log("browser:", failure)
        host.report("ended")
        return 3
    host.windows = windows
    host.report("view", "native" if windows else "screencast")
    os.close(ends["browser_in"])
    os.close(ends["browser_out"])
    host.browser = browser
    host.report("browser", browser.pid)
    try:
        host.serve()
    finally:
        end_browser(browser)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Runs the real quorvex.exe under Wine and looks at it from outside.

The suite runner (tools/run-tests) provides DISPLAY, WINEPREFIX and a
persistent wineserver; QUORVEX_BUILD names the build folder.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QUORVEX_BUILD", os.path.join(ROOT, "build", "windows-x64"))
# QUORVEX_EXE: another build's front end (the SDK build's), run with this build's tools.
QUORVEX_EXE = os.environ.get("QUORVEX_EXE", os.path.join(BUILD, "quorvex.exe"))
WINCTL_EXE = os.path.join(BUILD, "tests", "tools", "winctl.exe")
LAUNCH_EXE = os.path.join(BUILD, "tests", "tools", "launch.exe")

sys.path.insert(0, os.path.join(ROOT, "tools", "service"))

WM_CLOSE = 0x0010
WM_COMMAND = 0x0111
WM_DESTROY = 0x0002
WM_LBUTTONDOWN = 513
WM_LBUTTONUP = 514
WM_LBUTTONDBLCLK = 515
WM_RBUTTONDOWN = 516
WM_RBUTTONUP = 517
WM_CONTEXTMENU = 123
NIN_SELECT = 0x400
NIN_KEYSELECT = 0x401
WS_SYSMENU = 0x00080000


def read_frontend_constants(path=os.path.join(BUILD, "frontend_constants.txt")):
    """The front end's own numbers and names, as configuring the build wrote them
    from shell/window_ids.h and service/service_address.h."""
    try:
        with open(path, encoding="ascii") as f:
            lines = [line.strip() for line in f]
    except FileNotFoundError:
        raise RuntimeError(path + " is missing: configure the build first") from None
    return dict(line.split("=", 1) for line in lines if line and not line.startswith("#"))


FRONTEND_CONSTANTS = read_frontend_constants()
TRAY_CALLBACK = int(FRONTEND_CONSTANTS["TrayCallbackMessage"])
TRAY_UPDATE = int(FRONTEND_CONSTANTS["TrayUpdateMessage"])
SWITCH_COMMAND = int(FRONTEND_CONSTANTS["SwitchCommandId"])
EXIT_COMMAND = int(FRONTEND_CONSTANTS["ExitCommandId"])
TRAY_ICON_ID = int(FRONTEND_CONSTANTS["TrayIconId"])
WINDOW_CLASS = FRONTEND_CONSTANTS["WindowClassName"]
# The port the front end asks the service on; the stand-in must listen there.
SERVICE_PORT = int(FRONTEND_CONSTANTS["ServicePort"])


def wine_loader():
    """Wine's 64-bit loader, through tools/wine, which finds it (or says it is not installed)
    and lays out the address space the same on every start (without that a program may now
    and then end at once, before it runs)."""
    return os.path.join(ROOT, "tools", "wine")


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(BUILD, "wineprefix"))
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEARCH", "win64")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    if extra:
        env.update(extra)
    return env


def quiet(*args, env=None, timeout=120):
    """Runs a command with no pipes: Wine's background processes, started by the first
    program of a session, would hold them open."""
    return subprocess.run(list(args), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)


class OwnWine:
    """A Wine prefix and wineserver of a test class's own, whose desktop (the tray, the
    system's windows) lives on `display`: os.environ points at both until stop(), so every
    helper here follows."""

    WINESERVER = "/usr/lib/wine/wineserver"

    def __init__(self, prefix, display):
        self.prefix = prefix
        self.saved = {k: os.environ.get(k) for k in ("DISPLAY", "WINEPREFIX")}
        os.environ["DISPLAY"] = display
        os.environ["WINEPREFIX"] = prefix
        os.makedirs(prefix, exist_ok=True)
        self.env = wine_env()
        self.holder = None

    def quiet(self, *args):
        return quiet(*args, env=self.env, timeout=300)

    def end_holder(self):
        """Reaps the holder, which ends with its wineserver."""
        if self.holder is not None:
            try:
                self.holder.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.holder.kill()
                self.holder.wait(timeout=30)
            self.holder = None

    def restart(self, fresh=False):
        """A new session of the prefix; with `fresh`, of a new prefix, so that nothing an
        earlier run left there is met again."""
        self.quiet(self.WINESERVER, "-k")
        # The old server writes the registry into the prefix as it ends: it must be gone
        # before the prefix is replaced, and before a new server takes the prefix on.
        self.quiet(self.WINESERVER, "-w")
        self.end_holder()
        if fresh:
            shutil.rmtree(self.prefix, ignore_errors=True)
            os.makedirs(self.prefix)
        self.quiet(self.WINESERVER, "-p")
        self.hold()

    def hold(self):
        """Starts winctl hold as the session's first program (a new prefix is made for it,
        as wineboot --init would) and waits until it holds the desktop. Wine ends its
        desktop a second after the last program on it: a front end started then met a
        desktop that was closing, and one started later a new explorer.exe, whose tray
        window came up beside the old one's while that explorer was still ending."""
        folder = tempfile.mkdtemp(prefix="quorvex-hold-")
        ready = os.path.join(folder, "held")
        # No pipe of ours: the session's background processes start with this program.
        self.holder = subprocess.Popen([wine_loader(), WINCTL_EXE, "hold", windows_path(ready)],
                                       env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 300
            while not os.path.exists(ready):
                if self.holder.poll() is not None:
                    raise AssertionError("winctl hold ended (exit code %d) before it held "
                                         "Wine's desktop of %s" % (self.holder.returncode,
                                                                   self.prefix))
                if time.monotonic() > deadline:
                    raise AssertionError("winctl hold did not hold Wine's desktop of %s "
                                         "within 300 s" % self.prefix)
                time.sleep(0.1)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def stop(self):
        self.quiet(self.WINESERVER, "-k")
        self.quiet(self.WINESERVER, "-w")
        self.end_holder()
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


def windows_path(path):
    """The Wine view of a Unix path (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote(argument):
    """Quotes one argument the way CommandLineToArgvW reads it back."""
    if argument and not any(c in argument for c in ' \t"'):
        return argument
    out, backslashes = '"', 0
    for c in argument:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out += "\\" * (backslashes * 2 + 1) + '"'
        else:
            out += "\\" * backslashes + c
        backslashes = 0
    return out + "\\" * (backslashes * 2) + '"'


def run_wine(*command, env=None, timeout=60):
    """Runs one Windows program to its end; returns the CompletedProcess, output as bytes.
    The output goes through files, never pipes: a program that is the first on an idle
    desktop starts Wine's explorer.exe, which inherits its output handles and keeps them
    open long after the program ended, so reading a pipe to its end would wait for explorer."""
    env = dict(env or wine_env())
    # Wine's own error lines, where nobody chose the channels: a program that fails
    # before it runs says nothing of its own.
    if env.get("WINEDEBUG") == "-all":
        env["WINEDEBUG"] = "-all,err+all"
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([wine_loader(), *map(str, command)], env=env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=timeout)
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    return result


def winctl(*args, timeout=60, env=None):
    """Runs one winctl command; returns (exit code, parsed JSON or text). Exit code 1 means
    the target was not found, when winctl says so; any other failure is winctl's own, or
    Wine's, and raises, rather than passing for a missing window."""
    result = run_wine(WINCTL_EXE, *args, env=env, timeout=timeout)
    not_found = result.returncode == 1 and b"winctl: not found" in result.stderr
    if result.returncode != 0 and not not_found:
        raise RuntimeError("winctl %s ended with %d: %s" % (
            " ".join(map(str, args)), result.returncode,
            result.stderr.decode("utf-8", "replace")[-2000:]))
    text = result.stdout.decode("utf-8", "replace").strip()
    try:
        return result.returncode, json.loads(text) if text else None
    except ValueError:
        return result.returncode, text


def windows_of_class(class_name):
    code, found = winctl("list", class_name)
    return found if code == 0 and isinstance(found, list) else []


def wait_until(predicate, timeout, interval=0.2, message="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for " + message)
        time.sleep(interval)


class Program:
    """One Windows process started through launch.exe: full exit code, stdout, stderr."""

    def __init__(self, command_line, env=None, exe_dir=None):
        self.dir = tempfile.mkdtemp(prefix="quorvex-run-")
        self.command_line = command_line
        self.env = wine_env(env)
        self.cwd = exe_dir
        self.process = None

    @classmethod
    def frontend(cls, *args, env=None, exe=QUORVEX_EXE, raw_args=None):
        tail = raw_args if raw_args is not None else " ".join(quote(a) for a in args)
        line = quote(windows_path(exe)) + (" " + tail if tail else "")
        return cls(line, env=env, exe_dir=os.path.dirname(exe)).start()

    def start(self):
        env = dict(self.env, QUORVEX_LAUNCH_COMMAND_LINE=self.command_line)
        # Wine's own messages (an unhandled exception, say) go to the loader's stderr, not to
        # the program's: kept in a file, never a pipe that a child could hold open.
        with open(os.path.join(self.dir, "wine.log"), "wb") as wine_log:
            self.process = subprocess.Popen(
                [wine_loader(), LAUNCH_EXE, windows_path(self.dir)], env=env,
                cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=wine_log)
        return self

    def _read(self, name, binary=False):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        return data if binary else data.decode("utf-8", "replace")

    @property
    def pid(self):
        text = wait_until(lambda: self._read("pid"), 60, message="process start")
        return int(text)

    def exit_code(self):
        text = self._read("exitcode")
        return None if text is None else int(text)

    def wait(self, timeout=60):
        """Waits for the end; returns the 32-bit exit code."""
        wait_until(lambda: self.exit_code() is not None, timeout, message="process end")
        self.process.wait(timeout=30)
        return self.exit_code()

    def running(self):
        return self.exit_code() is None

    def stdout(self):
        return self._read("stdout") or ""

    def stderr(self):
        return self._read("stderr") or ""

    def windows(self, class_name=WINDOW_CLASS):
        pid = self.pid
        return [w for w in windows_of_class(class_name) if w["pid"] == pid]

    def wait_window(self, class_name=WINDOW_CLASS, timeout=60):
        return wait_until(lambda: (self.windows(class_name) or [None])[0], timeout,
                          message="window of class " + class_name)

    def wait_ready(self, timeout=60):
        """Waits for the window and for its message loop to answer; returns the window."""
        window = self.wait_window(timeout=timeout)
        wait_until(lambda: send(window, 0) is not None, timeout, message="message loop")
        return window

    def kill(self):
        if self.running() and self._read("pid") is None:
            # It never reported its pid: the launcher is ended instead, at once, rather than
            # waited for (a failed start is reported by the test that waited for it).
            if self.process and self.process.poll() is None:
                self.process.kill()
            return
        if self.running():
            subprocess.run([wine_loader(), "taskkill", "/F", "/PID", str(self.pid)],
                           env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            try:
                self.wait(30)
            except AssertionError:
                pass

    def report(self):
        """What a failed test needs to know of this program: how it ended and what it said."""
        code = self.exit_code()
        lines = ["%s: %s" % (self.command_line,
                             "still running" if code is None else "exit code 0x%08x" % code)]
        for name in ("stderr", "wine.log"):
            text = (self._read(name) or "").strip()
            if text:
                lines.append("  %s (last 2000 characters):\n%s" % (name, text[-2000:]))
        return "\n".join(lines)

    def cleanup(self):
        self.kill()
        if self.process:
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def tray_icon_count():
    """Icons in Wine's stand-alone tray (one child window each)."""
    code, icons = winctl("tray-icons")
    return len(icons) if code == 0 and isinstance(icons, list) else 0


def balloon_texts():
    """The texts of the balloons the shell shows now."""
    code, balloons = winctl("balloons")
    return [b["text"] for b in balloons] if code == 0 and isinstance(balloons, list) else []


def open_menu_height(timeout_ms=20000):
    """Height of the popup menu once it shows (one item or two), or None."""
    code, menu = winctl("menu-wait", timeout_ms)
    return menu["rect"][3] - menu["rect"][1] if code == 0 else None


def open_menu_items(timeout_ms=20000, env=None):
    """The number of items of the popup menu once it shows, or None. Under Wine it is told
    by the menu's height against winctl's own menus, so winctl runs in the front end's
    language (`env`: a wine_env with its LC_ALL), whose menu font it then draws with."""
    code, menu = winctl("menu-wait", timeout_ms, env=env)
    return menu["items"] if code == 0 else None


def screenshot(window, path):
    """Saves the window's area of the screen; returns the grey level's spread
    (0 for a blank area)."""
    r = info(window)["rect"]
    geometry = "%dx%d+%d+%d" % (r[2] - r[0], r[3] - r[1], r[0], r[1])
    subprocess.run(["import", "-display", os.environ["DISPLAY"], "-window", "root", "-crop",
                    geometry, path], check=True, timeout=60, stdin=subprocess.DEVNULL)
    spread = subprocess.run(["convert", path, "-colorspace", "gray", "-format",
                             "%[fx:standard_deviation]", "info:"], check=True, timeout=60,
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout
    return float(spread.decode().strip() or 0)


def browser_processes(prefix=None):
    """Unix pids of front-end browsers: profile QuorvexEngine in the front end's user data
    folder (%LOCALAPPDATA%\\Quorvex\\WebView2, or WebView2-elevated) of a Wine prefix (this
    test run's by default). The engine tests, which may run meanwhile, keep theirs in folders
    of their own and are neither counted nor killed."""
    prefix = os.path.realpath(prefix or wine_env()["WINEPREFIX"])
    found = subprocess.run(["pgrep", "-f", "--", "user-data-dir=%s/.*/Quorvex/WebView2[^/]*/QuorvexEngine"
                            % prefix],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout
    return [int(p) for p in found.split()]


def runs_in_prefix(pid, prefix=None):
    """Whether process pid runs with a Wine prefix (this test run's by default); False for
    a process that has gone."""
    wanted = ("WINEPREFIX=" + (prefix or wine_env()["WINEPREFIX"])).encode()
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            return wanted in f.read().split(b"\0")
    except OSError:
        return False


def front_end_pids(prefix=None):
    """Front ends of a Wine prefix (this test run's by default)."""
    found = subprocess.run(["pgrep", "-f", "quorvex.exe"], stdout=subprocess.PIPE,
                           stdin=subprocess.DEVNULL).stdout
    return [pid for pid in map(int, found.split()) if runs_in_prefix(pid, prefix)]


def main_browser_processes():
    """The browsers themselves, without their renderers, zygotes and helpers."""
    found = []
    for pid in browser_processes():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        if not any(a.startswith(b"--type=") for a in arguments):
            found.append(pid)
    return found


def post(window, message, wparam=0, lparam=0):
    code, _ = winctl("post", window["hwnd"], message, wparam, lparam)
    return code == 0


def send(window, message, wparam=0, lparam=0):
    code, result = winctl("send", window["hwnd"], message, wparam, lparam)
    return result if code == 0 else None


def tray_event(window, event, anchor=(0, 0), icon_id=None):
    """Posts the tray icon's callback as the shell sends it to a version-4 icon, which the
    front end's is: the event in the low word of lParam, the icon's id in the high word, the
    anchor (screen coordinates) in wParam."""
    x, y = anchor
    icon_id = TRAY_ICON_ID if icon_id is None else icon_id
    return post(window, TRAY_CALLBACK, ((y & 0xFFFF) << 16) | (x & 0xFFFF),
                (icon_id << 16) | event)


def tray_select(window):
    """What the shell sends after a left click on the icon (NIN_SELECT)."""
    return tray_event(window, NIN_SELECT)


def tray_menu(window, anchor=(200, 200)):
    """What the shell sends after a right click on the icon: WM_CONTEXTMENU at the point."""
    return tray_event(window, WM_CONTEXTMENU, anchor)


def info(window):
    code, result = winctl("info", window["hwnd"])
    return result if code == 0 else None


class FrontEndTestCase(unittest.TestCase):
    """Starts front ends and always ends them, so no test leaks into the next."""

    def setUp(self):
        self.programs = []
        for leftover in windows_of_class(WINDOW_CLASS):
            subprocess.run([wine_loader(), "taskkill", "/F", "/PID", str(leftover["pid"])],
                           env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)

    def tearDown(self):
        # A failed test shows how each of its front ends ended (a crash, say) before they go.
        if self._failed():
            for program in self.programs:
                sys.stderr.write(program.report() + "\n")
        for program in reversed(self.programs):
            program.cleanup()

    def _failed(self):
        # unittest tells tearDown nothing of the test's outcome; its result lists do.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in getattr(result, "errors", []) + getattr(result, "failures", []))

    def start(self, *args, **kwargs):
        program = Program.frontend(*args, **kwargs)
        self.programs.append(program)
        return program


class ServedPageTestCase(FrontEndTestCase):
    """Front ends showing a test page of the class's own (PAGE), which the stand-in service
    serves at "/"; no browser is left after each test."""

    PAGE = None

    def setUp(self):
        super().setUp()
        from control import Service

        self.service = Service.start(SERVICE_PORT)
        self.service.script("GET", "/", body=self.PAGE, headers={"Content-Type": "text/html"})

    def tearDown(self):
        super().tearDown()
        self.service.stop()
        wait_until(lambda: not browser_processes(), 30, message="no browser left")

"""The Windows Installer package under Wine's msiexec, in a Wine prefix of its own: install,
the installed program's run, upgrade, downgrade refused, removal, and a front end that runs
meanwhile. It starts an Xvfb of its own, so its windows never cover or take the focus from
those of the tests running beside it; run-isolated gives it a network of its own, so the
installed front end never meets a service another test started on the front end's port."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("QUORVEX_BUILD", os.path.join(ROOT, "build", "windows-x64"))
# Another module of these tests names a prefix of its own, so both can run at once.
PREFIX = os.environ.get("QUORVEX_MSI_PREFIX", os.path.join(BUILD, "msi-prefix"))
# Everything Wine below runs in this prefix; no menu entries leak into the Linux desktop.
os.environ["WINEPREFIX"] = PREFIX
os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe="
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import (QUORVEX_EXE, WINCTL_EXE, WINDOW_CLASS, WM_COMMAND, OwnWine,  # noqa: E402
                     Program, browser_processes, info, open_menu_height, post, quote, tray_menu,
                     wait_until, winctl, windows_of_class, windows_path, wine_env, wine_loader)
import icon_images  # noqa: E402

VERSION = os.environ.get("QUORVEX_VERSION", "1.0.0")
MSI = os.environ.get("QUORVEX_MSI", os.path.join(BUILD, "Quorvex-%s-x64.msi" % VERSION))
ACTIONS = os.path.join(BUILD, "packaging", "quorvex_setup_actions.dll")
BUILD_MSI = os.path.join(ROOT, "packaging", "build-msi")
# The SDK build's front end (QUORVEX_EXE) has Microsoft's loader beside it, and its package
# installs it there too.
LOADER = os.path.join(os.path.dirname(QUORVEX_EXE), "WebView2Loader.dll")
if not os.path.exists(LOADER):
    LOADER = None
INSTALLED_FILES = sorted(["quorvex.exe"] + (["WebView2Loader.dll"] if LOADER else []))

INSTALL_DIR = os.path.join(PREFIX, "drive_c", "Program Files", "Quorvex")
INSTALLED_EXE = os.path.join(INSTALL_DIR, "quorvex.exe")
INSTALLED_EXE_WINDOWS = "C:\\Program Files\\Quorvex\\quorvex.exe"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
PRODUCTS_KEY = "HKLM\\Software\\Classes\\Installer\\Products"
IDOK = 1
DOWNGRADE_TEXT = ("A newer version of Quorvex is already installed. "
                  "Remove it first to install this version.")

# The program's icon images, decoded: {size: (width, height, RGBA pixels)}.
ICONS = os.path.join(ROOT, "resources", "icons")
PROGRAM_ICONS = {}
for name in os.listdir(ICONS):
    found = re.fullmatch(r"quorvex-(\d+)\.(dib|png)", name)
    if found:
        PROGRAM_ICONS[int(found.group(1))] = icon_images.decode_image(
            open(os.path.join(ICONS, name), "rb").read())



def unix_path(path):
    """The prefix's file behind a C: path."""
    if not path[:3].upper() == "C:\\":
        raise AssertionError("not on drive C: " + path)
    return os.path.join(PREFIX, "drive_c", *path[3:].split("\\"))


def reg_run(key):
    """Wine's reg query of a key and all below it: (exit code, its output)."""
    result = subprocess.run([wine_loader(), "reg", "query", key, "/s"], env=wine_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def reg_query(key):
    """{key: {name: value}} of a registry key and all below it, read with Wine's reg."""
    keys, current = {}, None
    for line in reg_run(key)[1].splitlines():
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.strip(), {})
        elif current is not None and line.startswith("    "):
            parts = re.split(r"    (REG_\w+)    ?", line.strip(), maxsplit=1)
            if len(parts) == 3:
                current[parts[0]] = parts[2]
    return keys


def entries():
    """The installed-programs entries of Quorvex."""
    return [values for values in reg_query(UNINSTALL_KEY).values()
            if values.get("DisplayName") == "Quorvex"]


def registered_products():
    return [values for values in reg_query(PRODUCTS_KEY).values()
            if values.get("ProductName") == "Quorvex"]


def marked_exe(folder, mark):
    """quorvex.exe with bytes after its image, which Windows ignores: an executable that runs
    the same and is told apart by its contents."""
    path = os.path.join(folder, "quorvex-%s.exe" % mark)
    with open(QUORVEX_EXE, "rb") as source, open(path, "wb") as out:
        out.write(source.read() + b"\0" + mark.encode())
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def start_xvfb():
    """An X server of this test's own; DISPLAY names it from then on."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as numbers:
        number = numbers.readline().strip().decode()
    if not number:
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    return xvfb


class InstallerCase(unittest.TestCase):
    """A fresh prefix and an X server for the class, nothing of Quorvex installed before each
    test, and msiexec, the installed front end and the package builder at hand."""

    @classmethod
    def setUpClass(cls):
        xvfb = start_xvfb()
        cls.addClassCleanup(lambda: (xvfb.kill(), xvfb.wait()))
        # A fresh prefix each run: nothing a previous run installed is met again.
        cls.wine = OwnWine(PREFIX, os.environ["DISPLAY"])
        cls.wine.restart(fresh=True)
        subprocess.run([wine_loader(), "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v",
                        "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"], env=wine_env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        cls.work = tempfile.mkdtemp(prefix="quorvex-installer-")

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.programs = []
        self.logs = 0
        self.remove_all()

    def tearDown(self):
        for program in reversed(self.programs):
            program.cleanup()
        wait_until(lambda: not browser_processes(PREFIX), 30, message="no browser left")

    def run_windows(self, command_line, timeout=300):
        program = Program(command_line)
        self.programs.append(program)
        program.start()
        return program.wait(timeout)

    def msiexec(self, *arguments):
        """Runs msiexec quietly with a verbose log; returns (exit code, log text)."""
        self.logs += 1
        log = os.path.join(self.work, "%s-%d.log" % (self._testMethodName, self.logs))
        line = " ".join(["msiexec.exe", *arguments, "/qn", "/l*v", quote(windows_path(log))])
        code = self.run_windows(line)
        try:
            with open(log, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            text = ""
        return code, text

    def install(self, msi):
        return self.msiexec("/i", quote(windows_path(msi)))

    def assert_ok(self, result):
        """An msiexec run that succeeded; a failed one is shown with its log's errors."""
        code, log = result
        if code != 0:
            errors = [l for l in log.splitlines() if "Return value 3" in l or "rror" in l]
            self.fail("msiexec ended with %d; its log: %s" % (
                code, "\n".join(errors[-12:]) or log[-3000:]))

    def remove_all(self):
        for entry in entries():
            product_code = re.search(r"\{[0-9A-F-]+\}", entry["UninstallString"]).group(0)
            self.assert_ok(self.msiexec("/x", product_code))

    def build(self, version, exe=QUORVEX_EXE):
        out = os.path.join(self.work, "Quorvex-%s-%s.msi" % (version, os.path.basename(exe)))
        subprocess.run([sys.executable, BUILD_MSI, "--version", version, "--exe", exe,
                        "--actions", ACTIONS, "--output", out] +
                       (["--loader", LOADER] if LOADER else []), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120)
        return out

    def start_installed(self):
        """Starts the installed front end as the shortcut does; returns it and its window."""
        front = Program(quote(INSTALLED_EXE_WINDOWS))
        self.programs.append(front)
        front.start()
        window = front.wait_window()
        wait_until(lambda: info(window)["visible"], 30, message="window shown")
        return front, window

    def assert_installed(self, version, exe_bytes):
        found = entries()
        if len(found) != 1:
            code, out = reg_run(UNINSTALL_KEY)
            self.fail("%d installed-programs entries of Quorvex, not 1: %r; reg query of %s "
                      "ended with %d, its last lines:\n%s" % (
                          len(found), found, UNINSTALL_KEY, code,
                          "\n".join(out.splitlines()[-20:])))
        [entry] = found
        self.assertEqual((entry["DisplayVersion"], entry["Publisher"]), (version, "Quorvex"))
        # Removal only: the entry offers neither Modify nor Repair.
        self.assertEqual((entry.get("NoModify"), entry.get("NoRepair")), ("0x1", "0x1"))
        # No browser file; a loader only in the SDK build's package, as the SDK has it.
        self.assertEqual(sorted(os.listdir(INSTALL_DIR)), INSTALLED_FILES)
        self.assertEqual(read(INSTALLED_EXE), exe_bytes)
        if LOADER:
            self.assertEqual(read(os.path.join(INSTALL_DIR, "WebView2Loader.dll")), read(LOADER))
        return entry

    def assert_program_icon(self, ico):
        try:
            installed = icon_images.decode_ico(ico)
        except ValueError as e:
            self.fail("the entry's icon does not decode: %s" % e)
        sizes = [width for width, _, _ in installed]
        self.assertEqual(sorted(sizes), sorted(PROGRAM_ICONS), "the entry's icon sizes")
        for width, height, pixels in installed:
            self.assertEqual(pixels, PROGRAM_ICONS[width][2],
                             "the entry's %dx%d image differs from the program's" % (width, height))

    def shortcut(self, log):
        """Quorvex.lnk in the folder the installer's ProgramMenuFolder names (Wine gives the
        user's Start menu even for a per-machine install, Windows the common one)."""
        folder = re.search(r"Property\(S\): ProgramMenuFolder = (.*?)\r?$", log, re.M).group(1)
        return os.path.join(unix_path(folder), "Quorvex.lnk")

    def assert_removed(self, log, product):
        self.assertEqual(entries(), [])
        self.assertEqual(registered_products(), [])
        self.assertFalse(os.path.exists(INSTALL_DIR))
        self.assertFalse(os.path.exists(self.shortcut(log)))
        self.assertFalse(os.path.exists(unix_path(product["ProductIcon"])))


class Installer(InstallerCase):
    def test_install_run_remove(self):
        # A front end already running (here one that ignores Exit, so that being asked
        # would end it after the wait) is left alone by a first install.
        running = self.decoy(self.stuck_exe())
        code, log = self.install(MSI)
        self.assertEqual(code, 0)
        self.assertNotIn("asking Quorvex to exit", log)
        self.assertIsNone(running.poll(), "a first install ended a running front end")
        running.kill()
        running.wait()
        self.assert_installed(VERSION, read(QUORVEX_EXE))
        link = read(self.shortcut(log))
        self.assertTrue(INSTALLED_EXE_WINDOWS.encode() in link or
                        INSTALLED_EXE_WINDOWS.encode("utf-16-le") in link)
        # The entry's icon, cached by the installer: the program's own images, each at its
        # size with its pixels.
        [product] = registered_products()
        self.assert_program_icon(read(unix_path(product["ProductIcon"])))

        front, window = self.start_installed()
        self.assertEqual(window["title"], "Quorvex")
        # No service answers here: the tray menu holds Exit alone.
        tray_menu(window)
        self.assertIsNotNone(open_menu_height(), "the tray menu did not open")
        self.assertEqual(winctl("menu-pick", 0, 5000)[0], 0)
        self.assertEqual(front.wait(30), 0)
        wait_until(lambda: not browser_processes(PREFIX), 20, message="browser ended")

        code, _ = self.msiexec("/x", quote(windows_path(MSI)))
        self.assertEqual(code, 0)
        self.assert_removed(log, product)

    def test_upgrade_and_removal_end_the_running_front_end(self):
        old_exe = marked_exe(self.work, "old")
        self.assert_ok(self.install(self.build("0.9.0", old_exe)))
        self.assert_installed("0.9.0", read(old_exe))
        old, _ = self.start_installed()

        # The upgrade asks the old front end to exit (code 0: its own Exit, not terminated),
        # then replaces it: one entry, the new version, the new executable.
        code, log = self.install(MSI)
        self.assertEqual(code, 0)
        self.assertEqual(old.wait(30), 0)
        self.assertIn("asking Quorvex to exit", log)
        self.assert_installed(VERSION, read(QUORVEX_EXE))
        self.assertTrue(os.path.exists(self.shortcut(log)))

        # Removal does the same, and leaves nothing behind.
        new, _ = self.start_installed()
        [product] = registered_products()
        code, _ = self.msiexec("/x", quote(windows_path(MSI)))
        self.assertEqual(code, 0)
        self.assertEqual(new.wait(30), 0)
        self.assert_removed(log, product)

    def test_older_over_newer_is_refused(self):
        newer_exe = marked_exe(self.work, "newer")
        major = int(VERSION.split(".")[0])
        newer = "%d.0.0" % (major + 1)
        self.assert_ok(self.install(self.build(newer, newer_exe)))
        running = self.decoy(self.stuck_exe())
        # With the basic interface, so that the refusal shows as the user would see it.
        installer = Program("msiexec.exe /i %s /qb" % quote(windows_path(MSI)))
        self.programs.append(installer)
        installer.start()
        box = wait_until(lambda: self.message_box(installer.pid), 120, message="message box")
        self.assertIn(DOWNGRADE_TEXT, [child["text"] for child in winctl("children", box["hwnd"])[1]])
        post(box, WM_COMMAND, IDOK)
        self.assertEqual(installer.wait(60), 1603)  # ERROR_INSTALL_FAILURE
        self.assert_installed(newer, read(newer_exe))
        # The refusal comes before any front end is asked to exit.
        self.assertIsNone(running.poll(), "a refused downgrade ended a running front end")

    def message_box(self, pid):
        return next((w for w in windows_of_class("#32770") if w["pid"] == pid), None)

    def decoy(self, exe):
        """A window of the front end's class, made by a process that ignores Exit."""
        process = subprocess.Popen([wine_loader(), exe, "decoy", WINDOW_CLASS, "300"],
                                   env=wine_env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertTrue(process.stdout.readline().strip())
        return process

    def stuck_exe(self):
        """A quorvex.exe whose window (of the front end's class) ignores Exit."""
        folder = os.path.join(self.work, "stuck")
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "quorvex.exe")
        shutil.copyfile(WINCTL_EXE, exe)
        return exe

    def test_same_version_rebuilt_replaces_and_a_stuck_front_end_is_terminated(self):
        self.assert_ok(self.install(MSI))
        rebuilt_exe = marked_exe(self.work, "rebuilt")
        rebuilt = self.build(VERSION, rebuilt_exe)
        # Another program that registered the same class name (matched without regard to
        # case) is not a front end: it must outlive the setup. A quorvex.exe whose window
        # ignores Exit is ended after the wait.
        lookalike = self.decoy(WINCTL_EXE)
        stuck = self.decoy(self.stuck_exe())
        code, log = self.install(rebuilt)
        self.assertEqual(code, 0)
        self.assertIn("did not exit in time; terminating it", log)
        stuck.wait(30)
        self.assertIsNone(lookalike.poll())
        self.assertEqual(len(windows_of_class(WINDOW_CLASS)), 1)
        self.assert_installed(VERSION, read(rebuilt_exe))


if __name__ == "__main__":
    unittest.main()

"""The real quorvex.exe with the system WebView2 chosen (QUORVEX_WEBVIEW=system or
auto): with nothing installed it goes on without a page; with a loader beside it, the
bring-up's own arguments reach that loader; the runtime is called from the window
thread as a single-threaded apartment (and asked again, alike, when its controller fails),
and one that keeps failing gives way to our engine's page."""
import os
import shutil
import subprocess
import tempfile

from harness import (BUILD, EXIT_COMMAND, QUORVEX_EXE, SERVICE_PORT, WM_COMMAND,
                     FrontEndTestCase, balloon_texts, browser_processes, open_menu_height, post,
                     tray_menu, wait_until, wine_env, winctl, windows_path)
from control import Service, header

LOADER_DOUBLE = os.path.join(BUILD, "tests", "system_webview", "doubles", "loader",
                             "WebView2Loader.dll")
RUNTIME_DOUBLE = os.path.join(BUILD, "tests", "system_webview", "doubles", "runtime",
                              "EmbeddedBrowserWebView.dll")
USER_AGENT = "Quorvex Windows"


def records(path):
    """The doubles' records: one dict per line (the first field under "who")."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    out = []
    for line in lines:
        fields = line.split("\t")
        record = {"who": fields[0]}
        record.update(field.split("=", 1) for field in fields[1:] if "=" in field)
        out.append(record)
    return out



def prefix_path(path):
    """The Unix path of a C: path of the Wine prefix."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(wine_env()["WINEPREFIX"], "drive_c", *path[3:].split("\\"))

class SystemWebView(FrontEndTestCase):
    def setUp(self):
        super().setUp()
        self.service = Service.start(SERVICE_PORT)
        self.addCleanup(self.service.stop)
        self.folder = tempfile.mkdtemp(prefix="quorvex-system-webview-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def page_loaded(self):
        return [r for r in self.service.requests()
                if r["path"].endswith("getTunnelStat") and header(r, "User-Agent") != USER_AGENT]

    def test_nothing_found_keeps_running_with_the_exit_only_menu(self):
        # The loader is loaded at run time: the executable does not import it.
        imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", QUORVEX_EXE],
                                 stdout=subprocess.PIPE, check=True).stdout.decode("latin-1")
        self.assertIn("DLL Name: KERNEL32.dll", imports)
        self.assertNotIn("webview2loader", imports.lower())

        front = self.start(env={"QUORVEX_WEBVIEW": "system"})
        window = front.wait_ready()
        # The status check's balloon, ten seconds after start: time enough for our engine to
        # have shown the page (it takes a few seconds here), had it been tried.
        wait_until(lambda: "Quorvex Disconnected" in balloon_texts(), 40, message="balloon")
        self.assertFalse(self.page_loaded())
        self.assertFalse(browser_processes())
        self.assertTrue(front.running())
        # Without a page the menu's first item is Exit (with one it would be Connect).
        self.assertEqual(self.menu_pick(window, 0), 0)
        self.assertEqual(front.wait(30), 0)

    def test_the_bring_up_reaches_the_loader_beside_the_executable(self):
        exe = os.path.join(self.folder, "quorvex.exe")
        shutil.copy(QUORVEX_EXE, exe)
        shutil.copy(LOADER_DOUBLE, os.path.join(self.folder, "WebView2Loader.dll"))
        log = os.path.join(self.folder, "records.txt")
        front = self.start(exe=exe, env={"QUORVEX_WEBVIEW": "system",
                                         "QUORVEX_DOUBLE_LOG": windows_path(log)})
        window = front.wait_ready()
        created, controller = self.bring_up_records(log, window)
        self.assertEqual(created[0]["folder"], "(null)")
        # The user data folder is the program's own under the local application data, never
        # the temporary folder, and it exists before the runtime is asked.
        data = created[0]["data"]
        self.assertTrue(data.endswith("\\AppData\\Local\\Quorvex\\WebView2"), data)
        self.assertFalse(data.lower().startswith(created[0]["temp"].lower()), created[0])
        self.assertTrue(os.path.isdir(prefix_path(data)), data)
        self.assertEqual(int(created[0]["options"], 16), 0)
        self.assertEqual(created[0]["apartment"], "sta")
        # The environment's handler asked for the main window's controller on its thread.
        self.assertEqual(int(controller[0]["window"]), window["hwnd"])
        self.assertEqual(controller[0]["window_thread"], "1")
        self.assertEqual(controller[0]["same_thread"], "1")
        self.assertFalse(browser_processes())
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def bring_up_records(self, log, window):
        """What the double recorded of the bring-up: the environment requests and the
        controller requests. The double's controller request always fails, each time a
        failure of the browser: the front end asks again with the same arguments, and the
        third failure ends in the runtime notice, which is waited for."""
        wait_until(lambda: any(c["class"].lower() == "static"
                               for c in winctl("children", window["hwnd"])[1] or []), 30,
                   message="the notice after the third failed controller")
        seen = records(log)
        created = [r for r in seen if r.get("entry") == "create"]
        controller = [r for r in seen if r.get("entry") == "controller"]
        self.assertEqual(len(created), 3, "environment requests")
        self.assertEqual(len(controller), 3, "controller requests")
        def asked(request):
            shape = {k: request.get(k) for k in ("folder", "data", "apartment", "kind", "thread")}
            shape["options"] = int(request["options"], 16) != 0
            return shape
        for again in created[1:]:
            self.assertEqual(asked(again), asked(created[0]), "asked again otherwise")
        return created, controller

    def runtime_folder(self, marker=None):
        """A runtime folder holding the runtime double (and a marker file beside it)."""
        folder = os.path.join(self.folder, "runtime")
        dll = os.path.join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
        os.makedirs(os.path.dirname(dll))
        shutil.copy(RUNTIME_DOUBLE, dll)
        if marker:
            open(os.path.join(os.path.dirname(dll), marker), "w").close()
        return folder

    def test_the_runtime_is_called_from_a_single_threaded_window_thread(self):
        log = os.path.join(self.folder, "records.txt")
        front = self.start(env={"QUORVEX_WEBVIEW": "system",
                                "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER":
                                    windows_path(self.runtime_folder()),
                                "QUORVEX_DOUBLE_LOG": windows_path(log)})
        window = front.wait_ready()
        created, controller = self.bring_up_records(log, window)
        self.assertEqual(created[0]["apartment"], "sta")
        self.assertEqual(created[0]["kind"], "1")
        self.assertEqual(created[0]["thread"], controller[0]["thread"])
        self.assertEqual(controller[0]["window_thread"], "1")
        self.assertEqual(int(controller[0]["window"]), window["hwnd"])
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def test_a_runtime_that_keeps_failing_gives_way_to_our_engine(self):
        log = os.path.join(self.folder, "records.txt")
        front = self.start(env={"QUORVEX_WEBVIEW": "auto",
                                "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER":
                                    windows_path(self.runtime_folder("fail-later")),
                                "QUORVEX_DOUBLE_LOG": windows_path(log)})
        window = front.wait_ready()
        wait_until(self.page_loaded, 60, message="our engine's page")
        created = [r for r in records(log) if r.get("entry") == "create"]
        # Tried once more after the first failure, then never again.
        self.assertEqual([r["result"] for r in created], ["late", "late"])
        self.assertTrue(browser_processes())
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def test_our_engine_as_a_fixed_version_runtime_shows_the_page(self):
        # The runtime DLL the default build writes, found as Microsoft's loader finds a
        # fixed-version runtime: its entry, not the engine linked into the executable (which
        # QUORVEX_WEBVIEW=system leaves out), serves the page.
        runtime = os.path.join(BUILD, "webview2-runtime")
        self.assertTrue(os.path.isfile(os.path.join(runtime, "EBWebView", "x64",
                                                    "EmbeddedBrowserWebView.dll")))
        front = self.start(env={"QUORVEX_WEBVIEW": "system",
                                "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(runtime)})
        window = front.wait_ready()
        wait_until(self.page_loaded, 60, message="the page through the runtime's entry")
        self.assertTrue(browser_processes())
        post(window, WM_COMMAND, EXIT_COMMAND)
        self.assertEqual(front.wait(30), 0)

    def menu_pick(self, window, index):
        """Opens the tray menu, picks an item; returns winctl's exit code."""
        # A lost post would otherwise read as a menu that did not open.
        self.assertTrue(tray_menu(window), "the post failed")
        self.assertIsNotNone(open_menu_height(), "the tray menu did not open")
        return winctl("menu-pick", index, 5000)[0]

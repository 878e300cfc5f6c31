"""quorvex.exe as Windows sees it before it runs: it loads only Windows' own libraries (and,
in the SDK build, Microsoft's loader beside it), and it names itself and its version."""
import os
import subprocess
import unittest

from pe_file import PeFile

EXE = os.environ["QUORVEX_EXE"]
SDK_EXE = os.environ.get("QUORVEX_SDK_EXE", "")

# Windows' own libraries, which the loader takes from System32 (most are known DLLs).
SYSTEM_LIBRARIES = {"advapi32.dll", "comctl32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
                    "ole32.dll", "oleaut32.dll", "rasapi32.dll", "shell32.dll", "shlwapi.dll",
                    "user32.dll", "version.dll", "winhttp.dll", "wininet.dll", "ws2_32.dll"}


def builds():
    """(name, path) of each build's executable; the SDK build's when the SDK is here."""
    found = [("windows-x64", EXE)]
    if SDK_EXE:
        if not os.path.isfile(SDK_EXE):
            raise AssertionError(SDK_EXE + " is missing: cmake --preset windows-x64-sdk && "
                                 "cmake --build --preset windows-x64-sdk (tools/run-tests does)")
        found.append(("windows-x64-sdk", SDK_EXE))
    return found


def objdump_imports(path):
    out = subprocess.run([os.environ.get("QUORVEX_OBJDUMP") or "x86_64-w64-mingw32-objdump",
                          "-p", path], stdout=subprocess.PIPE, check=True, text=True).stdout
    return [line.split(":", 1)[1].strip() for line in out.splitlines()
            if line.strip().startswith("DLL Name:")]


class Libraries(unittest.TestCase):
    def test_every_import_is_a_system_library_or_the_webview2_loader(self):
        for build, path in builds():
            with self.subTest(build):
                loaded = objdump_imports(path)
                self.assertIn("KERNEL32.dll", loaded, "objdump listed no imports of %s" % path)
                late = PeFile(path).delay_imports()
                self.assertIn("winhttp.dll", late, "no delay imports found in %s" % path)
                allowed = SYSTEM_LIBRARIES | ({"webview2loader.dll"} if build.endswith("sdk")
                                              else set())
                strangers = [n for n in loaded + late if n.lower() not in allowed]
                self.assertEqual(strangers, [], "%s loads libraries Windows does not keep in "
                                 "System32" % path)
                # Microsoft's loader only at load time: the delay-load helper looks in System32.
                self.assertNotIn("webview2loader.dll", [n.lower() for n in late])


if __name__ == "__main__":
    unittest.main()

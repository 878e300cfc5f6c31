"""quorvex.exe as Windows sees it before it runs: it loads only Windows' own libraries (and,
in the SDK build, Microsoft's loader beside it), and it names itself and its version."""
import os
import subprocess
import unittest

from pe_file import PeFile, version_info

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


class WhatItIs(unittest.TestCase):
    RT_VERSION, RT_MANIFEST = 16, 24

    def test_version_record_names_the_program_and_the_projects_version(self):
        parts = [int(p) for p in os.environ["QUORVEX_VERSION"].split(".")]
        numbers = tuple(parts + [0] * (4 - len(parts)))
        text = ".".join(map(str, numbers))
        for build, path in builds():
            with self.subTest(build):
                block = PeFile(path).resource(self.RT_VERSION, 1)
                self.assertIsNotNone(block, "%s has no version record" % path)
                info = version_info(block)
                self.assertEqual((info["file"], info["product"]), (numbers, numbers))
                self.assertEqual(info["translations"], [(0x409, 1200)])
                strings = {key: value for (table, key), value in info["strings"].items()
                           if table.upper() == "040904B0"}
                self.assertEqual(strings, {
                    "CompanyName": "Quorvex", "FileDescription": "Quorvex",
                    "FileVersion": text, "InternalName": "quorvex",
                    "LegalCopyright": "Copyright (C) Quorvex",
                    "OriginalFilename": "quorvex.exe", "ProductName": "Quorvex",
                    "ProductVersion": text})

    def test_embedded_manifest_is_the_one_in_resources(self):
        with open(os.environ["QUORVEX_MANIFEST"], "rb") as f:
            source = f.read()
        self.assertIn(b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", source)  # Windows 10 and 11
        self.assertIn(b'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', source)
        for build, path in builds():
            with self.subTest(build):
                self.assertEqual(PeFile(path).resource(self.RT_MANIFEST, 1), source)


if __name__ == "__main__":
    unittest.main()

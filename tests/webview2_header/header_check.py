"""engine/include/WebView2.h against the SDK's WebView2.h (QUORVEX_WEBVIEW2_SDK_NATIVE): every
interface ours defines has the SDK's IID and base, and the SDK's methods in the SDK's order,
each with as many parameters; every enumeration ours defines has the SDK's members and values."""
import os
import re
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OURS = os.path.join(ROOT, "engine", "include", "WebView2.h")
SDK = os.environ.get("QUORVEX_WEBVIEW2_SDK_NATIVE", "")

METHOD = re.compile(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\(([^;]*?)\)\s*=\s*0\s*;", re.S)


def methods(body):
    """[(name, number of parameters)] in the order of the vtable."""
    out = []
    for name, params in METHOD.findall(body):
        params = params.strip()
        out.append((name, 0 if params in ("", "void") else params.count(",") + 1))
    return out


def without_comments(text):
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)


def guid_from_parts(parts):
    numbers = [int(p, 16) for p in parts]
    return "%08x-%04x-%04x-%02x%02x-%s" % (numbers[0], numbers[1], numbers[2], numbers[3],
                                          numbers[4], "".join("%02x" % n for n in numbers[5:]))


def our_interfaces(text):
    text = without_comments(text)
    found = {}
    for m in re.finditer(r"struct\s+(\w+)\s*:\s*public\s+(\w+)\s*\{(.*?)\n\};", text, re.S):
        found[m.group(1)] = {"base": m.group(2), "methods": methods(m.group(3))}
    for m in re.finditer(r"WEBVIEW2_DECLARE_IID\(\s*(\w+)\s*,([^)]*)\)", text):
        parts = [p.strip() for p in m.group(2).split(",")]
        if m.group(1) in found:
            found[m.group(1)]["iid"] = guid_from_parts(parts)
    return found


def sdk_interfaces(text):
    text = without_comments(text)
    found = {}
    for m in re.finditer(r'MIDL_INTERFACE\("([0-9a-fA-F-]+)"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{'
                         r'(.*?)\n\s*\};', text, re.S):
        found[m.group(2)] = {"iid": m.group(1).lower(), "base": m.group(3),
                             "methods": methods(m.group(4))}
    return found


ENUM = re.compile(r"\benum\s+(\w+)\s*\{(.*?)\}", re.S)


def enums(text):
    """{enumeration: {member: value}}; a value may name an earlier member (the SDK's
    `( PREVIOUS + 1 )`)."""
    found = {}
    for name, body in ENUM.findall(without_comments(text)):
        members = {}
        for entry in filter(None, (e.strip() for e in body.split(","))):
            member, _, value = (part.strip() for part in entry.partition("="))
            for known, number in sorted(members.items(), key=lambda m: -len(m[0])):
                value = re.sub(r"\b%s\b" % known, str(number), value)
            if not re.fullmatch(r"[0-9a-fA-Fx()+\-<>| ]+", value):
                raise ValueError("%s: cannot read the value of %s: %r" % (name, member, value))
            members[member] = eval(value)  # digits and operators only, checked above
        found[name] = members
    return found


class HeaderAgainstTheSdk(unittest.TestCase):
    def test_every_interface_we_define_matches_the_sdk(self):
        with open(OURS, encoding="utf-8") as f:
            ours = our_interfaces(f.read())
        with open(os.path.join(SDK, "include", "WebView2.h"), encoding="utf-8",
                  errors="replace") as f:
            sdk = sdk_interfaces(f.read())
        self.assertTrue(ours, "no interface read from " + OURS)
        self.assertGreater(len(sdk), 100, "too few interfaces read from the SDK's header")
        for name, interface in sorted(ours.items()):
            with self.subTest(interface=name):
                self.assertIn(name, sdk, "not in the SDK")
                self.assertIn("iid", interface, "no WEBVIEW2_DECLARE_IID in ours")
                self.assertEqual(interface["iid"], sdk[name]["iid"], "IID")
                self.assertEqual(interface["base"], sdk[name]["base"], "base interface")
                self.assertEqual(interface["methods"], sdk[name]["methods"],
                                 "methods (name, parameters) in vtable order")
        print("%d interfaces checked" % len(ours), file=sys.stderr)

    def test_every_enumeration_we_define_matches_the_sdk(self):
        with open(OURS, encoding="utf-8") as f:
            ours = enums(f.read())
        with open(os.path.join(SDK, "include", "WebView2.h"), encoding="utf-8",
                  errors="replace") as f:
            sdk = enums(f.read())
        self.assertIn("COREWEBVIEW2_PROCESS_FAILED_KIND", ours, "not read from " + OURS)
        for name, members in sorted(ours.items()):
            with self.subTest(enumeration=name):
                self.assertIn(name, sdk, "not in the SDK")
                self.assertEqual(members, sdk[name], "members and their values")
        print("%d enumerations checked" % len(ours), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()

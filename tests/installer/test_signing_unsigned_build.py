"""The suite's own build, configured with no certificate, leaves quorvex.exe and the MSI
unsigned. Exit code 77 (skipped): osslsigncode is missing, or that build is configured to sign."""
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("QUORVEX_BUILD",
                       os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "windows-x64"))
MSI_NAME = "Quorvex-%s-x64.msi" % os.environ.get("QUORVEX_VERSION", "1.0.0")
OSSLSIGNCODE = shutil.which("osslsigncode")


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


if not OSSLSIGNCODE:
    skip("reading signatures needs osslsigncode (tools/install-packages installs it)")
with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
    if not re.search(r"^QUORVEX_SIGN_PKCS12:\w+=$", cache.read(), re.M):
        skip("the suite's build is configured to sign (QUORVEX_SIGN_PKCS12)")


class UnsignedBuild(unittest.TestCase):
    def test_a_build_without_a_certificate_is_unsigned(self):
        for name, unsigned in (("quorvex.exe", "No signature found"),
                               (MSI_NAME, "MSI file has no signature")):
            with self.subTest(name):
                result = subprocess.run([OSSLSIGNCODE, "verify", "-in", os.path.join(BUILD, name)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, timeout=120)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(unsigned, result.stdout.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()

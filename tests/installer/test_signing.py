"""Signed releases: a build of its own, configured with a throw-away code-signing certificate
under a root of its own (both made by openssl in a temporary folder), signs quorvex.exe and the
MSI; osslsigncode accepts both against that root and refuses a changed byte; the signed package
installs, runs and removes itself under Wine's msiexec; a certificate that cannot be used stops
the build naming its file; the password is nowhere in the build. (That the suite's own build
stays unsigned is test_signing_unsigned_build.py's.)"""
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest

OSSLSIGNCODE = shutil.which("osslsigncode")
OPENSSL = shutil.which("openssl")
if not OSSLSIGNCODE or not OPENSSL:
    print("SKIP: signing needs osslsigncode and openssl (tools/install-packages installs them)")
    sys.exit(77)

from test_installer import (BUILD, ROOT, VERSION, InstallerCase,  # noqa: E402
                            registered_products)
from harness import quote, windows_path  # noqa: E402

MSI_NAME = "Quorvex-%s-x64.msi" % VERSION
CODE_SIGNING = """basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
"""
# openssl ca is the tool that takes a validity period in the past, for the expired certificate.
CA_CONFIG = """[ca]
default_ca = test
[test]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
default_md = sha256
policy = any
unique_subject = no
x509_extensions = codesign
[any]
commonName = supplied
[codesign]
""" + CODE_SIGNING


def run(*command, cwd=None):
    """Runs a Linux command; returns (exit code, stdout and stderr together as text)."""
    result = subprocess.run(list(command), cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def checked(*command, cwd=None):
    code, output = run(*command, cwd=cwd)
    if code != 0:
        raise AssertionError("%s ended with %d:\n%s" % (" ".join(command), code, output[-4000:]))
    return output


def flat(text):
    """CMake wraps its messages: one space for every run of white space."""
    return " ".join(text.split())


class Certificates:
    """A root, a signing certificate valid now and one that expired, each as a PKCS#12 file
    under one password, in `folder`."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.password = "pw-" + secrets.token_hex(12)
        self.password_file = self.write("password", self.password + "\n")
        self.wrong_password_file = self.write("wrong-password", "not-" + self.password + "\n")
        self.root = self.path("root.pem")
        checked(OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                self.path("root.key"), "-out", self.root, "-days", "30",
                "-subj", "/CN=Quorvex Test Root",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        checked(OPENSSL, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path("signer.key"),
                "-out", self.path("signer.csr"), "-subj", "/CN=Quorvex Test Signer/O=Quorvex")
        checked(OPENSSL, "x509", "-req", "-in", self.path("signer.csr"), "-CA", self.root,
                "-CAkey", self.path("root.key"), "-CAcreateserial", "-days", "7",
                "-extfile", self.write("codesign.cnf", CODE_SIGNING), "-out", self.path("signer.pem"))
        self.valid = self.pkcs12("signer.pem", "signer.pfx")
        ca = self.path("ca")
        os.makedirs(ca)
        self.write("ca/index.txt", "")
        self.write("ca/serial", "1000\n")
        checked(OPENSSL, "ca", "-batch", "-config", self.write("ca.cnf", CA_CONFIG.format(folder=ca)),
                "-cert", self.root, "-keyfile", self.path("root.key"), "-in", self.path("signer.csr"),
                "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-notext",
                "-out", self.path("expired.pem"))
        self.expired = self.pkcs12("expired.pem", "expired.pfx")
        # Not a certificate at all: the root's PEM text.
        self.not_pkcs12 = self.root

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="ascii") as f:
            f.write(text)
        return self.path(name)

    def pkcs12(self, pem, name):
        checked(OPENSSL, "pkcs12", "-export", "-inkey", self.path("signer.key"), "-in",
                self.path(pem), "-passout", "file:" + self.password_file, "-out", self.path(name))
        return self.path(name)


def configure(build, pkcs12, password_file):
    return run("cmake", "-G", "Ninja", "-S", ROOT, "-B", build,
               "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake"),
               "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
               "-DQUORVEX_SIGN_PKCS12=" + pkcs12, "-DQUORVEX_SIGN_PASSWORD_FILE=" + password_file)


def build_target(build, target):
    return run("cmake", "--build", build, "--target", target, "-j", "4")


def verify(path, root):
    return run(OSSLSIGNCODE, "verify", "-CAfile", root, "-in", path)


class SignedRelease(InstallerCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="quorvex-signing-")
        cls.addClassCleanup(shutil.rmtree, cls.temp, ignore_errors=True)
        cls.certificates = Certificates(os.path.join(cls.temp, "certificates"))
        # The build reads its certificate and password where the configure step was told;
        # the failure cases later put other contents there.
        cls.configured = os.path.join(cls.temp, "configured")
        os.makedirs(cls.configured)
        cls.pkcs12 = os.path.join(cls.configured, "release.pfx")
        cls.password_file = os.path.join(cls.configured, "password")
        shutil.copyfile(cls.certificates.valid, cls.pkcs12)
        shutil.copyfile(cls.certificates.password_file, cls.password_file)
        cls.build = os.path.join(cls.temp, "build")
        code, cls.configure_output = configure(cls.build, cls.pkcs12, cls.password_file)
        if code != 0:
            raise AssertionError("configuring the signed build failed:\n" + cls.configure_output[-4000:])
        code, cls.build_output = build_target(cls.build, "msi")
        if code != 0:
            raise AssertionError("the signed build failed:\n" + cls.build_output[-4000:])
        # Copies, so the failure cases may leave the build as they please.
        cls.signed = os.path.join(cls.temp, "signed")
        os.makedirs(cls.signed)
        cls.exe = shutil.copy(os.path.join(cls.build, "quorvex.exe"), cls.signed)
        cls.msi = shutil.copy(os.path.join(cls.build, MSI_NAME), cls.signed)
        super().setUpClass()

    def assert_verified(self, path):
        code, output = verify(path, self.certificates.root)
        self.assertEqual(code, 0, "osslsigncode verify refused %s:\n%s" % (path, output))
        self.assertIn("Signature verification: ok", output)
        self.assertRegex(output, r"Message digest algorithm\s*: SHA256")
        self.assertIn("Text description: Quorvex", output)
        self.assertIn("Subject: /CN=Quorvex Test Signer/O=Quorvex", output)
        return output

    def test_signatures_verify_against_their_root_and_a_changed_byte_fails(self):
        for path in (self.exe, self.msi):
            with self.subTest(os.path.basename(path)):
                self.assert_verified(path)
        changed = os.path.join(self.temp, "changed.exe")
        with open(self.exe, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 3] ^= 0x01  # inside the image, which the digest covers
        with open(changed, "wb") as f:
            f.write(data)
        code, output = verify(changed, self.certificates.root)
        self.assertNotEqual(code, 0, "a changed byte passed:\n" + output)
        self.assertIn("Signature verification: failed", output)
        self.assertIn("MISMATCH", output)

    def test_the_build_says_it_signs_without_a_timestamp_and_keeps_no_secret(self):
        self.assertIn("without a timestamp", flat(self.configure_output))
        self.assertIn("Signed quorvex.exe", self.build_output)
        self.assertIn("Signed %s" % MSI_NAME, self.build_output)
        secret = self.certificates.password.encode()
        for text, where in ((self.configure_output, "the configure output"),
                            (self.build_output, "the build output")):
            self.assertNotIn(self.certificates.password, text, where)
        for folder, _, names in os.walk(self.build):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        self.assertNotIn(secret, f.read(), path)

    def test_signed_package_installs_runs_and_removes(self):
        code, log = self.install(self.msi)
        self.assertEqual(code, 0, "msiexec could not install the signed package")
        with open(self.exe, "rb") as f:
            self.assert_installed(VERSION, f.read())
        front, window = self.start_installed()
        self.assertEqual(window["title"], "Quorvex")
        [product] = registered_products()
        # The package's own custom action ends the running front end before removal.
        code, _ = self.msiexec("/x", quote(windows_path(self.msi)))
        self.assertEqual(code, 0)
        self.assertEqual(front.wait(30), 0)
        self.assert_removed(log, product)

    def test_a_certificate_that_cannot_be_used_stops_the_build_naming_its_file(self):
        certificates = self.certificates
        cases = [
            ("wrong password", certificates.valid, certificates.wrong_password_file,
             "wrong password for " + self.pkcs12),
            ("expired", certificates.expired, certificates.password_file,
             "the certificate in %s (CN = Quorvex Test Signer) expired on" % self.pkcs12),
            ("not a PKCS#12 file", certificates.not_pkcs12, certificates.password_file,
             "cannot read %s as a PKCS#12 certificate" % self.pkcs12),
            ("no file", None, certificates.password_file,
             "cannot read %s: there is no such file" % self.pkcs12),
        ]
        exe = os.path.join(self.build, "quorvex.exe")
        for name, pkcs12, password_file, message in cases:
            with self.subTest(name):
                if pkcs12:
                    shutil.copyfile(pkcs12, self.pkcs12)
                elif os.path.exists(self.pkcs12):
                    os.unlink(self.pkcs12)
                shutil.copyfile(password_file, self.password_file)
                # The link runs again, and with it the signing.
                if os.path.exists(exe):
                    os.unlink(exe)
                code, output = build_target(self.build, "quorvex")
                self.assertNotEqual(code, 0, "the build went on:\n" + output[-3000:])
                self.assertIn(message, flat(output))
                self.assertFalse(os.path.exists(exe), "an unsigned quorvex.exe was left")
                self.assertNotIn(certificates.password, output)
        # The configure step refuses such a certificate already.
        code, output = configure(os.path.join(self.temp, "refused"), certificates.expired,
                                 certificates.password_file)
        self.assertNotEqual(code, 0, "configured with an expired certificate:\n" + output[-3000:])
        self.assertIn("the certificate in %s (CN = Quorvex Test Signer) expired on"
                      % certificates.expired, flat(output))


if __name__ == "__main__":
    unittest.main()

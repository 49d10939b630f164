#!/usr/bin/env python3
"""The Windows zip as a user gets it: scripts/package-windows.sh packs the
haldwickd.exe of this cross build, the zip is unpacked into a temporary
folder, and the unpacked haldwickd.exe runs there under Wine, alone, with
no DLL beside it, taking its own folder as the application directory.

Usage: package_wine.py HALDWICKD_EXE VERSION   (WINEPREFIX names the prefix)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXE = ""
VERSION = ""

PACK_TIMEOUT = 120  # seconds for the script (it only packs)
WINE_TIMEOUT = 120  # seconds for one run under Wine


def wine(*args):
    # Files, not pipes: a Wine server that the run starts holds a pipe open
    # after the program has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", *args], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=WINE_TIMEOUT, check=False)
        out.seek(0)
        err.seek(0)
        return done.returncode, out.read().decode("utf-8", "replace"), \
            err.read().decode("utf-8", "replace")


class PackageWindowsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="haldwick-zip-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_zip_holds_one_exe_that_runs_from_its_folder(self):
        out = os.path.join(self.tmp, "dist")
        done = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package-windows.sh"),
                               "--exe", EXE, out], capture_output=True, text=True,
                              timeout=PACK_TIMEOUT, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        name = "haldwick-%s-win64" % VERSION
        zip_path = os.path.join(out, name + ".zip")
        self.assertEqual(done.stdout.strip().splitlines()[-1], zip_path)
        # The installer beside it (tests/windows/installer_wine.py runs one).
        setup_path = os.path.join(out, "haldwick-%s-setup.exe" % VERSION)
        self.assertEqual(done.stdout.strip().splitlines()[-2], setup_path)
        self.assertGreater(os.path.getsize(setup_path), 0)

        with zipfile.ZipFile(zip_path) as z:
            files = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(files, sorted(name + "/" + f for f in (
                "haldwickd.exe", "README.md", "cgi/README.md", "cgi/haldwick_feed.py",
                "cgi/haldwick_feed.conf.example", "licenses/gcc-runtime.txt",
                "licenses/mingw-w64-runtime.txt", "licenses/openssl.txt",
                "licenses/libsodium.txt")))
            with open(os.path.join(SOURCE_DIR, "cgi", "haldwick_feed.py"), "rb") as f:
                self.assertEqual(z.read(name + "/cgi/haldwick_feed.py"), f.read())
            self.assertIn(b"GCC RUNTIME LIBRARY EXCEPTION",
                          z.read(name + "/licenses/gcc-runtime.txt"))
            self.assertIn(b"Apache License", z.read(name + "/licenses/openssl.txt"))
            self.assertIn(b"ISC License", z.read(name + "/licenses/libsodium.txt"))
            unpacked = os.path.join(self.tmp, "unpacked")
            z.extractall(unpacked)
        folder = os.path.join(unpacked, name)
        exe = os.path.join(folder, "haldwickd.exe")
        self.assertLess(os.path.getsize(exe), os.path.getsize(EXE), "stripped")

        # Standard output is a text stream: CR LF ends its lines on Windows.
        code, stdout, stderr = wine(exe, "--version")
        self.assertEqual((code, stdout), (0, "haldwickd (Haldwick/2.0)\r\n"), stderr)
        # Without --home the folder of the .exe holds the settings and mail.
        code, stdout, stderr = wine(exe, "--help")
        self.assertEqual(code, 0, stderr)
        self.assertIn("Application directory in use: Z:" + folder.replace("/", "\\") + "\r\n",
                      stdout)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["README.md", "cgi", "haldwickd.exe", "licenses"], "--help made nothing")


if __name__ == "__main__":
    EXE, VERSION = sys.argv[1], sys.argv[2]
    del sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PackageWindowsTest)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)

#!/usr/bin/env python3
"""The Windows installer as a user runs it, under Wine: built from the
programs of this cross build by scripts/build-installer.sh, installed
silently into a folder of the test's choosing with the start at logon, then
uninstalled, once keeping the user's files and once removing them.

Usage: installer_wine.py BIN_DIR VERSION   (WINEPREFIX names a prefix of its own)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BIN_DIR = ""
VERSION = ""

BUILD_TIMEOUT = 120   # seconds for makensis
WINE_TIMEOUT = 120    # seconds for one installer or program run under Wine
GONE_TIMEOUT = 60     # seconds for the uninstaller (it runs from a copy) to finish

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Haldwick"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def wine_path(path):
    # Wine maps the Unix root to drive Z:.
    return "Z:" + path.replace("/", "\\")


def wine(*args, timeout=WINE_TIMEOUT):
    # Files, not pipes: the Wine server that a start leaves running holds a
    # pipe open for seconds after the program has ended.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        result = subprocess.run(["wine"] + list(args), stdout=out, stderr=err,
                                timeout=timeout, check=False)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(result.args, result.returncode, out.read(), err.read())


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def reg_value(key, name):
    """The data of a registry value as `reg query` prints it, or None."""
    result = wine("reg", "query", key, "/v", name)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == name:
            return parts[2].strip()
    return None


def start_menu_entry():
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    for user in os.listdir(users):
        lnk = os.path.join(users, user, "AppData", "Roaming", "Microsoft", "Windows",
                           "Start Menu", "Programs", "Haldwick.lnk")
        if os.path.exists(lnk):
            return lnk
    return None


def wait_for(done):
    """The uninstaller runs on from a copy of itself after its start has
    returned: waits until `done()` holds or GONE_TIMEOUT has passed."""
    deadline = time.monotonic() + GONE_TIMEOUT
    while not done() and time.monotonic() < deadline:
        time.sleep(0.2)
    return done()


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The prefix is made once, before the first install.
        subprocess.run(["wineboot", "--init"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WINE_TIMEOUT, check=False)
        cls.work = tempfile.mkdtemp(prefix="installer-", dir=os.path.dirname(BIN_DIR))
        built = subprocess.run(
            [os.path.join(SOURCE_DIR, "scripts", "build-installer.sh"), BIN_DIR, cls.work],
            capture_output=True, text=True, timeout=BUILD_TIMEOUT, check=False)
        if built.returncode != 0:
            raise AssertionError("build-installer.sh failed: " + built.stdout + built.stderr)
        cls.setup = os.path.join(cls.work, "haldwick-%s-setup.exe" % VERSION)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        # The prefix is this test's own: nothing of it stays running.
        try:
            subprocess.run(["wineserver", "-w"], timeout=GONE_TIMEOUT, check=False)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], timeout=GONE_TIMEOUT, check=False)

    def install(self, folder, *options):
        result = wine(self.setup, "/S", *options, "/D=" + wine_path(folder))
        self.assertEqual(result.returncode, 0, result.stderr)

    def uninstall(self, folder, *options):
        uninstaller = os.path.join(folder, "uninstall.exe")
        result = wine(uninstaller, "/S", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        # It deletes itself last, before the folder when that is empty.
        self.assertTrue(wait_for(lambda: not os.path.exists(uninstaller)),
                        "uninstall.exe is still there")

    def test_install_then_uninstall_keeping_and_removing_the_users_files(self):
        folder = os.path.join(self.work, "Haldwick")
        self.assertTrue(os.path.getsize(self.setup) > 0)
        self.install(folder, "/LOGON")

        window_built = os.path.exists(os.path.join(BIN_DIR, "haldwick.exe"))
        expected = {"haldwickd.exe", "uninstall.exe", "cgi"} | (
            {"haldwick.exe"} if window_built else set())
        # A packed folder (scripts/package-windows.sh) brings its texts too.
        expected |= {name for name in ("README.md", "licenses")
                     if os.path.exists(os.path.join(BIN_DIR, name))}
        self.assertEqual(set(os.listdir(folder)), expected)
        # The reference mail CGI, as the zip carries it.
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "cgi"))),
                         ["README.md", "haldwick_feed.conf.example", "haldwick_feed.py"])
        for name in ("README.md", "haldwick_feed.py"):
            with open(os.path.join(SOURCE_DIR, "cgi", name), "rb") as f:
                self.assertEqual(read_bytes(os.path.join(folder, "cgi", name)), f.read(), name)
        main_exe = wine_path(os.path.join(folder, "haldwick.exe" if window_built else "haldwickd.exe"))
        self.assertEqual(reg_value(RUN_KEY, "Haldwick"), '"%s"' % main_exe)
        self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayName"), "Haldwick " + VERSION)
        self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayVersion"), VERSION)
        self.assertEqual(reg_value(UNINSTALL_KEY, "UninstallString"),
                         '"%s"' % wine_path(os.path.join(folder, "uninstall.exe")))
        self.assertIsNotNone(start_menu_entry(), "no Start Menu entry")

        installed = wine_path(os.path.join(folder, "haldwickd.exe"))
        version = wine(installed, "--version")
        if version.returncode == 1 and not version.stdout and not version.stderr:
            # On a loaded machine Wine now and then fails to start a program
            # at all (exit 1, nothing printed); such a start is tried again.
            version = wine(installed, "--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertTrue(version.stdout.startswith("haldwickd "), version.stdout)

        # The user's files, which the programs keep in their own folder.
        mail = os.path.join(folder, "MailBox2", "0001.eml")
        os.makedirs(os.path.dirname(mail))
        with open(mail, "w") as f:
            f.write("Subject: kept\r\n\r\nbody\r\n")
        with open(os.path.join(folder, "Haldwick.INI"), "w") as f:
            f.write("[Haldwick]\r\nPort=1110\r\n")

        self.uninstall(folder)
        self.assertEqual(sorted(os.listdir(folder)), ["Haldwick.INI", "MailBox2"])
        self.assertTrue(os.path.exists(mail))
        self.assertIsNone(reg_value(UNINSTALL_KEY, "DisplayName"))
        self.assertIsNone(reg_value(RUN_KEY, "Haldwick"))
        self.assertIsNone(start_menu_entry(), "the Start Menu entry is still there")

        # Installed again over the kept files, without the start at logon,
        # and removed with them.
        self.install(folder)
        self.assertIsNone(reg_value(RUN_KEY, "Haldwick"))
        self.assertTrue(os.path.exists(mail))
        self.uninstall(folder, "/REMOVEDATA")
        self.assertTrue(wait_for(lambda: not os.path.exists(folder)),
                        "left behind: %s" % (os.listdir(folder) if os.path.exists(folder) else ""))


if __name__ == "__main__":
    if len(sys.argv) != 3 or "WINEPREFIX" not in os.environ:
        sys.exit("usage: WINEPREFIX=... installer_wine.py BIN_DIR VERSION")
    BIN_DIR = os.path.abspath(sys.argv[1])
    VERSION = sys.argv[2]
    if shutil.which("makensis") is None:
        sys.exit("makensis not found (scripts/bootstrap.sh installs nsis)")
    sys.exit(0 if unittest.main(argv=sys.argv[:1], exit=False).result.wasSuccessful() else 1)

#!/usr/bin/env python3
"""The Debian package as a user gets it: CPack makes it from the build under
test, `dpkg -x` unpacks it into a temporary root, and everything the package
promises is checked there: the files, the dependencies, the programs, the
menu entry (desktop-file-validate), the metainfo (appstreamcli), the man
pages (groff) and the systemd user unit.

A build without the window (HALDWICK_BUILD_GUI=OFF) packs only haldwickd,
and the window's files are then checked to be absent.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import BINARY_DIR, run_tests  # noqa: E402

PACK_TIMEOUT = 240  # seconds for cpack, dpkg-shlibdeps included

HEADLESS_FILES = [
    "usr/bin/haldwickd",
    "usr/share/man/man1/haldwickd.1.gz",
    "usr/lib/systemd/user/haldwickd.service",
    "usr/share/doc/haldwick/copyright",
    "usr/share/doc/haldwick/changelog.gz",
]
WINDOW_FILES = [
    "usr/bin/haldwick",
    "usr/share/man/man1/haldwick.1.gz",
    "usr/share/applications/haldwick.desktop",
    "usr/share/metainfo/example.haldwick.Haldwick.metainfo.xml",
    "usr/share/doc/haldwick/examples/haldwick-autostart.desktop",
] + ["usr/share/icons/hicolor/%dx%d/apps/haldwick.png" % (n, n) for n in (16, 32, 48, 64, 128)]


def cache_says(name):
    with open(os.path.join(BINARY_DIR, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.strip().split("=", 1)[1]
    return None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=PACK_TIMEOUT, **kw)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="haldwick-package-")
        cls.with_window = cache_says("HALDWICK_BUILD_GUI") in ("ON", "1", "TRUE", "YES")
        made = run(["cpack", "--config", os.path.join(BINARY_DIR, "CPackConfig.cmake"),
                    "-B", cls.work])
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n%s%s" % (made.stdout, made.stderr))
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = os.path.join(cls.work, "haldwick_2.0_%s.deb" % arch)
        cls.root = os.path.join(cls.work, "root")
        unpacked = run(["dpkg", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise AssertionError("dpkg -x failed: %s" % unpacked.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_every_file_is_in_place(self):
        for relative in HEADLESS_FILES:
            self.assertTrue(os.path.isfile(self.path(relative)), relative)
        for relative in WINDOW_FILES:
            self.assertEqual(os.path.isfile(self.path(relative)), self.with_window, relative)
        for program in ("haldwickd", "haldwick"):
            if os.path.exists(self.path("usr/bin/" + program)):
                self.assertTrue(os.access(self.path("usr/bin/" + program), os.X_OK), program)

    def test_control_names_the_package_and_its_libraries(self):
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Version", "Depends"]).stdout
        self.assertIn("Package: haldwick\n", fields)
        self.assertIn("Version: 2.0\n", fields)
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        for library in ("libc6", "libsodium23", "libstdc++6"):
            self.assertIn(library + " (", depends)
        self.assertEqual("libqt6widgets6 (" in depends, self.with_window, depends)

    def test_control_has_no_placeholder_homepage(self):
        control = run(["dpkg-deb", "-f", self.deb]).stdout
        self.assertIn("Package: haldwick\n", control)
        self.assertNotIn("Homepage:", control)
        self.assertNotIn("haldwick.example/", control)

    def test_lintian_finds_nothing_and_the_programs_are_hardened(self):
        # Its default level: errors and warnings.
        checked = run(["lintian", "--no-cfg", self.deb])
        self.assertEqual((checked.returncode, checked.stdout), (0, ""), checked.stderr)
        if cache_says("HALDWICK_SANITIZE") not in (None, "normal"):
            return  # a sanitizer's build is not what the package ships
        # The hardening tags are only informational, so asked for by name.
        tags = ("hardening-no-bindnow,hardening-no-fortify-functions,"
                "hardening-no-relro,hardening-no-pie")
        checked = run(["lintian", "--no-cfg", "-I", "--tags", tags, self.deb])
        self.assertEqual((checked.returncode, checked.stdout), (0, ""), checked.stderr)
        with open(self.path("usr/share/doc/haldwick/copyright")) as f:
            self.assertTrue(f.readline().startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))

    def test_programs_answer_version_from_the_package(self):
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "QT_QPA_PLATFORM": "offscreen"}
        answer = run([self.path("usr/bin/haldwickd"), "--version"], env=env)
        self.assertEqual((answer.returncode, answer.stdout), (0, "haldwickd (Haldwick/2.0)\n"))
        if self.with_window:
            answer = run([self.path("usr/bin/haldwick"), "--version"], env=env)
            self.assertEqual((answer.returncode, answer.stdout), (0, "haldwick (Haldwick/2.0)\n"))

    def test_menu_entries_and_metainfo_validate(self):
        if not self.with_window:
            self.skipTest("a build without the window has no menu entry")
        for entry in ("usr/share/applications/haldwick.desktop",
                      "usr/share/doc/haldwick/examples/haldwick-autostart.desktop"):
            checked = run(["desktop-file-validate", self.path(entry)])
            self.assertEqual(checked.returncode, 0, entry + ": " + checked.stdout + checked.stderr)
            with open(self.path(entry)) as f:
                text = f.read()
            # The entry starts the program the package holds, by the icon it holds.
            self.assertIn("\nExec=haldwick\n", text)
            self.assertIn("\nIcon=haldwick\n", text)
        checked = run(["appstreamcli", "validate", "--no-net",
                       self.path("usr/share/metainfo/example.haldwick.Haldwick.metainfo.xml")])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(self.path("usr/share/metainfo/example.haldwick.Haldwick.metainfo.xml")) as f:
            self.assertNotIn("haldwick.example/", f.read())

    def test_man_pages_format_without_warnings(self):
        pages = glob.glob(self.path("usr/share/man/man1/*.1.gz"))
        self.assertEqual(len(pages), 2 if self.with_window else 1, pages)
        for page in pages:
            text = subprocess.run(["gzip", "-dc", page], capture_output=True, check=True).stdout
            formatted = subprocess.run(["groff", "-man", "-ww", "-Tutf8", "-P-cbu"], input=text,
                                       capture_output=True, timeout=60)
            self.assertEqual(formatted.stderr, b"", page)
            name = os.path.basename(page)[:-len(".1.gz")]
            self.assertIn(b"NAME", formatted.stdout, page)
            self.assertIn(name.encode() + b" - ", formatted.stdout, page)

    def test_user_unit_runs_the_packaged_daemon_and_restarts_it_on_failure(self):
        with open(self.path("usr/lib/systemd/user/haldwickd.service")) as f:
            unit = f.read()
        program = re.search(r"^ExecStart=(\S+)", unit, re.M).group(1)
        self.assertTrue(os.path.isfile(self.path("usr/bin/" + os.path.basename(program))), program)
        self.assertIn(program, ("haldwickd", "/usr/bin/haldwickd"))
        self.assertRegex(unit, r"(?m)^Restart=on-failure$")
        self.assertRegex(unit, r"(?m)^StandardOutput=journal$")
        self.assertRegex(unit, r"(?m)^WantedBy=default.target$")


if __name__ == "__main__":
    sys.exit(run_tests(DebianPackage, needs=("cpack", "dpkg-deb", "desktop-file-validate",
                                             "appstreamcli", "groff", "lintian")))

#!/usr/bin/env python3
"""Who may read the mail: haldwickd under umask 022, in an application
folder that already exists and is open to others. Everything the gateway
creates (message files, lists, ledger, settings, error log, lock, key) is
private to the user; a file it replaces keeps its mode; an open folder that
was there before is named in one warning line at start-up.

haldwickd fetches from a real lighttpd on loopback; every process is bounded
in time and stopped by its PID.
"""

import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    Haldwickd, Lighttpd, free_port, read, run_tests, write)

FEED = (b"haldwickhaldwickhaldwickhaldwick\r\nmode-uid-1\r\n"
        b"Subject: private\r\n\r\nfor the user only\r\n.\r\n")
WARNING = " can be read or entered by other users ( chmod 700 makes it private )"


def modes_below(root):
    """{path relative to root: permission bits} of everything below root."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = stat.S_IMODE(os.lstat(path).st_mode)
    return found


class FileModesTest(unittest.TestCase):
    def setUp(self):
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)
        self.tmp = tempfile.TemporaryDirectory(prefix="haldwick-modes-")
        self.addCleanup(self.tmp.cleanup)
        self.home = os.path.join(self.tmp.name, "home")
        self.config = os.path.join(self.tmp.name, "config")
        os.mkdir(self.home, 0o755)
        os.mkdir(self.config, 0o755)
        self.web = Lighttpd(os.path.join(self.tmp.name, "web"))
        self.addCleanup(self.web.stop)
        write(os.path.join(self.web.www, "feed.txt"), FEED)
        # The settings file was there before, with a mode of the user's own.
        ini = os.path.join(self.home, "Haldwick.INI")
        write(ini, b"[Haldwick]\r\nUSER=u\r\nPASS=p\r\nPort=%d\r\nIMAPPort=0\r\n"
                   b"[Timer]\r\nUseTimer=1\r\ninterval=60\r\n" % free_port())
        os.chmod(ini, 0o640)
        # The second URL is a closed port: its fault reaches the error log.
        write(os.path.join(self.home, "URLLIST.DAT"),
              b"%s\r\nhttp://127.0.0.1:%d/feed\r\n" %
              (self.web.url("feed.txt").encode(), free_port()))
        os.chmod(os.path.join(self.home, "URLLIST.DAT"), 0o600)

    def run_gateway(self):
        """haldwickd until one receive-all has stored and failed, then
        SIGTERM (which saves the settings); its stdout lines."""
        daemon = Haldwickd(self.home, self.config)
        self.addCleanup(daemon.kill)
        daemon.wait_line(" Messages.")
        daemon.wait_line(" HTTP : Connect Error.")
        self.assertEqual(daemon.stop(), 0)
        return daemon.output()

    def warnings(self):
        """The warning lines of one run, each from its " Warning: " on."""
        return [l[l.index(" Warning: "):] for l in self.run_gateway() if WARNING in l]

    def test_created_files_are_private_and_open_old_folders_are_named(self):
        self.assertEqual(self.warnings(), [" Warning: " + self.home + WARNING])

        created = modes_below(self.home)
        self.assertEqual(created.pop("Haldwick.INI"), 0o640)  # replaced, kept its mode
        self.assertIn("MailBox2/mode-uid-1", created)
        for name in ("MailBox2", "MailBox2/FILENAMELIST.DAT", "MailBox2/UIDLLIST.DAT",
                     "UIDLLEDGER.DAT", "ERROR_LOG.TXT", "HOSTLIST.DAT", "Haldwick.lock"):
            self.assertIn(name, created)
        for name, mode in created.items():
            self.assertEqual(mode, 0o700 if name == "MailBox2" else 0o600, name)
        self.assertEqual(stat.S_IMODE(os.stat(self.home).st_mode), 0o755)
        key = modes_below(self.config)
        self.assertEqual(key, {"haldwick": 0o700, "haldwick/secret.key": 0o600})

        # Next start: the folder was closed, but MailBox2 was opened meanwhile.
        os.chmod(self.home, 0o700)
        box = os.path.join(self.home, "MailBox2")
        os.chmod(box, 0o711)
        self.assertEqual(self.warnings(), [" Warning: " + box + WARNING])
        self.assertEqual(stat.S_IMODE(os.stat(box).st_mode), 0o711)


if __name__ == "__main__":
    sys.exit(run_tests(FileModesTest, needs=("lighttpd",)))

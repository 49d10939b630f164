#!/usr/bin/env python3
"""haldwickd killed at every file operation of a store and of a QUIT update,
then started again: nothing lost, nothing twice, deleted mail stays deleted,
the lists agree and name existing files, and after the next store no orphan
or working file is left. --check and --repair judge every state a kill
leaves. Then a full disk (a small tmpfs) under a store and under a QUIT.

The kill comes from the gateway's own crash point: HALDWICK_CRASH_AT_FILE_STEP
=N ends the process with SIGKILL just before the Nth file operation of its
stores and updates. Every daemon runs with a temporary --home, the feed comes
from a small HTTP server of this test on 127.0.0.1, and every process is
bounded in time and stopped by its PID.
"""

import concurrent.futures
import http.server
import os
import poplib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    HALDWICKD, LineReader, free_port, haldwickd_env, pop3_login, read, run_tests, write)

USER = "alice"
PASSWORD = "s3cret"
RUN_TIMEOUT = 30.0
SEPARATOR = b"haldwickhaldwickhaldwickhaldwick\r\n"
# A store or an update has far fewer file operations than this; a loop that
# gets here has lost count of its kills.
MAX_STEPS = 400
# Kills tried at once, each in a home of its own.
PARALLEL_KILLS = 6


def message(uid, size=0):
    return b"Subject: %s\r\n\r\nbody of %s\r\n%s.\r\n" % (uid, uid, b"x" * size + b"\r\n" * (size > 0))


def feed(uids, size=0):
    return b"".join(SEPARATOR + u + b"\r\n" + message(u, size) for u in uids)


class FeedServer:
    """Serves `body` (settable) as a 200 response on 127.0.0.1."""

    def __init__(self):
        self.body = b""
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(server.body)))
                self.end_headers()
                self.wfile.write(server.body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/feed" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


def lines(path):
    try:
        data = read(path)
    except FileNotFoundError:
        return None
    return data.split(b"\r\n")[:-1]


class Home:
    """An application directory with its settings and URL list."""

    def __init__(self, path, url, port):
        self.path = path
        self.config = path + "-config"
        self.box = os.path.join(path, "MailBox2")
        self.port = port
        os.makedirs(path, 0o700, exist_ok=True)
        os.makedirs(self.box, 0o700, exist_ok=True)
        os.makedirs(self.config, exist_ok=True)
        write(os.path.join(path, "URLLIST.DAT"), url.encode() + b"\r\n")
        write(os.path.join(path, "Haldwick.INI"),
              b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=0\r\n[Timer]\r\nUseTimer=0\r\n"
              % (USER.encode(), PASSWORD.encode(), port))

    def uids(self):
        return lines(os.path.join(self.box, "UIDLLIST.DAT"))

    def names(self):
        return lines(os.path.join(self.box, "FILENAMELIST.DAT"))

    def ledger_ids(self):
        return {l.split(b" ", 1)[1] for l in lines(os.path.join(self.path, "UIDLLEDGER.DAT")) or []}

    def errors(self):
        data = lines(os.path.join(self.path, "ERROR_LOG.TXT")) or []
        return [l.split(b" : ", 1)[1].decode() for l in data if b" : " in l]

    def run(self, *args, crash_at=None):
        env = haldwickd_env(self.config)
        if crash_at is not None:
            env["HALDWICK_CRASH_AT_FILE_STEP"] = str(crash_at)
        done = subprocess.run([HALDWICKD, "--home", self.path, *args], capture_output=True,
                              timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL, env=env)
        return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()

    def start(self, crash_at=None):
        env = haldwickd_env(self.config)
        if crash_at is not None:
            env["HALDWICK_CRASH_AT_FILE_STEP"] = str(crash_at)
        daemon = LineReader([HALDWICKD, "--home", self.path], env=env)
        daemon.wait_line("POP3 Server Started")
        return daemon


def write_ledger(home, uids):
    now = int(time.time())
    write(os.path.join(home.path, "UIDLLEDGER.DAT"), b"".join(b"%d %s\r\n" % (now, u) for u in uids))


def list_mailbox(home, uids):
    write(os.path.join(home.box, "UIDLLIST.DAT"), b"".join(u + b"\r\n" for u in uids))
    write(os.path.join(home.box, "FILENAMELIST.DAT"), b"".join(u + b"\r\n" for u in uids))
    for u in uids:
        write(os.path.join(home.box, u.decode()), message(u))


class CrashTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="haldwick-crash-")
        cls.web = FeedServer()

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def home(self, name):
        return Home(os.path.join(self.root, "%s-%d" % (name, time.monotonic_ns())), self.web.url,
                    free_port())

    def assert_sound(self, home, uids, what):
        """The lists hold exactly `uids`, each naming its own existing file,
        the ledger knows every one, and nothing else is in either folder."""
        self.assertEqual(home.uids(), uids, what)
        self.assertEqual(home.names(), uids, what)
        for u in uids:
            self.assertEqual(read(os.path.join(home.box, u.decode())), message(u), what)
        self.assertEqual(sorted(os.listdir(home.box)),
                         sorted(["FILENAMELIST.DAT", "IMAPINDEX.DAT", "UIDLLIST.DAT"] + [u.decode() for u in uids]),
                         what)
        self.assertTrue(set(uids) <= home.ledger_ids(), what)
        self.assertEqual(sorted(f for f in os.listdir(home.path) if f.startswith(".")
                                or f.endswith(".SPOOL")), [], what)

    def check_after_kill(self, home, repair, what):
        """--check reports only what a crash may leave (an interrupted
        commit, working files, the in-flight record and its files, the
        fetch's spool), never a
        missing file, a length mismatch, a plain unlisted file or an id the
        ledger lacks; --repair mends it and a second --check finds nothing."""
        code, out = home.run("--check")
        self.assertIn(code, (0, 1), (what, out))
        self.assertEqual(out[-1], "Mailbox sound." if code == 0 else "Faults found: %d"
                         % (len(out) - 1), (what, out))
        crash_faults = ("Interrupted commit: ", "Working file of an uncommitted change: ",
                        "In-flight record of an interrupted store or update: ",
                        "Unlisted file of an interrupted store or update: ",
                        "Spool file of an interrupted fetch: ")
        for line in out[:-1]:
            self.assertTrue(line.startswith(crash_faults), (what, line))
        if code == 0 or not repair:
            return code
        code, fixed = home.run("--check", "--repair")
        self.assertEqual(code, 1, (what, fixed))
        self.assertEqual(fixed[-1], "Faults left: 0", (what, fixed))
        self.assertFalse(os.path.exists(os.path.join(home.box, "lost+found")), (what, fixed))
        self.assertEqual(home.run("--check"), (0, ["Mailbox sound."]), (what, fixed))
        return 1

    def kill_at_every_step(self, one_kill):
        """Runs one_kill(step) for step 1, 2, ... a few at a time, until a
        run ends before its step comes (it returns None then). Returns the
        results of the kills, in step order."""
        results = []
        with concurrent.futures.ThreadPoolExecutor(PARALLEL_KILLS) as pool:
            for first in range(1, MAX_STEPS, PARALLEL_KILLS):
                batch = list(pool.map(one_kill, range(first, first + PARALLEL_KILLS)))
                results += [r for r in batch if r is not None]
                if None in batch:
                    self.assertEqual(batch[batch.index(None):], [None] * (len(batch) - batch.index(None)))
                    return results
        self.fail("the runs never ended before their step")

    def test_killed_at_every_step_of_a_store(self):
        # k1 is stored; gone was stored and deleted by the mail client. The
        # feed serves both again beside three new messages.
        self.web.body = feed([b"k1", b"gone", b"a1", b"a2", b"a3"])
        after = [b"k1", b"a1", b"a2", b"a3"]

        def one_kill(step):
            home = self.home("store")
            list_mailbox(home, [b"k1"])
            write_ledger(home, [b"k1", b"gone"])
            code, out = home.run("--receive-once", crash_at=step)
            if code == 0:
                self.assert_sound(home, after, "not killed at %d" % step)
                return None
            what = "killed before file operation %d" % step
            self.assertEqual(code, -signal.SIGKILL, (what, out))
            # Lists and ledger show the store whole or not at all.
            found = self.check_after_kill(home, repair=step % 2 == 0, what=what)
            listed = home.uids()
            if listed == after:
                self.assertTrue(set(after) <= home.ledger_ids(), what)
            elif step % 2 == 0:  # repaired: no commit is pending any more
                self.assertIn(listed, ([b"k1"], None), what)

            code, out = home.run("--receive-once")
            self.assertEqual(code, 0, (what, out))
            self.assert_sound(home, after, what)
            return found

        found = self.kill_at_every_step(one_kill)
        print("store: %d kills, %d of them left faults for --check" % (len(found), sum(found)))
        self.assertGreater(len(found), 20)
        self.assertGreater(sum(found), 0)

    def test_killed_at_every_step_of_a_quit(self):
        self.web.body = feed([b"k1", b"a1", b"a2", b"a3"])
        before = [b"k1", b"a1", b"a2", b"a3"]
        after = [b"a1", b"a3"]

        def one_kill(step):
            home = self.home("quit")
            list_mailbox(home, before)
            write_ledger(home, before)
            daemon = home.start(crash_at=step)
            signed_off = False
            try:
                client = pop3_login(home.port, USER, PASSWORD)
                client.dele(1)
                client.dele(3)
                try:
                    signed_off = client.quit().startswith(b"+OK")
                except (poplib.error_proto, OSError, EOFError):
                    client.close()
            finally:
                code = daemon.stop()
            what = "killed before file operation %d" % step
            if signed_off:
                self.assert_sound(home, after, what)
                return None
            self.assertEqual(code, -signal.SIGKILL, what)
            found = self.check_after_kill(home, repair=step % 2 == 1, what=what)
            # Started again and stored again from a feed that still serves
            # every message: the deleted ones stay deleted once committed.
            code, out = home.run("--receive-once")
            self.assertEqual(code, 0, (what, out))
            self.assertIn(home.uids(), (before, after), what)
            self.assert_sound(home, home.uids(), what)
            return found

        found = self.kill_at_every_step(one_kill)
        print("quit: %d kills, %d of them left faults for --check" % (len(found), sum(found)))
        self.assertGreater(len(found), 10)


class FullDiskTest(unittest.TestCase):
    """MailBox2 on a tmpfs of its own, too small for what comes."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="haldwick-full-")
        self.web = FeedServer()
        self.home = Home(os.path.join(self.root, "home"), self.web.url, free_port())
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs",
                               self.home.box], capture_output=True, timeout=10)
        if done.returncode != 0:
            shutil.rmtree(self.root, ignore_errors=True)
            self.web.stop()
            self.skipTest("cannot mount a tmpfs here: %s" % done.stderr.decode().strip())

    def tearDown(self):
        subprocess.run(["umount", self.home.box], capture_output=True, timeout=10)
        self.web.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def grow(self):
        subprocess.run(["mount", "-o", "remount,size=4m", self.home.box], check=True, timeout=10)

    def test_store_that_does_not_fit_arrives_once_space_returns(self):
        uids = [b"big%d" % i for i in range(1, 5)]
        self.web.body = feed(uids, size=30000)
        code, out = self.home.run("--receive-once")
        self.assertEqual(code, 1, out)
        stored = self.home.uids() or []
        self.assertEqual(self.home.names() or [], stored)
        self.assertLess(len(stored), len(uids))
        self.assertIn("Mail File Write Error.", self.home.errors())
        # The line before the error names the file and the system's reason.
        at = next(i for i, line in enumerate(out) if line.endswith(" : Mail File Write Error."))
        self.assertRegex(out[at - 1], r" MailBox2/\S+: No space left on device$")
        # What is listed is whole, and nothing unlisted is left behind.
        self.assertEqual(sorted(os.listdir(self.home.box)),
                         sorted([u.decode() for u in stored] +
                                ["FILENAMELIST.DAT", "IMAPINDEX.DAT", "UIDLLIST.DAT"] * (self.home.uids() is not None)))
        for u in stored:
            self.assertEqual(read(os.path.join(self.home.box, u.decode())), message(u, 30000))

        self.grow()
        code, out = self.home.run("--receive-once")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.home.uids(), uids)
        self.assertEqual(self.home.names(), uids)
        self.assertEqual(sorted(os.listdir(self.home.box)),
                         sorted([u.decode() for u in uids] + ["FILENAMELIST.DAT", "IMAPINDEX.DAT", "UIDLLIST.DAT"]))

    def test_quit_that_does_not_fit_removes_nothing(self):
        uids = [b"m%d" % i for i in range(1, 4)]
        list_mailbox(self.home, uids)
        write_ledger(self.home, uids)
        filler = os.path.join(self.home.box, "filler")
        try:
            with open(filler, "wb") as f:
                while True:
                    f.write(b"x" * 1024)
                    f.flush()
        except OSError:
            pass
        # The filler is the user's file: named by no list, and never touched.
        daemon = self.home.start()
        try:
            client = pop3_login(self.home.port, USER, PASSWORD)
            client.dele(2)
            with self.assertRaises(poplib.error_proto) as failed:
                client.quit()
            # The reply says which file did not fit, and the log says it too.
            self.assertEqual(failed.exception.args[0],
                             b"-ERR MailBox2/.haldwick-inflight: No space left on device")
            client.close()
            daemon.wait_line(" MailBox2/.haldwick-inflight: No space left on device")
            daemon.wait_line(" POP3 Server : Update Error.")
        finally:
            daemon.stop()
        self.assertEqual(self.home.uids(), uids)
        self.assertEqual(self.home.names(), uids)
        for u in uids:
            self.assertEqual(read(os.path.join(self.home.box, u.decode())), message(u))

        os.remove(filler)
        daemon = self.home.start()
        try:
            client = pop3_login(self.home.port, USER, PASSWORD)
            client.dele(2)
            self.assertTrue(client.quit().startswith(b"+OK"))
        finally:
            daemon.stop()
        self.assertEqual(self.home.uids(), [b"m1", b"m3"])
        self.assertEqual(sorted(os.listdir(self.home.box)),
                         ["FILENAMELIST.DAT", "IMAPINDEX.DAT", "UIDLLIST.DAT", "m1", "m3"])


if __name__ == "__main__":
    sys.exit(run_tests(CrashTest, FullDiskTest))

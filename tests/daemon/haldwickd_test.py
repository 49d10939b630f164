#!/usr/bin/env python3
"""haldwickd end to end: real POP3 clients (curl, poplib, fetchmail, mpop)
against a running gateway on a free loopback port, and its signals.

Every daemon runs with a temporary --home, is bounded in time and is
stopped by its PID. Every client runs with a temporary configuration and a
timeout.
"""

import getpass
import os
import poplib
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY_DIR = os.environ.get("HALDWICK_BINARY_DIR", "build")
HALDWICKD = os.path.join(BINARY_DIR, "haldwickd")

# The daemon pauses 2 s after every session; waits allow for several.
WAIT = 15.0
USER = "alice"
PASSWORD = "s3cret pass"

MESSAGES = [
    # (file name, unique id, stored text: CR LF lines, dot-stuffed, end line)
    ("m1.eml", "uid-one", b"Subject: first\r\n\r\nbody one\r\n..starts with a dot\r\n.\r\n"),
    ("m2.eml", "uid-two", b"Subject: second\r\n\r\nbody two\r\n.\r\n"),
    ("m3.eml", "uid-three", b"Subject: third\r\n\r\nbody three\r\n.\r\n"),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_ini(home, port, extra=b""):
    write(os.path.join(home, "Haldwick.INI"),
          b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\n%s" %
          (USER.encode(), PASSWORD.encode(), port, extra))


def prepare_home(home, port):
    box = os.path.join(home, "MailBox2")
    os.mkdir(box)
    for name, _, stored in MESSAGES:
        write(os.path.join(box, name), stored)
    write(os.path.join(box, "FILENAMELIST.DAT"),
          b"".join(n.encode() + b"\r\n" for n, _, _ in MESSAGES))
    write(os.path.join(box, "UIDLLIST.DAT"),
          b"".join(u.encode() + b"\r\n" for _, u, _ in MESSAGES))
    write_ini(home, port)


class Daemon:
    """One haldwickd process; standard output and error are collected."""

    def __init__(self, home):
        self.home = home
        self.proc = subprocess.Popen(
            [HALDWICKD, "--home", home], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.lines = []
        self.errors = []
        self.cond = threading.Condition()
        self.readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, self.errors), daemon=True),
        ]
        for r in self.readers:
            r.start()

    def _read(self, stream, into):
        for raw in iter(stream.readline, b""):
            with self.cond:
                into.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, predicate, timeout=WAIT, what="output"):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out waiting for %s; stdout %r stderr %r"
                                         % (what, self.lines, self.errors))
                self.cond.wait(min(left, 0.1))

    def wait_line(self, part, count=1, timeout=WAIT):
        self.wait_for(lambda: self.count(part) >= count, timeout, repr(part))

    def count(self, part):
        return sum(1 for line in self.lines if part in line)

    def exit_code(self, timeout=WAIT):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=WAIT)
        for r in self.readers:
            r.join(timeout=WAIT)
        self.proc.stdout.close()
        self.proc.stderr.close()


class HaldwickdTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="haldwickd-test-")
        self.home = os.path.join(self.tmp.name, "home")
        os.mkdir(self.home)
        self.port = free_port()
        prepare_home(self.home, self.port)
        self.daemon = Daemon(self.home)
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(self.daemon.stop)
        self.daemon.wait_line(" POP3 Server Started ( port : %d )" % self.port)

    def box(self, name):
        return read(os.path.join(self.home, "MailBox2", name))

    def pop(self, port=None):
        client = poplib.POP3("127.0.0.1", port or self.port, timeout=10)
        self.addCleanup(client.close)
        return client

    def test_clients_read_and_delete(self):
        # curl lists, then fetches one message.
        listing = subprocess.run(
            ["curl", "-sS", "--max-time", "10", "-u", "%s:%s" % (USER, PASSWORD),
             "pop3://127.0.0.1:%d/" % self.port],
            capture_output=True, timeout=30, check=True).stdout
        self.assertEqual(listing, b"1 49\r\n2 29\r\n3 30\r\n")
        first = subprocess.run(
            ["curl", "-sS", "--max-time", "10", "-u", "%s:%s" % (USER, PASSWORD),
             "pop3://127.0.0.1:%d/1" % self.port],
            capture_output=True, timeout=30, check=True).stdout
        self.assertIn(b"Subject: first\r\n", first)
        self.assertIn(b"\r\n.starts with a dot\r\n", first)

        # mpop and fetchmail each take all three and keep them.
        work = self.tmp.name
        mpoprc = os.path.join(work, "mpoprc")
        write(mpoprc, ("account default\nhost 127.0.0.1\nport %d\nuser %s\npassword %s\n"
                       "tls off\nauth user\nkeep on\ntimeout 10\n"
                       "delivery mbox %s\nuidls_file %s\n"
                       % (self.port, USER, PASSWORD, os.path.join(work, "mpop.mbox"),
                          os.path.join(work, "mpop.uidls"))).encode())
        os.chmod(mpoprc, 0o600)
        subprocess.run(["mpop", "-C", mpoprc], capture_output=True, timeout=60, check=True,
                       env=dict(os.environ, HOME=work))
        mbox = read(os.path.join(work, "mpop.mbox"))
        for subject in (b"first", b"second", b"third"):
            self.assertIn(b"Subject: " + subject, mbox)

        fetchmailrc = os.path.join(work, "fetchmailrc")
        write(fetchmailrc, (
            "set no bouncemail\n"
            "poll 127.0.0.1 with proto POP3 service %d timeout 10 auth password\n"
            "  user \"%s\" there with password \"%s\" is \"%s\" here\n"
            "  options keep fetchall sslproto '' no sslcertck\n"
            "  mda \"/bin/sh -c 'cat >> %s'\"\n"
            % (self.port, USER, PASSWORD, getpass.getuser(),
               os.path.join(work, "fetchmail.mbox"))).encode())
        os.chmod(fetchmailrc, 0o600)
        subprocess.run(["fetchmail", "-f", fetchmailrc, "--nodetach",
                        "--pidfile", os.path.join(work, "fetchmail.pid")],
                       capture_output=True, timeout=60, check=True,
                       env=dict(os.environ, HOME=work))
        fetched = read(os.path.join(work, "fetchmail.mbox"))
        self.assertEqual(fetched.count(b"Subject: "), 3)
        self.assertIn(b"\n.starts with a dot\n", fetched)

        # Nothing was deleted so far.
        self.assertEqual(self.box("UIDLLIST.DAT"), b"uid-one\r\nuid-two\r\nuid-three\r\n")

        # poplib deletes the second message; the lists change at QUIT.
        client = self.pop()
        self.assertTrue(client.getwelcome().startswith(b"+OK Haldwick/2.0 starting."))
        client.user(USER)
        client.pass_(PASSWORD)
        self.assertEqual(client.stat(), (3, 49 + 29 + 30))
        self.assertEqual(client.uidl()[1], [b"1 uid-one", b"2 uid-two", b"3 uid-three"])
        self.assertEqual(client.retr(3)[1], [b"Subject: third", b"", b"body three"])
        client.dele(2)
        self.assertEqual(self.box("UIDLLIST.DAT"), b"uid-one\r\nuid-two\r\nuid-three\r\n")
        self.assertEqual(client.quit(), b"+OK Haldwick/2.0 signing off.")
        self.assertEqual(self.box("UIDLLIST.DAT"), b"uid-one\r\nuid-three\r\n")
        self.assertEqual(self.box("FILENAMELIST.DAT"), b"m1.eml\r\nm3.eml\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "MailBox2", "m2.eml")))

        # Five sessions, each opened and closed in the activity log.
        self.daemon.wait_line(" Session closed for user %s" % USER, count=5)
        opened = [l for l in self.daemon.lines if " Session opened for user " in l]
        self.assertEqual(len(opened), 5)
        for line in opened:
            self.assertTrue(line.endswith(" Session opened for user %s ( 127.0.0.1 )" % USER),
                            line)
        self.assertFalse(os.path.exists(os.path.join(self.home, "ERROR_LOG.TXT")))

    def test_failures_reach_error_log_and_stdout(self):
        client = self.pop()
        client.user(USER)
        with self.assertRaises(poplib.error_proto):
            client.pass_("wrong")
        self.assertEqual(client.quit(), b"+OK Haldwick/2.0 signing off.")
        self.daemon.wait_line("Error: ")
        log = read(os.path.join(self.home, "ERROR_LOG.TXT"))
        self.assertTrue(log.endswith(b" POP3 Server : Auth Error.\r\n"), log)
        self.assertEqual(log.count(b"\r\n"), 1)
        errors = [l for l in self.daemon.lines if l.startswith("Error: ")]
        self.assertEqual(errors, ["Error: " + log.decode().rstrip("\r\n")])
        self.assertEqual(self.daemon.count(" Session opened for user "), 0)

    def test_sighup_restarts_with_new_port(self):
        new_port = free_port()
        write_ini(self.home, new_port, b"localhostonly=1\r\n")
        self.daemon.proc.send_signal(signal.SIGHUP)
        self.daemon.wait_line(" POP3 Server Stopped")
        self.daemon.wait_line(" POP3 Server Started ( port : %d )" % new_port)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        client = self.pop(new_port)
        client.user(USER)
        client.pass_(PASSWORD)
        self.assertEqual(client.stat()[0], 3)
        client.quit()

    def test_sigterm_waits_for_session_then_saves_and_exits_0(self):
        write(os.path.join(self.home, "HOSTLIST.DAT"), b"10.0.0.\r\n\r\nmypc\r\n")
        self.daemon.proc.send_signal(signal.SIGHUP)  # take the host list in
        self.daemon.wait_line(" POP3 Server Started ", count=2)
        client = self.pop()
        client.user(USER)
        client.pass_(PASSWORD)
        client.dele(1)
        self.daemon.proc.send_signal(signal.SIGTERM)
        self.daemon.wait_for(lambda: any("メール処理中です。" in e for e in self.daemon.errors),
                             what="the busy notice")
        time.sleep(0.3)
        self.assertIsNone(self.daemon.proc.poll(), "exited during a session")
        self.daemon.proc.send_signal(signal.SIGINT)  # a second request says nothing more
        self.assertEqual(client.quit(), b"+OK Haldwick/2.0 signing off.")
        self.assertEqual(self.daemon.exit_code(), 0)
        self.assertEqual(sum("メール処理中です。" in e for e in self.daemon.errors), 1)
        self.assertEqual(self.box("UIDLLIST.DAT"), b"uid-two\r\nuid-three\r\n")
        # The settings and both lists were written at exit.
        ini = read(os.path.join(self.home, "Haldwick.INI"))
        self.assertIn(b"Port=%d\r\n" % self.port, ini)
        self.assertIn(b"localhostonly=1\r\n", ini)
        self.assertNotIn(PASSWORD.encode(), ini)  # stored protected
        self.assertEqual(read(os.path.join(self.home, "HOSTLIST.DAT")),
                         b"10.0.0.\r\n\r\nmypc\r\n")
        self.assertEqual(read(os.path.join(self.home, "URLLIST.DAT")), b"")
        self.assertTrue(self.daemon.lines[-1].endswith(" POP3 Server Stopped"))

    def test_second_instance_exits_0_at_once(self):
        started = time.monotonic()
        second = subprocess.run([HALDWICKD, "--home", self.home], capture_output=True,
                                timeout=WAIT, stdin=subprocess.DEVNULL)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout, b"")
        self.assertIn(self.home.encode(), second.stderr)
        # The first one still serves.
        client = self.pop()
        client.user(USER)
        client.pass_(PASSWORD)
        self.assertEqual(client.stat()[0], 3)
        client.quit()


class CommandLineTest(unittest.TestCase):
    def test_help_version_and_bad_arguments(self):
        with tempfile.TemporaryDirectory(prefix="haldwickd-test-") as home:
            helped = subprocess.run([HALDWICKD, "--home", home, "--help"],
                                    capture_output=True, timeout=WAIT)
            self.assertEqual(helped.returncode, 0)
            self.assertIn(b"Application directory in use: " + home.encode(), helped.stdout)
            self.assertEqual(os.listdir(home), [])  # help starts nothing
        version = subprocess.run([HALDWICKD, "--version"], capture_output=True, timeout=WAIT)
        self.assertEqual((version.returncode, version.stdout), (0, b"haldwickd (Haldwick/2.0)\n"))
        for args in (["--bogus"], ["--home"], ["--home="]):
            bad = subprocess.run([HALDWICKD] + args, capture_output=True, timeout=WAIT)
            self.assertEqual(bad.returncode, 2, args)
            self.assertIn(b"Usage: haldwickd", bad.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""haldwickd end to end: real POP3 clients (curl, poplib, fetchmail, mpop)
against a running gateway on a free loopback port, and its signals.

Every daemon runs with a temporary --home and XDG_CONFIG_HOME, is bounded
in time and is stopped by its PID. Every client runs with a temporary
configuration and a timeout.
"""

import os
import poplib
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    BINARY_DIR, HALDWICKD, WAIT, Haldwickd, curl_pop3, fetchmail_retrieve, free_port,
    mpop_retrieve, pop3_login, read, run_haldwickd, run_tests, write)

USER = "alice"
PASSWORD = "s3cret pass"

MESSAGES = [
    # (file name, unique id, stored text: CR LF lines, dot-stuffed, end line)
    ("m1.eml", "uid-one", b"Subject: first\r\n\r\nbody one\r\n..starts with a dot\r\n.\r\n"),
    ("m2.eml", "uid-two", b"Subject: second\r\n\r\nbody two\r\n.\r\n"),
    ("m3.eml", "uid-three", b"Subject: third\r\n\r\nbody three\r\n.\r\n"),
]


def write_ini(home, port, extra=b""):
    write(os.path.join(home, "Haldwick.INI"),
          b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=0\r\n%s" %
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


class HaldwickdTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="haldwickd-test-")
        self.addCleanup(self.tmp.cleanup)
        self.home = os.path.join(self.tmp.name, "home")
        self.config = os.path.join(self.tmp.name, "config")
        os.mkdir(self.home)
        os.mkdir(self.config)
        self.port = free_port()
        prepare_home(self.home, self.port)
        self.daemon = Haldwickd(self.home, self.config)
        self.addCleanup(self.daemon.kill)
        self.daemon.wait_line(" POP3 Server Started ( port : %d )" % self.port)

    def box(self, name):
        return read(os.path.join(self.home, "MailBox2", name))

    def pop(self, port=None):
        client = poplib.POP3("127.0.0.1", port or self.port, timeout=10)
        self.addCleanup(client.close)
        return client

    def log_in(self, port=None):
        client = pop3_login(port or self.port, USER, PASSWORD)
        self.addCleanup(client.close)
        return client

    def test_clients_read_and_delete(self):
        work = os.path.join(self.tmp.name, "clients")
        os.mkdir(work)
        # curl lists, then fetches one message.
        listing = curl_pop3(self.port, USER, PASSWORD, "", work)
        self.assertEqual(listing, b"1 49\r\n2 29\r\n3 30\r\n")
        first = curl_pop3(self.port, USER, PASSWORD, "1", work)
        self.assertIn(b"Subject: first\r\n", first)
        self.assertIn(b"\r\n.starts with a dot\r\n", first)

        # mpop and fetchmail each take all three and keep them.
        mbox, _ = mpop_retrieve(self.port, USER, PASSWORD, work)
        for subject in (b"first", b"second", b"third"):
            self.assertIn(b"Subject: " + subject, mbox)

        fetched = fetchmail_retrieve(self.port, USER, PASSWORD, work, keep=True)
        self.assertEqual(fetched.count(b"Subject: "), 3)
        self.assertIn(b"\r\n.starts with a dot\r\n", fetched)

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
        self.assertEqual(self.daemon.lines_with(" Session opened for user "), [])

    def test_sighup_restarts_with_new_port(self):
        new_port = free_port()
        write_ini(self.home, new_port, b"localhostonly=1\r\n")
        self.daemon.proc.send_signal(signal.SIGHUP)
        self.daemon.wait_line(" POP3 Server Stopped")
        self.daemon.wait_line(" POP3 Server Started ( port : %d )" % new_port)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        client = self.log_in(new_port)
        self.assertEqual(client.stat()[0], 3)
        client.quit()

    def test_sigterm_waits_for_session_then_saves_and_exits_0(self):
        write(os.path.join(self.home, "HOSTLIST.DAT"), b"10.0.0.\r\n\r\nmypc\r\n")
        self.daemon.proc.send_signal(signal.SIGHUP)  # take the host list in
        self.daemon.wait_line(" POP3 Server Started ", count=2)
        client = self.log_in()
        client.dele(1)
        self.daemon.proc.send_signal(signal.SIGTERM)
        self.daemon.wait_for(lambda: any("メール処理中です。" in e for e in self.daemon.errors),
                             what="the busy notice")
        time.sleep(0.3)
        self.assertIsNone(self.daemon.proc.poll(), "exited during a session")
        self.daemon.proc.send_signal(signal.SIGINT)  # a second request says nothing more
        self.assertEqual(client.quit(), b"+OK Haldwick/2.0 signing off.")
        self.assertEqual(self.daemon.proc.wait(WAIT), 0)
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
        # It has no window: the window's keys are not its to add.
        for key in (b"Height", b"Width", b"Top", b"Left", b"WindowMaximized"):
            self.assertNotIn(b"\r\n" + key + b"=", b"\r\n" + ini)

    def test_receive_once_without_urls_says_that_nothing_will_be_fetched(self):
        home = os.path.join(self.tmp.name, "once")
        os.mkdir(home, 0o700)
        write_ini(home, free_port())
        for urls in (None, b""):  # no file, an empty one
            with self.subTest(urls=urls):
                if urls is not None:
                    write(os.path.join(home, "URLLIST.DAT"), urls)
                done = run_haldwickd(["--home", home, "--receive-once"], self.config)
                out = done.stdout.decode("utf-8", "replace")
                hint = (" Nothing will be fetched: the URL list is empty (Preferences, tab CGI; "
                        "or one URL per line in %s)\n" % os.path.join(home, "URLLIST.DAT"))
                self.assertEqual(done.returncode, 0, out)
                self.assertEqual(out.count(hint), 1, out)

    def test_check_and_receive_once_refuse_while_it_runs(self):
        box = os.path.join(self.home, "MailBox2")
        before = {n: read(os.path.join(box, n)) for n in os.listdir(box)}
        for args, refusal in ((["--check"], b"; nothing was checked.\n"),
                              (["--check", "--repair"], b"; nothing was checked.\n"),
                              (["--receive-once"], b"; nothing was fetched.\n")):
            other = run_haldwickd(["--home", self.home, *args], self.config)
            self.assertEqual(other.returncode, 1, args)
            self.assertEqual(other.stdout, b"", args)
            self.assertEqual(other.stderr, b"haldwickd: Haldwick is already running with the "
                             b"application directory " + self.home.encode() + refusal, args)
        self.assertEqual({n: read(os.path.join(box, n)) for n in os.listdir(box)}, before)
        self.assertEqual(self.log_in().stat()[0], 3)

    def test_second_instance_exits_0_at_once(self):
        started = time.monotonic()
        second = run_haldwickd(["--home", self.home], self.config)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout, b"")
        self.assertIn(self.home.encode(), second.stderr)
        # The first one still serves.
        client = self.log_in()
        self.assertEqual(client.stat()[0], 3)
        client.quit()


class CommandLineTest(unittest.TestCase):
    def test_help_version_and_bad_arguments(self):
        tmp = tempfile.TemporaryDirectory(prefix="haldwickd-test-")
        self.addCleanup(tmp.cleanup)
        home = os.path.join(tmp.name, "home")
        config = os.path.join(tmp.name, "config")
        os.mkdir(home)
        os.mkdir(config)
        helped = run_haldwickd(["--home", home, "--help"], config)
        self.assertEqual(helped.returncode, 0)
        self.assertIn(b"Application directory in use: " + home.encode(), helped.stdout)
        for named in (b"MaxFeedMB (default 2048)", b"CAFile", b"--check [--repair]",
                      b"HALDWICK_CRASH_AT_FILE_STEP=N", b"UseTLS (default 1)",
                      b"TLSPort (default 0", b"RequireTLS", b"TLSCert", b"TLSKey"):
            self.assertIn(named, helped.stdout)
        self.assertEqual(os.listdir(home), [])  # help starts nothing
        with open(os.path.join(BINARY_DIR, "CMakeCache.txt")) as cache:
            with_window = "HALDWICK_BUILD_GUI:BOOL=ON\n" in cache.read()
        if with_window:
            window = os.path.join(BINARY_DIR, "src", "app", "qt", "haldwick")
            env = dict(os.environ, XDG_CONFIG_HOME=config)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            helped = subprocess.run([window, "--home", home, "--help"], capture_output=True,
                                    timeout=WAIT, stdin=subprocess.DEVNULL, env=env)
            self.assertEqual(helped.returncode, 0, helped.stderr)
            for named in (b"Usage: haldwick [--home DIR]", b"MaxFeedMB (default 2048)",
                          b"CAFile", b"HALDWICK_CRASH_AT_FILE_STEP=N"):
                self.assertIn(named, helped.stdout)
            self.assertEqual(os.listdir(home), [])
        version = run_haldwickd(["--version"], config)
        self.assertEqual((version.returncode, version.stdout), (0, b"haldwickd (Haldwick/2.0)\n"))
        for args in (["--bogus"], ["--home"], ["--home="]):
            bad = run_haldwickd(args, config)
            self.assertEqual(bad.returncode, 2, args)
            self.assertIn(b"Usage: haldwickd", bad.stderr)

    def test_help_and_version_create_nothing(self):
        programs = [HALDWICKD]
        window = os.path.join(BINARY_DIR, "src", "app", "qt", "haldwick")
        if os.access(window, os.X_OK):
            programs.append(window)
        cases = [  # (arguments, the directory --help names; {tmp} is HOME)
            (["--help"], "{tmp}/data/haldwick"),
            (["--version"], None),
            (["--home", "missing/dir", "--help"], "missing/dir"),
        ]
        for program in programs:
            for args, named in cases:
                with self.subTest(program=os.path.basename(program), args=args):
                    tmp = tempfile.TemporaryDirectory(prefix="haldwickd-test-")
                    self.addCleanup(tmp.cleanup)
                    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp.name,
                           "XDG_DATA_HOME": os.path.join(tmp.name, "data"),
                           "XDG_CONFIG_HOME": os.path.join(tmp.name, "config"),
                           "QT_QPA_PLATFORM": "offscreen"}
                    answer = subprocess.run([program, *args], capture_output=True, timeout=WAIT,
                                            stdin=subprocess.DEVNULL, env=env, cwd=tmp.name)
                    self.assertEqual(answer.returncode, 0, answer.stderr)
                    if named:
                        line = "Application directory in use: %s\n" % named.format(tmp=tmp.name)
                        self.assertIn(line.encode(), answer.stdout)
                    self.assertEqual(os.listdir(tmp.name), [])

if __name__ == "__main__":
    sys.exit(run_tests(HaldwickdTest, CommandLineTest, needs=("curl", "mpop", "fetchmail")))

#!/usr/bin/env python3
"""The IMAP server thread over TCP (imap_server_fixture: the real server
over an INBOX in memory shared by its sessions) against python's imaplib
and ssl, curl and raw sockets: many sessions at once and the one too many,
a silent client that holds nobody, IDLE that sees a store and another
session's EXPUNGE within a second, STARTTLS and IMAPS with the certificate
verified, LOGINDISABLED for a loopback address RequireTLS covers, and the
log lines.

The server listens on loopback only and is stopped by its PID; it also
stops when this test's end of its standard input closes.
"""

import imaplib
import os
import poplib
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (BINARY_DIR, Haldwickd, free_ports, run_client, run_tests,  # noqa: E402
                     stop_process, write)

USER = "alice"
PASSWORD = "s3cret"
TIMEOUT = 10


class Server:
    def __init__(self, app_dir):
        self.port, self.tls_port = free_ports(2)
        self.app_dir = app_dir
        self.proc = subprocess.Popen(
            [os.path.join(BINARY_DIR, "imap_server_fixture"), app_dir, USER, PASSWORD,
             str(self.port), str(self.tls_port), "1", "3"],
            stdout=subprocess.PIPE, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.errors = []  # standard error: a sanitizer's report lands here
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.error_reader = threading.Thread(target=self._read_errors, daemon=True)
        self.error_reader.start()
        self.wait_for_line("IMAPS Server Started ( port : %d )" % self.tls_port)

    def _read(self):
        for raw in self.proc.stdout:
            with self.changed:
                self.lines.append(raw.decode().rstrip("\n"))
                self.changed.notify_all()

    def _read_errors(self):
        for raw in self.proc.stderr:
            self.errors.append(raw.decode(errors="replace"))

    def wait_for_line(self, part, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = [line for line in self.lines if part in line]
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line with %r in %r" % (part, self.lines))
                self.changed.wait(left)

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(TIMEOUT)
        finally:
            stop_process(self.proc)
            self.error_reader.join(TIMEOUT)

    def tls_context(self):
        context = ssl.create_default_context(cafile=os.path.join(self.app_dir, "POP3-cert.pem"))
        return context


class Raw:
    """A client that speaks the protocol line by line."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), TIMEOUT, (source, 0))
        self.buffer = b""

    def line(self, timeout=TIMEOUT):
        self.sock.settimeout(timeout)
        while b"\r\n" not in self.buffer:
            data = self.sock.recv(4096)
            if not data:
                raise AssertionError("closed; had %r" % self.buffer)
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode()

    def send(self, text):
        self.sock.sendall(text.encode())

    def until_tagged(self, tag):
        lines = []
        while True:
            lines.append(self.line())
            if lines[-1].startswith(tag + " "):
                return lines

    def starttls(self, context):
        self.sock = context.wrap_socket(self.sock, server_hostname="localhost")

    def close(self):
        self.sock.close()


class ImapServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.server = Server(cls.work.name)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        lines = cls.server.lines
        assert any(line.endswith(" IMAP Server Stopped") for line in lines), lines
        assert lines[-1] == "waiting", lines
        assert not cls.server.errors, "".join(cls.server.errors)
        cls.work.cleanup()

    def test_imaplib_logs_in_reads_and_the_log_names_the_session(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=TIMEOUT)
        self.assertIn("IDLE", client.capabilities)
        self.assertIn("STARTTLS", client.capabilities)
        # 127.0.0.1 is this machine: RequireTLS leaves it alone.
        self.assertIn("AUTH=PLAIN", client.capabilities)
        client.login(USER, PASSWORD)
        typ, data = client.select("INBOX", readonly=True)
        self.assertEqual(typ, "OK")
        typ, data = client.uid("FETCH", "3", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(data[0][1], b"Subject: first\r\n\r\n")
        client.logout()
        self.server.wait_for_line(" IMAP Session opened for user alice ( 127.0.0.1 )")
        self.server.wait_for_line(" IMAP Session closed for user alice")

    def test_a_wrong_password_is_logged_and_refused(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=TIMEOUT)
        with self.assertRaises(imaplib.IMAP4.error):
            client.login("mallory", "guess")
        client.shutdown()
        self.server.wait_for_line(" IMAP Login failed for user mallory ( 127.0.0.1 )")

    def test_require_tls_covers_another_loopback_address(self):
        cases = [("plain port, then STARTTLS", False), ("IMAPS port", True)]
        for name, implicit in cases:
            with self.subTest(name):
                if implicit:
                    client = Raw(self.server.tls_port, "127.0.0.2")
                    client.starttls(self.server.tls_context())
                    greeting = client.line()
                    self.assertNotIn("LOGINDISABLED", greeting)
                else:
                    client = Raw(self.server.port, "127.0.0.2")
                    greeting = client.line()
                    self.assertIn("LOGINDISABLED", greeting)
                    self.assertNotIn("AUTH=", greeting)
                    client.send("a LOGIN alice s3cret\r\n")
                    self.assertTrue(client.until_tagged("a")[-1].startswith("a NO "))
                    client.send("b STARTTLS\r\n")
                    self.assertEqual(client.until_tagged("b")[-1], "b OK Begin TLS negotiation now.")
                    client.starttls(self.server.tls_context())
                client.send("c CAPABILITY\r\n")
                lines = client.until_tagged("c")
                self.assertIn("AUTH=PLAIN", lines[0])
                self.assertNotIn("LOGINDISABLED", lines[0])
                client.send("d LOGIN alice s3cret\r\n")
                self.assertTrue(client.until_tagged("d")[-1].startswith("d OK "))
                client.send("e LOGOUT\r\n")
                client.until_tagged("e")
                client.close()
        self.server.wait_for_line(" IMAP Session opened for user alice ( 127.0.0.2 )")

    def test_imaps_with_imaplib_and_the_certificate_verified(self):
        client = imaplib.IMAP4_SSL("localhost", self.server.tls_port,
                                   ssl_context=self.server.tls_context(), timeout=TIMEOUT)
        client.login(USER, PASSWORD)
        typ, data = client.status("INBOX", "(MESSAGES)")
        self.assertEqual(typ, "OK")
        client.logout()

    def test_curl_fetches_a_message(self):
        with tempfile.TemporaryDirectory() as work:
            out = run_client(["curl", "-sS", "--max-time", str(TIMEOUT), "-u",
                              "%s:%s" % (USER, PASSWORD),
                              "imap://127.0.0.1:%d/INBOX;UID=3" % self.server.port], work, "curl")
        self.assertEqual(out, b"From: Alice <alice@example.org>\r\nSubject: first\r\n\r\n"
                              b"Hello Bob.\r\n")

    def test_a_silent_client_holds_nobody_and_is_cut_off_before_login(self):
        silent = Raw(self.server.port)
        self.assertTrue(silent.line().startswith("* OK "))
        started = time.monotonic()
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=TIMEOUT)
        client.login(USER, PASSWORD)
        client.logout()
        self.assertLess(time.monotonic() - started, 2)
        # The fixture's login time is 3 s.
        self.assertEqual(silent.line(), "* BYE No login in time.")
        silent.close()

    def test_one_session_more_than_the_limit_is_told_so(self):
        clients = []
        try:
            for _ in range(32):
                clients.append(Raw(self.server.port))
                self.assertTrue(clients[-1].line().startswith("* OK "))
            extra = Raw(self.server.port)
            self.assertEqual(extra.line(), "* BYE Too many sessions at once; try again later.")
            extra.close()
            self.server.wait_for_line(" IMAP Session refused ( 127.0.0.1 ) ( 32 sessions are open")
        finally:
            for client in clients:
                client.send("z LOGOUT\r\n")
                client.until_tagged("z")
                client.close()
        # The places come back as the sessions end.
        deadline = time.monotonic() + TIMEOUT
        while True:
            client = Raw(self.server.port)
            greeting = client.line()
            client.close()
            if greeting.startswith("* OK ") or time.monotonic() > deadline:
                break
        self.assertTrue(greeting.startswith("* OK "), greeting)

    def test_idle_sees_a_store_and_another_sessions_expunge_at_once(self):
        idler = Raw(self.server.port)
        idler.line()
        idler.send("a LOGIN alice s3cret\r\nb SELECT INBOX\r\n")
        idler.until_tagged("a")
        exists = [line for line in idler.until_tagged("b") if line.endswith(" EXISTS")]
        count = int(exists[0].split()[1])
        idler.send("c IDLE\r\n")
        self.assertEqual(idler.line(), "+ idling")

        started = time.monotonic()
        self.server.command("store")
        self.assertEqual(idler.line(timeout=1), "* %d EXISTS" % (count + 1))
        self.assertEqual(idler.line(timeout=1), "* %d RECENT" % 1)
        self.assertLess(time.monotonic() - started, 1)

        other = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=TIMEOUT)
        other.login(USER, PASSWORD)
        other.select("INBOX")
        other.store(str(count + 1), "+FLAGS", "\\Deleted")
        self.assertEqual(idler.line(timeout=1), "* %d FETCH (FLAGS (\\Deleted \\Recent))" % (count + 1))
        started = time.monotonic()
        other.expunge()
        self.assertEqual(idler.line(timeout=1), "* %d EXPUNGE" % (count + 1))
        self.assertLess(time.monotonic() - started, 1)
        other.logout()

        idler.send("DONE\r\n")
        self.assertEqual(idler.until_tagged("c"), ["c OK IDLE terminated."])
        idler.send("d LOGOUT\r\n")
        idler.until_tagged("d")
        idler.close()


class HaldwickdImapTest(unittest.TestCase):
    """haldwickd serves MailBox2 as INBOX over IMAP beside POP3, on the ports
    of its settings: the stored form's dots undone, flags kept across a
    restart under the same UIDVALIDITY, and POP3 serving the same mail."""

    STORED = (b"Subject: dots\r\n\r\n..a line that began with a dot\r\nend\r\n.\r\n")
    MESSAGE = b"Subject: dots\r\n\r\n.a line that began with a dot\r\nend\r\n"

    def test_haldwickd_serves_the_mailbox_over_imap_and_imaps(self):
        with tempfile.TemporaryDirectory(prefix="haldwickd-imap-") as tmp:
            home, config = os.path.join(tmp, "home"), os.path.join(tmp, "config")
            box = os.path.join(home, "MailBox2")
            os.makedirs(box)
            os.mkdir(config)
            write(os.path.join(box, "a.eml"), self.STORED)
            write(os.path.join(box, "FILENAMELIST.DAT"), b"a.eml\r\n")
            write(os.path.join(box, "UIDLLIST.DAT"), b"uid-a\r\n")
            pop3_port, imap_port, imaps_port = free_ports(3)
            write(os.path.join(home, "Haldwick.INI"),
                  b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=%d\r\n"
                  b"IMAPSPort=%d\r\n" % (USER.encode(), PASSWORD.encode(), pop3_port, imap_port,
                                         imaps_port))
            daemon = Haldwickd(home, config)
            try:
                daemon.wait_line(" IMAP Server Started ( port : %d )" % imap_port)
                daemon.wait_line(" IMAPS Server Started ( port : %d )" % imaps_port)
                # Made at the first start, before the servers listen.
                trust = ssl.create_default_context(cafile=os.path.join(home, "POP3-cert.pem"))
                client = imaplib.IMAP4("127.0.0.1", imap_port, timeout=TIMEOUT)
                client.starttls(trust)
                client.login(USER, PASSWORD)
                self.assertEqual(client.select("INBOX"), ("OK", [b"1"]))
                validity = client.response("UIDVALIDITY")[1][0]
                typ, data = client.uid("FETCH", "1:*", "(FLAGS RFC822.SIZE BODY.PEEK[])")
                self.assertEqual(typ, "OK")
                self.assertEqual(data[0][1], self.MESSAGE)
                self.assertIn(b"RFC822.SIZE %d" % len(self.MESSAGE), data[0][0])
                self.assertIn(b"FLAGS ()", data[0][0])
                self.assertEqual(client.store("1", "+FLAGS", "\\Flagged")[0], "OK")
                client.logout()
                daemon.wait_line(" IMAP Session opened for user alice ( 127.0.0.1 )")
                self.assertEqual(daemon.stop(), 0)
                self.assertTrue(daemon.lines_with(" IMAP Server Stopped"), daemon.output())
            finally:
                daemon.kill()

            daemon = Haldwickd(home, config)
            try:
                daemon.wait_line(" IMAPS Server Started ( port : %d )" % imaps_port)
                secure = imaplib.IMAP4_SSL("localhost", imaps_port, timeout=TIMEOUT,
                                           ssl_context=trust)
                secure.login(USER, PASSWORD)
                self.assertEqual(secure.select("INBOX", readonly=True)[0], "OK")
                self.assertEqual(secure.response("UIDVALIDITY")[1][0], validity)
                typ, data = secure.fetch("1", "(FLAGS)")
                self.assertIn(b"\\Flagged", data[0])
                self.assertNotIn(b"\\Seen", data[0])
                secure.logout()
                # POP3 serves the same message in its stored form.
                pop = poplib.POP3("127.0.0.1", pop3_port, timeout=TIMEOUT)
                pop.user(USER)
                pop.pass_(PASSWORD)
                self.assertEqual(pop.stat()[0], 1)
                pop.quit()
                self.assertEqual(daemon.stop(), 0)
            finally:
                daemon.kill()


if __name__ == "__main__":
    sys.exit(run_tests(ImapServerTest, HaldwickdImapTest, needs=("curl",)))

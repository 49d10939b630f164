#!/usr/bin/env python3
"""The feed's extensions end to end: haldwickd against the reference CGI
under a real lighttpd (cursor, gzip, the ledger after a lost cursor), and
against a loopback peer that records the request bytes and answers what a
case needs (a damaged gzip body, a bomb).

Every server listens on 127.0.0.1 only, on a free port, is bounded in time
and is stopped by its PID (lighttpd) or joined (the in-process peer).
"""

import gzip
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from servers import MailCgi, read, run_tests, write  # noqa: E402
from http_fetch_lighttpd_test import CODE, Home, count_lines, record  # noqa: E402

PEER_TIMEOUT = 20.0  # seconds the recording peer waits for each request

OFFER = b"X-Haldwick-Feed: 2 cursor gzip\r\nX-Haldwick-Cursor: c-1\r\n"


class RecordingPeer:
    """Answers connections on 127.0.0.1 with `answers`, one each, in order,
    and keeps every request's bytes (up to its empty line)."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.requests = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(PEER_TIMEOUT)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self, path="feed"):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def _serve(self):
        try:
            for answer in self.answers:
                conn, _ = self.sock.accept()
                with conn:
                    conn.settimeout(PEER_TIMEOUT)
                    data = b""
                    while b"\r\n\r\n" not in data:
                        block = conn.recv(4096)
                        if not block:
                            break
                        data += block
                    self.requests.append(data)
                    conn.sendall(answer)
        except OSError:
            pass

    def stop(self):
        self.sock.close()
        self.thread.join(PEER_TIMEOUT)


def plain_request(port, path="feed"):
    return (b"GET /%s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n"
            b"Referer: http://haldwick.example/software/haldwick/\r\n"
            b"User-Agent: Haldwick/2.0\r\nCookie: CODE=%s\r\n\r\n" % (
                path.encode(), port, CODE.encode()))


def ok(head=b"", body=b""):
    return b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" + head + b"\r\n" + body


class FeedExtensionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="haldwick-feedext-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def home(self, urls, ini_extra=b""):
        return Home(self.root, "home-%s-%d" % (self.id().split(".")[-1], time.monotonic_ns()),
                    urls, ini_extra)

    def cursors(self, home):
        try:
            return read(os.path.join(home.path, "FEEDCURSORS.DAT"))
        except FileNotFoundError:
            return None

    def test_requests_ask_only_for_what_the_last_answer_offered(self):
        m = lambda uid: record(uid, b"Subject: x")  # noqa: E731
        cases = [
            # label, INI extra, answers, extensions expected in requests 2 and 3
            ("an answer that offers nothing", b"", [ok(b"", m(b"a")), ok(b"", m(b"b"))],
             [b""]),
            ("the extensions switched off", b"FeedExtensions=0\r\n",
             [ok(OFFER, m(b"a")), ok(OFFER, m(b"b"))], [b""]),
            ("cursor and gzip offered", b"",
             [ok(OFFER, m(b"a")), ok(OFFER + b"Content-Encoding: gzip\r\n", gzip.compress(m(b"b"))),
              ok(b"", m(b"c")), ok(b"", m(b"d"))],
             [b"X-Haldwick-Since: c-1\r\nAccept-Encoding: gzip\r\n"] * 2 + [b""]),
            ("cursor only, then a new cursor", b"",
             [ok(b"X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: c-1\r\n", m(b"a")),
              ok(b"X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: c-2\r\n", m(b"b")),
              ok(b"", m(b"c"))],
             [b"X-Haldwick-Since: c-1\r\n", b"X-Haldwick-Since: c-2\r\n"]),
            ("a cursor with a blank is no cursor", b"",
             [ok(b"X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: c 1\r\n", m(b"a")),
              ok(b"", m(b"b"))], [b""]),
            ("version 1 offers nothing", b"",
             [ok(b"X-Haldwick-Feed: 1 cursor gzip\r\nX-Haldwick-Cursor: c-1\r\n", m(b"a")),
              ok(b"", m(b"b"))], [b""]),
        ]
        for label, ini, answers, extensions in cases:
            with self.subTest(label):
                peer = RecordingPeer(answers)
                try:
                    home = self.home([peer.url()], ini)
                    for _ in answers:
                        code, lines = home.receive_once()
                        self.assertEqual(code, 0, lines)
                        self.assertEqual(count_lines(lines), ["1 Messages."], lines)
                finally:
                    peer.stop()
                plain = plain_request(peer.port)
                self.assertEqual(len(peer.requests), len(answers))
                # The first request is always today's, byte for byte.
                self.assertEqual(peer.requests[0], plain)
                for request, extra in zip(peer.requests[1:], extensions):
                    self.assertEqual(request, plain[:-2] + extra + b"\r\n")
                if ini:
                    self.assertIsNone(self.cursors(home))

    def test_a_bad_compressed_body_stores_nothing_and_keeps_the_cursor(self):
        body = record(b"z1", b"Subject: zipped", b"", b"x" * 5000)
        packed = gzip.compress(body)
        gz = OFFER + b"Content-Encoding: gzip\r\n"
        bomb = gzip.compress(record(b"big", b"y" * (3 << 20)))
        cases = [
            # label, INI extra, second answer, error messages, reason part
            ("damaged", b"", ok(gz, packed[:20] + bytes(b ^ 0x55 for b in packed[20:40]) +
                               packed[40:]), ["Recv Error."], "damaged"),
            ("cut short", b"", ok(gz, packed[:len(packed) // 2]), ["Recv Error."], "ends"),
            ("bytes after its end", b"", ok(gz, packed + b"junk"), ["Recv Error."], "follow"),
            ("not gzip at all", b"", ok(gz, body), ["Recv Error."], "damaged"),
            ("inflated past MaxFeedMB", b"MaxFeedMB=1\r\n", ok(gz, bomb),
             ["Response Too Large Error."], None),
        ]
        for label, ini, answer, errors, reason in cases:
            with self.subTest(label):
                peer = RecordingPeer([ok(OFFER, record(b"first", b"Subject: 1")), answer])
                try:
                    home = self.home([peer.url()], ini)
                    code, lines = home.receive_once()
                    self.assertEqual(code, 0, lines)
                    before = self.cursors(home)
                    self.assertIn(b"cursor,gzip =c-1 " + peer.url().encode(), before)
                    code, lines = home.receive_once()
                finally:
                    peer.stop()
                self.assertIn(b"Accept-Encoding: gzip\r\n", peer.requests[1])
                self.assertEqual(code, 1, lines)
                self.assertEqual(home.error_messages(), errors)
                self.assertEqual(home.uidls(), [b"first"])
                self.assertEqual(count_lines(lines), [])
                self.assertEqual(self.cursors(home), before)
                if reason:
                    at = [i for i, l in enumerate(lines) if "cannot be read" in l]
                    self.assertTrue(at and reason in lines[at[0]], lines)
                    self.assertTrue(lines[at[0] + 1].endswith(" HTTP : Recv Error."), lines)

    def test_the_cursor_moves_only_past_a_feed_stored_whole(self):
        c2 = b"X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: c-2\r\n"
        cases = [
            # label, second answer, errors, ids after, cursor line after
            ("a feed cut in a record", ok(c2, record(b"b", b"x") + b"haldwickhaldwick"
                                            b"haldwickhaldwick\r\nc\r\nSubj"),
             ["Invalid Data-Format."], [b"a", b"b"], b"cursor,gzip =c-1 "),
            ("a refused answer", b"HTTP/1.0 500 Oops\r\n" + c2 + b"\r\n", ["HTTP Response Error."],
             [b"a"], b"cursor,gzip =c-1 "),
            ("a whole feed", ok(c2, record(b"b", b"x")), [], [b"a", b"b"], b"cursor =c-2 "),
        ]
        for label, answer, errors, ids, line in cases:
            with self.subTest(label):
                peer = RecordingPeer([ok(OFFER, record(b"a", b"Subject: 1")), answer])
                try:
                    home = self.home([peer.url()])
                    home.receive_once()
                    code, lines = home.receive_once()
                finally:
                    peer.stop()
                self.assertEqual(code, 1 if errors else 0, lines)
                self.assertEqual(home.error_messages(), errors)
                self.assertEqual(home.uidls(), ids)
                self.assertEqual(self.cursors(home), line + peer.url().encode() + b"\r\n")

    def test_the_reference_cgi_serves_what_is_new_and_nothing_twice(self):
        maildir = os.path.join(self.root, "Maildir-" + self._testMethodName)
        for folder in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(maildir, folder))

        def deliver(name, text):
            write(os.path.join(maildir, "new", name), text)

        web = MailCgi(os.path.join(self.root, "web-" + self._testMethodName), maildir, CODE)
        try:
            conf = os.path.join(web.www, "haldwick", "haldwick_feed.conf")
            write(conf, read(conf) + b"overlap_seconds = 0.5\n")
            for i in range(3):
                deliver("170000000%d.M%dP1.mx" % (i, i), b"Subject: m%d\n\n" % i + b"text\n" * 50)
            home = self.home([web.feed_url])
            code, lines = home.receive_once()
            self.assertEqual(code, 0, lines)
            self.assertEqual(count_lines(lines), ["3 Messages."])
            first = self.cursors(home)
            self.assertTrue(first.startswith(b"cursor,gzip =1."), first)
            time.sleep(0.6)  # past the overlap
            deliver("1700000009.M9P1.mx", b"Subject: m9\n\nlate\n")
            code, lines = home.receive_once()
            self.assertEqual(code, 0, lines)
            self.assertEqual(count_lines(lines), ["1 Messages."])
            self.assertEqual(home.uidls()[-1], b"1700000009.M9P1.mx")
            self.assertEqual(home.mail("1700000009.M9P1.mx"), b"Subject: m9\r\n\r\nlate\r\n.\r\n")
            self.assertNotEqual(self.cursors(home), first)
            # The mail client took everything and deleted it from the lists.
            home.list_mailbox([], [])
            code, lines = home.receive_once()
            self.assertEqual(count_lines(lines), ["0 Messages."], lines)
            # A lost cursor file: the whole Maildir again, and nothing stored.
            os.remove(os.path.join(home.path, "FEEDCURSORS.DAT"))
            code, lines = home.receive_once()
            self.assertEqual(code, 0, lines)
            self.assertEqual(count_lines(lines), ["0 Messages."], lines)
            self.assertEqual(home.uidls(), [])
            # A fresh application directory with the old mail in its mailbox.
            fresh = self.home([web.feed_url])
            shutil.rmtree(fresh.box)
            stored = self.home([web.feed_url])
            code, lines = stored.receive_once()
            self.assertEqual(count_lines(lines), ["4 Messages."], lines)
            shutil.copytree(stored.box, fresh.box)
            code, lines = fresh.receive_once()
            self.assertEqual(code, 0, lines)
            self.assertEqual(count_lines(lines), ["0 Messages."], lines)
            self.assertEqual(fresh.uidls(), stored.uidls())
        finally:
            web.stop()


if __name__ == "__main__":
    sys.exit(run_tests(FeedExtensionTest, needs=("lighttpd",)))

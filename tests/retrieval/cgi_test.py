#!/usr/bin/env python3
"""The mail feed CGI (cgi/haldwick_feed.py) under a real lighttpd on loopback.

Requests are sent as Haldwick sends them (HTTP/1.0, cookie CODE, read until
the server closes) and the response bytes are checked whole. lighttpd runs as
a child process on 127.0.0.1 with a free port and is stopped by its PID.
"""

import gzip
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import Lighttpd, install_mail_cgi, run_tests  # noqa: E402

IO_TIMEOUT = 10.0       # seconds for one request

SEP = b"haldwickhaldwickhaldwickhaldwick\r\n"
DAY = 86400


class Server(Lighttpd):
    """lighttpd serving two copies of the CGI: /haldwick_feed.py reads the
    config file beside it, /env/haldwick_feed.py gets its settings from the
    environment only."""

    def __init__(self, root, env_settings):
        www = os.path.join(root, "www")
        install_mail_cgi(www, "haldwick_feed.py")
        install_mail_cgi(www, os.path.join("env", "haldwick_feed.py"))
        env_pairs = ", ".join('"%s" => "%s"' % kv for kv in env_settings.items())
        super().__init__(root, ("mod_setenv",),
                         '$HTTP["url"] =~ "^/env/" {\n'
                         '  setenv.add-environment = (%s)\n'
                         '}\n' % env_pairs)

    def fetch(self, path="/haldwick_feed.py", cookie=b"CODE=sesame", version=b"HTTP/1.0",
              extra=b""):
        """The raw response to a request as Haldwick makes it (`extra`:
        more header lines, each ending in CR LF)."""
        request = (b"GET " + path.encode() + b" " + version + b"\r\n"
                   b"Host: 127.0.0.1:" + str(self.port).encode() + b"\r\n"
                   b"Referer: http://haldwick.example/software/haldwick/\r\n"
                   b"User-Agent: Haldwick/2.0\r\n")
        if cookie is not None:
            request += b"Cookie: " + cookie + b"\r\n"
        if version == b"HTTP/1.1":
            request += b"Connection: close\r\n"
        request += extra + b"\r\n"
        with socket.create_connection(("127.0.0.1", self.port), IO_TIMEOUT) as s:
            s.sendall(request)
            blocks = []
            while True:
                block = s.recv(65536)
                if not block:
                    return b"".join(blocks)
                blocks.append(block)


def split_response(response):
    head, _, body = response.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip()
    return lines[0], fields, body


class FeedCgiTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="haldwick-cgi-")
        cls.maildir = os.path.join(cls.root, "Maildir")
        cls.server = Server(cls.root, {"HALDWICK_MAILDIR": cls.maildir,
                                       "HALDWICK_CODE": "env-code"})

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        shutil.rmtree(self.maildir, ignore_errors=True)
        for folder in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, folder))
        self.configure("maildir = %s\ncode = sesame\n" % self.maildir)
        self.now = time.time()

    def configure(self, body):
        with open(os.path.join(self.server.www, "haldwick_feed.conf"), "w") as f:
            f.write("[feed]\n" + body)

    def deliver(self, name, data, days_ago=0.0, mtime=None):
        path = os.path.join(self.maildir, name)
        with open(path, "wb") as f:
            f.write(data)
        t = mtime if mtime is not None else self.now - days_ago * DAY
        os.utime(path, (t, t))
        return path

    def assert_feed(self, response, body):
        status, fields, got = split_response(response)
        self.assertEqual(status[9:12], b"200", response[:200])
        self.assertEqual(fields.get(b"content-type"), b"text/plain")
        self.assertNotIn(b"transfer-encoding", fields)
        self.assertEqual(got, body)

    def test_feed_bytes_for_a_maildir(self):
        t = self.now - 3600
        # Delivery time decides the order, the unique name breaks ties; the
        # info part after ":2," is no part of the id.
        self.deliver("cur/1700000300.M2P9.mx,S=40:2,S",
                     b"Subject: crlf\r\n\r\nalready CR LF\r\n", mtime=t + 30)
        self.deliver("new/1700000100.M1P9.mx",
                     b"Subject: lf\n\n.leading dot\n.\n..\nno final break", mtime=t + 10)
        self.deliver("new/1700000200.M3P9.mx", b"", mtime=t + 20)
        self.deliver("new/1700000400.M4P9.mx", b".\n", mtime=t + 40)
        self.deliver("cur/1700000200.M0P9.mx:2,RS",
                     b"Subject: cr\r\rmixed\rends\n\r\n", mtime=t + 20)
        self.deliver("new/.hidden", b"Subject: hidden\n\nignored\n", mtime=t)
        self.deliver("tmp/1700000050.M5P9.mx", b"Subject: tmp\n\nnot delivered\n", mtime=t)
        expected = (
            SEP + b"1700000100.M1P9.mx\r\n"
            b"Subject: lf\r\n\r\n..leading dot\r\n..\r\n...\r\nno final break\r\n.\r\n" +
            SEP + b"1700000200.M0P9.mx\r\n"
            b"Subject: cr\r\n\r\nmixed\r\nends\r\n\r\n.\r\n" +
            SEP + b"1700000200.M3P9.mx\r\n.\r\n" +
            SEP + b"1700000300.M2P9.mx,S=40\r\n"
            b"Subject: crlf\r\n\r\nalready CR LF\r\n.\r\n" +
            SEP + b"1700000400.M4P9.mx\r\n..\r\n.\r\n")
        for version in (b"HTTP/1.0", b"HTTP/1.1"):
            with self.subTest(version=version):
                response = self.server.fetch(version=version)
                self.assert_feed(response, expected)
                self.assertTrue(response.startswith(version + b" 200 "), response[:40])
        # Serving changes nothing in the Maildir.
        self.assertEqual(len(os.listdir(os.path.join(self.maildir, "new"))), 4)
        self.assertEqual(len(os.listdir(os.path.join(self.maildir, "cur"))), 2)

    def test_empty_maildir_gives_an_empty_feed(self):
        self.assert_feed(self.server.fetch(), b"")

    def test_missing_or_wrong_code_is_forbidden(self):
        self.deliver("new/1700000100.M1P9.mx", b"Subject: secret\n\nbody\n")
        cases = [
            ("no cookie", None, False),
            ("wrong code", b"CODE=open", False),
            ("empty code", b"CODE=", False),
            ("prefix of the code", b"CODE=sesam", False),
            ("code with more after it", b"CODE=sesame2", False),
            ("other cookie name", b"XCODE=sesame", False),
            ("lower-case name", b"code=sesame", False),
            ("right code", b"CODE=sesame", True),
            ("right code among others", b"lang=en; CODE=sesame; x=1", True),
        ]
        for label, cookie, admitted in cases:
            with self.subTest(label):
                response = self.server.fetch(cookie=cookie)
                status, _, body = split_response(response)
                if admitted:
                    self.assertEqual(status[9:12], b"200", label)
                    self.assertIn(b"Subject: secret", body, label)
                else:
                    self.assertEqual(status[9:22], b"403 Forbidden", label)
                    self.assertNotIn(b"secret", body, label)
                    self.assertNotIn(b"haldwick", body, label)

    def test_unreadable_messages_are_skipped_and_logged(self):
        self.deliver("new/1700000100.M1P9.mx", b"Subject: one\n\n1\n", days_ago=0.2)
        os.symlink(os.path.join(self.maildir, "gone"),
                   os.path.join(self.maildir, "new", "1700000150.M4P9.mx"))
        os.mkdir(os.path.join(self.maildir, "cur", "1700000160.M5P9.mx:2,S"))
        self.deliver("cur/1700000200.M2P9.mx:2,S", b"Subject: two\n\n2\n", days_ago=0.1)
        self.assert_feed(self.server.fetch(),
                         SEP + b"1700000100.M1P9.mx\r\nSubject: one\r\n\r\n1\r\n.\r\n" +
                         SEP + b"1700000200.M2P9.mx\r\nSubject: two\r\n\r\n2\r\n.\r\n")
        log = self.server.cgi_log_text()
        self.assertIn("1700000150.M4P9.mx", log)
        self.assertIn("1700000160.M5P9.mx", log)

    def test_age_limit_and_removal(self):
        cases = [
            # (label, settings, old message served, old message kept)
            ("no limit", "", True, True),
            ("limit", "max_age_days = 5\n", False, True),
            ("limit in part days", "max_age_days = 9.5\n", False, True),
            ("limit above the age", "max_age_days = 11\n", True, True),
            ("limit and removal", "max_age_days = 5\nremove_old = yes\n", False, False),
            ("removal off", "max_age_days = 5\nremove_old = no\n", False, True),
        ]
        for label, settings, served, kept in cases:
            with self.subTest(label):
                self.setUp()
                old = self.deliver("cur/1600000000.M1P9.mx:2,S", b"Subject: old\n\n", days_ago=10)
                new = self.deliver("new/1700000000.M2P9.mx", b"Subject: new\n\n", days_ago=1)
                self.configure("maildir = %s\ncode = sesame\n%s" % (self.maildir, settings))
                expected = SEP + b"1700000000.M2P9.mx\r\nSubject: new\r\n\r\n.\r\n"
                if served:
                    expected = (SEP + b"1600000000.M1P9.mx\r\nSubject: old\r\n\r\n.\r\n" +
                                expected)
                self.assert_feed(self.server.fetch(), expected)
                self.assertEqual(os.path.exists(old), kept, label)
                self.assertTrue(os.path.exists(new), label)

    def test_settings_from_the_environment(self):
        self.deliver("new/1700000100.M1P9.mx", b"Subject: env\n\n")
        self.assert_feed(self.server.fetch("/env/haldwick_feed.py", b"CODE=env-code"),
                         SEP + b"1700000100.M1P9.mx\r\nSubject: env\r\n\r\n.\r\n")
        status, _, _ = split_response(
            self.server.fetch("/env/haldwick_feed.py", b"CODE=sesame"))
        self.assertEqual(status[9:12], b"403")

    def test_bad_settings_give_a_server_error(self):
        self.deliver("new/1700000100.M1P9.mx", b"Subject: x\n\n")
        cases = [
            ("no code", "maildir = %s\n" % self.maildir),
            ("empty code", "maildir = %s\ncode =\n" % self.maildir),
            ("no maildir", "code = sesame\n"),
            ("code of the example file", "maildir = %s\ncode = change-me\n" % self.maildir),
            ("code with a semicolon", "maildir = %s\ncode = ses;ame\n" % self.maildir),
            ("not a Maildir", "maildir = %s/new\ncode = sesame\n" % self.maildir),
            ("missing Maildir", "maildir = %s/nowhere\ncode = sesame\n" % self.maildir),
            ("bad age", "maildir = %s\ncode = sesame\nmax_age_days = ten\n" % self.maildir),
            ("zero age", "maildir = %s\ncode = sesame\nmax_age_days = 0\n" % self.maildir),
            ("removal without age", "maildir = %s\ncode = sesame\nremove_old = yes\n"
             % self.maildir),
            ("bad removal word", "maildir = %s\ncode = sesame\nmax_age_days = 1\n"
             "remove_old = maybe\n" % self.maildir),
        ]
        for label, settings in cases:
            with self.subTest(label):
                self.configure(settings)
                status, _, body = split_response(self.server.fetch())
                self.assertEqual(status[9:12], b"500", label)
                self.assertNotIn(b"haldwick", body, label)
        self.assertTrue(os.path.exists(os.path.join(self.maildir, "new", "1700000100.M1P9.mx")))

    def test_nul_bytes_are_dropped_and_names_served_once(self):
        self.deliver("new/1700000100.M1P9.mx", b"Subject: nul\n\na\0b\n", days_ago=0.2)
        # The same unique name in both folders (a copy left by a crash).
        self.deliver("cur/1700000100.M1P9.mx:2,S", b"Subject: copy\n\n", days_ago=0.1)
        response = self.server.fetch()
        self.assertNotIn(b"\0", response)
        self.assert_feed(response, SEP + b"1700000100.M1P9.mx\r\nSubject: nul\r\n\r\nab\r\n.\r\n")
        self.assertIn("NUL", self.server.cgi_log_text())

    def cursor_of(self, response):
        status, fields, _ = split_response(response)
        self.assertEqual(status[9:12], b"200", response[:200])
        self.assertEqual(fields.get(b"x-haldwick-feed"), b"2 cursor gzip")
        cursor = fields.get(b"x-haldwick-cursor", b"")
        self.assertRegex(cursor, rb"\A[!-~]{1,256}\Z")
        return cursor

    def wait_past(self, cursor):
        """Until the clock has passed the cursor's moment, so that a message
        delivered now arrives after it."""
        moment = int(cursor.rsplit(b".", 1)[1])
        while time.time_ns() <= moment + 20_000_000:
            time.sleep(0.01)

    def test_cursor_serves_only_what_arrived_after_it(self):
        a = SEP + b"1700000100.M1P9.mx\r\nSubject: a\r\n\r\n.\r\n"
        b = SEP + b"1700000200.M2P9.mx\r\nSubject: b\r\n\r\n.\r\n"
        # An old date on the new message: what counts is when it came in.
        self.deliver("new/1700000100.M1P9.mx", b"Subject: a\n\n", days_ago=2)
        first = self.server.fetch()
        self.assert_feed(first, a)
        cursor = self.cursor_of(first)
        self.wait_past(cursor)
        self.deliver("cur/1700000200.M2P9.mx:2,S", b"Subject: b\n\n", days_ago=3)
        since = b"X-Haldwick-Since: " + cursor + b"\r\n"
        cases = [
            # label, settings beyond maildir and code, expected feed
            ("no overlap", "overlap_seconds = 0\n", b),
            ("the default overlap re-serves the last minutes", "", b + a),  # by date
            ("a short overlap", "overlap_seconds = 0.001\n", b),
        ]
        for label, settings, expected in cases:
            with self.subTest(label):
                self.configure("maildir = %s\ncode = sesame\n%s" % (self.maildir, settings))
                response = self.server.fetch(extra=since)
                self.assert_feed(response, expected)
                later = self.cursor_of(response)
                self.assertGreater(int(later.rsplit(b".", 1)[1]), int(cursor.rsplit(b".", 1)[1]))
        # Nothing new since the latest cursor: an empty feed and a cursor.
        self.configure("maildir = %s\ncode = sesame\noverlap_seconds = 0\n" % self.maildir)
        self.assert_feed(self.server.fetch(extra=b"X-Haldwick-Since: " + later + b"\r\n"), b"")

    def test_a_cursor_it_cannot_use_gets_the_whole_feed(self):
        self.deliver("new/1700000100.M1P9.mx", b"Subject: a\n\n", days_ago=1)
        whole = SEP + b"1700000100.M1P9.mx\r\nSubject: a\r\n\r\n.\r\n"
        good = self.cursor_of(self.server.fetch())
        version, key, moment = good.split(b".")
        other_key = b"%016x" % (int(key, 16) ^ 1)
        future = b"%d" % (time.time_ns() + 2 * DAY * 10**9)
        cases = [
            ("garbage", b"not-a-cursor"),
            ("too long", good + b"0" * 300),
            ("another Maildir", b".".join((version, other_key, moment))),
            ("another version", b".".join((b"9", key, moment))),
            ("ahead of the clock", b".".join((version, key, future))),
            ("blank inside", b".".join((version, key, moment[:3] + b" " + moment[3:]))),
            ("eight-bit bytes", b".".join((version, key, moment)) + b"\xe9"),
            ("empty", b""),
        ]
        self.configure("maildir = %s\ncode = sesame\noverlap_seconds = 0\n" % self.maildir)
        for label, cursor in cases:
            with self.subTest(label):
                response = self.server.fetch(extra=b"X-Haldwick-Since: " + cursor + b"\r\n")
                self.assert_feed(response, whole)
                self.assertNotEqual(self.cursor_of(response), cursor)
        # The good one is used: nothing arrived after it.
        self.assert_feed(self.server.fetch(extra=b"X-Haldwick-Since: " + good + b"\r\n"), b"")

    def test_gzip_only_when_asked_for(self):
        self.deliver("new/1700000100.M1P9.mx", b"Subject: z\n\n" + b"line of text\n" * 500)
        plain = self.server.fetch()
        _, fields, plain_body = split_response(plain)
        self.assertNotIn(b"content-encoding", fields)
        cases = [
            # label, Accept-Encoding, compressed
            ("gzip", b"gzip", True),
            ("among others", b"br, gzip;q=0.5, deflate", True),
            ("refused by weight", b"gzip;q=0", False),
            ("another coding", b"deflate", False),
        ]
        for label, accept, compressed in cases:
            with self.subTest(label):
                response = self.server.fetch(extra=b"Accept-Encoding: " + accept + b"\r\n")
                status, fields, body = split_response(response)
                self.assertEqual(status[9:12], b"200")
                self.assertEqual(int(fields[b"content-length"]), len(body))
                if compressed:
                    self.assertEqual(fields.get(b"content-encoding"), b"gzip")
                    self.assertLess(len(body), len(plain_body) // 4)
                    self.assertEqual(gzip.decompress(body), plain_body)
                else:
                    self.assertNotIn(b"content-encoding", fields)
                    self.assertEqual(body, plain_body)

    def test_bad_overlap_gives_a_server_error(self):
        for value in ("-1", "soon", "inf"):
            with self.subTest(value):
                self.configure("maildir = %s\ncode = sesame\noverlap_seconds = %s\n"
                               % (self.maildir, value))
                status, _, _ = split_response(self.server.fetch())
                self.assertEqual(status[9:12], b"500")


if __name__ == "__main__":
    sys.exit(run_tests(FeedCgiTest, needs=("lighttpd",)))

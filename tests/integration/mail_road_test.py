#!/usr/bin/env python3
"""The whole road of a message: a Maildir, the reference mail CGI under a
real lighttpd, haldwickd fetching it into its mailbox, and real POP3 clients
(curl, mpop, fetchmail) reading it back.

Every message must reach every client byte for byte as it lies in the
Maildir, once the client has undone the transfer form: the CGI sends each
line ended by CR LF (CR LF, a lone CR and a lone LF all end a line; a last
line without an end gets CR LF), and the dot-stuffing is for the client to
take away. A receive that finds nothing new stores nothing, also after the
client has deleted what it fetched.
"""

import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    Haldwickd, MailCgi, Tinyproxy, curl_retrieve, fetchmail_retrieve, free_port,
    mpop_retrieve, read, run_tests, transfer_form, write)

USER = "road"
PASSWORD = "pass word"  # a blank inside: PASS takes the rest of the line
CODE = "c0deRoad42"


def large_message():
    """About 300 KB over many receive blocks: lines of every length up to
    a 5000-byte one, dots at the start of lines, blank lines."""
    rng = random.Random(20240611)
    lines = [b"Subject: large", b"Message-ID: <large@road.example>", b""]
    for i in range(3000):
        kind = i % 7
        if kind == 0:
            lines.append(b"." * rng.randint(1, 3))
        elif kind == 1:
            lines.append(b"")
        elif kind == 2:
            lines.append(b"." + bytes(rng.choice(b"abcdefghij .") for _ in range(rng.randint(0, 90))))
        else:
            lines.append(bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .")
                               for _ in range(rng.randint(0, 160))))
    lines.insert(1500, b"x" * 5000)
    return b"\n".join(lines) + b"\n"


def every_byte_lines():
    """Bytes 1 to 255 but CR and LF, 32 to a line."""
    data = bytes(b for b in range(1, 256) if b not in (10, 13))
    return b"\n".join(data[i:i + 32] for i in range(0, len(data), 32)) + b"\n"


# (Maildir file, unique id, message bytes), in delivery order.
MESSAGES = [
    ("new/1700000001.M1P1.road", "1700000001.M1P1.road",
     b"From: a@road.example\nTo: demo@localhost\nSubject: dots\n"
     b"Message-ID: <dots@road.example>\n\n"
     b".leading dot\n.\n..\n...\n. \nend\n"),
    # The size and flags of a Maildir name: the id keeps the comma, the
    # mailbox file name loses it.
    ("cur/1700000002.M2P1.road,S=86:2,S", "1700000002.M2P1.road,S=86",
     b"From: b@road.example\r\nSubject: crlf\r\n\r\nalready CR LF\r\n\r\n.\r\n"),
    ("new/1700000003.M3P1.road", "1700000003.M3P1.road",
     b"From: c@road.example\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\n"
     b"Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n" +
     "Grüße, 日本語のメール, ✉️\n".encode("utf-8") + every_byte_lines()),
    ("new/1700000004.M4P1.road", "1700000004.M4P1.road",
     b"From: d@road.example\rSubject: cr\r\rlone CR ends\rmixed\r\nline ends\n.\rno final end"),
    ("new/1700000005.M5P1.road", "1700000005.M5P1.road", large_message()),
    ("new/1700000006.M6P1.road", "1700000006.M6P1.road",
     b"From: f@road.example\nSubject: headers only\nX-Note: no body\n"),
    # What looks like a feed record inside a message must stay inside it.
    ("new/1700000007.M7P1.road", "1700000007.M7P1.road",
     b"From: g@road.example\nSubject: a feed inside\n\n"
     b"haldwickhaldwickhaldwickhaldwick\nfake-id\nSubject: fake\n\n.\n"
     b"haldwickhaldwickhaldwickhaldwick\n"),
]
LATE_MESSAGE = ("new/1700000100.M8P1.road", "1700000100.M8P1.road",
                b"From: h@road.example\nSubject: late\n\ndelivered after the first fetch\n")

REMOVED_FROM_FILE_NAMES = '\\/:,;*"<>|?'


def stored_form(data):
    """The mailbox file: the transfer form dot-stuffed, with the end line."""
    lines = transfer_form(data).split(b"\r\n")[:-1]
    return b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines) + b".\r\n"


def file_name(uid):
    return "".join(c for c in uid if c not in REMOVED_FROM_FILE_NAMES)


class MailRoadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="haldwick-road-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.maildir = os.path.join(self.tmp, "Maildir")
        for folder in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, folder))
        for number, (name, _, data) in enumerate(MESSAGES):
            self.deliver(name, data, 1700000000 + number)
        self.web = MailCgi(os.path.join(self.tmp, "web"), self.maildir, CODE)
        self.addCleanup(self.web.stop)
        self.home = os.path.join(self.tmp, "home")
        self.config = os.path.join(self.tmp, "config")
        self.work = os.path.join(self.tmp, "clients")
        for d in (self.home, self.config, self.work):
            os.mkdir(d)
        self.port = 0
        self.gateway = None

    def deliver(self, name, data, mtime):
        path = os.path.join(self.maildir, name)
        write(path, data)
        os.utime(path, (mtime, mtime))

    def write_settings(self, code=CODE, url=None, proxy_port=None):
        self.port = free_port()
        # Plain PASS and Code, as a user may write them; UseTimer with
        # interval 0 receives once at start-up and never again.
        proxy = ("[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nproxyport=%d\r\n" % proxy_port
                 if proxy_port else "")
        write(os.path.join(self.home, "Haldwick.INI"),
              ("[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=0\r\nlocalhostonly=1\r\nCode=%s\r\n"
               "[Timer]\r\nUseTimer=1\r\ninterval=0\r\n%s"
               % (USER, PASSWORD, self.port, code, proxy)).encode())
        write(os.path.join(self.home, "URLLIST.DAT"), (url or self.web.feed_url).encode() + b"\r\n")

    def receive(self, expected_count):
        """Starts haldwickd, which receives once at start-up; returns once
        the store has logged its count, which must be `expected_count`."""
        self.gateway = Haldwickd(self.home, self.config)
        self.addCleanup(self.stop_gateway)
        self.gateway.wait_line(" POP3 Server Started ( port : %d )" % self.port)
        self.gateway.wait_line(" Messages.")
        counts = self.gateway.lines_with(" Messages.")
        self.assertEqual(len(counts), 1, counts)
        self.assertTrue(counts[0].endswith(" %d Messages." % expected_count), counts)
        receiving = self.gateway.lines_with(" Receiving data from ")
        self.assertEqual(len(receiving), 1, receiving)
        self.assertTrue(receiving[0].endswith(" Receiving data from %s ..." % self.web.feed_url),
                        receiving)
        self.assertEqual(self.gateway.lines_with("Error: "), [])

    def stop_gateway(self):
        if self.gateway is not None:
            gateway, self.gateway = self.gateway, None
            self.assertEqual(gateway.stop(), 0, gateway.errors)

    def box(self, name):
        return read(os.path.join(self.home, "MailBox2", name))

    def mailbox_snapshot(self):
        box = os.path.join(self.home, "MailBox2")
        return {name: read(os.path.join(box, name)) for name in sorted(os.listdir(box))}

    def assert_mailbox_holds(self, messages):
        self.assertEqual(self.box("UIDLLIST.DAT"),
                         b"".join(uid.encode() + b"\r\n" for _, uid, _ in messages))
        self.assertEqual(self.box("FILENAMELIST.DAT"),
                         b"".join(file_name(uid).encode() + b"\r\n" for _, uid, _ in messages))
        for _, uid, data in messages:
            self.assertEqual(self.box(file_name(uid)), stored_form(data), uid)

    def assert_each_delivered(self, delivered, messages, line_end, client, ends_header=False):
        expected = []
        for _, _, data in messages:
            form = transfer_form(data)
            if ends_header and b"\r\n\r\n" not in form:
                form += b"\r\n"
            expected.append(form.replace(b"\r\n", line_end))
        for (_, uid, _), want in zip(messages, expected):
            self.assertIn(want, delivered, "%s lost or changed %s" % (client, uid))
        self.assertEqual(delivered, b"".join(expected), client)

    def test_every_message_arrives_unchanged_and_once(self):
        self.write_settings()
        self.receive(len(MESSAGES))
        self.assert_mailbox_holds(MESSAGES)
        self.assertFalse(os.path.exists(os.path.join(self.home, "ERROR_LOG.TXT")))

        # curl reads each message in one session and undoes the dot-stuffing.
        got = curl_retrieve(self.port, USER, PASSWORD, len(MESSAGES), self.work)
        for (_, uid, data), bytes_read in zip(MESSAGES, got):
            self.assertEqual(bytes_read, transfer_form(data), "curl: " + uid)

        # mpop keeps them and remembers the Maildir unique names UIDL gave.
        delivered, uidls = mpop_retrieve(self.port, USER, PASSWORD, self.work)
        self.assert_each_delivered(delivered, MESSAGES, b"\n", "mpop")
        for _, uid, _ in MESSAGES:
            self.assertIn(uid, uidls)

        # A second receive finds only known ids: nothing changes.
        before = self.mailbox_snapshot()
        self.stop_gateway()
        self.receive(0)
        self.assertEqual(self.mailbox_snapshot(), before)

        # fetchmail takes and deletes every message. It ends a header that
        # has no body after it with an empty line of its own.
        delivered = fetchmail_retrieve(self.port, USER, PASSWORD, self.work, keep=False)
        self.assert_each_delivered(delivered, MESSAGES, b"\r\n", "fetchmail", ends_header=True)
        self.assert_mailbox_holds([])

        # The CGI still serves the deleted messages; only the new one is
        # stored.
        self.deliver(LATE_MESSAGE[0], LATE_MESSAGE[2], 1700000100)
        self.stop_gateway()
        self.receive(1)
        self.assert_mailbox_holds([LATE_MESSAGE])
        self.assertEqual(curl_retrieve(self.port, USER, PASSWORD, 1, self.work),
                         [transfer_form(LATE_MESSAGE[2])])

        # The secrets were stored protected at each exit, and still open.
        self.stop_gateway()
        ini = read(os.path.join(self.home, "Haldwick.INI"))
        self.assertNotIn(PASSWORD.encode(), ini)
        self.assertNotIn(CODE.encode(), ini)

    def test_through_a_proxy(self):
        proxy = Tinyproxy(os.path.join(self.tmp, "proxy"))
        self.addCleanup(proxy.stop)
        self.write_settings(proxy_port=proxy.port)
        self.receive(len(MESSAGES))
        self.assert_mailbox_holds(MESSAGES)
        # The request went to the proxy with the whole URL.
        self.assertIn("GET %s HTTP/1.0" % self.web.feed_url, proxy.log_text())
        got = curl_retrieve(self.port, USER, PASSWORD, len(MESSAGES), self.work)
        self.assertEqual(got, [transfer_form(data) for _, _, data in MESSAGES])

    def test_wrong_code_stores_nothing(self):
        self.write_settings(code="not" + CODE)
        self.gateway = Haldwickd(self.home, self.config)
        self.addCleanup(self.stop_gateway)
        self.gateway.wait_line("Error: ")
        error_log = read(os.path.join(self.home, "ERROR_LOG.TXT"))
        self.assertTrue(error_log.endswith(b" HTTP : HTTP Response Error.\r\n"), error_log)
        # The refusal is in the activity log as the CGI sent it.
        self.assertTrue(any("403 Forbidden" in line for line in self.gateway.lines),
                        self.gateway.lines)
        self.assertEqual(self.gateway.lines_with(" Messages."), [])
        box = os.path.join(self.home, "MailBox2")
        self.assertEqual(sorted(os.listdir(box)), [])
        self.assertIn("refused", self.web.cgi_log_text())


if __name__ == "__main__":
    sys.exit(run_tests(MailRoadTest,
                        needs=("curl", "mpop", "fetchmail", "tinyproxy", "lighttpd")))

#!/usr/bin/env python3
"""The IMAP session against real clients, python's imaplib and curl, over
loopback: the fixture server (imap_fixture_server) serves an INBOX in
memory, one session after another, so that what one client stores the next
one sees. Every message must arrive byte for byte (its dot-stuffing undone),
and RFC822.SIZE must be its length.

The server listens on 127.0.0.1 only and is stopped by its PID; it also
ends when this test's end of its standard input closes.
"""

import imaplib
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import BINARY_DIR, run_client, run_tests, stop_process  # noqa: E402

USER = "alice"
PASSWORD = "s3cret pass"
TIMEOUT = 20

# The fixture server's messages as a client must get them, by UID.
MESSAGES = {
    3: b"From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: first\r\n"
       b"Date: Sat, 2 Jan 2027 10:00:00 +0000\r\n\r\nHello Bob.\r\n.a line that began "
       b"with a dot\r\n",
    7: b"From: =?ISO-8859-1?Q?Ren=E9?= <rene@example.net>\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n"
       b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
       b"--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
       b"Content-Transfer-Encoding: quoted-printable\r\n\r\nun caf=C3=A9 noir\r\n"
       b"--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
       b"Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n",
    8: b"Subject: third\r\n\r\n",
}


class FixtureServer:
    def __init__(self):
        self.proc = subprocess.Popen(
            [os.path.join(BINARY_DIR, "imap_fixture_server"), USER, PASSWORD],
            stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def next_outcome(self):
        """The line the server printed when a session ended."""
        return self.proc.stdout.readline().decode().rstrip("\n")

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()
        self.proc.stdin.close()


def fetched(data):
    """imaplib's FETCH data as {uid: (items text, literal)}."""
    out = {}
    for part in data:
        if isinstance(part, tuple):
            head = part[0].decode()
            uid = int(re.search(r"UID (\d+)", head).group(1))
            out[uid] = (head, part[1])
    return out


class ImaplibTest(unittest.TestCase):
    def setUp(self):
        self.server = FixtureServer()

    def tearDown(self):
        self.server.stop()

    def connect(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=TIMEOUT)
        client.login(USER, PASSWORD)
        return client

    def test_every_message_byte_for_byte_and_flags_kept(self):
        client = self.connect()
        self.assertIn("UIDPLUS", client.capabilities)
        typ, data = client.select("INBOX")
        self.assertEqual((typ, data), ("OK", [b"3"]))
        typ, data = client.uid("FETCH", "1:*", "(UID FLAGS RFC822.SIZE BODY.PEEK[])")
        self.assertEqual(typ, "OK")
        got = fetched(data)
        self.assertEqual(sorted(got), [3, 7, 8])
        for uid, text in MESSAGES.items():
            head, body = got[uid]
            self.assertEqual(body, text, uid)
            self.assertIn("RFC822.SIZE %d " % len(text), head)
        self.assertIn("FLAGS (\\Seen)", got[3][0])

        typ, data = client.store("2", "+FLAGS", "(\\Flagged $Label1)")
        self.assertEqual(typ, "OK")
        self.assertEqual(client.search(None, "UNSEEN"), ("OK", [b"2 3"]))
        self.assertEqual(client.uid("SEARCH", "KEYWORD", "$Label1"), ("OK", [b"7"]))
        # A synchronising literal: imaplib waits for the continuation.
        client.literal = "CAF\u00c9".encode()
        self.assertEqual(client.search("UTF-8", "SUBJECT"), ("OK", [b"2"]))
        client.literal = "NOIR".encode()
        self.assertEqual(client.search("UTF-8", "BODY"), ("OK", [b"2"]))

        typ, data = client.fetch("2", "(BODYSTRUCTURE ENVELOPE BODY[1] BODY[2.MIME])")
        self.assertEqual(typ, "OK")
        text = b"".join(p if isinstance(p, bytes) else b"".join(p) for p in data)
        self.assertIn(b'"APPLICATION" "OCTET-STREAM" ("NAME" "a.bin") NIL NIL "BASE64" 8', text)
        self.assertIn(b'"MIXED" ("BOUNDARY" "b")', text)
        self.assertIn(b'(("=?ISO-8859-1?Q?Ren=E9?=" NIL "rene" "example.net"))', text)
        self.assertIn(b"un caf=C3=A9 noir", text)
        self.assertEqual(client.logout()[0], "BYE")
        self.assertEqual(self.server.next_outcome(), "ended: ")

        # The next session sees the flags (BODY[1] above set \Seen); a body
        # fetch sets \Seen, EXPUNGE removes what is \Deleted.
        client = self.connect()
        client.select("INBOX")
        typ, data = client.fetch("2", "(FLAGS)")
        self.assertIn(b"\\Flagged", data[0])
        self.assertIn(b"$Label1", data[0])
        client.fetch("3", "(BODY[TEXT])")
        self.assertEqual(client.search(None, "SEEN"), ("OK", [b"1 2 3"]))
        client.store("1", "+FLAGS.SILENT", "(\\Deleted)")
        typ, data = client.expunge()
        self.assertEqual((typ, data), ("OK", [b"1"]))
        self.assertEqual(client.uid("SEARCH", "ALL"), ("OK", [b"7 8"]))
        client.logout()

    def test_wrong_password_and_malformed_commands(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=TIMEOUT)
        with self.assertRaises(imaplib.IMAP4.error) as refused:
            client.login(USER, "wrong")
        self.assertIn("AUTHENTICATIONFAILED", str(refused.exception))
        client.login(USER, PASSWORD)
        client.select("INBOX")
        with self.assertRaises(imaplib.IMAP4.error) as bad:
            client.fetch("9", "(FLAGS)")
        self.assertIn("No message 9: INBOX holds 3 messages", str(bad.exception))
        with self.assertRaises(imaplib.IMAP4.error) as bad:
            client.fetch("1", "(BODY[HEADER.FIELDS])")
        self.assertIn("Invalid body section", str(bad.exception))
        client.logout()


class CurlTest(unittest.TestCase):
    def setUp(self):
        self.server = FixtureServer()
        self.work = tempfile.mkdtemp(prefix="imap-curl-")

    def tearDown(self):
        self.server.stop()

    def curl(self, path, *more):
        return run_client(["curl", "-sS", "--max-time", str(TIMEOUT), "-u",
                           "%s:%s" % (USER, PASSWORD),
                           "imap://127.0.0.1:%d/%s" % (self.server.port, path), *more],
                          self.work, "curl")

    def test_messages_list_and_search(self):
        self.assertEqual(self.curl("INBOX/;UID=3"), MESSAGES[3])
        self.assertEqual(self.curl("INBOX/;MAILINDEX=2"), MESSAGES[7])
        self.assertEqual(self.curl("INBOX/;UID=7/;SECTION=1"), b"un caf=C3=A9 noir")
        self.assertIn(b'* LIST (\\HasNoChildren) "/" INBOX', self.curl(""))
        self.assertEqual(self.curl("INBOX?SUBJECT%20third"), b"* SEARCH 3\r\n")
        self.assertIn(b"* SEARCH 1 2 3", self.curl("INBOX", "-X", "SEARCH ALL"))


if __name__ == "__main__":
    sys.exit(run_tests(ImaplibTest, CurlTest, needs=("curl",)))

#!/usr/bin/env python3
"""The IMAP client drivers (tests/support/imap_clients.py: imaplib, curl,
mbsync, offlineimap3, NeoMutt, Thunderbird) against a private
Dovecot on 127.0.0.1, the reference server: every client gets every message
byte for byte and its flags, over plain IMAP, STARTTLS and implicit TLS with
its certificate check on; a certificate from another CA is refused; the
changes each client makes reach the server; a second sync, after a restart
of the server, changes nothing.

So a fault that these tests of the gateway's IMAP server later find is the
server's, not the driver's. Skipped, with the reason, where Dovecot's imapd
is not installed (scripts/bootstrap.sh installs it). Dovecot is stopped by
its PID; every client run is bounded by imap_clients.CLIENT_TIMEOUT.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import run_tests  # noqa: E402
from tls_servers import TestCertificates  # noqa: E402
from dovecot_imap import DovecotImap, dovecot_missing  # noqa: E402
import imap_clients as ic  # noqa: E402

SEEN, ANSWERED, FLAGGED, DELETED = "\\Seen", "\\Answered", "\\Flagged", "\\Deleted"

# (message, flags it is stored with): the corners a client's store may
# mangle. Every line ends with CR LF, as IMAP carries it.
CORPUS = [
    (b"From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: plain\r\n"
     b"Message-ID: <plain@example.org>\r\nDate: Sat, 2 Jan 2027 10:00:00 +0000\r\n\r\n"
     b"Hello.\r\n.\r\n..two dots\r\nFrom the start of a line\r\n>From quoted\r\n", ()),
    (b"From: ann@example.org\r\nSubject: =?UTF-8?B?w6l0w6k=?=\r\n"
     b"Message-ID: <mime@example.org>\r\nMIME-Version: 1.0\r\n"
     b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
     b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
     b"\xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n--b1\r\nContent-Type: application/octet-stream\r\n"
     b"Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--b1--\r\n", (SEEN,)),
    (b"From: ann@example.org\r\nSubject: folded\r\n header line\r\n"
     b"Message-ID: <folded@example.org>\r\nX-Long: " + b"y" * 900 + b"\r\n\r\n"
     b"\r\n\r\ntrailing blank lines\r\n\r\n", (FLAGGED, ANSWERED)),
    (b"From: ann@example.org\r\nSubject: no body\r\nMessage-ID: <nobody@example.org>\r\n\r\n",
     (SEEN, FLAGGED)),
]
SEEDED = {ic.message_id(data): frozenset(flags) for data, flags in CORPUS}


class DovecotClientsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        missing = dovecot_missing()
        if missing:
            raise unittest.SkipTest(missing)
        cls.dir = tempfile.mkdtemp(prefix="haldwick-imap-clients-")
        cls.certs = TestCertificates(os.path.join(cls.dir, "certs"))
        cls.dovecot = DovecotImap(cls.certs.pem["good"])

    @classmethod
    def tearDownClass(cls):
        cls.dovecot.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def account(self, security, ca_file=None):
        port = self.dovecot.imaps_port if security == "imaps" else self.dovecot.port
        return ic.ImapAccount(port, self.dovecot.user, self.dovecot.password, security,
                              ca_file or self.certs.ca)

    def fresh(self, security):
        """The INBOX emptied and filled with CORPUS anew; a work directory
        of its own for the client; the account."""
        account = self.account(security)
        old = ic.imaplib_fetch(account)
        if old:
            ic.imaplib_store(account, "1:*", "+FLAGS", [DELETED])
            ic.imaplib_expunge(account)
        for data, flags in CORPUS:
            ic.imaplib_append(account, data, flags)
        work = tempfile.mkdtemp(dir=self.dir, prefix="%s-%s-" % (self.id().split(".")[-1],
                                                                 security))
        return account, work

    def server(self, account):
        return ic.by_id(ic.imaplib_fetch(account))

    def assert_corpus(self, messages, form, flags=None):
        """`messages` are CORPUS in `form`, once each, with SEEDED's flags
        (or `flags`: {Message-ID: flags})."""
        got = ic.by_id(messages)
        self.assertEqual(sorted(got), sorted(SEEDED))
        for data, _ in CORPUS:
            self.assertEqual(got[ic.message_id(data)].data, form(data))
        self.assertEqual({i: m.flags for i, m in got.items()}, flags or SEEDED)

    def assert_refuses_other_ca(self, fetch, security):
        """A server certificate from a CA the client was not given is
        refused: the client fails and leaves nothing fetched."""
        account = self.account(security, ca_file=self.certs.self_signed_cert)
        with self.assertRaises(ic.ClientError):
            fetch(account)

    def test_imaplib(self):
        for security in ic.SECURITIES:
            with self.subTest(security=security):
                account, _ = self.fresh(security)
                self.assert_corpus(ic.imaplib_fetch(account), lambda d: d)
                uid = self.server(account)["plain@example.org"].uid
                ic.imaplib_store(account, uid, "+FLAGS", [SEEN, FLAGGED])
                self.assertEqual(self.server(account)["plain@example.org"].flags,
                                 {SEEN, FLAGGED})

    def test_imaplib_refuses_another_ca(self):
        for security in ("starttls", "imaps"):
            with self.subTest(security=security):
                account = self.account(security, ca_file=self.certs.self_signed_cert)
                with self.assertRaises(Exception) as caught:
                    ic.imaplib_fetch(account)
                self.assertIn("CERTIFICATE_VERIFY_FAILED", str(caught.exception))

    def test_curl(self):
        for security in ic.SECURITIES:
            with self.subTest(security=security):
                account, work = self.fresh(security)
                # curl fetches with BODY[], which sets \Seen.
                self.assert_corpus(ic.curl_fetch(account, work), lambda d: d,
                                   {i: f | {SEEN} for i, f in SEEDED.items()})
                uid = self.server(account)["nobody@example.org"].uid
                ic.curl_store(account, work, uid, "-FLAGS", [FLAGGED])
                ic.curl_store(account, work, uid, "+FLAGS", [DELETED])
                self.assertEqual(self.server(account)["nobody@example.org"].flags,
                                 {SEEN, DELETED})
                ic.curl_expunge(account, work)
                self.assertNotIn("nobody@example.org", self.server(account))
                if security != "plain":
                    self.assert_refuses_other_ca(lambda a: ic.curl_fetch(a, work), security)

    def check_synchroniser(self, make, security):
        """A two-way synchroniser (Mbsync, OfflineImap): the first sync
        fetches the corpus; the second changes nothing on either side; local
        changes (flags, a new message, a deleted one) reach the server."""
        account, work = self.fresh(security)
        client = make(account, work)
        self.assert_corpus(client.sync(), ic.lf_form)
        local = sorted((os.path.basename(m.path), m.data) for m in client.messages())
        server = {i: (m.data, m.flags) for i, m in self.server(account).items()}
        # The second sync, after the server's restart, changes nothing.
        self.dovecot.restart()
        client.sync()
        self.assertEqual(sorted((os.path.basename(m.path), m.data) for m in client.messages()),
                         local)
        self.assertEqual({i: (m.data, m.flags) for i, m in self.server(account).items()},
                         server)

        mine = ic.by_id(client.messages())
        ic.set_maildir_flags(mine["plain@example.org"].path, {SEEN, FLAGGED})
        ic.set_maildir_flags(mine["mime@example.org"].path, set())
        os.unlink(mine["nobody@example.org"].path)
        new = b"From: me@example.org\nSubject: written here\nMessage-ID: <local@example.org>\n\nmine\n"
        client.add(new, {SEEN})
        client.sync()
        after = self.server(account)
        self.assertEqual(after["plain@example.org"].flags, {SEEN, FLAGGED})
        self.assertEqual(after["mime@example.org"].flags, frozenset())
        self.assertNotIn("nobody@example.org", after)
        # mbsync marks what it uploads with an X-TUID header of its own.
        self.assertEqual(ic.without_tuid(after["local@example.org"].data),
                         new.replace(b"\n", b"\r\n"))
        self.assertEqual(after["local@example.org"].flags, {SEEN})
        self.assertEqual(sorted(ic.by_id(client.sync())), sorted(after))

        # A change on the server comes down.
        ic.imaplib_store(account, after["folded@example.org"].uid, "-FLAGS", [FLAGGED])
        self.assertEqual(ic.by_id(client.sync())["folded@example.org"].flags, {ANSWERED})
        return work

    def test_mbsync(self):
        for security in ic.SECURITIES:
            with self.subTest(security=security):
                work = self.check_synchroniser(ic.Mbsync, security)
                if security != "plain":
                    self.assert_refuses_other_ca(
                        lambda a: ic.Mbsync(a, os.path.join(work, "other")).sync(), security)

    def test_offlineimap(self):
        for security in ic.OfflineImap.SECURITIES:
            with self.subTest(security=security):
                work = self.check_synchroniser(ic.OfflineImap, security)
                if security != "plain":
                    self.assert_refuses_other_ca(
                        lambda a: ic.OfflineImap(a, os.path.join(work, "other")).sync(),
                        security)
        with self.assertRaises(ValueError):
            ic.OfflineImap(self.account("starttls"), self.dir)

    def test_neomutt(self):
        for security in ic.SECURITIES:
            with self.subTest(security=security):
                account, work = self.fresh(security)
                client = ic.NeoMutt(account, work)
                self.assert_corpus(client.fetch(), ic.lf_form)
                # A second fetch gets the same, and the fetch changed no flag.
                self.assert_corpus(client.fetch(), ic.lf_form)
                self.assertEqual({i: m.flags for i, m in self.server(account).items()}, SEEDED)

                client.mark_read(["plain@example.org"])
                client.flag(["mime@example.org"])
                client.mark_deleted(["folded@example.org"])
                flags = dict(SEEDED)
                flags["plain@example.org"] = frozenset({SEEN})
                flags["mime@example.org"] = frozenset({SEEN, FLAGGED})
                flags["folded@example.org"] = frozenset({FLAGGED, ANSWERED, DELETED})
                self.assertEqual({i: m.flags for i, m in self.server(account).items()}, flags)

                # The expunge removes every message marked \Deleted.
                client.delete_and_expunge(["nobody@example.org"])
                del flags["nobody@example.org"], flags["folded@example.org"]
                self.assertEqual({i: m.flags for i, m in self.server(account).items()}, flags)
                got = ic.by_id(client.fetch())
                self.assertEqual({i: m.flags for i, m in got.items()}, flags)
                if security != "plain":
                    self.assert_refuses_other_ca(
                        lambda a: ic.NeoMutt(a, os.path.join(work, "other")).fetch(), security)

    def test_thunderbird(self):
        for security in ic.SECURITIES:
            with self.subTest(security=security):
                account, work = self.fresh(security)
                uid = {i: m.uid for i, m in self.server(account).items()}
                with ic.Thunderbird(account, work) as client:
                    self.assert_corpus(client.fetch(), lambda d: d)
                    client.mark_read([uid["plain@example.org"]])
                    client.flag([uid["mime@example.org"]])
                    client.mark_deleted([uid["nobody@example.org"]])
                    flags = dict(SEEDED)
                    flags["plain@example.org"] = frozenset({SEEN})
                    flags["mime@example.org"] = frozenset({SEEN, FLAGGED})
                    # It marks what it deletes as read too.
                    flags["nobody@example.org"] = frozenset({SEEN, FLAGGED, DELETED})
                    self.assertEqual({i: m.flags for i, m in self.server(account).items()},
                                     flags)
                    client.expunge()
                    del flags["nobody@example.org"]
                    self.assertEqual({i: m.flags for i, m in self.server(account).items()},
                                     flags)
                # Started again on the same profile: the same messages once
                # each, with the same flags.
                with ic.Thunderbird(account, work) as client:
                    got = ic.by_id(client.fetch())
                self.assertEqual({i: m.flags for i, m in got.items()}, flags)
                for data, _ in CORPUS[:-1]:
                    self.assertEqual(got[ic.message_id(data)].data, data)
                if security != "plain":
                    def fetch(a):
                        with ic.Thunderbird(a, os.path.join(work, "other")) as client:
                            return client.fetch()
                    self.assert_refuses_other_ca(fetch, security)


if __name__ == "__main__":
    sys.exit(run_tests(DovecotClientsTest,
                       needs=("curl", "mbsync", "offlineimap", "neomutt", "thunderbird", "certutil",
                              "openssl")))

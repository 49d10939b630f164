#!/usr/bin/env python3
"""Real IMAP clients (tests/support/imap_clients.py: imaplib, curl, mbsync,
offlineimap3, NeoMutt, Thunderbird) against haldwickd serving MailBox2 as
INBOX, with their certificate checks on against the gateway's self-made
POP3-cert.pem: every message byte for byte (the stored file without its
dot-stuffing and its final "." line), the client's flag changes seen on the
server, flags kept across a restart of haldwickd under the same UIDVALIDITY,
and no duplicates after a second sync. Another gateway's self-made
certificate, with the same names, is refused.

Every haldwickd listens on 127.0.0.1 only (and the clients that match DNS
names only reach it as localhost), is stopped by its PID, and every client
run is bounded by imap_clients.CLIENT_TIMEOUT.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import Haldwickd, free_ports, run_tests, write  # noqa: E402
import imap_clients as ic  # noqa: E402

USER = "alice"
PASSWORD = "s3cret pass"
SEEN, ANSWERED, FLAGGED, DELETED = "\\Seen", "\\Answered", "\\Flagged", "\\Deleted"

# (message as IMAP carries it, flags set on it before the client runs): a
# line that begins with a dot, a lone dot, 8-bit MIME, folded headers, an
# empty body.
CORPUS = [
    (b"From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: plain\r\n"
     b"Message-ID: <plain@example.org>\r\nDate: Sat, 2 Jan 2027 10:00:00 +0000\r\n\r\n"
     b"Hello.\r\n.\r\n..two dots\r\n.one dot\r\nFrom the start of a line\r\n", ()),
    (b"From: ann@example.org\r\nSubject: =?UTF-8?B?w6l0w6k=?=\r\n"
     b"Message-ID: <mime@example.org>\r\nMIME-Version: 1.0\r\n"
     b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
     b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
     b"\xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n.\xc3\xa9\r\n--b1\r\n"
     b"Content-Type: application/octet-stream\r\n"
     b"Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--b1--\r\n", (SEEN,)),
    (b"From: ann@example.org\r\nSubject: folded\r\n header line\r\n\tand a tab\r\n"
     b"Message-ID: <folded@example.org>\r\nX-Long: " + b"y" * 900 + b"\r\n\r\n"
     b"\r\n\r\ntrailing blank lines\r\n\r\n", (FLAGGED, ANSWERED)),
    (b"From: ann@example.org\r\nSubject: no body\r\nMessage-ID: <nobody@example.org>\r\n\r\n",
     (SEEN, FLAGGED)),
]
SEEDED = {ic.message_id(data): frozenset(flags) for data, flags in CORPUS}


def stored_form(data):
    """A message as the gateway's store keeps it: dot-stuffed, ending with
    a "." line."""
    lines = data.split(b"\r\n")[:-1]
    return b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n"
                    for line in lines) + b".\r\n"


class Gateway:
    """haldwickd over a home of its own, MailBox2 holding CORPUS in the
    stored form, POP3 and IMAP ports on 127.0.0.1."""

    def __init__(self, root, cert_from=None):
        self.home = os.path.join(root, "home")
        self.config = os.path.join(root, "config")
        box = os.path.join(self.home, "MailBox2")
        os.makedirs(box)
        os.mkdir(self.config)
        names = []
        for n, (data, _) in enumerate(CORPUS):
            names.append(b"m%d.eml" % n)
            write(os.path.join(box, names[-1].decode()), stored_form(data))
        write(os.path.join(box, "FILENAMELIST.DAT"), b"".join(n + b"\r\n" for n in names))
        write(os.path.join(box, "UIDLLIST.DAT"),
              b"".join(b"uid-%d\r\n" % n for n in range(len(names))))
        if cert_from:
            for name in ("POP3-cert.pem", "POP3-key.pem"):
                shutil.copy(os.path.join(cert_from, name), self.home)
        pop3, self.port, self.imaps_port = free_ports(3)
        write(os.path.join(self.home, "Haldwick.INI"),
              b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=%d\r\nIMAPSPort=%d\r\n"
              % (USER.encode(), PASSWORD.encode(), pop3, self.port, self.imaps_port))
        self.ca = os.path.join(self.home, "POP3-cert.pem")
        self.daemon = None
        self.start()

    def start(self):
        self.daemon = Haldwickd(self.home, self.config)
        try:
            self.daemon.wait_line(" IMAP Server Started ( port : %d )" % self.port)
            self.daemon.wait_line(" IMAPS Server Started ( port : %d )" % self.imaps_port)
        except BaseException:
            self.daemon.kill()
            raise

    def stop(self):
        try:
            if self.daemon.stop() != 0:
                raise AssertionError("haldwickd failed: %s" % self.daemon.output())
        finally:
            self.daemon.kill()

    def restart(self):
        self.stop()
        self.start()

    def account(self, security, host="127.0.0.1"):
        return ic.ImapAccount(self.imaps_port if security == "imaps" else self.port, USER,
                              PASSWORD, security, self.ca, host)


class GatewayClientsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="haldwick-gateway-clients-")
        # The certificate is made once, at the first start; every other
        # gateway gets a copy, so that it is not made anew each time.
        first = Gateway(os.path.join(cls.dir, "first"))
        first.stop()
        cls.cert_from = first.home
        # Another gateway's self-made certificate: the same names, another
        # key, which no client may take for this one's.
        other = Gateway(os.path.join(cls.dir, "other"))
        other.stop()
        cls.other_ca = other.ca

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.gateways = []

    def tearDown(self):
        for gateway in self.gateways:
            gateway.daemon.kill()

    def fresh(self, security):
        """A gateway of its own over CORPUS with SEEDED's flags; a work
        directory for the client; the gateway and imaplib's account."""
        name = "%s-%s" % (self.id().split(".")[-1], security)
        root = os.path.join(self.dir, name)
        gateway = Gateway(root, self.cert_from)
        self.gateways.append(gateway)
        account = gateway.account("starttls")
        uid = {i: m.uid for i, m in self.server(account).items()}
        for data, flags in CORPUS:
            if flags:
                ic.imaplib_store(account, uid[ic.message_id(data)], "+FLAGS", flags)
        work = os.path.join(root, "client")
        os.makedirs(work)
        return gateway, work

    def server(self, account):
        return ic.by_id(ic.imaplib_fetch(account))

    def flags_on_server(self, gateway):
        return {i: m.flags for i, m in self.server(gateway.account("starttls")).items()}

    def validity(self, gateway):
        client = ic.imaplib_connect(gateway.account("starttls"))
        try:
            client.select("INBOX", readonly=True)
            return client.response("UIDVALIDITY")[1][0]
        finally:
            client.logout()

    def assert_corpus(self, messages, form, flags=None):
        got = ic.by_id(messages)
        self.assertEqual(sorted(got), sorted(SEEDED))
        for data, _ in CORPUS:
            self.assertEqual(got[ic.message_id(data)].data, form(data))
        self.assertEqual({i: m.flags for i, m in got.items()}, flags or SEEDED)

    def assert_kept_across_restart(self, gateway):
        """The same messages, UIDs, flags and UIDVALIDITY after a restart."""
        account = gateway.account("starttls")
        before = {i: (m.data, m.flags, m.uid) for i, m in self.server(account).items()}
        validity = self.validity(gateway)
        gateway.restart()
        self.assertEqual({i: (m.data, m.flags, m.uid) for i, m in self.server(account).items()},
                         before)
        self.assertEqual(self.validity(gateway), validity)

    def test_imaplib(self):
        for security in ("starttls", "imaps"):
            with self.subTest(security=security):
                gateway, _ = self.fresh(security)
                account = gateway.account(security)
                self.assert_corpus(ic.imaplib_fetch(account), lambda d: d)
                # RFC822.SIZE counts the message, not its stored form.
                client = ic.imaplib_connect(account)
                client.select("INBOX")
                typ, data = client.uid("FETCH", "1:*", "(RFC822.SIZE BODY.PEEK[HEADER])")
                client.logout()
                self.assertEqual(typ, "OK")
                sizes = sorted(int(part[0].split(b"RFC822.SIZE ")[1].split()[0])
                               for part in data if isinstance(part, tuple))
                self.assertEqual(sizes, sorted(len(d) for d, _ in CORPUS))
                uid = self.server(account)["plain@example.org"].uid
                ic.imaplib_store(account, uid, "+FLAGS", [SEEN, FLAGGED])
                self.assertEqual(self.server(account)["plain@example.org"].flags,
                                 {SEEN, FLAGGED})
                self.assert_kept_across_restart(gateway)
                self.assertEqual(self.server(account)["plain@example.org"].flags,
                                 {SEEN, FLAGGED})

    def test_curl(self):
        for security in ("starttls", "imaps"):
            with self.subTest(security=security):
                gateway, work = self.fresh(security)
                account = gateway.account(security)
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
                self.assert_kept_across_restart(gateway)
                self.assertEqual(len(ic.curl_fetch(account, work)), len(CORPUS) - 1)

    def check_synchroniser(self, make, security):
        """A two-way synchroniser: the first sync fetches the corpus; the
        second, after a restart of the gateway, changes nothing on either
        side; local flag changes and a deletion reach the server and last
        across a restart; a change on the server comes down."""
        gateway, work = self.fresh(security)
        account = gateway.account(security, host="localhost")
        client = make(account, work)
        self.assert_corpus(client.sync(), ic.lf_form)
        local = sorted((os.path.basename(m.path), m.data) for m in client.messages())
        server = {i: (m.data, m.flags) for i, m in self.server(account).items()}
        gateway.restart()
        client.sync()
        self.assertEqual(sorted((os.path.basename(m.path), m.data) for m in client.messages()),
                         local)
        self.assertEqual({i: (m.data, m.flags) for i, m in self.server(account).items()},
                         server)

        mine = ic.by_id(client.messages())
        ic.set_maildir_flags(mine["plain@example.org"].path, {SEEN, FLAGGED})
        ic.set_maildir_flags(mine["mime@example.org"].path, set())
        os.unlink(mine["nobody@example.org"].path)
        client.sync()
        expected = dict(SEEDED)
        expected["plain@example.org"] = frozenset({SEEN, FLAGGED})
        expected["mime@example.org"] = frozenset()
        del expected["nobody@example.org"]
        self.assertEqual(self.flags_on_server(gateway), expected)
        self.assert_kept_across_restart(gateway)
        got = ic.by_id(client.sync())
        self.assertEqual({i: m.flags for i, m in got.items()}, expected)

        ic.imaplib_store(account, self.server(account)["folded@example.org"].uid, "-FLAGS",
                         [FLAGGED])
        self.assertEqual(ic.by_id(client.sync())["folded@example.org"].flags, {ANSWERED})

    def test_mbsync(self):
        for security in ("starttls", "imaps"):
            with self.subTest(security=security):
                self.check_synchroniser(ic.Mbsync, security)

    def test_offlineimap(self):
        # Its STARTTLS checks no certificate: implicit TLS only.
        self.check_synchroniser(ic.OfflineImap, "imaps")

    def test_neomutt(self):
        for security in ("starttls", "imaps"):
            with self.subTest(security=security):
                gateway, work = self.fresh(security)
                client = ic.NeoMutt(gateway.account(security), work)
                self.assert_corpus(client.fetch(), ic.lf_form)
                # A second fetch gets the same, and the fetch changed no flag.
                self.assert_corpus(client.fetch(), ic.lf_form)
                self.assertEqual(self.flags_on_server(gateway), SEEDED)

                client.mark_read(["plain@example.org"])
                client.flag(["mime@example.org"])
                client.mark_deleted(["folded@example.org"])
                flags = dict(SEEDED)
                flags["plain@example.org"] = frozenset({SEEN})
                flags["mime@example.org"] = frozenset({SEEN, FLAGGED})
                flags["folded@example.org"] = frozenset({FLAGGED, ANSWERED, DELETED})
                self.assertEqual(self.flags_on_server(gateway), flags)
                self.assert_kept_across_restart(gateway)

                client.delete_and_expunge(["nobody@example.org"])
                del flags["nobody@example.org"], flags["folded@example.org"]
                self.assertEqual(self.flags_on_server(gateway), flags)
                got = ic.by_id(client.fetch())
                self.assertEqual({i: m.flags for i, m in got.items()}, flags)

    def test_another_gateways_certificate_is_refused(self):
        gateway, work = self.fresh("any")
        for security in ("starttls", "imaps"):
            with self.subTest(security=security):
                account = gateway.account(security)._replace(ca_file=self.other_ca)
                with self.assertRaises(Exception) as caught:
                    ic.imaplib_fetch(account)
                self.assertIn("CERTIFICATE_VERIFY_FAILED", str(caught.exception))
                for fetch in (lambda a: ic.curl_fetch(a, work),
                              lambda a: ic.Mbsync(a, os.path.join(work, "mbsync")).sync(),
                              lambda a: ic.NeoMutt(a, os.path.join(work, "neomutt")).fetch()):
                    with self.assertRaises(ic.ClientError):
                        fetch(account._replace(host="localhost"))
        # Nothing was fetched, nor a flag changed.
        self.assertEqual(self.flags_on_server(gateway), SEEDED)
        self.assertFalse(ic.read_maildir(os.path.join(work, "mbsync", "mbsync-mail", "INBOX")))

    def test_thunderbird(self):
        for security in ("starttls", "imaps"):
            with self.subTest(security=security):
                self.check_thunderbird(security)

    def check_thunderbird(self, security):
        gateway, work = self.fresh(security)
        account = gateway.account(security)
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
            self.assertEqual(self.flags_on_server(gateway), flags)
            client.expunge()
            del flags["nobody@example.org"]
            self.assertEqual(self.flags_on_server(gateway), flags)
        self.assert_kept_across_restart(gateway)
        # Started again on the same profile: the same messages once each,
        # with the same flags.
        with ic.Thunderbird(account, work) as client:
            got = ic.by_id(client.fetch())
        self.assertEqual({i: m.flags for i, m in got.items()}, flags)
        for data, _ in CORPUS[:-1]:
            self.assertEqual(got[ic.message_id(data)].data, data)


if __name__ == "__main__":
    sys.exit(run_tests(GatewayClientsTest,
                       needs=("curl", "mbsync", "offlineimap", "neomutt", "thunderbird",
                              "certutil")))

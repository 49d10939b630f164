#!/usr/bin/env python3
"""haldwickd over TLS: real POP3 clients with their certificate checks on
(curl, poplib, fetchmail, mpop), by STLS on the POP3 port and by POP3S on
the TLS port, against the gateway's own self-made certificate, which each
client trusts through the file the gateway wrote.

Every daemon runs with a temporary --home on free loopback ports, is bounded
in time and is stopped by its PID.
"""

import getpass
import os
import poplib
import re
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    Haldwickd, free_port, free_ports, read, run_client, run_tests, write)

USER = "alice"
PASSWORD = "s3cret pass"

MESSAGES = [
    # (file name, unique id, stored text: CR LF lines, dot-stuffed, end line)
    ("m1.eml", "uid-one", b"Subject: first\r\n\r\nbody one\r\n..starts with a dot\r\n.\r\n"),
    ("m2.eml", "uid-two", b"Subject: second\r\nX-Long: " + b"x" * 1500 + b"\r\n\r\ntwo\r\n.\r\n"),
    ("m3.eml", "uid-three", b"Subject: third\r\n\r\nbody three\r\n\r\n.\r\n"),
]


def message(stored):
    """What a client hands on: the dot-stuffing undone, the end line gone."""
    lines = stored[:-len(b".\r\n")].split(b"\r\n")[:-1]
    return b"".join((l[1:] if l.startswith(b".") else l) + b"\r\n" for l in lines)


def prepare_home(home, port, extra=b""):
    box = os.path.join(home, "MailBox2")
    os.mkdir(box)
    for name, _, stored in MESSAGES:
        write(os.path.join(box, name), stored)
    write(os.path.join(box, "FILENAMELIST.DAT"),
          b"".join(n.encode() + b"\r\n" for n, _, _ in MESSAGES))
    write(os.path.join(box, "UIDLLIST.DAT"),
          b"".join(u.encode() + b"\r\n" for _, u, _ in MESSAGES))
    write(os.path.join(home, "Haldwick.INI"),
          b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=0\r\n%s" %
          (USER.encode(), PASSWORD.encode(), port, extra))


def openssl_fingerprint(cert):
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert],
                         capture_output=True, check=True, timeout=30).stdout.decode()
    return out.strip().split("=", 1)[1]


class Pop3TlsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="pop3-tls-test-")
        self.addCleanup(self.tmp.cleanup)
        self.home = os.path.join(self.tmp.name, "home")
        self.config = os.path.join(self.tmp.name, "config")
        self.work = os.path.join(self.tmp.name, "work")
        for d in (self.home, self.config, self.work):
            os.mkdir(d)
        self.port, self.tls_port = free_ports(2)
        prepare_home(self.home, self.port, b"TLSPort=%d\r\n" % self.tls_port)
        self.cert = os.path.join(self.home, "POP3-cert.pem")
        self.daemon = Haldwickd(self.home, self.config)
        self.addCleanup(self.daemon.kill)
        self.daemon.wait_line(" POP3S Server Started ( port : %d )" % self.tls_port)

    def box(self, name):
        return read(os.path.join(self.home, "MailBox2", name))

    def context(self):
        context = ssl.create_default_context(cafile=self.cert)
        self.assertTrue(context.check_hostname)
        self.assertEqual(context.verify_mode, ssl.CERT_REQUIRED)
        return context

    def test_self_made_certificate_is_logged_kept_and_reused(self):
        key = os.path.join(self.home, "POP3-key.pem")
        self.assertEqual(stat.S_IMODE(os.stat(key).st_mode), 0o600)
        fingerprint = openssl_fingerprint(self.cert)
        self.assertEqual(len(self.daemon.lines_with(" POP3 Server Certificate made ( %s )"
                                                    % self.cert)), 1)
        line = " POP3 Server Certificate ( SHA-256 : %s )" % fingerprint
        self.assertEqual(len(self.daemon.lines_with(line)), 1)
        # A restart logs the same certificate again and makes no new one.
        os.kill(self.daemon.proc.pid, signal.SIGHUP)
        self.daemon.wait_line(line, count=2)
        self.daemon.wait_line(" POP3S Server Started ( port : %d )" % self.tls_port, count=2)
        self.assertEqual(len(self.daemon.lines_with(" POP3 Server Certificate made ")), 1)
        self.assertEqual(openssl_fingerprint(self.cert), fingerprint)

    def test_clients_with_their_checks_on_fetch_every_byte_and_one_deletes(self):
        want = [message(stored) for _, _, stored in MESSAGES]
        # curl: POP3S with the certificate file, and STLS with --ssl-reqd.
        for scheme, port, more in (("pop3s", self.tls_port, []),
                                   ("pop3", self.port, ["--ssl-reqd"])):
            for number, body in enumerate(want, 1):
                got = run_client(["curl", "-sS", "--max-time", "60", "--cacert", self.cert,
                                  "-u", "%s:%s" % (USER, PASSWORD), *more,
                                  "%s://localhost:%d/%d" % (scheme, port, number)],
                                 self.work, "curl " + scheme)
                self.assertEqual(got, body, "%s message %d" % (scheme, number))

        # mpop: STLS, trusting the file; keeps the messages.
        delivered = os.path.join(self.work, "mpop-delivered")
        rc = os.path.join(self.work, "mpoprc")
        write(delivered, b"")
        write(rc, ("account default\nhost 127.0.0.1\nport %d\nuser %s\npassword %s\n"
                   "tls on\ntls_starttls on\ntls_trust_file %s\nauth user\ntimeout 20\n"
                   "keep on\nreceived_header off\nuidls_file %s\n"
                   "delivery mda \"cat >> %s\"\n"
                   % (self.port, USER, PASSWORD, self.cert,
                      os.path.join(self.work, "mpop-uidls"), delivered)).encode())
        os.chmod(rc, 0o600)
        run_client(["mpop", "-C", rc], self.work, "mpop")
        mbox = read(delivered)
        for body in want:
            self.assertIn(body.replace(b"\r\n", b"\n"), mbox)

        # fetchmail: POP3S, the certificate checked against the file; keeps.
        delivered = os.path.join(self.work, "fetchmail-delivered")
        rc = os.path.join(self.work, "fetchmailrc")
        write(delivered, b"")
        write(rc, ("set invisible\n"
                   "poll localhost with proto POP3 service %d timeout 20 auth password\n"
                   "  user \"%s\" there with password \"%s\" is \"%s\" here\n"
                   "  options keep fetchall no rewrite no stripcr ssl sslproto tls1.2+\n"
                   "  sslcertck sslcertfile \"%s\"\n"
                   "  mda \"cat >> %s\"\n"
                   % (self.tls_port, USER, PASSWORD, getpass.getuser(),
                      self.cert, delivered)).encode())
        os.chmod(rc, 0o600)
        run_client(["fetchmail", "--nosyslog", "--nodetach", "-f", rc,
                    "--pidfile", os.path.join(self.work, "fetchmail.pid")], self.work,
                   "fetchmail")
        fetched = read(delivered)
        for body in want:
            self.assertIn(body, fetched)
        self.assertEqual(self.box("UIDLLIST.DAT"), b"uid-one\r\nuid-two\r\nuid-three\r\n")

        # poplib over POP3S reads all three; over STLS it deletes one.
        client = poplib.POP3_SSL("127.0.0.1", self.tls_port, context=self.context(), timeout=10)
        self.addCleanup(client.close)
        client.user(USER)
        client.pass_(PASSWORD)
        for number, body in enumerate(want, 1):
            self.assertEqual(b"".join(l + b"\r\n" for l in client.retr(number)[1]), body)
        self.assertEqual(client.quit(), b"+OK Haldwick/2.0 signing off.")

        client = poplib.POP3("127.0.0.1", self.port, timeout=10)
        self.addCleanup(client.close)
        self.assertIn("STLS", client.capa())
        client.stls(context=self.context())
        self.assertNotIn("STLS", client.capa())
        client.user(USER)
        client.pass_(PASSWORD)
        client.dele(2)
        self.assertEqual(client.quit(), b"+OK Haldwick/2.0 signing off.")
        self.assertEqual(self.box("UIDLLIST.DAT"), b"uid-one\r\nuid-three\r\n")
        self.assertEqual(self.box("FILENAMELIST.DAT"), b"m1.eml\r\nm3.eml\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "MailBox2", "m2.eml")))
        self.daemon.wait_line(" Session closed for user %s" % USER, count=10)
        self.assertFalse(os.path.exists(os.path.join(self.home, "ERROR_LOG.TXT")))

    def test_garbage_instead_of_a_hello_ends_that_session_only(self):
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as s:
            s.sendall(b"USER alice\r\n")
            self.assertEqual(s.recv(100), b"")  # no greeting: the handshake failed
        self.daemon.wait_line("TLS Handshake Error.")
        self.assertEqual(len(self.daemon.lines_with(
            " TLS handshake failed ( 127.0.0.1 ) ( wrong version number )")), 1)
        # A client that trusts nothing but the system's store is refused by
        # its own check, and the server goes on.
        with self.assertRaises(ssl.SSLCertVerificationError):
            poplib.POP3_SSL("127.0.0.1", self.tls_port, context=ssl.create_default_context(),
                            timeout=10)
        client = poplib.POP3_SSL("localhost", self.tls_port, context=self.context(), timeout=10)
        self.addCleanup(client.close)
        self.assertEqual(client.getwelcome(), b"+OK Haldwick/2.0 starting.")
        client.user(USER)
        client.pass_(PASSWORD)
        self.assertEqual(client.stat()[0], 3)
        client.quit()
        self.assertEqual(self.box("UIDLLIST.DAT"), b"uid-one\r\nuid-two\r\nuid-three\r\n")

    def refused_handshake(self, context, stls):
        """Offers `context`'s hello on the POP3S port, or by STLS on the POP3
        port; returns what the server answered it with."""
        with socket.create_connection(("127.0.0.1", self.port if stls else self.tls_port),
                                      timeout=10) as raw:
            if stls:
                self.assertEqual(raw.recv(100), b"+OK Haldwick/2.0 starting.\r\n")
                raw.sendall(b"STLS\r\n")
                self.assertEqual(raw.recv(100), b"+OK Begin TLS negotiation\r\n")
            with self.assertRaises(ssl.SSLError) as refused:
                context.wrap_socket(raw, server_hostname="localhost")
            return refused.exception

    def test_old_protocols_and_cbc_suites_are_refused_on_both_ports(self):
        old = []
        for version in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1):
            context = self.context()
            # Our own OpenSSL would not offer them at its usual level.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.minimum_version = version
            context.maximum_version = version
            old.append(("%s" % version.name, context, "unsupported protocol"))
        cbc = self.context()
        cbc.maximum_version = ssl.TLSVersion.TLSv1_2
        cbc.set_ciphers("ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA256:"
                        "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:"
                        "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384")
        cases = old + [("TLS 1.2 with CBC suites only", cbc, "no shared cipher")]
        count = 0
        seen = {}
        for name, context, reason in cases:
            for stls in (False, True):
                with self.subTest(name, stls=stls):
                    self.refused_handshake(context, stls)
                    count += 1
                    seen[reason] = seen.get(reason, 0) + 1
                    self.daemon.wait_line("TLS Handshake Error.", count=count)
                    self.assertEqual(len(self.daemon.lines_with(
                        " TLS handshake failed ( 127.0.0.1 ) ( %s )" % reason)), seen[reason])
        # TLS 1.2 with AES-GCM, and TLS 1.3, are taken on both.
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            context = self.context()
            context.minimum_version = version
            context.maximum_version = version
            if version == ssl.TLSVersion.TLSv1_2:
                context.set_ciphers("ECDHE-ECDSA-AES128-GCM-SHA256")
            client = poplib.POP3_SSL("localhost", self.tls_port, context=context, timeout=10)
            try:
                self.assertEqual(client.sock.version(), {ssl.TLSVersion.TLSv1_2: "TLSv1.2",
                                                         ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version])
                client.user(USER)
                client.pass_(PASSWORD)
                client.quit()
            finally:
                client.close()


    def test_the_server_picks_the_cheapest_suite_the_client_offers(self):
        # AES-128-GCM before the client's own first choice, unless that is
        # ChaCha20, the choice of a client without AES instructions.
        tls12 = ssl.TLSVersion.TLSv1_2
        cases = [
            (tls12, "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                    "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-AES128-GCM-SHA256"),
            (tls12, "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
                    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"),
            (tls12, "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"),
            # This client's TLS 1.3 offer starts with AES-256-GCM.
            (ssl.TLSVersion.TLSv1_3, None, "TLS_AES_128_GCM_SHA256"),
        ]
        for version, offered, chosen in cases:
            with self.subTest(offered or version.name):
                context = self.context()
                context.minimum_version = version
                context.maximum_version = version
                if offered:
                    context.set_ciphers(offered)
                client = poplib.POP3_SSL("localhost", self.tls_port, context=context, timeout=10)
                try:
                    self.assertEqual(client.sock.cipher()[0], chosen)
                    client.quit()
                finally:
                    client.close()


class FromSource(poplib.POP3):
    """poplib from a chosen local address: 127.0.0.2 is a loopback address
    that the server does not count as this machine's own."""

    def __init__(self, host, port, source):
        self.source = source
        super().__init__(host, port, timeout=10)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout,
                                        source_address=(self.source, 0))


class RequireTlsTest(unittest.TestCase):
    def test_a_peer_that_is_not_this_machine_logs_in_only_inside_tls(self):
        with tempfile.TemporaryDirectory(prefix="pop3-tls-test-") as tmp:
            home = os.path.join(tmp, "home")
            config = os.path.join(tmp, "config")
            os.mkdir(home)
            os.mkdir(config)
            port = free_port()
            prepare_home(home, port, b"localhostonly=0\r\nRequireTLS=1\r\n")
            write(os.path.join(home, "HOSTLIST.DAT"), b"127.0.0.2\r\nlocalhost\r\n")
            daemon = Haldwickd(home, config)
            try:
                daemon.wait_line(" POP3 Server Started ( port : %d )" % port)
                context = ssl.create_default_context(
                    cafile=os.path.join(home, "POP3-cert.pem"))
                client = FromSource("127.0.0.1", port, "127.0.0.2")
                try:
                    self.assertIn("STLS", client.capa())
                    for command in (client.user, client.pass_):
                        with self.assertRaises(poplib.error_proto) as refused:
                            command(USER if command == client.user else PASSWORD)
                        self.assertEqual(refused.exception.args[0], b"-ERR TLS required.")
                    client.stls(context=context)
                    client.user(USER)
                    client.pass_(PASSWORD)
                    self.assertEqual(client.stat(), (3, len(b"".join(
                        stored[:-3] for _, _, stored in MESSAGES))))
                    client.quit()
                finally:
                    client.close()
                # This machine's own addresses are never held to it, IPv6
                # included; "localhost" admits ::1.
                for host in ("127.0.0.1", "::1"):
                    client = poplib.POP3(host, port, timeout=10)
                    try:
                        client.user(USER)
                        client.pass_(PASSWORD)
                        self.assertEqual(client.stat()[0], 3)
                        client.quit()
                    finally:
                        client.close()
                daemon.wait_line(" Session closed for user %s" % USER, count=3)
                opened = [l.split(" Session opened for user ")[1]
                          for l in daemon.lines_with(" Session opened for user ")]
                self.assertEqual(opened, ["alice ( 127.0.0.2 )", "alice ( 127.0.0.1 [ localhost ] )",
                                          "alice ( ::1 [ localhost ] )"])
            finally:
                daemon.kill()


class CertificateFilesTest(unittest.TestCase):
    def test_unusable_key_leaves_plain_pop3_and_says_so(self):
        with tempfile.TemporaryDirectory(prefix="pop3-tls-test-") as tmp:
            home = os.path.join(tmp, "home")
            config = os.path.join(tmp, "config")
            os.mkdir(home)
            os.mkdir(config)
            port, tls_port = free_ports(2)
            cert = os.path.join(home, "cert.pem")
            write(cert, b"not a certificate\n")
            prepare_home(home, port, b"TLSPort=%d\r\nTLSCert=%s\r\nTLSKey=%s\r\n" %
                         (tls_port, cert.encode(), os.path.join(home, "none.pem").encode()))
            daemon = Haldwickd(home, config)
            try:
                daemon.wait_line(" POP3 Server Started ( port : %d )" % port)
                self.assertEqual(len(daemon.lines_with(
                    " POP3 Server without TLS ( cannot read %s: No such file or directory )"
                    % os.path.join(home, "none.pem"))), 1)
                self.assertEqual(daemon.lines_with(" POP3S Server Started "), [])
                client = poplib.POP3("127.0.0.1", port, timeout=10)
                try:
                    self.assertNotIn("STLS", client.capa())
                    with self.assertRaises(poplib.error_proto):
                        client.stls()
                    client.user(USER)
                    client.pass_(PASSWORD)
                    self.assertEqual(client.stat()[0], 3)
                    client.quit()
                finally:
                    client.close()
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", tls_port), timeout=10).close()
            finally:
                daemon.kill()
            self.assertIsNotNone(re.search(
                r"serves plain POP3 only \( cannot read .*none\.pem: No such file",
                "\n".join(daemon.errors)))


if __name__ == "__main__":
    sys.exit(run_tests(Pop3TlsTest, RequireTlsTest, CertificateFilesTest,
                       needs=("curl", "mpop", "fetchmail", "openssl")))

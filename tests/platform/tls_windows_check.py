#!/usr/bin/env python3
"""The Windows build's platform TLS (SChannel) against real peers, run under
Wine: tls_tool.exe (tests/platform/tls_tool.cc) as a client of lighttpd
with mod_openssl and of the raw TLS server, with the test CA's certificates;
the self-made certificate read by openssl; and the server role's loading of
keys that openssl wrote in each of its forms.

Usage: tls_windows_check.py PATH/TO/tls_tool.exe (ctest gives it, with
WINEPREFIX in the build tree). Every server listens on 127.0.0.1 only, on a
free port, is bounded in time and is stopped by its PID.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from servers import run_tests, write  # noqa: E402
from tls_servers import RawTlsServer, TestCertificates, TlsLighttpd, openssl  # noqa: E402

TOOL = sys.argv[1] if len(sys.argv) > 1 else ""
BODY = b"hello over TLS\n"


def windows_path(path):
    """The path under Wine's drive Z:, which is the Unix root."""
    return "Z:" + path.replace("/", "\\")


def tool(*commands):
    """tls_tool.exe under Wine, once for all `commands` (each a tuple of
    fields): one dict of its "key: value" lines per command."""
    script = "".join("\t".join(c) + "\n" for c in commands)
    done = subprocess.run(["wine", TOOL], input=script.encode(), capture_output=True,
                          timeout=240)
    out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    results = []
    for block in out.split("==\n")[:len(commands)]:
        result = {}
        for line in block.splitlines():
            key, _, value = line.partition(": ")
            if key == "response":
                value = (value.replace("\\\\", "\0").replace("\\r", "\r")
                         .replace("\\n", "\n").replace("\0", "\\"))
            result[key] = value
        results.append(result)
    if len(results) != len(commands):
        raise AssertionError("tls_tool.exe gave %d answers for %d commands (exit %d): %s %s"
                             % (len(results), len(commands), done.returncode, out,
                                done.stderr.decode("utf-8", "replace")))
    return results


def openssl_out(*args):
    return subprocess.run(["openssl", *args], capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL).stdout.decode()


class RsaTestCertificates(TestCertificates):
    """The test CA and its certificates on RSA keys: Wine's chain check now
    and then refuses a sound ECDSA signature that openssl made ("certificate
    signature failure"), which would make this check fail by chance. The
    ECDSA path stays covered by the self-made certificate below."""

    KEY = ("-newkey", "rsa:2048", "-nodes")


class SchannelClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="haldwick-wintls-")
        root = cls.tmp.name
        cls.certs = RsaTestCertificates(os.path.join(root, "certs"))
        cls.web = TlsLighttpd(os.path.join(root, "web"), cls.certs.pem)
        write(os.path.join(cls.web.www, "hello.txt"), BODY)
        # Some hundred records, read back whole across the reads' boundaries.
        cls.big = b"".join(b"line %d of a long message\r\n" % n for n in range(120000))
        write(os.path.join(cls.web.www, "big.txt"), cls.big)

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        cls.tmp.cleanup()

    def test_certificates_of_lighttpd(self):
        ca = windows_path(self.certs.ca)
        self_signed = windows_path(self.certs.self_signed_cert)
        cases = [
            # certificate, host, trust file ("-": the system's), outcome, reason
            ("good", "127.0.0.1", ca, "done", ""),
            ("good", "localhost", ca, "done", ""),
            ("self-signed", "127.0.0.1", self_signed, "done", ""),
            ("expired", "127.0.0.1", ca, "certificate", "certificate has expired"),
            ("other-name", "127.0.0.1", ca, "certificate", "IP address mismatch"),
            ("other-name", "localhost", ca, "certificate", "hostname mismatch"),
            ("self-signed", "127.0.0.1", "-", "certificate", "self-signed certificate"),
            ("good", "127.0.0.1", "-", "certificate", "unable to get local issuer certificate"),
            ("good", "127.0.0.1", self_signed, "certificate",
             "unable to get local issuer certificate"),
        ]
        answers = tool(*(("client", host, str(self.web.tls_port[name]), trust, "hello.txt")
                         for name, host, trust, _, _ in cases))
        for (name, host, trust, outcome, reason), got in zip(cases, answers):
            with self.subTest(certificate=name, host=host, trust=trust):
                self.assertEqual(got.get("handshake"), outcome, got)
                self.assertEqual(got.get("reason"), reason, got)
                if outcome == "done":
                    # What the road test shows of the session.
                    self.assertIn(got.get("protocol"), ("TLSv1.2", "TLSv1.3"), got)
                    self.assertTrue(got.get("cipher"), got)
                    self.assertIn("CN=", got.get("subject", ""), got)
                    self.assertTrue(got.get("issuer"), got)
                    self.assertGreater(int(got.get("days", "0")), 0, got)
                    self.assertTrue(got["response"].startswith("HTTP/1.0 200 OK\r\n"), got)
                    self.assertTrue(got["response"].endswith(BODY.decode()), got)
                    self.assertIn(got["end"], ("close alert", "without alert"), got)

    def test_a_large_response_arrives_whole(self):
        got, = tool(("client", "localhost", str(self.web.tls_port["good"]),
                     windows_path(self.certs.ca), "big.txt"))
        self.assertEqual(got.get("handshake"), "done", got.get("reason"))
        head, _, body = got.get("response", "").partition("\r\n\r\n")
        self.assertIn("Content-Length: %d\r\n" % len(self.big), head)
        self.assertEqual(body.encode(), self.big)

    def test_peers_that_refuse_or_cut(self):
        root = os.path.join(self.tmp.name, "raw")
        cases = [
            # mode, outcome, reasons, end of the response
            # Windows offers no TLS 1.0, and the server refuses with an alert;
            # Wine 8 offers it, and the session is refused once it is made.
            ("tls10", "failed", ("tlsv1 alert protocol version", "unsupported protocol"), None),
            ("garbage", "failed", ("wrong version number",), None),
            ("cut-complete", "done", ("",), "without alert"),
            ("alert-no-length", "done", ("",), "close alert"),
        ]
        servers = [RawTlsServer(os.path.join(root, mode), mode, self.certs.pem["good"], body=BODY)
                   for mode, _, _, _ in cases]
        try:
            answers = tool(*(("client", "127.0.0.1", str(server.port),
                              windows_path(self.certs.ca), "feed") for server in servers))
        finally:
            for server in servers:
                server.stop()
        for (mode, outcome, reasons, end), got in zip(cases, answers):
            with self.subTest(mode=mode):
                self.assertEqual(got.get("handshake"), outcome, got)
                self.assertIn(got.get("reason"), reasons, got)
                if end is not None:
                    self.assertEqual(got.get("end"), end, got)
                    self.assertTrue(got["response"].endswith(BODY.decode()), got)
                if end == "close alert":
                    # The server saw our close alert in answer to its own.
                    marker = os.path.join(root, mode, "client-close-alert")
                    deadline = time.monotonic() + 5
                    while not os.path.exists(marker) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertTrue(os.path.exists(marker), marker)

    def test_missing_trust_file(self):
        missing = windows_path(os.path.join(self.tmp.name, "missing.pem"))
        got, = tool(("client", "127.0.0.1", "1", missing, "x"))
        self.assertEqual(got.get("context"), "cannot read %s: No such file or directory" % missing)


class SelfMadeCertificateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="haldwick-wintls-")
        self.cert = os.path.join(self.tmp.name, "POP3-cert.pem")
        self.key = os.path.join(self.tmp.name, "POP3-key.pem")
        got, = tool(("make", windows_path(self.cert), windows_path(self.key),
                     "localhost", "127.0.0.1", "::1", "mailhost"))
        self.assertEqual(got.get("made"), "yes", got)

    def tearDown(self):
        self.tmp.cleanup()

    def test_openssl_reads_what_windows_made(self):
        text = openssl_out("x509", "-noout", "-text", "-in", self.cert)
        self.assertIn("Subject: CN = localhost", text)
        self.assertIn("Issuer: CN = localhost", text)
        self.assertIn("ASN1 OID: prime256v1", text)
        self.assertIn("Signature Algorithm: ecdsa-with-SHA256", text)
        self.assertIn("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, "
                      "DNS:mailhost", text)
        self.assertIn("CA:FALSE", text)
        self.assertIn("TLS Web Server Authentication", text)
        # Valid now, still in nine years and eleven months, not in eleven.
        self.assertIn("will not expire",
                      openssl_out("x509", "-noout", "-checkend", "312000000", "-in", self.cert))
        self.assertIn("will expire",
                      openssl_out("x509", "-noout", "-checkend", "347000000", "-in", self.cert))
        # Its own signature holds, and the key is the certificate's.
        self.assertIn("OK", openssl_out("verify", "-CAfile", self.cert, self.cert))
        self.assertEqual(openssl_out("pkey", "-pubout", "-in", self.key),
                         openssl_out("x509", "-noout", "-pubkey", "-in", self.cert))
        with open(self.key, "rb") as f:
            self.assertTrue(f.read().startswith(b"-----BEGIN PRIVATE KEY-----\n"))

    def test_windows_client_trusts_it_when_lighttpd_serves_it(self):
        pem = os.path.join(self.tmp.name, "served.pem")
        with open(self.cert, "rb") as c, open(self.key, "rb") as k:
            write(pem, c.read() + k.read())
        web = TlsLighttpd(os.path.join(self.tmp.name, "web"), {"made": pem})
        write(os.path.join(web.www, "hello.txt"), BODY)
        try:
            cases = (("localhost", "done", ""),
                     ("127.0.0.1", "done", ""),
                     ("mailhost", "done", ""),
                     ("127.0.0.2", "certificate", "IP address mismatch"),
                     ("mail.example", "certificate", "hostname mismatch"))
            answers = tool(*(("client", host, str(web.tls_port["made"]),
                              windows_path(self.cert), "hello.txt") for host, _, _ in cases))
            for (host, outcome, reason), got in zip(cases, answers):
                with self.subTest(host=host):
                    self.assertEqual((got.get("handshake"), got.get("reason")),
                                     (outcome, reason), got)
        finally:
            web.stop()


class ServerKeyTest(unittest.TestCase):
    """ForServer reads the key forms openssl writes and matches them with
    their certificate. Wine keeps no key for a TLS server, so under Wine
    a usable pair ends there, with that reason; a pair that does not belong
    together ends before it."""

    def test_key_forms(self):
        with tempfile.TemporaryDirectory(prefix="haldwick-wintls-") as root:
            def path(name):
                return os.path.join(root, name)

            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384",
                    "-nodes", "-subj", "/CN=ec", "-days", "2", "-keyout", path("ec.key"),
                    "-out", path("ec.crt"))
            openssl("ec", "-in", path("ec.key"), "-out", path("ec-sec1.key"))
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=rsa",
                    "-days", "2", "-keyout", path("rsa.key"), "-out", path("rsa.crt"))
            openssl("rsa", "-traditional", "-in", path("rsa.key"), "-out", path("rsa-pkcs1.key"))
            openssl("pkey", "-in", path("rsa.key"), "-aes256", "-passout", "pass:x",
                    "-out", path("rsa-encrypted.key"))
            kept = "cannot keep the key of %s for the system's TLS ("
            cases = [
                ("ec.crt", "ec.key", kept),
                ("ec.crt", "ec-sec1.key", kept),
                ("rsa.crt", "rsa.key", kept),
                ("rsa.crt", "rsa-pkcs1.key", kept),
                ("rsa.crt", "ec.key", "the key in %s does not match the certificate in CERT"),
                ("ec.crt", "rsa-pkcs1.key", "the key in %s does not match the certificate in CERT"),
                ("rsa.crt", "rsa-encrypted.key",
                 "no private key in %s (the key is encrypted; give it without a passphrase)"),
                ("rsa.crt", "rsa.crt", "no private key in %s (no BEGIN PRIVATE KEY block)"),
            ]
            answers = tool(*(("server", windows_path(path(cert)), windows_path(path(key)))
                             for cert, key, _ in cases))
            for (cert, key, reason), got in zip(cases, answers):
                with self.subTest(cert=cert, key=key):
                    c, k = windows_path(path(cert)), windows_path(path(key))
                    expected = (reason % k).replace("CERT", c)
                    self.assertTrue(got.get("server", "").startswith(expected), got)


if __name__ == "__main__":
    if not TOOL:
        print("usage: tls_windows_check.py PATH/TO/tls_tool.exe")
        sys.exit(2)
    sys.exit(run_tests(SchannelClientTest, SelfMadeCertificateTest, ServerKeyTest,
                       needs=("lighttpd", "openssl", "wine")))

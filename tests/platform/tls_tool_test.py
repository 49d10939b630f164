#!/usr/bin/env python3
"""The platform TLS against real peers, through tls_tool
(tests/platform/tls_tool.cc), the same cases on both systems: the Linux
build's tls_tool, and the Windows build's tls_tool.exe under Wine. Both
are one OpenSSL backend; only where the trusted roots come from differs. So
one table of certificates (good, expired, wrong name, wrong address,
untrusted, a server of TLS 1.0 only) must be accepted and refused on both
in the same words. Beside it: lighttpd with mod_openssl and the raw TLS
server as peers of the client role, the self-made certificate read by
openssl, and the server role's loading of the key forms openssl writes.

Usage: tls_tool_test.py [PATH/TO/tls_tool[.exe]]   (default: tls_tool in
HALDWICK_BINARY_DIR; an .exe runs under Wine, with WINEPREFIX in its build
tree). Every server listens on 127.0.0.1 only, on a free port, is bounded
in time and is stopped by its PID.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from servers import BINARY_DIR, run_tests, write  # noqa: E402
from tls_servers import RawTlsServer, TestCertificates, TlsLighttpd, openssl  # noqa: E402

TOOL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(BINARY_DIR, "tls_tool")
UNDER_WINE = TOOL.endswith(".exe")
BODY = b"hello over TLS\n"


def tool_path(path):
    """`path` as the tool sees it: under Wine on drive Z:, the Unix root."""
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def tool(*commands):
    """tls_tool, once for all `commands` (each a tuple of fields), since a
    start under Wine costs seconds: one dict of its "key: value" lines per
    command."""
    script = "".join("\t".join(c) + "\n" for c in commands)
    done = subprocess.run((["wine"] if UNDER_WINE else []) + [TOOL], input=script.encode(),
                          capture_output=True, timeout=240)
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
        raise AssertionError("tls_tool gave %d answers for %d commands (exit %d): %s %s"
                             % (len(results), len(commands), done.returncode, out,
                                done.stderr.decode("utf-8", "replace")))
    return results


def openssl_out(*args):
    return subprocess.run(["openssl", *args], capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL).stdout.decode()


class ClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="haldwick-tls-tool-")
        root = cls.tmp.name
        cls.certs = TestCertificates(os.path.join(root, "certs"))
        cls.web = TlsLighttpd(os.path.join(root, "web"), cls.certs.pem)
        write(os.path.join(cls.web.www, "hello.txt"), BODY)
        # Some hundred records, read back whole across the reads' boundaries.
        cls.big = b"".join(b"line %d of a long message\r\n" % n for n in range(120000))
        write(os.path.join(cls.web.www, "big.txt"), cls.big)
        cls.tls10 = RawTlsServer(os.path.join(root, "tls10"), "tls10", cls.certs.pem["good"],
                                 body=BODY)

    @classmethod
    def tearDownClass(cls):
        cls.tls10.stop()
        cls.web.stop()
        cls.tmp.cleanup()

    def port_of(self, name):
        return self.tls10.port if name == "tls1.0-only" else self.web.tls_port[name]

    def test_certificate_cases(self):
        """The table both systems answer in the same words."""
        ca = tool_path(self.certs.ca)
        self_signed = tool_path(self.certs.self_signed_cert)
        cases = [
            # server's certificate, host, trust file ("-": the system's),
            # outcome, reason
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
            # A good certificate on a server that speaks TLS 1.0 alone.
            ("tls1.0-only", "127.0.0.1", ca, "failed", "tlsv1 alert protocol version"),
        ]
        answers = tool(*(("client", host, str(self.port_of(name)), trust, "hello.txt")
                         for name, host, trust, _, _ in cases))
        for (name, host, trust, outcome, reason), got in zip(cases, answers):
            with self.subTest(certificate=name, host=host, trust=trust):
                self.assertEqual(got.get("handshake"), outcome, got)
                self.assertEqual(got.get("reason"), reason, got)
                if outcome == "done":
                    # What the road test shows of the session.
                    self.assertIn(got.get("protocol"), ("TLSv1.2", "TLSv1.3"), got)
                    self.assertTrue(got.get("cipher"), got)
                    self.assertIn("CN = ", got.get("subject", ""), got)
                    self.assertTrue(got.get("issuer"), got)
                    self.assertGreater(int(got.get("days", "0")), 0, got)
                    self.assertTrue(got["response"].startswith("HTTP/1.0 200 OK\r\n"), got)
                    self.assertTrue(got["response"].endswith(BODY.decode()), got)
                    self.assertIn(got["end"], ("close alert", "without alert"), got)

    @unittest.skipUnless(UNDER_WINE, "Linux's OpenSSL takes the system's configuration")
    def test_windows_build_reads_no_openssl_configuration(self):
        # A configuration file is looked for under a folder on the system
        # drive that any user could create; the Windows build reads none,
        # not even the one OPENSSL_CONF names, which here would refuse every
        # protocol the server speaks.
        conf = os.path.join(self.tmp.name, "openssl.cnf")
        write(conf, b"openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                    b"system_default = policy\n[policy]\nMaxProtocol = TLSv1.1\n")
        os.environ["OPENSSL_CONF"] = tool_path(conf)
        try:
            got, = tool(("client", "localhost", str(self.web.tls_port["good"]),
                         tool_path(self.certs.ca), "hello.txt"))
        finally:
            del os.environ["OPENSSL_CONF"]
        self.assertEqual((got.get("handshake"), got.get("reason")), ("done", ""), got)

    def test_a_large_response_arrives_whole(self):
        got, = tool(("client", "localhost", str(self.web.tls_port["good"]),
                     tool_path(self.certs.ca), "big.txt"))
        self.assertEqual(got.get("handshake"), "done", got.get("reason"))
        head, _, body = got.get("response", "").partition("\r\n\r\n")
        self.assertIn("Content-Length: %d\r\n" % len(self.big), head)
        self.assertEqual(body.encode(), self.big)

    def test_peers_that_refuse_or_cut(self):
        root = os.path.join(self.tmp.name, "raw")
        cases = [
            # mode, outcome, reasons, end of the response
            ("garbage", "failed", ("wrong version number",), None),
            ("cut-complete", "done", ("",), "without alert"),
            ("alert-no-length", "done", ("",), "close alert"),
        ]
        servers = [RawTlsServer(os.path.join(root, mode), mode, self.certs.pem["good"], body=BODY)
                   for mode, _, _, _ in cases]
        try:
            answers = tool(*(("client", "127.0.0.1", str(server.port),
                              tool_path(self.certs.ca), "feed") for server in servers))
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
        missing = tool_path(os.path.join(self.tmp.name, "missing.pem"))
        got, = tool(("client", "127.0.0.1", "1", missing, "x"))
        self.assertEqual(got.get("context"), "cannot read %s: No such file or directory" % missing)


class SelfMadeCertificateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="haldwick-tls-tool-")
        self.cert = os.path.join(self.tmp.name, "POP3-cert.pem")
        self.key = os.path.join(self.tmp.name, "POP3-key.pem")
        got, = tool(("make", tool_path(self.cert), tool_path(self.key),
                     "localhost", "127.0.0.1", "::1", "mailhost"))
        self.assertEqual(got.get("made"), "yes", got)

    def tearDown(self):
        self.tmp.cleanup()

    def test_openssl_reads_what_the_tool_made(self):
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

    def test_client_trusts_it_when_lighttpd_serves_it(self):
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
                              tool_path(self.cert), "hello.txt") for host, _, _ in cases))
            for (host, outcome, reason), got in zip(cases, answers):
                with self.subTest(host=host):
                    self.assertEqual((got.get("handshake"), got.get("reason")),
                                     (outcome, reason), got)
        finally:
            web.stop()


class ServerKeyTest(unittest.TestCase):
    """ForServer reads the key forms openssl writes and matches them with
    their certificate; a usable pair gives the certificate's fingerprint,
    the same as openssl's."""

    def test_key_forms(self):
        with tempfile.TemporaryDirectory(prefix="haldwick-tls-tool-") as root:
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
            def fingerprint(cert):
                out = openssl_out("x509", "-noout", "-fingerprint", "-sha256", "-in", path(cert))
                return "fingerprint " + out.strip().partition("=")[2]

            cases = [
                ("ec.crt", "ec.key", fingerprint("ec.crt")),
                ("ec.crt", "ec-sec1.key", fingerprint("ec.crt")),
                ("rsa.crt", "rsa.key", fingerprint("rsa.crt")),
                ("rsa.crt", "rsa-pkcs1.key", fingerprint("rsa.crt")),
                ("rsa.crt", "ec.key", "the key in %s does not match the certificate in CERT"),
                ("ec.crt", "rsa-pkcs1.key", "the key in %s does not match the certificate in CERT"),
                ("rsa.crt", "rsa-encrypted.key",
                 "no private key in %s (the key is encrypted; give it without a passphrase)"),
                ("rsa.crt", "rsa.crt", "no private key in %s (no PEM key of a known type)"),
            ]
            answers = tool(*(("server", tool_path(path(cert)), tool_path(path(key)))
                             for cert, key, _ in cases))
            for (cert, key, reason), got in zip(cases, answers):
                with self.subTest(cert=cert, key=key):
                    c, k = tool_path(path(cert)), tool_path(path(key))
                    expected = reason.replace("%s", k).replace("CERT", c)
                    self.assertEqual(got.get("server", ""), expected, got)


if __name__ == "__main__":
    sys.exit(run_tests(ClientTest, SelfMadeCertificateTest, ServerKeyTest,
                       needs=("lighttpd", "openssl") + (("wine",) if UNDER_WINE else ())))

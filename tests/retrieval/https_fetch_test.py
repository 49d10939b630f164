#!/usr/bin/env python3
"""haldwickd fetching https:// URLs: lighttpd with mod_openssl and
certificates made by the test (a test CA, a good certificate for 127.0.0.1
and localhost, an expired one, one for another name, a self-signed one), a
raw TLS server of our own for what lighttpd cannot be made to do, and
tinyproxy for the CONNECT tunnel.

Every server listens on 127.0.0.0/8 only, on a free port, is bounded in time
and is stopped by its PID. Every haldwickd runs with a temporary --home and
XDG_CONFIG_HOME, and a timeout.
"""

import os
import random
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
from servers import (  # noqa: E402
    Haldwickd, LoopbackServer, free_port, read, run_tests, write)
from tls_servers import RawTlsServer, TestCertificates, TlsLighttpd  # noqa: E402
from http_fetch_lighttpd_test import (  # noqa: E402
    CODE, ECHO_CGI, FEED_CGI, Home, count_lines, record)

FEED = b"Content-Type: text/plain\r\n\r\n" + record(b"tls-1", b"Subject: over TLS", b"", b"body")


class TlsWebServer(TlsLighttpd):
    """lighttpd with the feed and echo CGIs over plain HTTP and over one
    TLS port per test certificate."""

    def __init__(self, root, certs, bind_config="", host="127.0.0.1", pems=None):
        www = os.path.join(root, "www")
        self.data = os.path.join(root, "data")
        os.makedirs(www)
        os.makedirs(self.data)
        write(os.path.join(www, "feed.py"), FEED_CGI.encode())
        write(os.path.join(www, "echo.py"), ECHO_CGI.encode())
        super().__init__(root, pems or certs.pem, ("mod_setenv",),
                         'setenv.add-environment = ("TEST_DATA_DIR" => "%s")\n' % self.data +
                         bind_config, host=host)

    def serve(self, name, cgi_output):
        write(os.path.join(self.data, name), cgi_output)


class ConnectProxy(LoopbackServer):
    """tinyproxy for 127.0.0.1 that opens CONNECT tunnels to `ports` only."""

    def __init__(self, root, ports, config=""):
        os.makedirs(root)
        self.log = os.path.join(root, "tinyproxy.log")
        conf = os.path.join(root, "tinyproxy.conf")

        def command(port):
            write(conf, ('Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n'
                         'MaxClients 10\nLogFile "%s"\nLogLevel Info\nPidFile "%s"\n%s%s'
                         % (port, self.log, os.path.join(root, "tinyproxy.pid"),
                            "".join("ConnectPort %d\n" % p for p in ports), config)).encode())
            return ["tinyproxy", "-d", "-c", conf]

        self._start("tinyproxy", root, command, quiet=True)

    def log_text(self):
        try:
            return read(self.log).decode("utf-8", "replace")
        except FileNotFoundError:
            return ""


def ca_line(path):
    return b"CAFile=%s\r\n" % path.encode()


def reason_before_error(test, lines, error):
    """The line just before the activity log's copy of `error`, without its
    time stamp (the part after the stamp's date and time)."""
    at = [i for i, l in enumerate(lines) if l.startswith("Error: ") and l.endswith(" HTTP : " + error)]
    test.assertEqual(len(at), 1, lines)
    test.assertGreater(at[0], 0, lines)
    return lines[at[0] - 1].split(" ", 2)[2]


class HttpsFetchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="haldwick-https-")
        cls.certs = TestCertificates(os.path.join(cls.root, "certs"))
        # Its name only in the subject's CN, which OpenSSL would accept.
        cls.certs.issue("cn-only", None, 2, cn="localhost")
        cls.web = TlsWebServer(os.path.join(cls.root, "web"), cls.certs)
        cls.web.serve("feed", FEED)
        cls.servers = []

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers + [cls.web]:
            s.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def home(self, urls, ini_extra=b""):
        return Home(self.root, "home-%s-%d" % (self.id().split(".")[-1], time.monotonic_ns()),
                    urls, ini_extra)

    def raw_server(self, mode, body=b""):
        server = RawTlsServer(os.path.join(self.root, "raw-%s-%d" % (mode, time.monotonic_ns())),
                              mode, self.certs.pem["good"], body)
        self.servers.append(server)
        return server

    def test_every_certificate_is_verified(self):
        ca = ca_line(self.certs.ca)
        missing = os.path.join(self.root, "no-such-ca.pem")
        cases = [
            # name, certificate, host in the URL, INI lines, error, reason line
            ("good, address", "good", "127.0.0.1", ca, None, None),
            ("good, name", "good", "localhost", ca, None, None),
            ("self-signed, trusted by CAFile", "self-signed", "127.0.0.1",
             ca_line(self.certs.self_signed_cert), None, None),
            ("expired", "expired", "127.0.0.1", ca, "Certificate Error.",
             "Certificate of 127.0.0.1:%d not accepted ( certificate has expired )"),
            ("another name, by address", "other-name", "127.0.0.1", ca, "Certificate Error.",
             "Certificate of 127.0.0.1:%d not accepted ( IP address mismatch )"),
            ("another name, by name", "other-name", "localhost", ca, "Certificate Error.",
             "Certificate of localhost:%d not accepted ( hostname mismatch )"),
            ("name in the CN only, by name", "cn-only", "localhost", ca, "Certificate Error.",
             "Certificate of localhost:%d not accepted ( the certificate names no host in "
             "subjectAltName )"),
            ("name in the CN only, by address", "cn-only", "127.0.0.1", ca, "Certificate Error.",
             "Certificate of 127.0.0.1:%d not accepted ( the certificate names no host in "
             "subjectAltName )"),
            ("self-signed, not in CAFile", "self-signed", "127.0.0.1", ca, "Certificate Error.",
             "Certificate of 127.0.0.1:%d not accepted ( self-signed certificate )"),
            ("test CA without CAFile: the system's store", "good", "127.0.0.1", b"",
             "Certificate Error.",
             "Certificate of 127.0.0.1:%d not accepted ( unable to get local issuer certificate: "
             "no CA of the system's store issued it; for a CA of your own, name its PEM file in "
             "CAFile ([Haldwick] of Haldwick.INI) )"),
            ("test CA not in CAFile", "good", "127.0.0.1", ca_line(self.certs.self_signed_cert),
             "Certificate Error.",
             "Certificate of 127.0.0.1:%%d not accepted ( unable to get local issuer certificate: "
             "its issuer is not among the certificates of CAFile %s )"
             % self.certs.self_signed_cert.replace("%", "%%")),
            ("unreadable CAFile", "good", "127.0.0.1", ca_line(missing), "Certificate Error.",
             "Cannot check the certificate of 127.0.0.1:%%d ( cannot read %s: No such file or "
             "directory )" % missing),
        ]
        for name, cert, host, ini, error, reason in cases:
            with self.subTest(name):
                port = self.web.tls_port[cert]
                url = self.web.https_url(cert, "feed.py", "feed", host)
                home = self.home([url], ini if ini else b"")
                exit_code, lines = home.receive_once()
                if error is None:
                    self.assertEqual(exit_code, 0, lines)
                    self.assertEqual(home.error_messages(), [])
                    self.assertEqual(home.uidls(), [b"tls-1"])
                    self.assertEqual(home.mail("tls-1"), b"Subject: over TLS\r\n\r\nbody\r\n.\r\n")
                    self.assertEqual(count_lines(lines), ["1 Messages."])
                else:
                    self.assertEqual(exit_code, 1, lines)
                    self.assertEqual(home.error_messages(), [error])
                    self.assertEqual(reason_before_error(self, lines, error), reason % port)
                    self.assertIsNone(home.uidls())
                    self.assertEqual(count_lines(lines), [])

    def echoed(self, home, uid):
        text = (home.mail(uid) or b"").decode()
        return dict(l.split("=", 1) for l in text.split("\r\n") if "=" in l)

    def check_request(self, env, uri, host):
        self.assertEqual(env["REQUEST_METHOD"], "GET")
        self.assertEqual(env["REQUEST_URI"], uri)
        self.assertEqual(env["SERVER_PROTOCOL"], "HTTP/1.0")
        self.assertEqual(env["HTTP_HOST"], host)
        self.assertEqual(env["HTTP_COOKIE"], "CODE=" + CODE)
        self.assertEqual(env["HTTP_USER_AGENT"], "Haldwick/2.0")
        self.assertEqual(env["HTTP_REFERER"], "http://haldwick.example/software/haldwick/")
        self.assertEqual(env["HTTP_VIA"], "<unset>")

    def test_the_server_receives_the_exact_request_over_tls(self):
        url = self.web.https_url("good", "echo.py", "tls-echo&x=1")
        home = self.home([url], ca_line(self.certs.ca))
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        self.check_request(self.echoed(home, "tls-echo"), "/echo.py?tls-echo&x=1",
                           "127.0.0.1:%d" % self.web.tls_port["good"])

    def test_an_ipv6_address_in_brackets(self):
        # The address, without its brackets, is checked against the
        # certificate's IP names; the Host header keeps the brackets.
        certs = TestCertificates(os.path.join(self.root, "certs6"), extra_san="IP:::1")
        web = TlsWebServer(os.path.join(self.root, "web6"), certs, host="::1",
                           pems={"with-ipv6": certs.pem["good"], "without": self.certs.pem["good"]})
        self.servers.append(web)
        url = web.https_url("with-ipv6", "echo.py", "tls-six")
        self.assertTrue(url.startswith("https://[::1]:"), url)
        home = self.home([url], ca_line(certs.ca))
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        self.check_request(self.echoed(home, "tls-six"), "/echo.py?tls-six",
                           "[::1]:%d" % web.tls_port["with-ipv6"])

        # Through a proxy the CONNECT line names the address in brackets.
        port = web.tls_port["with-ipv6"]
        proxy = ConnectProxy(os.path.join(self.root, "proxy6"), [port])
        self.servers.append(proxy)
        home = self.home([url], ca_line(certs.ca) +
                         b"[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nproxyport=%d\r\n"
                         % proxy.port)
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        self.assertIn(": CONNECT [::1]:%d HTTP/1.0" % port, proxy.log_text())
        self.check_request(self.echoed(home, "tls-six"), "/echo.py?tls-six", "[::1]:%d" % port)

        home = self.home([web.https_url("without", "echo.py", "tls-six")], ca_line(self.certs.ca))
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 1, lines)
        self.assertEqual(home.error_messages(), ["Certificate Error."])
        self.assertEqual(reason_before_error(self, lines, "Certificate Error."),
                         "Certificate of [::1]:%d not accepted ( IP address mismatch )"
                         % web.tls_port["without"])

    def test_a_url_without_a_port_goes_to_443(self):
        # Port 443 on an address of its own in 127.0.0.0/8, which the good
        # certificate of this test lists, so that nothing else holds it.
        probe = socket.socket()
        address = None
        for _ in range(5):
            candidate = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255),
                                          random.randint(1, 254))
            try:
                probe.bind((candidate, 443))
                address = candidate
                break
            except PermissionError:
                break
            except OSError:
                continue
        probe.close()
        if address is None:
            self.skipTest("cannot listen on port 443 here")
        certs = TestCertificates(os.path.join(self.root, "certs443"), extra_san="IP:" + address)
        web = TlsWebServer(os.path.join(self.root, "web443"), certs,
                           '$SERVER["socket"] == "%s:443" {\n  ssl.engine = "enable"\n'
                           '  ssl.pemfile = "%s"\n}\n' % (address, certs.pem["good"]))
        self.servers.append(web)
        url = "https://%s/echo.py?tls-443" % address
        home = self.home([url], ca_line(certs.ca))
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        self.check_request(self.echoed(home, "tls-443"), "/echo.py?tls-443", address)

    def test_what_only_a_raw_tls_server_does(self):
        body = record(b"raw-1", b"Subject: raw", b"", b"body")
        cases = [
            # mode, error, reason line after "host:port"
            ("tls10", "TLS Handshake Error.", "TLS handshake with %s failed ( %s )"),
            ("garbage", "TLS Handshake Error.",
             "TLS handshake with %s failed ( wrong version number )"),
            ("cut-complete", None, None),
            ("alert-no-length", None, None),
            ("cut-short", "Recv Error.",
             "Receiving from %s failed ( the connection ended without the TLS close alert, "
             "and the body is not the Content-Length )"),
            ("cut-no-length", "Recv Error.",
             "Receiving from %s failed ( the connection ended without the TLS close alert, "
             "and the body is not the Content-Length )"),
        ]
        for mode, error, reason in cases:
            with self.subTest(mode):
                server = self.raw_server(mode, body)
                home = self.home([server.url()], ca_line(self.certs.ca))
                exit_code, lines = home.receive_once()
                peer = "127.0.0.1:%d" % server.port
                if error is None:
                    self.assertEqual(exit_code, 0, lines)
                    self.assertEqual(home.error_messages(), [])
                    self.assertEqual(home.uidls(), [b"raw-1"])
                    self.assertEqual(home.mail("raw-1"), b"Subject: raw\r\n\r\nbody\r\n.\r\n")
                    if mode == "alert-no-length":
                        # The fetch answers the server's close alert with its own.
                        # The server thread marks it just after the client's alert.
                        marker = os.path.join(server.root, "client-close-alert")
                        deadline = time.monotonic() + 5
                        while not os.path.exists(marker) and time.monotonic() < deadline:
                            time.sleep(0.05)
                        self.assertTrue(os.path.exists(marker), lines)
                else:
                    self.assertEqual(exit_code, 1, lines)
                    self.assertEqual(home.error_messages(), [error])
                    got = reason_before_error(self, lines, error)
                    if mode == "tls10":
                        # The server's alert or our own refusal, as OpenSSL words it.
                        self.assertIn(got, [reason % (peer, r) for r in (
                            "unsupported protocol", "tlsv1 alert protocol version")])
                    else:
                        self.assertEqual(got, reason % peer)
                    self.assertIsNone(home.uidls())
                    self.assertIsNone(home.mail("raw-1"))

    def test_stop_during_the_handshake_and_during_the_read(self):
        for mode, error in (("stall", "TLS Handshake Error."), ("hold", "Recv Error.")):
            with self.subTest(mode):
                server = self.raw_server(mode)
                home = self.home([server.url()], ca_line(self.certs.ca) +
                                 b"[Timer]\r\nUseTimer=1\r\ninterval=5\r\n")
                daemon = Haldwickd(home.path, home.config)
                try:
                    self.assertTrue(daemon.saw_line(" Receiving data from "), daemon.lines)
                    time.sleep(0.5)  # the worker waits in the handshake, or for the answer
                    start = time.monotonic()
                    code = daemon.stop()
                    self.assertEqual(code, 0, daemon.lines)
                    self.assertLess(time.monotonic() - start, 5.0)
                    self.assertEqual(home.error_messages(), [error])
                    self.assertIsNone(home.uidls())
                finally:
                    daemon.kill()

    def test_through_a_real_proxy(self):
        good = self.web.tls_port["good"]
        proxy = ConnectProxy(os.path.join(self.root, "proxy"), [good])
        self.servers.append(proxy)
        settings = (ca_line(self.certs.ca) +
                    b"[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nproxyport=%d\r\n" % proxy.port)
        url = self.web.https_url("good", "echo.py", "tunnel1&y=2")
        home = self.home([url], settings)
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        self.assertIn(": CONNECT 127.0.0.1:%d HTTP/1.0" % good, proxy.log_text())
        # Inside the tunnel the request line has the path only; the proxy
        # saw none of it (no Via).
        self.check_request(self.echoed(home, "tunnel1"), "/echo.py?tunnel1&y=2",
                           "127.0.0.1:%d" % good)
        self.assertEqual(count_lines(lines), ["1 Messages."])

        # A port the proxy does not tunnel to.
        refused = self.web.tls_port["expired"]
        home = self.home([self.web.https_url("expired", "feed.py", "feed")], settings)
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 1, lines)
        self.assertEqual(home.error_messages(), ["Proxy Connect Error."])
        got = reason_before_error(self, lines, "Proxy Connect Error.")
        self.assertTrue(got.startswith("Proxy 127.0.0.1:%d refused the tunnel to 127.0.0.1:%d ( "
                                       "HTTP/1.0 403 " % (proxy.port, refused)), got)
        self.assertIsNone(home.uidls())

    def test_a_proxy_that_asks_for_a_password(self):
        good = self.web.tls_port["good"]
        proxy = ConnectProxy(os.path.join(self.root, "auth-proxy"), [good],
                             "BasicAuth office s3cret-pw\n")
        self.servers.append(proxy)
        url = self.web.https_url("good", "echo.py", "authtunnel")
        cases = [
            # label, [Proxy] lines, exit code, reason part
            ("right name and password", b"ProxyUser=office\r\nProxyPass=s3cret-pw\r\n", 0, None),
            ("none", b"", 1, "asks for a user name and password (407): set ProxyUser"),
            ("wrong password", b"ProxyUser=office\r\nProxyPass=nope\r\n", 1,
             "did not accept the user name and password (407): check ProxyUser"),
        ]
        for label, extra, code, reason in cases:
            with self.subTest(label):
                settings = (ca_line(self.certs.ca) +
                            b"[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nproxyport=%d\r\n"
                            % proxy.port + extra)
                home = self.home([url], settings)
                exit_code, lines = home.receive_once()
                self.assertEqual(exit_code, code, lines)
                if reason is None:
                    self.assertEqual(count_lines(lines), ["1 Messages."])
                    # The password went to the proxy only, not through the tunnel.
                    self.assertEqual(self.echoed(home, "authtunnel").get("HTTP_PROXY_AUTHORIZATION"),
                                     "<unset>")
                    continue
                self.assertEqual(home.error_messages(), ["Proxy Connect Error."])
                got = reason_before_error(self, lines, "Proxy Connect Error.")
                self.assertIn("Proxy 127.0.0.1:%d %s" % (proxy.port, reason), got)
                self.assertIsNone(home.uidls())

    def test_an_http_url_to_a_tls_port_says_to_use_https(self):
        # A server that answers a request in the clear with nothing (lighttpd)
        # and one that answers it with a TLS alert (our raw server).
        alert = self.raw_server("alert-on-plain")
        cases = [
            # (name, port, its fault)
            ("lighttpd", self.web.tls_port["good"], "No Data."),
            ("a TLS alert", alert.port, "HTTP Response Error."),
        ]
        for name, port, error in cases:
            with self.subTest(name):
                url = "http://127.0.0.1:%d/feed.py?feed" % port
                home = self.home([url], ca_line(self.certs.ca))
                exit_code, lines = home.receive_once()
                self.assertEqual(exit_code, 1, lines)
                self.assertEqual(home.error_messages(), [error])
                self.assertEqual(
                    reason_before_error(self, lines, error),
                    "The server 127.0.0.1:%d speaks TLS on this port: use "
                    "https://127.0.0.1:%d/feed.py?feed" % (port, port))
        # A plain server that closes every connection at once gets no such line.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        silent.settimeout(30)

        def close_each():
            try:
                while True:
                    conn = silent.accept()[0]
                    conn.settimeout(30)
                    conn.recv(65536)  # the request, read: the close is a clean end
                    conn.close()
            except OSError:
                pass  # closed below, or nobody came within the time-out
        closer = threading.Thread(target=close_each)
        closer.start()
        try:
            home = self.home(["http://127.0.0.1:%d/feed" % silent.getsockname()[1]])
            exit_code, lines = home.receive_once()
        finally:
            silent.close()
            closer.join(60)
        self.assertEqual(exit_code, 1, lines)
        self.assertEqual(home.error_messages(), ["No Data."])
        self.assertEqual([l for l in lines if "speaks TLS" in l], [])

    def test_a_redirect_to_https_names_the_url_to_use(self):
        url = self.web.url("feed.py", "moved")
        https = "https" + url[len("http"):]
        self.web.serve("moved", b"Status: 301 Moved Permanently\r\nLocation: " + https.encode() +
                       b"\r\nContent-Type: text/plain\r\n\r\nmoved\r\n")
        elsewhere = self.web.url("feed.py", "elsewhere")
        self.web.serve("elsewhere", b"Status: 302 Found\r\nLocation: https://other.example/\r\n"
                       b"Content-Type: text/plain\r\n\r\n")
        home = self.home([url, elsewhere])
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 1, lines)
        self.assertEqual(home.error_messages(), ["HTTP Response Error.", "HTTP Response Error."])
        first = lines.index("HTTP/1.0 301 Moved Permanently")
        errors = [i for i, l in enumerate(lines) if l.startswith("Error: ")]
        # The raw response, then the hint, then the fault.
        self.assertIn("moved", lines[first:errors[0]])
        self.assertEqual(lines[errors[0] - 1].split(" ", 2)[2],
                         "The server redirects this URL to %s: put that https:// URL into the "
                         "URL list" % https)
        self.assertEqual([l for l in lines if "redirects this URL" in l], [lines[errors[0] - 1]])


if __name__ == "__main__":
    sys.exit(run_tests(HttpsFetchTest, needs=("lighttpd", "tinyproxy", "openssl")))

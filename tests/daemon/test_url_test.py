#!/usr/bin/env python3
"""haldwickd --test-url against real peers: lighttpd with the reference CGI
over plain HTTP and over TLS (a test CA), and a real tinyproxy. It tells
each step, names the fix for a failing one, exits 0 only for a good feed,
and changes no file of the application directory.

Every server listens on 127.0.0.1 only, on a free port, is bounded in time
and is stopped by its PID.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "retrieval"))
from servers import Tinyproxy, free_port, install_mail_cgi, run_haldwickd, run_tests, write  # noqa: E402
from tls_servers import TestCertificates, TlsLighttpd  # noqa: E402
from http_fetch_lighttpd_test import CODE, Home  # noqa: E402

RUN_TIMEOUT = 60.0


def snapshot(path):
    """Every file below `path`: its name, size, time and bytes."""
    found = {}
    for top, _, files in os.walk(path):
        for name in files:
            p = os.path.join(top, name)
            info = os.stat(p)
            with open(p, "rb") as f:
                found[os.path.relpath(p, path)] = (info.st_size, info.st_mtime_ns, f.read())
    return found


class TestUrlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="haldwick-testurl-")
        cls.certs = TestCertificates(os.path.join(cls.root, "certs"))
        cls.maildir = os.path.join(cls.root, "Maildir")
        for folder in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(cls.maildir, folder))
        for i in range(3):
            write(os.path.join(cls.maildir, "new", "17000000%d.M%dP1.mx" % (i, i)),
                  b"Subject: m%d\n\nbody\n" % i)
        web_root = os.path.join(cls.root, "web")
        www = os.path.join(web_root, "www", "haldwick")
        install_mail_cgi(www, "haldwick_feed.py")
        write(os.path.join(www, "haldwick_feed.conf"),
              ("[feed]\nmaildir = %s\ncode = %s\n" % (cls.maildir, CODE)).encode())
        cls.web = TlsLighttpd(web_root, {"good": cls.certs.pem["good"]}, ("mod_access",),
                              'url.access-deny = (".conf")\n')
        cls.proxy = None

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        if cls.proxy:
            cls.proxy.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_test(self, urls, arg, ini=b"", listed=()):
        home = Home(self.root, "home-%d" % time.monotonic_ns(), urls, ini)
        if ini.startswith(b"Code="):  # in place of the Home's own code
            settings = os.path.join(home.path, "Haldwick.INI")
            with open(settings, "rb") as f:
                text = f.read()
            write(settings, text.replace(b"Code=%s\r\n" % CODE.encode(), b""))
        if listed:
            home.list_mailbox(list(listed), list(listed), [b"x\r\n.\r\n"] * len(listed))
        before = snapshot(home.path)
        done = run_haldwickd(["--home", home.path, "--test-url", arg], home.config,
                             timeout=RUN_TIMEOUT)
        self.assertEqual(snapshot(home.path), before, "the application directory changed")
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def test_each_step_and_its_fix(self):
        http = self.web.url("haldwick/haldwick_feed.py")
        https = self.web.https_url("good", "haldwick/haldwick_feed.py")
        tls_port_as_http = "http://127.0.0.1:%d/haldwick/haldwick_feed.py" % self.web.tls_port["good"]
        closed = "http://127.0.0.1:%d/x" % free_port()
        ca = b"CAFile=%s\r\n" % self.certs.ca.encode()
        cases = [
            # label, URL list, argument, INI extra, listed ids, exit code, texts in order
            ("plain http by line number", [closed, http], "2", b"", [b"170000001.M1P1.mx"], 0,
             ["URL: " + http, "Route: directly to 127.0.0.1:%d" % self.web.port,
              "Addresses of 127.0.0.1: 127.0.0.1", "Connected to 127.0.0.1:%d" % self.web.port,
              "Status: HTTP/1.0 200 OK", "accepted: the CGI took the code",
              "Extensions offered: cursor, gzip", "Records: 3, new: 2", "Bytes: ",
              "Result: the feed is good."]),
            ("https with the test CA", [], https, ca, [], 0,
             ["TLS: TLSv1.", "Certificate: subject ", "issuer ", "expires in ", "accepted: it names",
              "Status: ", "Records: 3, new: 3", "Result: the feed is good."]),
            ("https without the CA", [], https, b"", [], 1,
             ["FAILED: the certificate was not accepted", "Fix: for a server with its own CA",
              "set CAFile"]),
            ("http to the TLS port", [], tls_port_as_http, b"", [], 1,
             ["Fix: the server speaks TLS on this port: use https://"]),
            ("wrong code", [], http, b"Code=wrong\r\n", [], 1,
             ["Status: HTTP/1.0 403", "FAILED: the CGI refused the code (403)",
              "Fix: check Code"]),
            ("nothing listens", [], closed, b"", [], 1,
             ["did not answer", "FAILED: no address answered", "Fix: check the host and port"]),
            ("no such line", [http], "5", b"", [], 1, ["The URL list has no line 5 (it has 1)."]),
            ("not a URL", [], "HTTP://127.0.0.1/", b"", [], 1,
             ["FAILED: the URL cannot be used (GetResource Error1. SetParam Error1.)"]),
        ]
        for label, urls, arg, ini, listed, code, texts in cases:
            with self.subTest(label):
                exit_code, out = self.run_test(urls, arg, ini, listed)
                self.assertEqual(exit_code, code, out)
                at = 0
                for text in texts:
                    found = out.find(text, at)
                    self.assertGreaterEqual(found, 0, "%r not after %d in\n%s" % (text, at, out))
                    at = found
                if code == 1 and label != "no such line":
                    self.assertIn("Result: the feed cannot be fetched", out)

    def test_through_a_proxy_that_asks_for_a_password(self):
        if TestUrlTest.proxy is None:
            TestUrlTest.proxy = Tinyproxy(os.path.join(self.root, "proxy"),
                                          config="BasicAuth office s3cret\n")
        port = TestUrlTest.proxy.port
        http = self.web.url("haldwick/haldwick_feed.py")
        proxy = b"[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nproxyport=%d\r\n" % port
        exit_code, out = self.run_test([], http, proxy + b"ProxyUser=office\r\nProxyPass=s3cret\r\n")
        self.assertEqual(exit_code, 0, out)
        self.assertIn("Route: through the proxy 127.0.0.1:%d" % port, out)
        self.assertIn("Connected to 127.0.0.1:%d (the proxy)" % port, out)
        exit_code, out = self.run_test([], http, proxy)
        self.assertEqual(exit_code, 1, out)
        self.assertIn("Fix: Proxy 127.0.0.1:%d asks for a user name and password (407)" % port, out)


if __name__ == "__main__":
    sys.exit(run_tests(TestUrlTest, needs=("lighttpd", "tinyproxy")))

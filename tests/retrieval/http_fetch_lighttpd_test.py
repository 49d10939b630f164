#!/usr/bin/env python3
"""haldwickd fetching from a real web server: lighttpd running test CGI
scripts on loopback, directly and through a real tinyproxy, then serving
the fetched mail over POP3 (poplib).

Every server listens on 127.0.0.1 only, on a free port, is bounded in time
and is stopped by its PID. Every haldwickd runs with a temporary --home and
XDG_CONFIG_HOME, and a timeout.
"""

import os
import shutil
import socket
import sys
import tempfile
import textwrap
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    Haldwickd, Lighttpd, Tinyproxy, free_port, install_mail_cgi, pop3_login, read,
    run_haldwickd, run_tests, write)

RUN_TIMEOUT = 30.0    # seconds for one haldwickd --receive-once
HOLD_LIMIT = 20       # seconds a waiting CGI waits for its release at most

SEP = b"haldwickhaldwickhaldwickhaldwick\r\n"
USER = "alice"
PASSWORD = "pop-pass"
CODE = "c0de4711"

# Answers the file of the data directory that the query string names: the
# file holds the whole CGI output (header lines, empty line, body).
FEED_CGI = textwrap.dedent("""\
    import os, sys
    name = os.environ.get("QUERY_STRING", "")
    with open(os.path.join(os.environ["TEST_DATA_DIR"], name), "rb") as f:
        sys.stdout.buffer.write(f.read())
    """)

# A feed of one message whose body lists what the server received.
ECHO_CGI = textwrap.dedent("""\
    import os, sys
    keys = ["REQUEST_METHOD", "REQUEST_URI", "QUERY_STRING", "SERVER_PROTOCOL",
            "HTTP_HOST", "HTTP_COOKIE", "HTTP_USER_AGENT", "HTTP_REFERER", "HTTP_VIA",
            "HTTP_PROXY_AUTHORIZATION"]
    lines = [k + "=" + os.environ.get(k, "<unset>") for k in keys]
    body = b"Subject: echo\\r\\n\\r\\n" + "".join(l + "\\r\\n" for l in lines).encode()
    uid = os.environ.get("QUERY_STRING", "none").split("&")[0]
    sys.stdout.buffer.write(b"Content-Type: text/plain\\r\\n\\r\\n"
                            b"haldwickhaldwickhaldwickhaldwick\\r\\n" + uid.encode() + b"\\r\\n" +
                            body + b".\\r\\n")
    """)

# Waits (bounded) until the flag file that the query names exists, then
# answers a feed of one message with that name as its id.
WAIT_CGI = textwrap.dedent("""\
    import os, sys, time
    name = os.environ.get("QUERY_STRING", "")
    flag = os.path.join(os.environ["TEST_DATA_DIR"], name + ".go")
    deadline = time.monotonic() + %d
    while not os.path.exists(flag) and time.monotonic() < deadline:
        time.sleep(0.05)
    sys.stdout.buffer.write(b"Content-Type: text/plain\\r\\n\\r\\n"
                            b"haldwickhaldwickhaldwickhaldwick\\r\\n" + name.encode() +
                            b"\\r\\nSubject: waited\\r\\n\\r\\nbody\\r\\n.\\r\\n")
    """ % HOLD_LIMIT)


def read_or_none(path):
    try:
        return read(path)
    except FileNotFoundError:
        return None


def record(uid, *lines):
    return SEP + uid + b"\r\n" + b"".join(l + b"\r\n" for l in lines) + b".\r\n"


class WebServer(Lighttpd):
    """lighttpd with mod_cgi serving the test CGI scripts."""

    def __init__(self, root, host="127.0.0.1"):
        www = os.path.join(root, "www")
        self.data = os.path.join(root, "data")
        os.makedirs(www)
        os.makedirs(self.data)
        write(os.path.join(www, "feed.py"), FEED_CGI.encode())
        write(os.path.join(www, "echo.py"), ECHO_CGI.encode())
        write(os.path.join(www, "wait.py"), WAIT_CGI.encode())
        # The mail CGI that users install, reading the Maildir beside it.
        install_mail_cgi(www, "haldwick_feed.py")
        self.maildir = os.path.join(root, "Maildir")
        for folder in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, folder))
        write(os.path.join(www, "haldwick_feed.conf"),
              ("[feed]\nmaildir = %s\ncode = %s\n" % (self.maildir, CODE)).encode())
        super().__init__(root, ("mod_setenv",),
                         'setenv.add-environment = ("TEST_DATA_DIR" => "%s")\n' % self.data,
                         host=host)

    def serve(self, name, cgi_output):
        """Makes feed.py?name answer `cgi_output`; returns its URL."""
        write(os.path.join(self.data, name), cgi_output)
        return self.url("feed.py", name)


class Home:
    """A temporary application directory for one haldwickd, and beside it
    the XDG_CONFIG_HOME that holds the key of its stored secrets."""

    def __init__(self, root, name, urls, ini_extra=b"", pop3_port=None):
        self.path = os.path.join(root, name)
        self.config = self.path + "-config"
        self.box = os.path.join(self.path, "MailBox2")
        # Private, as the gateway would make them: an open folder is warned of.
        os.makedirs(self.path, 0o700)
        os.mkdir(self.box, 0o700)
        os.makedirs(self.config)
        write(os.path.join(self.path, "URLLIST.DAT"), b"".join(u.encode() + b"\r\n" for u in urls))
        write(os.path.join(self.path, "Haldwick.INI"),
              b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=0\r\nCode=%s\r\n%s" % (
                  USER.encode(), PASSWORD.encode(), pop3_port or free_port(), CODE.encode(),
                  ini_extra))

    def list_mailbox(self, uids, files, contents=()):
        write(os.path.join(self.box, "UIDLLIST.DAT"), b"".join(u + b"\r\n" for u in uids))
        write(os.path.join(self.box, "FILENAMELIST.DAT"), b"".join(f + b"\r\n" for f in files))
        for f, c in zip(files, contents):
            write(os.path.join(self.box, f.decode()), c)

    def uidls(self):
        data = read_or_none(os.path.join(self.box, "UIDLLIST.DAT"))
        return None if data is None else data.split(b"\r\n")[:-1]

    def file_names(self):
        data = read_or_none(os.path.join(self.box, "FILENAMELIST.DAT"))
        return None if data is None else data.split(b"\r\n")[:-1]

    def mail(self, name):
        return read_or_none(os.path.join(self.box, name))

    def error_messages(self):
        data = read_or_none(os.path.join(self.path, "ERROR_LOG.TXT")) or b""
        return [l.split(b" HTTP : ", 1)[1].decode() if b" HTTP : " in l else "<other> " + l.decode()
                for l in data.split(b"\r\n") if l]

    def receive_once(self):
        """Runs one receive-all; returns (exit code, stdout lines)."""
        done = run_haldwickd(["--home", self.path, "--receive-once"], self.config,
                             timeout=RUN_TIMEOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()


def echoed(home, uid):
    """What the echo CGI saw of the request whose message id is `uid`."""
    text = (home.mail(uid) or b"").decode()
    return dict(l.split("=", 1) for l in text.split("\r\n") if "=" in l)


def count_lines(lines):
    return [l.split(" ", 2)[2] if " Messages." in l else l for l in lines if " Messages." in l]


class WebServerTestCase(unittest.TestCase):
    """A class's lighttpd (`web`, made by setUpClass), the Tinyproxy one of its
    tests may start (`proxy`), and a fresh application directory per call of
    home(), all below `root`."""

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        if cls.proxy:
            cls.proxy.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def home(self, urls, ini_extra=b"", pop3_port=None):
        return Home(self.root, "home-%s-%d" % (self.id().split(".")[-1], time.monotonic_ns()),
                    urls, ini_extra, pop3_port)


class FetchFromLighttpdTest(WebServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="haldwick-fetch-")
        cls.web = WebServer(os.path.join(cls.root, "web"))
        cls.proxy = None

    def test_feeds_are_stored_as_the_store_rules_say(self):
        ok = b"Status: 200\r\nContent-Type: text/plain\r\n\r\n"
        cases = [
            # name, listed (uids, files), CGI output, exit code, uids after,
            # files after, {file: contents}, count, error messages
            ("two good records", ([], []),
             ok + record(b"m1.x", b"Subject: one", b"", b"body") + record(b"m2.x", b"..dot"),
             0, [b"m1.x", b"m2.x"], [b"m1.x", b"m2.x"],
             {"m1.x": b"Subject: one\r\n\r\nbody\r\n.\r\n", "m2.x": b"..dot\r\n.\r\n"}, 2, []),
            ("known id skipped", ([b"old"], [b"old"]), ok + record(b"old", b"x"),
             0, [b"old"], [b"old"], {}, 0, []),
            ("prefix of a listed id", ([b"abc"], [b"abc"]), ok + record(b"ab", b"x"),
             0, [b"abc", b"abz"], [b"abc", b"abz"], {"abz": b"x\r\n.\r\n"}, 1, []),
            ("end of a listed id is new", ([b"xabc"], [b"xabc"]), ok + record(b"abc", b"y"),
             0, [b"xabc", b"abc"], [b"xabc", b"abc"], {"abc": b"y\r\n.\r\n"}, 1, []),
            ("removed characters", ([], []), ok + record(b'a\\b/c:d,e;f*g"h<i>j|k?l', b"z"),
             0, [b'a\\b/c:d,e;f*g"h<i>j|k?l'], [b"abcdefghijkl"], {"abcdefghijkl": b"z\r\n.\r\n"},
             1, []),
            ("angle brackets", ([], []), ok + record(b"<id.1@example.com>", b"Subject: m"),
             0, [b"<id.1@example.com>"], [b"id.1@example.com"],
             {"id.1@example.com": b"Subject: m\r\n.\r\n"}, 1, []),
            ("empty body", ([], []), ok, 0, [], [], {}, 0, []),
            ("line break after the last record", ([], []), ok + record(b"r1", b"a") + b"\r\n",
             1, [b"r1"], [b"r1"], {"r1": b"a\r\n.\r\n"}, 1, ["Invalid Mail Format."]),
            ("empty id", ([], []), ok + SEP + b"\r\nx\r\n.\r\n" + record(b"r2", b"b"),
             1, [b"r2"], [b"r2"], {"r2": b"b\r\n.\r\n"}, 1, ["Invalid UIDL Format."]),
            ("cut off mid-record", ([], []), ok + record(b"r1", b"a") + SEP + b"r2\r\nSubj",
             1, [b"r1"], [b"r1"], {"r1": b"a\r\n.\r\n"}, 1, ["Invalid Data-Format."]),
            ("not found", ([], []), b"Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno\r\n",
             1, None, None, {}, None, ["HTTP Response Error."]),
        ]
        for i, (name, listed, output, code, uids, files, mails, count, errors) in enumerate(cases):
            with self.subTest(name):
                url = self.web.serve("case%d" % i, output)
                home = self.home([url])
                if listed[0]:
                    home.list_mailbox(listed[0], listed[1], [b"kept\r\n.\r\n"] * len(listed[1]))
                exit_code, lines = home.receive_once()
                self.assertEqual(exit_code, code, lines)
                self.assertEqual(home.error_messages(), errors)
                self.assertEqual(home.uidls(), uids if uids is not None else listed[0] or None)
                self.assertEqual(home.file_names(), files if files is not None else listed[1] or None)
                for f, contents in mails.items():
                    self.assertEqual(home.mail(f), contents, f)
                self.assertTrue(lines[0].endswith(" Receiving data from " + url + " ..."), lines)
                if count is None:
                    self.assertEqual(count_lines(lines), [])
                else:
                    self.assertEqual(count_lines(lines), ["%d Messages." % count])
                for e in errors:
                    self.assertTrue(any(l.startswith("Error: ") and l.endswith(" HTTP : " + e)
                                        for l in lines), lines)
                if name == "not found":
                    # The raw response, status line first, before the error.
                    at = lines.index("HTTP/1.0 404 Not Found")
                    self.assertIn("no", lines[at:])
                    self.assertTrue(lines[-1].endswith(" HTTP : HTTP Response Error."), lines)

    def echoed(self, home, uid):
        return echoed(home, uid)

    def test_the_server_receives_the_exact_request(self):
        url = self.web.url("echo.py", "direct1&x=1")
        home = self.home([url])
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        env = self.echoed(home, "direct1")
        self.assertEqual(env["REQUEST_METHOD"], "GET")
        self.assertEqual(env["REQUEST_URI"], "/echo.py?direct1&x=1")
        self.assertEqual(env["SERVER_PROTOCOL"], "HTTP/1.0")
        self.assertEqual(env["HTTP_HOST"], "127.0.0.1:%d" % self.web.port)
        self.assertEqual(env["HTTP_COOKIE"], "CODE=" + CODE)
        self.assertEqual(env["HTTP_USER_AGENT"], "Haldwick/2.0")
        self.assertEqual(env["HTTP_REFERER"], "http://haldwick.example/software/haldwick/")
        self.assertEqual(env["HTTP_VIA"], "<unset>")

    def test_through_a_real_proxy(self):
        if FetchFromLighttpdTest.proxy is None:
            FetchFromLighttpdTest.proxy = Tinyproxy(os.path.join(self.root, "proxy"))
        proxy = FetchFromLighttpdTest.proxy
        url = self.web.url("echo.py", "proxied1&y=2")
        home = self.home([url], b"[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nproxyport=%d\r\n" % proxy.port)
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        # The absolute request line reached the proxy, and the mail its way back.
        self.assertIn("Request (file descriptor", proxy.log_text())
        self.assertIn(": GET %s HTTP/1.0" % url, proxy.log_text())
        env = self.echoed(home, "proxied1")
        self.assertEqual(env["HTTP_HOST"], "127.0.0.1:%d" % self.web.port)
        self.assertEqual(env["HTTP_COOKIE"], "CODE=" + CODE)
        self.assertIn("tinyproxy", env["HTTP_VIA"])
        self.assertEqual(home.uidls(), [b"proxied1"])
        self.assertEqual(count_lines(lines), ["1 Messages."])

        # A proxy on a closed port.
        closed = free_port()
        home = self.home([url], b"[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nproxyport=%d\r\n" % closed)
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 1, lines)
        self.assertEqual(home.error_messages(), ["Connect Error."])
        self.assertIsNone(home.uidls())

    def test_a_proxy_that_asks_for_a_password(self):
        proxy = Tinyproxy(os.path.join(self.root, "auth-proxy"), config="BasicAuth office s3cret\n")
        try:
            url = self.web.url("echo.py", "authproxied")
            cases = [
                # label, [Proxy] lines, exit code, reason part
                ("right name and password", b"ProxyUser=office\r\nProxyPass=s3cret\r\n", 0, None),
                ("none", b"", 1, "Proxy 127.0.0.1:%d asks for a user name and password (407): "
                 "set ProxyUser and ProxyPass in [Proxy] of Haldwick.INI or in Preferences"
                 % proxy.port),
                # tinyproxy refuses a wrong password with 401.
                ("wrong password", b"ProxyUser=office\r\nProxyPass=s3cre\r\n", 1,
                 "HTTP 401 from %s through proxy 127.0.0.1:%d: the proxy did not accept the "
                 "user name and password, or the CGI the code; check ProxyUser and ProxyPass "
                 "in [Proxy], and Code" % (url, proxy.port)),
            ]
            for label, extra, code, reason in cases:
                with self.subTest(label):
                    home = self.home([url], b"[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\n"
                                     b"proxyport=%d\r\n" % proxy.port + extra)
                    exit_code, lines = home.receive_once()
                    self.assertEqual(exit_code, code, lines)
                    if reason is None:
                        self.assertEqual(home.uidls(), [b"authproxied"])
                        # The proxy took the header for itself.
                        self.assertEqual(echoed(home, "authproxied")["HTTP_PROXY_AUTHORIZATION"],
                                         "<unset>")
                        continue
                    self.assertEqual(home.error_messages(), ["HTTP Response Error."])
                    at = lines.index([l for l in lines if l.endswith("HTTP Response Error.")][0])
                    self.assertTrue(lines[at - 1].endswith(" " + reason), lines)
                    self.assertIsNone(home.uidls())
        finally:
            proxy.stop()
        # Without the proxy the name and password are never sent.
        home = self.home([url], b"[Proxy]\r\nUseProxy=0\r\nProxyUser=office\r\nProxyPass=s3cret\r\n")
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        self.assertEqual(echoed(home, "authproxied")["HTTP_PROXY_AUTHORIZATION"], "<unset>")

    def test_receive_all_fetches_every_url_in_order(self):
        urls = [self.web.url("echo.py", "all%d" % i) for i in range(3)]
        bad = "http://127.0.0.1:%d/nothing-listens" % free_port()
        home = self.home(urls[:2] + [bad] + urls[2:])
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 1, lines)
        receiving = [l.split(" Receiving data from ", 1)[1] for l in lines if " Receiving data from " in l]
        self.assertEqual(receiving, [u + " ..." for u in urls[:2] + [bad] + urls[2:]])
        self.assertEqual(home.uidls(), [b"all0", b"all1", b"all2"])
        self.assertEqual(home.error_messages(), ["Connect Error."])

    def test_fetched_mail_is_served_over_pop3(self):
        pop3_port = free_port()
        url = self.web.serve("served", b"Content-Type: text/plain\r\n\r\n" +
                             record(b"<s1@example>", b"Subject: served", b"", b"..dot line", b"end") +
                             record(b"s2", b"Subject: two"))
        # UseTimer with interval 0: one receive-all at start-up, no other.
        home = self.home([url], b"[Timer]\r\nUseTimer=1\r\ninterval=0\r\n", pop3_port)
        daemon = Haldwickd(home.path, home.config)
        try:
            self.assertTrue(daemon.saw_line(" 2 Messages."), daemon.lines)
            self.assertTrue(daemon.saw_line("POP3 Server Started"), daemon.lines)
            client = pop3_login(pop3_port, USER, PASSWORD)
            self.assertEqual(client.stat()[0], 2)
            self.assertEqual(client.uidl()[1], [b"1 <s1@example>", b"2 s2"])
            self.assertEqual(client.retr(1)[1], [b"Subject: served", b"", b".dot line", b"end"])
            client.quit()
            code = daemon.stop()
            self.assertEqual(code, 0)
        finally:
            daemon.kill()

    def test_store_waits_for_a_pop3_session_and_loses_nothing(self):
        pop3_port = free_port()
        url = self.web.url("wait.py", "guarded1")
        home = self.home([url], b"[Timer]\r\nUseTimer=1\r\ninterval=0\r\n", pop3_port)
        home.list_mailbox([b"old1", b"old2"], [b"old1", b"old2"],
                          [b"Subject: old1\r\n.\r\n", b"Subject: old2\r\n.\r\n"])
        daemon = Haldwickd(home.path, home.config)
        try:
            self.assertTrue(daemon.saw_line("POP3 Server Started"), daemon.lines)
            self.assertTrue(daemon.saw_line(" Receiving data from "), daemon.lines)
            client = pop3_login(pop3_port, USER, PASSWORD)
            self.assertEqual(client.stat()[0], 2)
            client.dele(1)
            # The feed arrives while the session holds the mailbox.
            write(os.path.join(self.web.data, "guarded1.go"), b"")
            time.sleep(2.5)  # the fetch has its response by now and waits
            self.assertFalse(daemon.saw_line(" Messages.", timeout=0.1), daemon.lines)
            self.assertEqual(home.uidls(), [b"old1", b"old2"])
            self.assertIsNone(home.mail("guarded1"))
            self.assertEqual(client.noop(), b"+OK")
            client.quit()
            # Right after QUIT the store runs on the lists QUIT wrote.
            self.assertTrue(daemon.saw_line(" 1 Messages."), daemon.lines)
            self.assertEqual(home.uidls(), [b"old2", b"guarded1"])
            self.assertEqual(home.file_names(), [b"old2", b"guarded1"])
            self.assertIsNone(home.mail("old1"))
            self.assertEqual(home.mail("old2"), b"Subject: old2\r\n.\r\n")
            self.assertEqual(home.mail("guarded1"), b"Subject: waited\r\n\r\nbody\r\n.\r\n")
            self.assertEqual(home.error_messages(), [])
            code = daemon.stop()
            self.assertEqual(code, 0)
        finally:
            daemon.kill()

    def test_sigterm_during_a_fetch_stops_it_first(self):
        url = self.web.url("wait.py", "never-released")
        home = self.home([url], b"[Timer]\r\nUseTimer=1\r\ninterval=5\r\n")
        daemon = Haldwickd(home.path, home.config)
        try:
            self.assertTrue(daemon.saw_line(" Receiving data from "), daemon.lines)
            time.sleep(0.3)  # the request is out; the CGI holds the answer
            start = time.monotonic()
            code = daemon.stop()
            took = time.monotonic() - start
            self.assertEqual(code, 0, daemon.lines)
            self.assertLess(took, 5.0)
            self.assertEqual(home.error_messages(), ["Recv Error."])
            self.assertIsNone(home.uidls())
        finally:
            daemon.kill()

    def test_receive_once_with_no_urls_exits_at_once(self):
        home = self.home([])
        start = time.monotonic()
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        # Only the line that says why nothing happened.
        self.assertEqual([l.split(" ", 2)[2] for l in lines],
                         ["Nothing will be fetched: the URL list is empty (Preferences, tab CGI; "
                          "or one URL per line in %s)" % os.path.join(home.path, "URLLIST.DAT")])
        self.assertLess(time.monotonic() - start, 5.0)


def name_resolving_to_ipv6_first():
    """A name that this machine's resolver lists ::1 for first, or None."""
    for name in ("localhost", "ip6-localhost", "ip6-loopback", "localhost6"):
        try:
            first = socket.getaddrinfo(name, 80, type=socket.SOCK_STREAM)[0]
        except OSError:
            continue
        if first[4][0] == "::1":
            return name
    return None


class FetchOverIPv6Test(WebServerTestCase):
    """lighttpd with the mail CGI and the echo CGI on ::1 only."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="haldwick-fetch6-")
        cls.web = WebServer(os.path.join(cls.root, "web6"), host="::1")
        write(os.path.join(cls.web.maildir, "new", "1700000100.M1P9.mx"),
              b"Subject: over six\n\nthe first\n")
        write(os.path.join(cls.web.maildir, "cur", "1700000200.M2P9.mx,S=9:2,S"),
              b"Subject: and again\n\nthe second\n")
        cls.proxy = None

    def stored_texts(self, home):
        return sorted(home.mail(f.decode()) for f in home.file_names())

    def assert_mail_cgi_fetched(self, url):
        home = self.home([url])
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        self.assertEqual(count_lines(lines), ["2 Messages."])
        texts = self.stored_texts(home)
        self.assertEqual(len(texts), 2, texts)
        self.assertIn(b"the first", texts[1])
        self.assertIn(b"the second", texts[0])

    def test_a_literal_address_in_brackets(self):
        self.assertEqual(self.web.url("x"), "http://[::1]:%d/x" % self.web.port)
        self.assert_mail_cgi_fetched(self.web.url("haldwick_feed.py"))
        # The Host header keeps the brackets and the port.
        home = self.home([self.web.url("echo.py", "six1")])
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 0, lines)
        env = echoed(home, "six1")
        self.assertEqual(env["HTTP_HOST"], "[::1]:%d" % self.web.port)
        self.assertEqual(env["REQUEST_URI"], "/echo.py?six1")

    def test_a_name_that_resolves_to_ipv6_first(self):
        name = name_resolving_to_ipv6_first()
        if name is None:
            self.skipTest("no name resolves to ::1 first on this machine (/etc/hosts)")
        self.assert_mail_cgi_fetched("http://%s:%d/haldwick_feed.py" % (name, self.web.port))

    def test_a_name_whose_first_address_refuses_falls_through(self):
        # Where "localhost" is ::1 first, nothing listens there on this port
        # and the fetch goes on to 127.0.0.1; elsewhere it is 127.0.0.1 alone.
        web4 = WebServer(os.path.join(self.root, "web4"))
        try:
            url = "http://localhost:%d/echo.py?four1" % web4.port
            home = self.home([url])
            exit_code, lines = home.receive_once()
            self.assertEqual(exit_code, 0, lines)
            env = echoed(home, "four1")
            self.assertEqual(env["HTTP_HOST"], "localhost:%d" % web4.port)
        finally:
            web4.stop()
        # Nothing on either family: one Connect Error. after the reason line.
        home = self.home(["http://localhost:%d/x" % web4.port])
        exit_code, lines = home.receive_once()
        self.assertEqual(exit_code, 1, lines)
        self.assertEqual(home.error_messages(), ["Connect Error."])
        reason = [l for l in lines if (" localhost:%d: " % web4.port) in l]
        self.assertEqual(len(reason), 1, lines)
        self.assertIn("refused", reason[0])

    def test_through_a_proxy_on_ipv6(self):
        if FetchOverIPv6Test.proxy is None:
            FetchOverIPv6Test.proxy = Tinyproxy(os.path.join(self.root, "proxy6"), host="::1")
        proxy = FetchOverIPv6Test.proxy
        url = self.web.url("echo.py", "proxied6")
        for written in (b"::1", b"[::1]"):
            with self.subTest(proxy=written):
                home = self.home([url], b"[Proxy]\r\nUseProxy=1\r\nProxy=%s\r\nproxyport=%d\r\n"
                                 % (written, proxy.port))
                exit_code, lines = home.receive_once()
                self.assertEqual(exit_code, 0, lines)
                self.assertIn(": GET %s HTTP/1.0" % url, proxy.log_text())
                env = echoed(home, "proxied6")
                self.assertEqual(env["HTTP_HOST"], "[::1]:%d" % self.web.port)
                self.assertIn("tinyproxy", env["HTTP_VIA"])


if __name__ == "__main__":
    sys.exit(run_tests(FetchFromLighttpdTest, FetchOverIPv6Test, needs=("lighttpd", "tinyproxy")))

#!/usr/bin/env python3
"""Every failure that comes from the system puts one line before its error
line that names the port, host or URL and gives the system's reason, with
what to change where there is a known cure. A table over real failures:
a privileged port (as the user nobody), a taken port, a port that is no TCP
port, a refused connection, a name that does not resolve, and a 403 from
the reference mail CGI. The full disk is in crash_test.py, on its tmpfs.

Every haldwickd runs with a temporary --home and XDG_CONFIG_HOME, bounded
in time, and is stopped by its PID; lighttpd listens on 127.0.0.1 only.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    HALDWICKD, WAIT, Haldwickd, Lighttpd, free_port, install_mail_cgi, run_haldwickd, run_tests,
    write)

STAMP = r"\S+ \S+ "  # the log's time stamp: short date, a blank, long time


def write_ini(home, port, extra=""):
    write(os.path.join(home, "Haldwick.INI"),
          ("[Haldwick]\r\nUSER=alice\r\nPASS=secret\r\nPort=%d\r\nIMAPPort=0\r\n%s" % (port, extra)).encode())


def reason_then_error(test, lines, reason, error):
    """`reason` (a pattern after the stamp) is the line just before the first
    error line, which carries `error`."""
    errors = [i for i, line in enumerate(lines) if line.startswith("Error: ")]
    test.assertTrue(errors, lines)
    test.assertRegex(lines[errors[0]], " : " + re.escape(error) + "$")
    test.assertGreater(errors[0], 0, lines)
    test.assertRegex(lines[errors[0] - 1], "^" + STAMP + reason + "$", lines)


class ReasonLinesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="haldwick-reasons-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        self.config = os.path.join(self.tmp, "config")
        os.makedirs(self.home, mode=0o700)
        os.makedirs(self.config, mode=0o700)

    def bind_failure_lines(self, port, run_as_nobody=False):
        """The output of a gateway whose POP3 server cannot listen on `port`,
        up to its error line; the gateway keeps running and is stopped."""
        write_ini(self.home, port)
        daemon = Haldwickd(self.home, self.config) if not run_as_nobody else NobodyHaldwickd(
            self.home, self.config)
        try:
            daemon.wait_line("Bind Error.")
            self.assertIsNone(daemon.proc.poll(), "haldwickd keeps running")
        finally:
            daemon.stop()
        return daemon.output()

    def test_the_pop3_port(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        self.addCleanup(holder.close)
        taken = holder.getsockname()[1]
        cases = [  # (port, the reason line after the stamp)
            (taken, re.escape("POP3 port %d: Address already in use (another program listens on "
                              "it; stop it, or set another Port)" % taken)),
            (70000, re.escape("POP3 port 70000: not a TCP port (1 to 65535); set Port in "
                              "Haldwick.INI or in Preferences")),
            (0, re.escape("POP3 port 0: not a TCP port (1 to 65535); set Port in Haldwick.INI "
                          "or in Preferences")),
        ]
        for port, reason in cases:
            with self.subTest(port=port):
                reason_then_error(self, self.bind_failure_lines(port), reason, "Bind Error.")

    def test_a_privileged_port_says_which_port_to_use(self):
        if os.geteuid() == 0 and shutil.which("setpriv") is None:
            self.skipTest("root without setpriv cannot run as another user")
        if os.geteuid() == 0:
            for path in (self.tmp, self.home, self.config):
                os.chown(path, NOBODY_UID, NOBODY_GID)
            if not os.access(HALDWICKD, os.X_OK) or not readable_by_others(HALDWICKD):
                self.skipTest("the user nobody cannot run %s" % HALDWICKD)
        lines = self.bind_failure_lines(110, run_as_nobody=os.geteuid() == 0)
        reason_then_error(self, lines, re.escape(
            "POP3 port 110: Permission denied (ports below 1024 need privileges; set Port=1110 "
            "and point the mail client at it)"), "Bind Error.")

    def receive_once(self, url, code=""):
        write_ini(self.home, free_port(), "Code=%s\r\n" % code)
        write(os.path.join(self.home, "URLLIST.DAT"), (url + "\r\n").encode())
        done = run_haldwickd(["--home", self.home, "--receive-once"], self.config)
        self.assertEqual(done.returncode, 1, done.stdout)
        return done.stdout.decode("utf-8", "replace").splitlines()

    def test_a_refused_connection_and_a_name_that_does_not_resolve(self):
        closed = free_port()
        lines = self.receive_once("http://127.0.0.1:%d/cgi" % closed)
        reason_then_error(self, lines, re.escape("127.0.0.1:%d: Connection refused" % closed),
                          "Connect Error.")
        # The resolver's own words; without a name server they differ.
        lines = self.receive_once("http://no-such-host.invalid/cgi")
        reason_then_error(self, lines, re.escape("no-such-host.invalid: ") +
                          "(Name or service not known|Temporary failure in name resolution|"
                          "No address associated with hostname)", "Host Resolve Error.")

    def test_a_malformed_url_is_named_with_what_is_wrong(self):
        cases = [  # (URL, the first error line, what is wrong)
            ("htp://127.0.0.1/cgi", "GetResource Error1.",
             "it begins with neither http:// nor https://"),
            ("127.0.0.1/cgi", "GetResource Error1.", "it begins with neither http:// nor https://"),
            ("http:///cgi", "GetResource Error2.", "no host after the scheme"),
            ("http://127.0.0.1:70000/cgi", "SetTargetPort Error.",
             "the port 70000 is no TCP port (1 to 65535)"),
        ]
        for url, error, wrong in cases:
            with self.subTest(url=url):
                reason_then_error(self, self.receive_once(url),
                                  re.escape("URL %s: %s" % (url, wrong)), error)

    def test_a_proxy_port_that_is_no_tcp_port(self):
        # Cut to 16 bits, 70000 would be port 4464 of the proxy's host.
        for port in (70000, 0):
            with self.subTest(port=port):
                write_ini(self.home, free_port(), "[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\n"
                          "proxyport=%d\r\n" % port)
                write(os.path.join(self.home, "URLLIST.DAT"), b"http://127.0.0.1/cgi\r\n")
                done = run_haldwickd(["--home", self.home, "--receive-once"], self.config)
                self.assertEqual(done.returncode, 1, done.stdout)
                lines = done.stdout.decode("utf-8", "replace").splitlines()
                reason_then_error(self, lines, re.escape(
                    "Proxy port %d: not a TCP port (1 to 65535); set proxyport in Haldwick.INI "
                    "or in Preferences" % port), "Connect Error.")

    def test_a_wrong_code_is_named_with_the_setting_to_check(self):
        web = Lighttpd(os.path.join(self.tmp, "web"))
        self.addCleanup(web.stop)
        install_mail_cgi(web.www, "feed.py")
        maildir = os.path.join(self.tmp, "Maildir")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(maildir, sub))
        write(os.path.join(web.www, "haldwick_feed.conf"),
              ("[feed]\nmaildir = %s\ncode = right-code\n" % maildir).encode())
        url = web.url("feed.py")
        lines = self.receive_once(url, code="wrong-code")
        reason_then_error(self, lines, re.escape(
            "HTTP 403 from %s: the CGI refused the code; check Code in the settings" % url),
            "HTTP Response Error.")


NOBODY_UID = 65534
NOBODY_GID = 65534


def readable_by_others(path):
    """Whether every directory on the way to `path` lets others through."""
    path = os.path.abspath(path)
    while path != "/":
        path = os.path.dirname(path)
        if not os.stat(path).st_mode & 0o001:
            return False
    return True


class NobodyHaldwickd(Haldwickd):
    """haldwickd as the user nobody (the test runs as root)."""

    def __init__(self, home, config_home):
        env = dict(os.environ, XDG_CONFIG_HOME=config_home, HOME=os.path.dirname(home))
        super(Haldwickd, self).__init__(
            ["setpriv", "--reuid=%d" % NOBODY_UID, "--regid=%d" % NOBODY_GID, "--clear-groups",
             HALDWICKD, "--home", home], env=env)


if __name__ == "__main__":
    sys.exit(run_tests(ReasonLinesTest, needs=("lighttpd",)))

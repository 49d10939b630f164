#!/usr/bin/env python3
"""The quick-start command, scripts/run.sh, as a newcomer runs it: it starts
lighttpd and haldwickd, the sample mail arrives, the POP3 command it prints
reads a message, and Ctrl-C stops everything it started.

The script runs with --haldwickd (the test build's gateway, so that the test
builds nothing), one demo directory for all its runs, free ports, and a HOME
of its own that must stay empty. Stopped by SIGINT: once to its process
group, as a terminal's Ctrl-C sends it, and once to the script's PID alone;
and by SIGTERM when it was started with SIGINT ignored, as a background job
is. Each run after the first keeps the POP3 server's certificate and key.
"""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    HALDWICKD, SOURCE_DIR, STOP_TIMEOUT, LineReader, free_ports, mpop_retrieve, process_gone,
    processes_naming, read, run_tests, transfer_form, wait_gone)

RUN_SH = os.path.join(SOURCE_DIR, "scripts", "run.sh")
HINT = "==> The sample mail is in haldwickd's mailbox."


class Demo(LineReader):
    """scripts/run.sh in a session of its own; its output collected by line."""

    def __init__(self, demo_dir, home, port, tls_port, web_port, *more, sigint_ignored=False):
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        env["HOME"] = home
        super().__init__(
            ["bash", RUN_SH, "--haldwickd", HALDWICKD, "--dir", demo_dir,
             "--port", str(port), "--tls-port", str(tls_port), "--web-port", str(web_port),
             *more],
            merge_stderr=True, env=env, start_new_session=True,
            preexec_fn=(lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
            if sigint_ignored else None)

    def pid_of(self, name):
        for line in self.output():
            m = re.match(r"demo: %s \(PID (\d+)\)" % name, line)
            if m:
                return int(m.group(1))
        raise AssertionError("no PID of %s in %r" % (name, self.output()))

    def kill(self):
        """Last resort for a failed test: everything in its session."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.stop(signal.SIGKILL)


def sample_messages(maildir):
    """The demo's Maildir messages in delivery order."""
    paths = [os.path.join(maildir, folder, name)
             for folder in ("new", "cur") for name in os.listdir(os.path.join(maildir, folder))]
    return [read(p) for p in sorted(paths, key=lambda p: os.stat(p).st_mtime_ns)]


class QuickstartTest(unittest.TestCase):
    def test_demo_starts_delivers_and_stops_on_sigint(self):
        cases = [
            # (label, POP3 port taken beforehand, signal, to the whole group,
            #  --https, started with SIGINT ignored)
            ("Ctrl-C to the process group", False, signal.SIGINT, True, False, False),
            ("taken port, SIGINT to the script", True, signal.SIGINT, False, False, False),
            ("over HTTPS", False, signal.SIGINT, True, True, False),
            ("SIGTERM to a background job", False, signal.SIGTERM, False, False, True),
            ("SIGTERM to the group of a background job", False, signal.SIGTERM, True, False, True),
        ]
        tmp = tempfile.TemporaryDirectory(prefix="haldwick-quickstart-")
        self.addCleanup(tmp.cleanup)
        self.kept_certificate = None
        for label, port_taken, stop_signal, to_group, https, sigint_ignored in cases:
            with self.subTest(label):
                self.run_demo(tmp.name, label, port_taken, stop_signal, to_group, https,
                              sigint_ignored)

    def run_demo(self, tmp, label, port_taken, stop_signal, to_group, https, sigint_ignored):
        demo_dir = os.path.join(tmp, "demo")
        home = os.path.join(tmp, "home")
        os.makedirs(home, exist_ok=True)
        port, tls_port, web_port = free_ports(3)
        blocker = None
        if port_taken:
            blocker = socket.socket()
            blocker.bind(("127.0.0.1", port))
            blocker.listen(1)
            self.addCleanup(blocker.close)
        demo = Demo(demo_dir, home, port, tls_port, web_port, *(["--https"] if https else []),
                    sigint_ignored=sigint_ignored)
        try:
            self.check_demo(demo, demo_dir, home, label, port, tls_port, port_taken,
                            stop_signal, to_group, https, tmp)
        finally:
            # The next row uses the same directory: nothing of this one stays.
            demo.kill()

    def check_demo(self, demo, demo_dir, home, label, port, tls_port, port_taken,
                   stop_signal, to_group, https, tmp):

        demo.wait_line(HINT)
        demo.wait_line(" 4 Messages.")
        out = demo.output()
        self.assertEqual([l for l in out if "Error: " in l], [], label)
        pids = {name: demo.pid_of(name) for name in ("lighttpd", "haldwickd")}
        scheme = "https" if https else "http"
        self.assertTrue(any(re.search(r"serves the mail CGI at %s://127\.0\.0\.1:\d+/" % scheme, l)
                            for l in out), out)
        command = [l.strip() for l in out if l.strip().startswith("curl -u demo:demo pop3://")]
        self.assertEqual(len(command), 1, out)
        m = re.fullmatch(r"curl -u demo:demo pop3://127\.0\.0\.1:(\d+)/1", command[0])
        self.assertIsNotNone(m, command)
        pop3_port = int(m.group(1))
        if port_taken:
            self.assertNotEqual(pop3_port, port, label)
            self.assertIn("demo: port %d (POP3) is taken; using the free port %d instead"
                          % (port, pop3_port), out)
        else:
            self.assertEqual(pop3_port, port, label)
        self.assertIn(" POP3 Server Started ( port : %d )" % pop3_port, "\n".join(out))

        # The printed commands read the welcome message: plain, after STLS and
        # over POP3S, both checked against the server's certificate.
        certificate = os.path.join(demo_dir, "home", "POP3-cert.pem")
        expected_commands = [
            "curl -u demo:demo pop3://127.0.0.1:%d/1" % pop3_port,
            "curl --cacert %s --ssl-reqd -u demo:demo pop3://127.0.0.1:%d/1"
            % (certificate, pop3_port),
            "curl --cacert %s -u demo:demo pop3s://127.0.0.1:%d/1" % (certificate, tls_port),
        ]
        for printed in expected_commands[1:]:
            self.assertIn(printed, [l.strip() for l in out], label)
        for printed in expected_commands:
            read_one = subprocess.run(shlex.split(printed) + ["-sS", "--max-time", "20"],
                                      capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual(read_one.returncode, 0, (printed, read_one.stderr))
            self.assertIn(b"\r\nSubject: Welcome to Haldwick\r\n", read_one.stdout)
        # The certificate of an earlier run is the one in use.
        if self.kept_certificate is None:
            self.kept_certificate = read(certificate)
        else:
            self.assertEqual(read(certificate), self.kept_certificate, label)
            self.assertIn("demo: keeping the POP3 server's certificate %s" % certificate, out)

        if not port_taken:
            # Every sample message, read by mpop, is the Maildir's own.
            work = os.path.join(tmp, "mpop")
            shutil.rmtree(work, ignore_errors=True)
            os.mkdir(work)
            delivered, _ = mpop_retrieve(pop3_port, "demo", "demo", work)
            expected = b"".join(transfer_form(m).replace(b"\r\n", b"\n")
                                for m in sample_messages(os.path.join(demo_dir, "Maildir")))
            self.assertEqual(delivered, expected)
            self.assertIn(b"\n.profile\n", delivered)
            self.assertIn(b"\n.\nAnd this one has two dots:\n..\n", delivered)
            self.assertIn("日本語のメールもそのまま届きます。\n".encode("utf-8"), delivered)

            # A second demo on the same directory refuses and leaves it be.
            second_port, second_tls_port, second_web_port = free_ports(3)
            second = subprocess.run(
                ["bash", RUN_SH, "--haldwickd", HALDWICKD, "--dir", demo_dir,
                 "--port", str(second_port), "--tls-port", str(second_tls_port),
                 "--web-port", str(second_web_port)],
                capture_output=True, timeout=60, stdin=subprocess.DEVNULL,
                env=dict(os.environ, HOME=home))
            self.assertEqual(second.returncode, 1, second)
            self.assertIn(b"another demo runs in", second.stderr)
            for name, pid in pids.items():
                self.assertFalse(process_gone(pid), name)

        if to_group:
            os.killpg(demo.proc.pid, stop_signal)
        else:
            os.kill(demo.proc.pid, stop_signal)
        self.assertEqual(demo.proc.wait(STOP_TIMEOUT + 5), 0, demo.output())
        demo.join()
        out = demo.output()
        self.assertTrue(out[-1].startswith("demo: stopped;"), out)
        self.assertTrue(any(l.endswith(" POP3 Server Stopped") for l in out), out)
        for name, pid in pids.items():
            self.assertTrue(wait_gone(pid), "%s (PID %d) still runs" % (name, pid))
        self.assertEqual(processes_naming(demo_dir), [], label)

        # The demo kept to its directory: the protected secrets and their
        # key are there, and HOME got nothing.
        self.assertEqual(os.listdir(home), [], label)
        self.assertTrue(os.path.isfile(os.path.join(demo_dir, "config", "haldwick", "secret.key")))
        ini = read(os.path.join(demo_dir, "home", "Haldwick.INI"))
        self.assertNotIn(b"PASS=demo\r\n", ini)
        self.assertIn(b"PASS=sbox1:", ini)
        ca_file = os.path.join(demo_dir, "tls", "ca.pem")
        self.assertEqual(b"CAFile=%s\r\n" % ca_file.encode() in ini, https, label)
        self.assertEqual(os.path.isfile(ca_file), https, label)


if __name__ == "__main__":
    sys.exit(run_tests(QuickstartTest,
                        needs=("curl", "mpop", "fetchmail", "tinyproxy", "lighttpd")))

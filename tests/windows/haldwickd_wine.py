#!/usr/bin/env python3
"""haldwickd.exe under Wine, end to end: it fetches from the reference mail
CGI under a real lighttpd on 127.0.0.1, stores the mail, and curl and
poplib on Linux read every message back over its POP3 server byte for byte:
in plain POP3, and with curl over POP3S and STLS too, its self-made
certificate verified by curl's OpenSSL and its fingerprint the one logged.
A second start on the same folder ends at once; --reload makes it read
Haldwick.INI again (a new POP3 port); Ctrl-C (SIGINT, which Wine hands to
the program as the console's Ctrl-C event) and --stop close it, and each
close saves the settings with the secrets sealed for the Windows account.

One test with several steps: every Wine start costs seconds.

Usage: haldwickd_wine.py   (HALDWICK_BINARY_DIR names the cross build,
WINEPREFIX its Wine prefix)
"""

import os
import poplib
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    BINARY_DIR, CLIENT_TIMEOUT, WAIT, LineReader, MailCgi, curl_retrieve, free_ports, read,
    run_client, run_tests, transfer_form, write)

HALDWICKD_EXE = os.path.join(BINARY_DIR, "haldwickd.exe")
WINE_TIMEOUT = 120  # seconds for one short run of haldwickd.exe under Wine

USER = "wine"
PASSWORD = "pass word"
CODE = "c0deWine7"

# (Maildir file, unique id, message bytes), in delivery order.
MESSAGES = [
    ("new/1700000001.M1P1.wine", "1700000001.M1P1.wine",
     b"From: a@wine.example\nSubject: dots\n\n.leading dot\n.\n..\nend\n"),
    ("cur/1700000002.M2P1.wine:2,S", "1700000002.M2P1.wine",
     b"From: b@wine.example\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\n" +
     "Grüße, 日本語のメール\r\n".encode("utf-8") +
     bytes(b for b in range(1, 256) if b not in (10, 13)) + b"\r\n"),
    ("new/1700000003.M3P1.wine", "1700000003.M3P1.wine",
     b"From: c@wine.example\nSubject: large\n\n" +
     b"".join(b"%05d %s\n" % (i, b"." * (i % 97)) for i in range(4000))),
]


def wine_path(path):
    # Wine maps the Unix root to drive Z:.
    return "Z:" + path.replace("/", "\\")


def stored_form(data):
    """The mailbox file: the transfer form dot-stuffed, with the end line."""
    lines = transfer_form(data).split(b"\r\n")[:-1]
    return b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines) + b".\r\n"


def run_exe(*args):
    """haldwickd.exe ARGS run to its end, its output in files: a pipe would
    stay open as long as a Wine server that the run started."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", HALDWICKD_EXE, *args], stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=WINE_TIMEOUT, check=False)
        out.seek(0)
        err.seek(0)
        return done.returncode, out.read().decode("utf-8", "replace"), \
            err.read().decode("utf-8", "replace")


class HaldwickdWineTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(HALDWICKD_EXE):
            self.fail("no haldwickd.exe at %s (build the cross build first)" % HALDWICKD_EXE)
        self.tmp = tempfile.mkdtemp(prefix="haldwick-wine-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        maildir = os.path.join(self.tmp, "Maildir")
        for folder in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(maildir, folder))
        for number, (name, _, data) in enumerate(MESSAGES):
            path = os.path.join(maildir, name)
            write(path, data)
            os.utime(path, (1700000000 + number,) * 2)
        self.web = MailCgi(os.path.join(self.tmp, "web"), maildir, CODE)
        self.addCleanup(self.web.stop)
        self.home = os.path.join(self.tmp, "home")
        self.work = os.path.join(self.tmp, "clients")
        os.mkdir(self.home)
        os.mkdir(self.work)
        # A Wine server of our own before the gateway starts, holding none
        # of the pipes that the gateway's output is read from; it ends by
        # itself seconds after the last Wine process of the prefix.
        subprocess.run(["wineserver", "-p5"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        self.gateway = None

    def write_settings(self, port, pass_line, tls_port):
        write(os.path.join(self.home, "Haldwick.INI"),
              ("[Haldwick]\r\nUSER=%s\r\n%s\r\nPort=%d\r\nIMAPPort=0\r\nTLSPort=%d\r\nlocalhostonly=1\r\n"
               "Code=%s\r\n[Timer]\r\nUseTimer=1\r\ninterval=0\r\n"
               % (USER, pass_line, port, tls_port, CODE)).encode())

    def retrieve_with_curl_over_tls(self, url, *more):
        """Every message in one curl run over TLS, the certificate checked
        against the gateway's own: the bytes curl wrote for each."""
        out_dir = os.path.join(self.work, "curl-tls-%d" % len(os.listdir(self.work)))
        os.mkdir(out_dir)
        run_client(["curl", "-sS", "--max-time", str(int(CLIENT_TIMEOUT)),
                    "--cacert", os.path.join(self.home, "POP3-cert.pem"),
                    "-u", "%s:%s" % (USER, PASSWORD), *more,
                    "%s/[1-%d]" % (url, len(MESSAGES)), "-o", os.path.join(out_dir, "#1")],
                   self.work, "curl " + url)
        return [read(os.path.join(out_dir, str(i))) for i in range(1, len(MESSAGES) + 1)]

    def start(self):
        self.gateway = LineReader(["wine", HALDWICKD_EXE, "--home", wine_path(self.home)])
        self.addCleanup(self.kill_gateway)

    def kill_gateway(self):
        if self.gateway is not None and self.gateway.proc.poll() is None:
            self.gateway.kill()

    def close_with(self, how):
        """Closes the gateway by SIGINT or --stop; returns its exit code."""
        if how == "sigint":
            self.gateway.proc.send_signal(signal.SIGINT)
        else:
            code, out, err = run_exe("--home", wine_path(self.home), "--stop")
            self.assertEqual(code, 0, (out, err))
        code = self.gateway.proc.wait(WAIT)
        self.gateway.join()
        return code

    def retrieve_with_poplib(self, port):
        client = poplib.POP3("127.0.0.1", port, timeout=20)
        try:
            client.user(USER)
            client.pass_(PASSWORD)
            uidls = [line.split()[1].decode() for line in client.uidl()[1]]
            messages = []
            for number in range(1, len(uidls) + 1):
                lines = client.retr(number)[1]
                messages.append(b"".join(line + b"\r\n" for line in lines))
            client.quit()
        finally:
            client.close()
        return uidls, messages

    def test_fetch_serve_second_start_reload_and_close(self):
        port, tls_port, new_port = free_ports(3)
        write(os.path.join(self.home, "URLLIST.DAT"), self.web.feed_url.encode() + b"\r\n")
        self.write_settings(port, "PASS=" + PASSWORD, tls_port)
        self.start()
        self.gateway.wait_line(" POP3 Server Started ( port : %d )" % port, timeout=60)
        self.gateway.wait_line(" POP3S Server Started ( port : %d )" % tls_port, timeout=60)
        self.gateway.wait_line(" %d Messages." % len(MESSAGES), timeout=60)
        self.assertEqual(self.gateway.lines_with("Error: "), [])

        box = os.path.join(self.home, "MailBox2")
        self.assertEqual(read(os.path.join(box, "UIDLLIST.DAT")),
                         b"".join(uid.encode() + b"\r\n" for _, uid, _ in MESSAGES))
        for _, uid, data in MESSAGES:
            self.assertEqual(read(os.path.join(box, uid)), stored_form(data), uid)

        got = curl_retrieve(port, USER, PASSWORD, len(MESSAGES), self.work)
        for (_, uid, data), bytes_read in zip(MESSAGES, got):
            self.assertEqual(bytes_read, transfer_form(data), "curl: " + uid)
        uidls, messages = self.retrieve_with_poplib(port)
        self.assertEqual(uidls, [uid for _, uid, _ in MESSAGES])
        self.assertEqual(messages, [transfer_form(data) for _, _, data in MESSAGES])

        # Over TLS: POP3S on the TLS port, and STLS on the POP3 port, which
        # curl must be given (--ssl-reqd), both with the certificate that
        # the gateway made and logged.
        cert = os.path.join(self.home, "POP3-cert.pem")
        fingerprint = subprocess.run(
            ["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert],
            capture_output=True, check=True, timeout=60).stdout.decode().strip().partition("=")[2]
        self.assertEqual(len(self.gateway.lines_with(
            " POP3 Server Certificate ( SHA-256 : %s )" % fingerprint)), 1)
        for url, more in (("pop3s://localhost:%d" % tls_port, ()),
                          ("pop3://localhost:%d" % port, ("--ssl-reqd",))):
            got = self.retrieve_with_curl_over_tls(url, *more)
            for (_, uid, data), bytes_read in zip(MESSAGES, got):
                self.assertEqual(bytes_read, transfer_form(data), "curl %s: %s" % (url, uid))

        # A second start on the same folder hands over and ends with 0.
        code, out, err = run_exe("--home", wine_path(self.home))
        self.assertEqual(code, 0, (out, err))
        self.assertIn("Haldwick is already running with the application directory", err)

        # --reload: the server moves to the port that Haldwick.INI names now.
        self.write_settings(new_port, "PASS=" + PASSWORD, tls_port)
        code, out, err = run_exe("--home", wine_path(self.home), "--reload")
        self.assertEqual(code, 0, (out, err))
        self.gateway.wait_line(" POP3 Server Started ( port : %d )" % new_port)
        self.assertEqual(self.retrieve_with_poplib(new_port)[1],
                         [transfer_form(data) for _, _, data in MESSAGES])

        # Ctrl-C closes it, and the close saves the settings: the secrets
        # sealed for this account, never in plain text.
        self.assertEqual(self.close_with("sigint"), 0, self.gateway.errors)
        ini = read(os.path.join(self.home, "Haldwick.INI"))
        self.assertIn(b"\r\nPort=%d\r\n" % new_port, ini)
        self.assertIn(b"\r\nPASS=dpapi1:", ini)
        self.assertIn(b"\r\nCode=dpapi1:", ini)
        self.assertNotIn(PASSWORD.encode(), ini)
        self.assertNotIn(CODE.encode(), ini)
        self.assertEqual(read(os.path.join(self.home, "URLLIST.DAT")),
                         self.web.feed_url.encode() + b"\r\n")

        # The sealed secrets open at the next start: the same login works,
        # the CGI took the code (nothing new to store), and --stop closes it.
        self.start()
        self.gateway.wait_line(" POP3 Server Started ( port : %d )" % new_port, timeout=60)
        self.gateway.wait_line(" 0 Messages.", timeout=60)
        self.assertEqual(self.retrieve_with_poplib(new_port)[0], [uid for _, uid, _ in MESSAGES])
        self.assertEqual(self.close_with("stop"), 0, self.gateway.errors)
        self.assertFalse(os.path.exists(os.path.join(self.home, "ERROR_LOG.TXT")))

        # With no gateway running, --stop and --reload say so and end with 1.
        for request in ("--stop", "--reload"):
            code, out, err = run_exe("--home", wine_path(self.home), request)
            self.assertEqual(code, 1, (request, out, err))
            self.assertIn("Haldwick is not running with the application directory", err)


if __name__ == "__main__":
    sys.exit(run_tests(HaldwickdWineTest, needs=("lighttpd", "curl", "openssl", "wine")))

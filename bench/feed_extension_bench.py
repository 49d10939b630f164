#!/usr/bin/env python3
"""Feed extension benchmark: the reference CGI (cgi/haldwick_feed.py) under
lighttpd over a web Maildir of mixed messages (5,000 by default: short
plain mails, HTML mails, and mails with base64 attachments, some of
already-compressed data, some of text), fetched by `haldwickd
--receive-once` through a counting TCP relay of this script on 127.0.0.1,
so the bytes on the wire are counted, both ways, not estimated.

Each round measures, in the same run:
  today       a whole fetch with FeedExtensions=0 (what every poll costs
              without the extension)
  gzip        a whole fetch of a URL whose last answer offered gzip (a lost
              cursor): the ratio of its wire bytes to today's
  empty poll  a poll with no new mail, from a cursor: its wire bytes, and the
              CGI's answer time against the CGI's time for an empty
              Maildir (the same request, timed from this script)
  10 new      a poll after 10 new messages: wire bytes beyond the records
              of the 10 (and of the overlap, which is set to 1 s here and
              waited out between rounds)
It prints medians with quartiles of every figure over the rounds, and the
load average before and after.

  bench/feed_extension_bench.py [--binary-dir build] [--messages 5000] [--rounds 9]

Every server listens on 127.0.0.1 only and is stopped by its PID at the
end; every haldwickd runs with a temporary --home and XDG_CONFIG_HOME.
"""

import argparse
import base64
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CODE = "bench4711"
SEP = b"haldwickhaldwickhaldwickhaldwick\r\n"
OVERLAP = 1.0  # seconds, the CGI's overlap_seconds here
WORDS = ("mail gateway poll cursor feed message server network report meeting "
         "tomorrow invoice project review update please attached thanks regards "
         "schedule office budget draft version release").split()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prose(rng, n):
    out = []
    size = 0
    while size < n:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14))) + "\n"
        out.append(line)
        size += len(line)
    return "".join(out)


def message(rng, i):
    """One message of the mix, as bytes with LF line ends."""
    head = ("From: sender%d@example.org\nTo: me@example.org\nSubject: message %d\n"
            "Message-ID: <%d.bench@example.org>\nDate: Sat, 2 Jan 2027 10:%02d:00 +0000\n"
            % (i % 97, i, i, i % 60))
    kind = rng.random()
    if kind < 0.6:  # plain text, 1-8 KB
        return (head + "\n" + prose(rng, rng.randint(1000, 8000))).encode()
    if kind < 0.85:  # HTML and its text part, 8-40 KB
        text = prose(rng, rng.randint(4000, 20000))
        html = "<html><body>" + "".join("<p>%s</p>\n" % l for l in text.splitlines()) + \
               "</body></html>\n"
        return (head + "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=b\n\n"
                "--b\nContent-Type: text/plain\n\n" + text + "--b\nContent-Type: text/html\n\n" +
                html + "--b--\n").encode()
    # An attachment, 20-300 KB: half already compressed (random bytes), half
    # text (a log or table).
    size = rng.randint(20000, 300000)
    data = (rng.randbytes(size) if rng.random() < 0.5 else prose(rng, size).encode()[:size])
    b64 = base64.encodebytes(data).decode()
    return (head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: text/plain\n\n" + prose(rng, 500) +
            "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
            b64 + "--b--\n").encode()


def deliver(maildir, name, data, when=None):
    tmp = os.path.join(maildir, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(data)
    if when is not None:
        os.utime(tmp, (when, when))
    os.rename(tmp, os.path.join(maildir, "new", name))


def feed_bytes(data):
    """The size of a message's record in the feed (CR LF, dot-stuffed)."""
    text = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    text = (b"." if text.startswith(b".") else b"") + text.replace(b"\r\n.", b"\r\n..")
    return len(SEP) + 40 + len(text) + 3


class CountingRelay:
    """A TCP relay on 127.0.0.1 that counts the bytes of each connection in
    both directions; `take()` gives the counts since the last call."""

    def __init__(self, target_port):
        self.target = target_port
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.up = self.down = 0
        self.done = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _pump(self, src, dst, up):
        try:
            while True:
                block = src.recv(65536)
                if not block:
                    break
                dst.sendall(block)
                with self.lock:
                    if up:
                        self.up += len(block)
                    else:
                        self.down += len(block)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def _accept(self):
        while not self.done.is_set():
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target))
            a = threading.Thread(target=self._pump, args=(client, server, True))
            b = threading.Thread(target=self._pump, args=(server, client, False))
            a.start()
            b.start()
            threading.Thread(target=lambda: (a.join(), b.join(), client.close(), server.close()),
                             daemon=True).start()

    def take(self):
        with self.lock:
            counts = (self.up, self.down)
            self.up = self.down = 0
        return counts

    def stop(self):
        self.done.set()
        self.sock.close()


def start_lighttpd(root, www):
    port = free_port()
    conf = os.path.join(root, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write('server.modules = ("mod_access", "mod_cgi")\nserver.document-root = "%s"\n'
                'server.bind = "127.0.0.1"\nserver.port = %d\nserver.errorlog = "%s"\n'
                'cgi.assign = (".py" => "%s")\nurl.access-deny = (".conf")\n'
                % (www, port, os.path.join(root, "error.log"), sys.executable))
    proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError("lighttpd did not start")


def install_cgi(www, name, maildir):
    os.makedirs(os.path.join(www, name))
    shutil.copy(os.path.join(SOURCE, "cgi", "haldwick_feed.py"), os.path.join(www, name))
    with open(os.path.join(www, name, "haldwick_feed.conf"), "w") as f:
        f.write("[feed]\nmaildir = %s\ncode = %s\noverlap_seconds = %s\n" % (maildir, CODE, OVERLAP))


def make_home(root, name, url, ini=""):
    home = os.path.join(root, name)
    os.makedirs(os.path.join(home, "MailBox2"))
    os.makedirs(home + "-config")
    with open(os.path.join(home, "URLLIST.DAT"), "w", newline="") as f:
        f.write(url + "\r\n")
    with open(os.path.join(home, "Haldwick.INI"), "w", newline="") as f:
        f.write("[Haldwick]\r\nCode=%s\r\nPort=%d\r\n%s" % (CODE, free_port(), ini))
    return home


def receive(haldwickd, home):
    env = dict(os.environ, XDG_CONFIG_HOME=home + "-config")
    start = time.monotonic()
    done = subprocess.run([haldwickd, "--home", home, "--receive-once"], env=env,
                          capture_output=True, timeout=1800, stdin=subprocess.DEVNULL)
    secs = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError("haldwickd failed: %s" % done.stdout.decode()[-2000:])
    count = [l for l in done.stdout.decode().splitlines() if l.endswith(" Messages.")]
    return secs, int(count[-1].split()[-2]) if count else -1


def answer_time(port, path, extra=b""):
    """The CGI's answer time for one request, from send to close."""
    request = (b"GET /%s HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: CODE=%s\r\n%s\r\n"
               % (path.encode(), CODE.encode(), extra))
    with socket.create_connection(("127.0.0.1", port), 30) as s:
        start = time.monotonic()
        s.sendall(request)
        while s.recv(65536):
            pass
        return time.monotonic() - start


def quartiles(values):
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def show(label, values, unit, fmt="%.0f"):
    q1, med, q3 = quartiles(values)
    print(("  %-44s median " + fmt + " %s  (quartiles " + fmt + " .. " + fmt + ")")
          % (label, med, unit, q1, q3))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary-dir", default=os.environ.get("HALDWICK_BINARY_DIR", "build"))
    parser.add_argument("--messages", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    haldwickd = os.path.join(os.path.abspath(args.binary_dir), "haldwickd")
    root = tempfile.mkdtemp(prefix="haldwick-feedext-bench-")
    servers = []
    relay = None
    try:
        print("load average before: %.2f %.2f %.2f" % os.getloadavg())
        maildir = os.path.join(root, "Maildir")
        empty = os.path.join(root, "EmptyMaildir")
        for d in (maildir, empty):
            for folder in ("new", "cur", "tmp"):
                os.makedirs(os.path.join(d, folder))
        rng = random.Random(24)
        raw = 0
        for i in range(args.messages):
            data = message(rng, i)
            raw += len(data)
            deliver(maildir, "1700%06d.M%dP1.bench" % (i, i), data, time.time() - 86400)
        print("web Maildir: %d messages, %.1f MB" % (args.messages, raw / 1e6))
        www = os.path.join(root, "www")
        install_cgi(www, "feed", maildir)
        install_cgi(www, "empty", empty)
        server, port = start_lighttpd(root, www)
        servers.append(server)
        relay = CountingRelay(port)
        url = "http://127.0.0.1:%d/feed/haldwick_feed.py" % relay.port
        time.sleep(OVERLAP + 0.2)  # the corpus is older than the overlap

        # The polling gateway: synced once before the rounds.
        poller = make_home(root, "poller", url)
        receive(haldwickd, poller)
        relay.take()
        figures = {k: [] for k in ("today", "today_s", "gzip", "gzip_s", "ratio", "empty_wire",
                                   "empty_cgi", "empty_maildir", "empty_ratio", "new_wire",
                                   "new_records", "new_packed", "new_over", "new_count")}
        for r in range(args.rounds):
            today = make_home(root, "today%d" % r, url, "FeedExtensions=0\r\n")
            secs, _ = receive(haldwickd, today)
            up, down = relay.take()
            figures["today"].append(up + down)
            figures["today_s"].append(secs)

            zipped = make_home(root, "gzip%d" % r, url)
            with open(os.path.join(zipped, "FEEDCURSORS.DAT"), "w", newline="") as f:
                f.write("gzip - %s\r\n" % url)
            secs, _ = receive(haldwickd, zipped)
            up, down = relay.take()
            figures["gzip"].append(up + down)
            figures["gzip_s"].append(secs)
            figures["ratio"].append((up + down) / figures["today"][-1])
            shutil.rmtree(today)
            shutil.rmtree(zipped)

            time.sleep(OVERLAP + 0.2)
            receive(haldwickd, poller)
            up, down = relay.take()
            figures["empty_wire"].append(up + down)
            # The CGI's own answer times, from here: the poll's request with
            # the poller's cursor, against an empty Maildir's.
            with open(os.path.join(poller, "FEEDCURSORS.DAT"), "rb") as f:
                cursor = f.read().split(b" ")[1][1:]
            cgi = answer_time(port, "feed/haldwick_feed.py",
                              b"X-Haldwick-Since: " + cursor + b"\r\nAccept-Encoding: gzip\r\n")
            bare = answer_time(port, "empty/haldwick_feed.py")
            figures["empty_cgi"].append(cgi * 1000)
            figures["empty_maildir"].append(bare * 1000)
            figures["empty_ratio"].append(cgi / bare)

            new_records = 0
            packed = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
            packed_size = 0
            for k in range(10):
                data = message(rng, 100000 + r * 10 + k)
                new_records += feed_bytes(data)
                packed_size += len(packed.compress(SEP + data.replace(b"\n", b"\r\n")))
                deliver(maildir, "1800%06d.M%dP1.bench" % (r * 10 + k, k), data)
            packed_size += len(packed.flush())
            # Past the overlap: the next empty poll serves none of them again.
            time.sleep(OVERLAP + 0.2)
            _, stored = receive(haldwickd, poller)
            up, down = relay.take()
            figures["new_wire"].append(up + down)
            figures["new_records"].append(new_records)
            figures["new_packed"].append(packed_size)
            figures["new_over"].append(up + down - packed_size)
            figures["new_count"].append(stored)

        print("rounds: %d" % args.rounds)
        print("whole fetch (today: FeedExtensions=0)")
        show("bytes on the wire", figures["today"], "bytes")
        show("haldwickd --receive-once", figures["today_s"], "s", "%.2f")
        print("whole fetch with gzip (a URL that offered gzip)")
        show("bytes on the wire", figures["gzip"], "bytes")
        show("ratio to today's bytes (goal <= 0.6)", figures["ratio"], "", "%.3f")
        show("haldwickd --receive-once", figures["gzip_s"], "s", "%.2f")
        print("poll with no new mail")
        show("bytes on the wire (goal <= 2048)", figures["empty_wire"], "bytes")
        show("CGI answer from the cursor", figures["empty_cgi"], "ms", "%.1f")
        show("CGI answer for an empty Maildir", figures["empty_maildir"], "ms", "%.1f")
        show("ratio (goal <= 1.2)", figures["empty_ratio"], "", "%.3f")
        print("poll with 10 new messages")
        show("messages stored", figures["new_count"], "")
        show("bytes on the wire", figures["new_wire"], "bytes")
        show("their records in the feed", figures["new_records"], "bytes")
        show("their records gzip-compressed", figures["new_packed"], "bytes")
        show("beyond the compressed records (goal <= 2048)", figures["new_over"], "bytes")
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        if relay:
            relay.stop()
        for s in servers:
            s.send_signal(signal.SIGTERM)
            try:
                s.wait(10)
            except subprocess.TimeoutExpired:
                s.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Fetch benchmark: a large mail feed (100 MB by default) fetched from a
local lighttpd by `haldwickd --receive-once`, against curl fetching the same
URL in the same run. Prints wall time and peak memory (maximum resident set
size of the process) of each, and haldwickd's peak as a multiple of the feed.
The response goes to a spool file and is stored from there, so haldwickd's
peak should stay below 64 MiB plus the largest single message whatever the
feed's size; the last lines say whether it does (1 GB: --megabytes 1000).

  bench/fetch_bench.py [--binary-dir build] [--megabytes 100] [--records 1000] [--https]

With --https the feed is served over TLS (lighttpd with mod_openssl and a
throw-away CA made with the openssl command line); haldwickd trusts that CA
through CAFile and curl through --cacert.

Run 1 stores every record (one message file each); run 2 fetches the same
feed again, every id already known, so it shows the fetch and the feed
reading alone. lighttpd serves the feed as a static file on 127.0.0.1 and is
stopped by its PID at the end.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SEP = b"haldwickhaldwickhaldwickhaldwick\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_feed(path, megabytes, records):
    """A feed body of `records` messages that add up to about `megabytes`.
    Returns (bytes written, bytes of the largest stored message)."""
    per_record = max(64, megabytes * 1000 * 1000 // records)
    line = b"x" * 76 + b"\r\n"
    chunk = line * 1000  # written a chunk at a time: this process stays small
    largest = 0
    with open(path, "wb") as f:
        for i in range(records):
            body_lines = max(1, (per_record - 60) // len(line))
            subject = b"Subject: message %d\r\n\r\n" % i
            largest = max(largest, len(subject) + body_lines * len(line) + 3)
            f.write(SEP + b"bench-%06d@example\r\n" % i)
            f.write(subject)
            while body_lines >= 1000:
                f.write(chunk)
                body_lines -= 1000
            f.write(line * body_lines)
            f.write(b".\r\n")
    return os.path.getsize(path), largest


GNU_TIME = "/usr/bin/time"


def run_measured(argv, scratch):
    """Runs argv; returns (exit code, seconds, peak resident set in bytes).

    A child started from this process inherits its resident set as the
    floor of its own peak, so the child is started from GNU time (a small C
    program) where it exists; otherwise the floor is this process's size."""
    report = os.path.join(scratch, "peak.txt")
    wrapped = [GNU_TIME, "-f", "%M", "-o", report] + argv if os.path.exists(GNU_TIME) else argv
    start = time.monotonic()
    proc = subprocess.Popen(wrapped, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if wrapped is argv:
        return code, seconds, usage.ru_maxrss * 1024
    with open(report) as f:
        return code, seconds, int(f.read().split()[-1]) * 1024


def make_tls(root):
    """A CA and a certificate for 127.0.0.1 that it signs: (CA file, PEM
    file with the certificate and its key)."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    p = lambda name: os.path.join(root, name)  # noqa: E731
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    for argv in (["req", "-x509", *key, "-subj", "/CN=bench CA", "-days", "2",
                  "-keyout", p("ca.key"), "-out", p("ca.pem")],
                 ["req", *key, "-subj", "/CN=127.0.0.1", "-keyout", p("server.key"),
                  "-out", p("server.csr")],
                 ["x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                  "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"),
                  "-out", p("server.crt")]):
        subprocess.run(["openssl", *argv], check=True, capture_output=True)
    with open(p("server.pem"), "wb") as out:
        for name in ("server.crt", "server.key"):
            with open(p(name), "rb") as f:
                out.write(f.read())
    return p("ca.pem"), p("server.pem")


def start_lighttpd(root, docroot, pem=None):
    port = free_port()
    conf = os.path.join(root, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write('server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %d\n'
                'server.errorlog = "%s"\n' % (docroot, port, os.path.join(root, "error.log")))
        if pem is not None:
            f.write('server.modules = ("mod_openssl")\nssl.engine = "enable"\n'
                    'ssl.pemfile = "%s"\n' % pem)
    proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError("lighttpd did not start")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary-dir", default=os.environ.get("HALDWICK_BINARY_DIR", "build"))
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--records", type=int, default=1000)
    parser.add_argument("--https", action="store_true", help="serve and fetch over TLS")
    args = parser.parse_args()
    haldwickd = os.path.join(args.binary_dir, "haldwickd")

    root = tempfile.mkdtemp(prefix="haldwick-fetch-bench-")
    server = None
    try:
        docroot = os.path.join(root, "www")
        os.makedirs(docroot)
        body = os.path.join(docroot, "feed.txt")
        feed_bytes, largest = write_feed(body, args.megabytes, args.records)
        ca, pem = make_tls(root) if args.https else (None, None)
        server, port = start_lighttpd(root, docroot, pem)
        url = "%s://127.0.0.1:%d/feed.txt" % ("https" if args.https else "http", port)
        trust = ["--cacert", ca] if args.https else []

        home = os.path.join(root, "home")
        os.makedirs(os.path.join(home, "MailBox2"))
        with open(os.path.join(home, "URLLIST.DAT"), "wb") as f:
            f.write(url.encode() + b"\r\n")
        with open(os.path.join(home, "Haldwick.INI"), "wb") as f:
            f.write(b"[Haldwick]\r\nCode=bench\r\n")
            if ca is not None:
                f.write(b"CAFile=%s\r\n" % ca.encode())

        rows = []
        code, secs, rss = run_measured(["curl", "-s", *trust, "-o", "/dev/null", url], root)
        rows.append(("curl -o /dev/null", code, secs, rss))
        code, secs, rss = run_measured(["curl", "-s", *trust, "-o", os.path.join(root, "curl.out"),
                                        url], root)
        rows.append(("curl -o file", code, secs, rss))
        code, secs, rss = run_measured([haldwickd, "--home", home, "--receive-once"], root)
        rows.append(("haldwickd, run 1 (stores all)", code, secs, rss))
        stored = len(os.listdir(os.path.join(home, "MailBox2"))) - 2
        code, secs, rss = run_measured([haldwickd, "--home", home, "--receive-once"], root)
        rows.append(("haldwickd, run 2 (all known)", code, secs, rss))

        mb = 1000.0 * 1000.0
        print("feed: %.1f MB in %d records, %s" % (feed_bytes / mb, args.records, url))
        print("%-32s %4s %9s %11s %9s %10s" % ("program", "exit", "seconds", "peak MB", "MB/s",
                                              "peak/feed"))
        for name, code, secs, rss in rows:
            print("%-32s %4d %9.3f %11.1f %9.1f %10.2f" % (
                name, code, secs, rss / mb, feed_bytes / mb / secs, rss / feed_bytes))
        print("messages stored by run 1: %d" % stored)
        mib = 1024.0 * 1024.0
        budget = 64 * mib + largest
        peak = max(r[3] for r in rows if r[0].startswith("haldwickd"))
        print("largest message: %.2f MiB; goal: haldwickd peak below 64 MiB + largest = %.1f MiB"
              % (largest / mib, budget / mib))
        print("haldwickd peak: %.1f MiB: %s" % (peak / mib, "met" if peak < budget else "NOT MET"))
        if stored != args.records or any(r[1] != 0 for r in rows):
            print("FAILED: a run did not succeed", file=sys.stderr)
            return 1
        return 0
    finally:
        if server is not None:
            os.kill(server.pid, signal.SIGTERM)
            server.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

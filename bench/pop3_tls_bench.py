#!/usr/bin/env python3
"""POP3 over TLS benchmark: RETR of every message over POP3S against plain
POP3, and against Dovecot over TLS, in the same rounds.

  bench/pop3_tls_bench.py --harness DIR [--binary-dir build/rel]
      [--work DIR] [--rounds 9] [--messages 2000] [--port 11750]

DIR is the POP3 benchmark harness, as for pop3_dovecot_bench.py: it is
copied into the work directory, and its make-corpus makes the "mixed" corpus
(2 KiB to 5 MiB per message; reused when the work directory holds it). The
copy's Dovecot configuration gets TLS: a throwaway certificate and key for
localhost and 127.0.0.1 (made with openssl in the work directory, valid for
a day) and a POP3S listener on 127.0.0.1. haldwickd gets a TLSPort and makes
its own certificate at its first start. Every round runs, in an order that
turns by one each round:

  haldwickd       plain POP3
  haldwickd-tls   POP3S, on TLSPort
  dovecot         plain POP3, after its index is built (the maildir freshly
                  loaded and one untimed session at the start of the round)
  dovecot-tls     POP3S

Each is one session of one client: log in, RETR of every message in turn
(one command at a time, as a mail client does), QUIT. The client is the
same for all four (Python's socket and ssl modules, so OpenSSL on both
ends), verifies each certificate against the file it trusts, and checks each
reply's length against the corpus. The time is that of the RETR pass; the
CPU time of haldwickd's threads over each session is read from /proc.
Each server then gets a second session from curl, which fetches every message
over one connection (its RETR pass timed, as above; haldwickd's plain port
a third, inside TLS after STLS): a client in C, whose own
cost per byte is far below Python's, so that the pair shows what TLS costs
a real mail client's session.

The report gives the medians and, per round, the ratios with their
quartiles and extremes: haldwickd's POP3S throughput as a fraction of its
plain throughput (the goal: TLS costs at most 25% of it, so 0.75 or more),
and as a multiple of Dovecot's over TLS; the negotiated protocol and cipher
are printed too. Every server listens on 127.0.0.1 only; haldwickd is
stopped by its PID, Dovecot by its master's PID (dovecot-down).
"""

import argparse
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pop3_dovecot_bench import (  # noqa: E402
    PASSWORD, USER, copy_mailbox, ensure_corpus, harness_env, load_average, log, median,
    run, spread, stop, thread_cpu_seconds, wait_port)

SERVERS = ("haldwickd", "haldwickd-tls", "dovecot", "dovecot-tls")
TERMINATOR = b"\r\n.\r\n"


def read_expect(corpus):
    """The wire size of each message (dot-stuffed, without the end line)."""
    sizes = []
    with open(os.path.join(corpus, "expect.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            sizes.append(int(line.split("\t")[4]))
    return sizes


class Client:
    """One POP3 session; every reply is read whole into one buffer."""

    def __init__(self, port, context):
        sock = socket.create_connection(("127.0.0.1", port), timeout=300)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context is not None:
            sock = context.wrap_socket(sock, server_hostname="localhost")
        self.sock = sock
        self.buf = bytearray(8 << 20)
        self.view = memoryview(self.buf)

    def _receive(self, have):
        if have == len(self.buf):
            self.view.release()
            self.buf.extend(bytes(len(self.buf)))
            self.view = memoryview(self.buf)
        got = self.sock.recv_into(self.view[have:])
        if got == 0:
            raise RuntimeError("the server closed the connection")
        return have + got

    def line(self):
        have = 0
        while have == 0 or self.buf[have - 1] != 0x0A:
            have = self._receive(have)
        text = bytes(self.buf[:have])
        if not text.startswith(b"+OK"):
            raise RuntimeError("the server answered %r" % text)
        return text

    def command(self, text):
        self.sock.sendall(text)
        return self.line()

    def retr(self, number):
        """The wire length of message `number`'s text, end line not counted."""
        self.sock.sendall(b"RETR %d\r\n" % number)
        have = 0
        status_end = -1
        while True:
            have = self._receive(have)
            if status_end < 0:
                status_end = self.buf.find(b"\r\n", 0, min(have, 512))
                if status_end < 0:
                    continue
                if not self.buf.startswith(b"+OK"):
                    raise RuntimeError("RETR %d: %r" % (number, bytes(self.buf[:status_end])))
                status_end += 2
            body = have - status_end
            if (body == 3 and self.buf[status_end:have] == b".\r\n") or (
                    body >= 5 and self.buf[have - 5:have] == TERMINATOR):
                return body - 3

    def close(self):
        self.sock.sendall(b"QUIT\r\n")
        self.line()
        self.sock.close()


def session(port, context, sizes):
    """(RETR seconds, client CPU seconds, TLS version and cipher) of one session."""
    client = Client(port, context)
    client.line()
    client.command(b"USER %s\r\n" % USER.encode())
    client.command(b"PASS %s\r\n" % PASSWORD.encode())
    suite = ""
    if context is not None:
        suite = "%s %s" % (client.sock.version(), client.sock.cipher()[0])
    cpu = time.process_time()
    start = time.perf_counter()
    for number, size in enumerate(sizes, 1):
        got = client.retr(number)
        if got != size:
            raise RuntimeError("RETR %d: %d bytes, expected %d" % (number, got, size))
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu
    client.close()
    return seconds, cpu, suite


def curl_session(port, cafile, count, stls=False):
    """Seconds of one curl session's RETR pass over messages 1 to `count`.

    curl is a real mail client in C: its own cost per message, not Python's,
    sets the pace, as a desktop client's does. It must reuse one connection
    for every message and end without an error. The log-in (and haldwickd's
    pause between sessions before it) is left out, as for the Python client:
    the first message's time counts from the end of the log-in."""
    if cafile is None:
        url = "pop3://127.0.0.1:%d/[1-%d]" % (port, count)
        tls = []
    elif stls:
        # The plain port, inside TLS after STLS: curl refuses to go on without it.
        url = "pop3://localhost:%d/[1-%d]" % (port, count)
        tls = ["--ssl-reqd", "--cacert", cafile]
    else:
        url = "pop3s://localhost:%d/[1-%d]" % (port, count)
        tls = ["--cacert", cafile]
    done = subprocess.run(["curl", "-sS", "-u", "%s:%s" % (USER, PASSWORD)] + tls +
                          [url, "-w", "%{stderr}%{num_connects} %{time_pretransfer} "
                                      "%{time_total}\n"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    rows = [line.split() for line in done.stderr.decode(errors="replace").splitlines()]
    if (done.returncode != 0 or len(rows) != count or any(len(r) != 3 for r in rows) or
            sum(int(r[0]) for r in rows) != 1):
        raise RuntimeError("curl on port %d: exit %d, %d of %d messages, %r" % (
            port, done.returncode, len(rows), count, done.stderr[-300:]))
    return sum(float(r[2]) for r in rows) - float(rows[0][1])


def make_certificate(directory):
    cert = os.path.join(directory, "dovecot-cert.pem")
    key = os.path.join(directory, "dovecot-key.pem")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], None,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(key, 0o600)
    return cert, key


def give_dovecot_tls(harness, cert, key, tls_port):
    path = os.path.join(harness, "dovecot.conf.template")
    with open(path) as f:
        text = f.read()
    if "ssl = no\n" not in text or "  inet_listener pop3s {\n    port = 0\n  }" not in text:
        sys.exit("the harness's dovecot.conf.template is not the one this bench knows")
    text = text.replace("ssl = no\n", "ssl = yes\nssl_cert = <%s\nssl_key = <%s\n" % (cert, key))
    text = text.replace("  inet_listener pop3s {\n    port = 0\n  }",
                        "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = %d\n  }" %
                        tls_port)
    with open(path, "w") as f:
        f.write(text)


def start_haldwickd(binary, home, port, tls_port):
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "Haldwick.INI"), "wb") as f:
        f.write(b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nTLSPort=%d\r\n" %
                (USER.encode(), PASSWORD.encode(), port, tls_port))
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"))
    proc = subprocess.Popen([binary, "--home", home], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port, proc)
    wait_port(tls_port, proc)
    return proc


def report(rounds, suites, loads):
    def col(server, i):
        return [r[server][i] for r in rounds]

    def ratio(a, b, i=0):
        return [x / y for x, y in zip(col(a, i), col(b, i))]

    lines = ["", "mixed corpus, %d rounds; load average before %s, after %s" %
             (len(rounds), loads[0], loads[1]),
             "  TLS: haldwickd %s; dovecot %s" % (suites["haldwickd-tls"], suites["dovecot-tls"]),
             "  %-14s %10s %10s %12s" % ("server", "RETR s", "MB/s", "client cpu s")]
    for server in SERVERS:
        secs = median(col(server, 0))
        lines.append("  %-14s %10.4f %10.1f %12.4f" % (
            server, secs, rounds[0]["bytes"] / secs / 1e6, median(col(server, 1))))
    lines.append("  haldwickd's server CPU seconds: plain %.4f, TLS %.4f" % (
        median(col("haldwickd", 2)), median(col("haldwickd-tls", 2))))
    lines.append("  per-round ratios: median [quartiles] (extremes)")
    lines.append("  POP3S of plain POP3, haldwickd (goal 0.75 or more): %s" %
                 spread(ratio("haldwickd", "haldwickd-tls")))
    lines.append("  POP3S of plain POP3, dovecot:                       %s" %
                 spread(ratio("dovecot", "dovecot-tls")))
    lines.append("  haldwickd POP3S x dovecot POP3S:                    %s" %
                 spread(ratio("dovecot-tls", "haldwickd-tls")))
    lines.append("  haldwickd plain x dovecot plain:                    %s" %
                 spread(ratio("dovecot", "haldwickd")))
    lines.append("  POP3S of plain, round by round: %s" % " ".join(
        "%.2f" % r for r in ratio("haldwickd", "haldwickd-tls")))
    lines.append("  with curl as the client (one session per server and round, after the above):")
    for server in SERVERS:
        secs = median(col(server, 3))
        lines.append("  %-14s %10.4f %10.1f" % (server, secs, rounds[0]["bytes"] / secs / 1e6))
    lines.append("  POP3S of plain POP3 with curl, haldwickd:           %s" %
                 spread(ratio("haldwickd", "haldwickd-tls", 3)))
    stls = [r["haldwickd"][3] / r["haldwickd-stls"] for r in rounds]
    lines.append("  haldwickd-stls %10.4f %10.1f" % (
        median([r["haldwickd-stls"] for r in rounds]),
        rounds[0]["bytes"] / median([r["haldwickd-stls"] for r in rounds]) / 1e6))
    lines.append("  STLS of plain POP3 with curl, haldwickd:            %s" % spread(stls))
    lines.append("  POP3S of plain POP3 with curl, dovecot:             %s" %
                 spread(ratio("dovecot", "dovecot-tls", 3)))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--harness", required=True, help="the POP3 benchmark harness folder")
    ap.add_argument("--binary-dir", default="build/rel", help="where haldwickd is")
    ap.add_argument("--work", help="work directory (kept; the corpus is reused)")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--messages", type=int, default=2000, help="messages in the mixed corpus")
    ap.add_argument("--port", type=int, default=11750,
                    help="Dovecot's port, PORT+1 its POP3S port; haldwickd uses PORT+200 and "
                         "PORT+201")
    args = ap.parse_args()

    haldwickd = os.path.abspath(os.path.join(args.binary_dir, "haldwickd"))
    if not os.access(haldwickd, os.X_OK):
        sys.exit("no haldwickd in %s (build it with -DCMAKE_BUILD_TYPE=Release)" % args.binary_dir)
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="haldwick-pop3-tls-"))
    os.makedirs(work, exist_ok=True)
    env = harness_env(work, args.port)
    harness = os.path.join(work, "harness-tls")
    if os.path.exists(harness):
        shutil.rmtree(harness)
    shutil.copytree(args.harness, harness, ignore=shutil.ignore_patterns("bin"))
    run([os.path.join(harness, "build")], env, stdout=subprocess.DEVNULL)
    tls_dir = os.path.join(work, "tls")
    os.makedirs(tls_dir, exist_ok=True)
    dovecot_cert, dovecot_key = make_certificate(tls_dir)
    give_dovecot_tls(harness, dovecot_cert, dovecot_key, args.port + 1)

    corpus = os.path.join(work, "corpus", "mixed")
    ensure_corpus(harness, env, corpus, args.messages, 1, "mixed")
    sizes = read_expect(corpus)
    home = os.path.join(work, "haldwick-tls-home")
    if os.path.exists(home):
        shutil.rmtree(home)
    os.makedirs(home)
    copy_mailbox(corpus, os.path.join(home, "MailBox2"))

    gateway = None
    dovecot_started = False
    rounds, suites = [], {}
    try:
        run([os.path.join(harness, "dovecot-up")], env, stdout=subprocess.DEVNULL)
        dovecot_started = True
        gateway = start_haldwickd(haldwickd, home, args.port + 200, args.port + 201)
        cafiles = {"haldwickd-tls": os.path.join(home, "POP3-cert.pem"),
                   "dovecot-tls": dovecot_cert}
        contexts = {server: ssl.create_default_context(cafile=cert)
                    for server, cert in cafiles.items()}
        ports = {"haldwickd": args.port + 200, "haldwickd-tls": args.port + 201,
                 "dovecot": args.port, "dovecot-tls": args.port + 1}
        run([os.path.join(harness, "bin", "read-limit"), "--tree", corpus], env,
            stdout=subprocess.DEVNULL)
        loads = [load_average(), None]
        log("== mixed: %d messages, %d rounds, load average %s" %
            (len(sizes), args.rounds, loads[0]))
        order = list(SERVERS)
        for k in range(1, args.rounds + 1):
            shift = (k - 1) % len(order)
            this_round = {"bytes": sum(sizes)}
            dovecot_ready = False
            for server in order[shift:] + order[:shift]:
                if server.startswith("dovecot") and not dovecot_ready:
                    run([os.path.join(harness, "dovecot-load"), corpus], env,
                        stdout=subprocess.DEVNULL)
                    session(ports["dovecot"], None, sizes[:1])  # builds the index
                    dovecot_ready = True
                cpu = thread_cpu_seconds(gateway.pid) if server.startswith("haldwickd") else 0.0
                seconds, client_cpu, suite = session(ports[server], contexts.get(server), sizes)
                if server.startswith("haldwickd"):
                    cpu = thread_cpu_seconds(gateway.pid) - cpu
                else:
                    cpu = float("nan")
                this_round[server] = (seconds, client_cpu, cpu,
                                      curl_session(ports[server], cafiles.get(server), len(sizes)))
                if server == "haldwickd":
                    this_round["haldwickd-stls"] = curl_session(
                        ports[server], cafiles["haldwickd-tls"], len(sizes), stls=True)
                if suite:
                    suites[server] = suite
            rounds.append(this_round)
            log("round %d  %s  (load %s)" % (k, "  ".join(
                "%s %.3fs" % (server, this_round[server][0]) for server in SERVERS),
                load_average()))
        loads[1] = load_average()
    finally:
        stop(gateway)
        if dovecot_started:
            subprocess.run([os.path.join(harness, "dovecot-down")], env=env,
                           stdout=subprocess.DEVNULL)
    text = report(rounds, suites, loads)
    results = os.path.join(work, "results")
    os.makedirs(results, exist_ok=True)
    path = os.path.join(results, "tls-%s.txt" % time.strftime("%Y%m%d-%H%M%S"))
    with open(path, "w") as f:
        f.write(text.lstrip("\n") + "\n")
    log(text)
    log("\nreport in %s" % path)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""IMAP benchmark against Dovecot's imapd, in the same interleaved rounds.

  bench/imap_dovecot_bench.py --harness DIR [--binary-dir build/rel]
      [--work DIR] [--rounds 9] [--mixed 2000] [--small 100000] [--port 11810]

DIR is the shared Dovecot bench harness (make-corpus, dovecot-up, dovecot-load);
it is copied into the work directory and built there, as pop3_dovecot_bench.py
does, and the copy's Dovecot configuration is replaced by one serving IMAP
only, on 127.0.0.1:PORT. The corpora are its "mixed" (2 KiB to 5 MiB; 2,000
messages unless --mixed, e.g. 20000) and "small" (2 to 10 KiB; 100,000 unless
--small), reused when the work directory holds them.

Each round, for both servers in turning order, the server gets a fresh copy of
the corpus (Dovecot: dovecot-load, no index; haldwickd: started again on a
fresh copy of its mailbox, no IMAPINDEX.DAT), then every phase runs in an IMAP
session of its own (a raw socket client: LOGIN, the timed command, LOGOUT):

  select1   the first SELECT INBOX, which builds the server's index
  select    SELECT INBOX again
  uidfetch  UID FETCH 1:* (UID FLAGS RFC822.SIZE)
  env-cold  FETCH 1:* (ENVELOPE), the first since the index was built
  env-warm  the same again
  body      FETCH 1:* (BODY.PEEK[])
  headers   FETCH 1:* (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])
  s-subject UID SEARCH SUBJECT <word>
  s-text    UID SEARCH TEXT <word>

The body phase's literal sizes must equal each server's RFC822.SIZE, message
by message, and the two servers' sizes must be the same (as sorted lists, as
the servers may number the messages differently); the searches must find the
same number of messages. Any difference stops the bench.

Then the IDLE latency on the mixed corpus (--idle-rounds): a client idles on
Dovecot while the bench moves a message into the Maildir's new/, timed from
the rename to the "* n EXISTS"; for haldwickd, the gateway fetches a one-message
feed that lighttpd serves through a CGI which blocks on a FIFO until the
bench writes to it, and the latency is timed from the moment the gateway's
"N Messages." log line (written once the store has committed) is read from
its output to the EXISTS.

The report gives per phase the median seconds of each server and the median
of the per-round ratios Dovecot time / haldwickd time, with quartiles; the
load average before and after each corpus. Every server listens on 127.0.0.1
only and is stopped by its PID (Dovecot by its master's, dovecot-down).
"""

import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pop3_dovecot_bench import (PASSWORD, USER, copy_mailbox, ensure_corpus,  # noqa: E402
                                load_average, log, median, prepare_work, run, spread, stop,
                                wait_port, write_report)

PHASES = ("select1", "select", "uidfetch", "env-cold", "env-warm", "body", "headers",
          "s-subject", "s-text")
CORPORA = (("mixed", 1, "mixed"), ("small", 3, "small"))
IO_TIMEOUT = 600

DOVECOT_IMAP_CONF = """# Private Dovecot IMAP instance for imap_dovecot_bench.py.
protocols = imap
listen = 127.0.0.1
instance_name = dovecot-imapbench
base_dir = @DIR@/run
state_dir = @DIR@/state
log_path = @DIR@/log/dovecot.log
info_log_path = @DIR@/log/dovecot-info.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
default_internal_user = dovecot
default_login_user = dovenull
mail_location = maildir:@DIR@/mail/%u
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u @DIR@/users
}
userdb {
  driver = passwd-file
  args = username_format=%u @DIR@/users
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = @PORT@
  }
  inet_listener imaps {
    port = 0
  }
}
service doveadm {
  inet_listener {
    port = 0
  }
}
"""


class Client:
    """A minimal IMAP client: commands, and the replies with their literals."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
        self.buf = bytearray()
        self.pos = 0
        self.n = 0
        greeting = self.line()
        if not greeting.startswith(b"* OK"):
            raise RuntimeError("port %d greeted with %r" % (port, greeting[:80]))

    def fill(self):
        if self.pos > 1 << 20:
            del self.buf[:self.pos]
            self.pos = 0
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise RuntimeError("the server closed the connection")
        self.buf += chunk

    def line(self):
        while True:
            end = self.buf.find(b"\r\n", self.pos)
            if end >= 0:
                text = bytes(self.buf[self.pos:end])
                self.pos = end + 2
                return text
            self.fill()

    def literal(self, size):
        while len(self.buf) - self.pos < size:
            self.fill()
        data = bytes(self.buf[self.pos:self.pos + size])
        self.pos += size
        return data

    def response(self):
        """One response: (its text with literals as {n}, [literals])."""
        text = self.line()
        literals = []
        while True:
            m = re.search(rb"\{(\d+)\+?\}$", text)
            if not m:
                return text, literals
            literals.append(self.literal(int(m.group(1))))
            text = text + b"\x00" + self.line()

    def command(self, text):
        """Sends a command; returns its untagged responses, raises unless OK."""
        self.n += 1
        tag = b"b%d" % self.n
        self.sock.sendall(tag + b" " + text.encode() + b"\r\n")
        got = []
        while True:
            resp = self.response()
            if resp[0].startswith(tag + b" "):
                if not resp[0].startswith(tag + b" OK"):
                    raise RuntimeError("%s: %r" % (text, resp[0][:200]))
                return got
            got.append(resp)

    def close(self):
        try:
            self.command("LOGOUT")
        except (RuntimeError, OSError):
            pass
        self.sock.close()


def session(port, command, select=True):
    """Seconds of `command` in a fresh logged-in session, and its responses."""
    c = Client(port)
    c.command("LOGIN %s %s" % (USER, PASSWORD))
    if select:
        c.command("SELECT INBOX")
    start = time.perf_counter()
    got = c.command(command)
    took = time.perf_counter() - start
    c.close()
    return took, got


def fetch_sizes(responses):
    """seq -> RFC822.SIZE of UID FETCH responses."""
    sizes = {}
    for text, _ in responses:
        m = re.match(rb"\* (\d+) FETCH .*RFC822\.SIZE (\d+)", text)
        if m:
            sizes[int(m.group(1))] = int(m.group(2))
    return sizes


def body_sizes(responses):
    sizes = {}
    for text, literals in responses:
        m = re.match(rb"\* (\d+) FETCH", text)
        if m and literals:
            sizes[int(m.group(1))] = len(literals[0])
    return sizes


def search_count(responses):
    for text, _ in responses:
        if text.startswith(b"* SEARCH"):
            return len(text.split()) - 2
    return 0


def run_phases(port, word):
    """phase -> seconds, plus what must match between the servers."""
    t = {}
    t["select1"], _ = session(port, "SELECT INBOX", select=False)
    t["select"], _ = session(port, "SELECT INBOX", select=False)
    t["uidfetch"], got = session(port, "UID FETCH 1:* (UID FLAGS RFC822.SIZE)")
    sizes = fetch_sizes(got)
    t["env-cold"], _ = session(port, "FETCH 1:* (ENVELOPE)")
    t["env-warm"], _ = session(port, "FETCH 1:* (ENVELOPE)")
    t["body"], got = session(port, "FETCH 1:* (BODY.PEEK[])")
    bodies = body_sizes(got)
    if bodies != sizes:
        wrong = [n for n in sizes if bodies.get(n) != sizes[n]]
        raise RuntimeError("port %d: %d of %d messages' BODY[] differ from RFC822.SIZE, e.g. %s" %
                           (port, len(wrong), len(sizes), wrong[:5]))
    t["headers"], got = session(port, "FETCH 1:* (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])")
    if len(body_sizes(got)) != len(sizes):
        raise RuntimeError("port %d: header fields of %d of %d messages" %
                           (port, len(body_sizes(got)), len(sizes)))
    t["s-subject"], got = session(port, "UID SEARCH SUBJECT %s" % word)
    subject_hits = search_count(got)
    t["s-text"], got = session(port, "UID SEARCH TEXT %s" % word)
    return t, (sorted(sizes.values()), subject_hits, search_count(got))


def search_word(corpus):
    """The longest word of the first message's Subject (found by both searches)."""
    new = os.path.join(corpus, "maildir", "new")
    name = sorted(os.listdir(new))[0]
    with open(os.path.join(new, name), "rb") as f:
        head = f.read(65536).split(b"\r\n\r\n")[0].split(b"\n\n")[0]
    m = re.search(rb"^Subject:(.*)$", head, re.M | re.I)
    words = re.findall(rb"[A-Za-z]{3,}", m.group(1) if m else b"")
    return max(words, key=len).decode() if words else "the"


def write_ini(home, port, extra=b""):
    with open(os.path.join(home, "Haldwick.INI"), "wb") as f:
        f.write(b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=0\r\nIMAPPort=%d\r\nIMAPSPort=0\r\n%s" %
                (USER.encode(), PASSWORD.encode(), port, extra))


def start_gateway(binary, home, port, stdout=subprocess.DEVNULL):
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"))
    proc = subprocess.Popen([binary, "--home", home], env=env, stdin=subprocess.DEVNULL,
                            stdout=stdout, stderr=subprocess.DEVNULL)
    wait_port(port, proc)
    return proc


def wait_exists(c, deadline):
    c.sock.settimeout(max(0.1, deadline - time.monotonic()))
    while time.monotonic() < deadline:
        text = c.line()
        if text.endswith(b" EXISTS"):
            return time.perf_counter()
    raise RuntimeError("no EXISTS while idling")


def idle_dovecot(port, harness, env, corpus, dovecot_dir, rounds):
    run([os.path.join(harness, "dovecot-load"), corpus], env, stdout=subprocess.DEVNULL)
    box = os.path.join(dovecot_dir, "mail", USER)
    session(port, "NOOP", select=True)  # builds the index
    out = []
    for k in range(rounds):
        c = Client(port)
        c.command("LOGIN %s %s" % (USER, PASSWORD))
        c.command("SELECT INBOX")
        c.sock.sendall(b"i IDLE\r\n")
        if not c.line().startswith(b"+"):
            raise RuntimeError("Dovecot refused IDLE")
        tmp = os.path.join(box, "tmp", "idle%d.bench" % k)
        with open(tmp, "wb") as f:
            f.write(b"From: a@example.org\r\nSubject: idle %d\r\n\r\nbody\r\n" % k)
        os.chown(tmp, os.stat(box).st_uid, os.stat(box).st_gid)
        start = time.perf_counter()
        os.rename(tmp, os.path.join(box, "new", "idle%d.bench:2," % k))
        out.append(wait_exists(c, time.monotonic() + 30) - start)
        log("idle dovecot %d: %.2f ms" % (k + 1, out[-1] * 1e3))
        c.sock.sendall(b"DONE\r\n")
        c.close()
    return out


def idle_gateway(binary, work, port, rounds):
    """The gateway fetches a one-message feed through a CGI that waits on a FIFO."""
    out = []
    root = os.path.join(work, "idle")
    if os.path.exists(root):
        shutil.rmtree(root)
    docroot = os.path.join(root, "www")
    os.makedirs(docroot)
    fifo = os.path.join(root, "go")
    os.mkfifo(fifo)
    cgi = os.path.join(docroot, "feed.cgi")
    with open(cgi, "w") as f:
        f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nexec cat %s\n" % fifo)
    os.chmod(cgi, 0o755)
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    http_port = s.getsockname()[1]
    s.close()
    conf = os.path.join(root, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write('server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %d\n'
                'server.errorlog = "%s"\nserver.modules = ("mod_cgi")\n'
                'cgi.assign = (".cgi" => "")\n' % (docroot, http_port,
                                                   os.path.join(root, "error.log")))
    httpd = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL)
    gateway = None
    try:
        wait_port(http_port, httpd)
        for k in range(rounds):
            home = os.path.join(root, "home")
            if os.path.exists(home):
                shutil.rmtree(home)
            os.makedirs(os.path.join(home, "MailBox2"))
            write_ini(home, port, b"[Timer]\r\nUseTimer=1\r\ninterval=60\r\n")
            with open(os.path.join(home, "URLLIST.DAT"), "wb") as f:
                f.write(b"http://127.0.0.1:%d/feed.cgi\r\n" % http_port)
            gateway = start_gateway(binary, home, port, stdout=subprocess.PIPE)
            c = Client(port)
            c.command("LOGIN %s %s" % (USER, PASSWORD))
            c.command("SELECT INBOX")
            c.sock.sendall(b"i IDLE\r\n")
            if not c.line().startswith(b"+"):
                raise RuntimeError("haldwickd refused IDLE")
            # The EXISTS is read beside the log, so that either may come first.
            arrived = []
            reader = threading.Thread(target=lambda: arrived.append(
                wait_exists(c, time.monotonic() + 30)))
            reader.start()
            with open(fifo, "wb") as f:
                f.write(feed_record(k))
            committed = stored_at(gateway, time.monotonic() + 30)
            reader.join()
            if not arrived:
                raise RuntimeError("haldwickd sent no EXISTS within 30 s of its store")
            out.append(arrived[0] - committed)
            log("idle haldwickd %d: %.2f ms" % (k + 1, out[-1] * 1e3))
            c.sock.sendall(b"DONE\r\n")
            c.close()
            stop(gateway)
            gateway = None
    finally:
        stop(gateway)
        stop(httpd)
    return out


FEED_SEPARATOR = b"haldwickhaldwickhaldwickhaldwick\r\n"


def stored_at(gateway, deadline):
    """When the gateway's "N Messages." line was read from its output."""
    fd, pending = gateway.stdout.fileno(), b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            raise RuntimeError("haldwickd ended without storing the feed")
        pending += chunk
        m = re.search(rb"(\d+) Messages\.\r?\n", pending)
        if m:
            if m.group(1) == b"0":
                raise RuntimeError("haldwickd stored nothing from the feed: %r" % pending[-300:])
            return time.perf_counter()
    raise RuntimeError("haldwickd logged no \"N Messages.\" within 30 s: %r" % pending[-300:])


def feed_record(k):
    """A feed of one message, in the form the gateway's fetch reads."""
    return (FEED_SEPARATOR + b"idle-%06d@example\r\n" % k +
            b"From: a@example.org\r\nSubject: idle %d\r\n\r\nbody\r\n.\r\n" % k)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--harness", required=True, help="the shared Dovecot bench harness folder")
    ap.add_argument("--binary-dir", default="build/rel", help="where haldwickd is")
    ap.add_argument("--work", help="work directory (kept; corpora are reused)")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--idle-rounds", type=int, default=9, help="0 leaves the IDLE latency out")
    ap.add_argument("--mixed", type=int, default=2000, help="messages in the mixed corpus")
    ap.add_argument("--small", type=int, default=100000, help="messages in the small corpus")
    ap.add_argument("--corpora", default="mixed,small", help="which corpora, comma-separated")
    ap.add_argument("--port", type=int, default=11810,
                    help="Dovecot's IMAP port; haldwickd uses PORT+200")
    args = ap.parse_args()
    # A timeout's SIGTERM still stops the servers, in the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))

    haldwickd, work, env, harness = prepare_work(args.binary_dir, args.work, args.harness,
                                                 args.port, "haldwick-imap-dovecot-")
    with open(os.path.join(harness, "dovecot.conf.template"), "w") as f:
        f.write(DOVECOT_IMAP_CONF)
    run([os.path.join(harness, "build")], env, stdout=subprocess.DEVNULL)
    dovecot_dir = os.path.join(work, "dovecot")

    counts = {"mixed": args.mixed, "small": args.small}
    chosen = [c for c in CORPORA if c[0] in args.corpora.split(",")]
    corpora = {}
    for name, seed, profile in chosen:
        corpora[name] = os.path.join(work, "corpus", name)
        ensure_corpus(harness, env, corpora[name], counts[name], seed, profile)

    gateway_port = args.port + 200
    gateway = None
    dovecot_started = False
    lines = []
    try:
        run([os.path.join(harness, "dovecot-up")], env, stdout=subprocess.DEVNULL)
        dovecot_started = True
        for name, _, _ in chosen:
            corpus = corpora[name]
            run([os.path.join(harness, "bin", "read-limit"), "--tree", corpus], env,
                stdout=subprocess.DEVNULL)
            word = search_word(corpus)
            home = os.path.join(work, "haldwick-home")
            before = load_average()
            log("== %s: %d messages, %d rounds, search word %r, load average %s" %
                (name, counts[name], args.rounds, word, before))
            rounds = []
            order = ["dovecot", "haldwickd"]
            for k in range(args.rounds):
                shift = k % len(order)
                this_round, checks = {}, {}
                for server in order[shift:] + order[:shift]:
                    if server == "dovecot":
                        run([os.path.join(harness, "dovecot-load"), corpus], env,
                            stdout=subprocess.DEVNULL)
                        this_round[server], checks[server] = run_phases(args.port, word)
                    else:
                        if os.path.exists(home):
                            shutil.rmtree(home)
                        os.makedirs(home)
                        copy_mailbox(corpus, os.path.join(home, "MailBox2"))
                        write_ini(home, gateway_port)
                        gateway = start_gateway(haldwickd, home, gateway_port)
                        this_round[server], checks[server] = run_phases(gateway_port, word)
                        stop(gateway)
                        gateway = None
                d, h = checks["dovecot"], checks["haldwickd"]
                if d[0] != h[0]:
                    raise RuntimeError("%s: the servers' message sizes differ (%d vs %d messages, "
                                       "%d vs %d octets)" % (name, len(d[0]), len(h[0]),
                                                             sum(d[0]), sum(h[0])))
                if d[1:] != h[1:]:
                    raise RuntimeError("%s: searches found %s (dovecot) and %s (haldwickd)" %
                                       (name, d[1:], h[1:]))
                rounds.append(this_round)
                log("round %d (load %s)  %s" % (k + 1, load_average(), "  ".join(
                    "%s d %.4f h %.4f" % (p, this_round["dovecot"][p], this_round["haldwickd"][p])
                    for p in PHASES)))
            after = load_average()
            lines.append("")
            lines.append("%s corpus, %d messages (%d octets), %d rounds; search word %r, hits "
                         "SUBJECT %d TEXT %d; load average before %s, after %s" %
                         (name, len(d[0]), sum(d[0]), len(rounds), word, d[1], d[2], before, after))
            lines.append("  %-10s %12s %12s   %s" % ("phase", "dovecot s", "haldwickd s",
                                                    "dovecot/haldwickd median [quartiles] (extremes)"))
            for p in PHASES:
                dv = [r["dovecot"][p] for r in rounds]
                hv = [r["haldwickd"][p] for r in rounds]
                lines.append("  %-10s %12.4f %12.4f   %s" % (
                    p, median(dv), median(hv), spread([a / b for a, b in zip(dv, hv)])))
        if args.idle_rounds > 0 and "mixed" in corpora:
            before = load_average()
            d = idle_dovecot(args.port, harness, env, corpora["mixed"], dovecot_dir,
                             args.idle_rounds)
            h = idle_gateway(haldwickd, work, gateway_port, args.idle_rounds)
            lines.append("")
            lines.append("IDLE latency, %d rounds; load average before %s, after %s" %
                         (len(d), before, load_average()))
            lines.append("  dovecot   (rename into new/ -> EXISTS): median %.2f ms, %s" %
                         (median(d) * 1e3, " ".join("%.1f" % (x * 1e3) for x in d)))
            lines.append("  haldwickd (\"N Messages.\" read -> EXISTS): median %.2f ms, %s" %
                         (median(h) * 1e3, " ".join("%.1f" % (x * 1e3) for x in h)))
    finally:
        stop(gateway)
        if dovecot_started:
            subprocess.run([os.path.join(harness, "dovecot-down")], env=env,
                           stdout=subprocess.DEVNULL)
    write_report(os.path.join(work, "imap-report.txt"), lines)


if __name__ == "__main__":
    main()

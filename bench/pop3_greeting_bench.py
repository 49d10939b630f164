#!/usr/bin/env python3
"""Connect-to-greeting time and STAT then LIST, by mailbox size, against Dovecot.

  bench/pop3_greeting_bench.py --harness DIR [--binary-dir build/rel]
      [--work DIR] [--rounds 9] [--sizes 10000,100000,300000] [--port 11710]

DIR is the POP3 benchmark harness (the folder with make-corpus, pop3-bench and
dovecot-up); it is copied into the work directory and built there, as
pop3_dovecot_bench.py does. For each size a corpus of small messages (2 to 10
KiB) is made with its make-corpus (reused when the work directory holds it).

The gateway greets only once the mailbox is loaded, so its greeting grows with
the lists; Dovecot greets from its login process before it opens the mailbox.
Each round measures, for both servers in turning order:

  greeting   connect to the end of the greeting line, over 5 connections of
             which the median is the round's figure (each then sends QUIT,
             waits for the close and rests 2.2 s, past the gateway's pause
             after a session, so the next one finds the server listening)
  stat+list  pop3-bench's STAT and LIST phases, one session each

and, for the gateway, the peak resident memory of its process (VmHWM) over
the whole size: a session's peak, since the process only serves sessions.

Dovecot's index is built before the first round (a STAT session), as a client
that connects every few minutes finds it. The report gives, per size, the
medians in milliseconds and the per-round ratios gateway / Dovecot with their
quartiles, and the load average before and after. Every server listens on
127.0.0.1 only; the gateway is stopped by its PID, Dovecot by its master's.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pop3_dovecot_bench import (PASSWORD, USER, copy_mailbox, ensure_corpus,  # noqa: E402
                                load_average, log, median, prepare_work, read_phases, run,
                                spread, start_haldwickd, stop, write_report)

CONNECTIONS = 5  # greetings timed in one round; their median is the round's figure
# The gateway pauses 2 s after each session before it accepts the next one, so
# a connection made sooner would time that pause, not the greeting. Both
# servers get the same rest between connections.
REST = 2.2
IO_TIMEOUT = 120  # seconds for any one reply


def greeting_seconds(port):
    """Seconds from connect() to the end of the greeting line, then QUIT."""
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
        got = b""
        while not got.endswith(b"\r\n"):
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("port %d closed before its greeting" % port)
            got += chunk
        took = time.perf_counter() - start
        if not got.startswith(b"+OK"):
            raise RuntimeError("port %d greeted with %r" % (port, got[:80]))
        s.sendall(b"QUIT\r\n")
        while s.recv(4096):
            pass
    time.sleep(REST)
    return took


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--harness", required=True, help="the POP3 benchmark harness folder")
    ap.add_argument("--binary-dir", default="build/rel", help="where haldwickd is")
    ap.add_argument("--work", help="work directory (kept; corpora are reused)")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--sizes", default="10000,100000,300000", help="mailbox sizes, comma-separated")
    ap.add_argument("--port", type=int, default=11710, help="Dovecot's port; haldwickd uses PORT+200")
    args = ap.parse_args()

    haldwickd, work, env, harness = prepare_work(args.binary_dir, args.work, args.harness,
                                                 args.port, "haldwick-greeting-")
    run([os.path.join(harness, "build")], env, stdout=subprocess.DEVNULL)
    bench = os.path.join(harness, "bin", "pop3-bench")
    sizes = [int(n) for n in args.sizes.split(",")]
    gateway_port = args.port + 200

    lines = []
    gateway = None
    dovecot_started = False
    try:
        run([os.path.join(harness, "dovecot-up")], env, stdout=subprocess.DEVNULL)
        dovecot_started = True
        for n in sizes:
            corpus = os.path.join(work, "corpus", "small%d" % n)
            ensure_corpus(harness, env, corpus, n, 3, "small")
            expect = os.path.join(corpus, "expect.tsv")
            home = os.path.join(work, "haldwick-home")
            if os.path.exists(home):
                shutil.rmtree(home)
            os.makedirs(home)
            copy_mailbox(corpus, os.path.join(home, "MailBox2"))
            run([os.path.join(harness, "dovecot-load"), corpus], env, stdout=subprocess.DEVNULL)
            gateway = start_haldwickd(haldwickd, home, gateway_port)
            servers = {
                "dovecot": (args.port, []),
                "haldwickd": (gateway_port, ["--size-mode", "wire"]),
            }

            def phases(server, out):
                port, more = servers[server]
                with open(out, "w") as f:
                    run([bench, "--host", "127.0.0.1", "--port", str(port), "--user", USER,
                         "--pass", PASSWORD, "--expect", expect, "--timeout", str(IO_TIMEOUT),
                         "--phases", "stat,list", *more], env, stdout=f)
                got = read_phases(out)
                time.sleep(REST)
                return got["stat"] + got["list"]

            scratch = os.path.join(work, "phases.txt")
            phases("dovecot", scratch)  # builds Dovecot's index
            before = load_average()
            log("== %d messages, %d rounds, load average %s" % (n, args.rounds, before))
            rounds = []
            order = list(servers)
            for k in range(args.rounds):
                shift = k % len(order)
                this_round = {}
                for server in order[shift:] + order[:shift]:
                    port = servers[server][0]
                    greet = median([greeting_seconds(port) for _ in range(CONNECTIONS)])
                    this_round[server] = (greet, phases(server, scratch))
                rounds.append(this_round)
                log("round %d  greeting h %.2f ms d %.2f ms  stat+list h %.2f ms d %.2f ms" % (
                    k + 1, this_round["haldwickd"][0] * 1e3, this_round["dovecot"][0] * 1e3,
                    this_round["haldwickd"][1] * 1e3, this_round["dovecot"][1] * 1e3))
            peak = peak_rss_mib(gateway.pid)
            stop(gateway)
            gateway = None
            after = load_average()

            def col(server, i):
                return [r[server][i] for r in rounds]

            lines.append("")
            lines.append("%d messages, %d rounds; load average before %s, after %s" %
                         (n, args.rounds, before, after))
            for i, what in ((0, "greeting"), (1, "stat+list")):
                h, d = col("haldwickd", i), col("dovecot", i)
                lines.append("  %-9s haldwickd %8.2f ms  dovecot %8.2f ms  haldwickd/dovecot %s" % (
                    what, median(h) * 1e3, median(d) * 1e3, spread([a / b for a, b in zip(h, d)])))
            lines.append("  haldwickd peak resident memory %.1f MiB" % peak)
    finally:
        stop(gateway)
        if dovecot_started:
            subprocess.run([os.path.join(harness, "dovecot-down")], env=env,
                           stdout=subprocess.DEVNULL)
    write_report(os.path.join(work, "greeting-report.txt"), lines)


if __name__ == "__main__":
    main()

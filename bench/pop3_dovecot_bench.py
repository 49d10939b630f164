#!/usr/bin/env python3
"""POP3 benchmark against Dovecot and a bare floor server, in the same rounds.

  bench/pop3_dovecot_bench.py --harness DIR [--binary-dir build/rel]
      [--work DIR] [--rounds 9] [--mixed 2000] [--small 100000] [--port 11710]

DIR is the POP3 benchmark harness (the folder with make-corpus, pop3-bench,
pop3-floor and dovecot-up); it is copied into the work directory, built there
and run from the copy, since the original may be read-only. Two corpora are
made with its make-corpus (reused when the work directory already holds them):
"mixed" (sizes from 2 KiB to 5 MiB) and "small" (2 to 10 KiB each). For each
corpus, every round runs these servers one after the other, each phase
(STAT, LIST, UIDL, RETR of every message, TOP n 0 of every message) in a
pop3-bench session of its own:

  dovecot   Dovecot after its index is built: the corpus maildir freshly
            loaded and one untimed STAT session at the start of the round
  floor     pop3-floor, the harness's bare server over the gateway's form
  haldwickd the gateway, over a copy of the same mailbox

The order of the three turns by one each round, so that none always follows
the same one. Besides pop3-bench's phase times, the CPU time of the floor's
and haldwickd's threads over each session is read from /proc (the scheduler's
nanosecond count; a helper thread that ends within the session is not
counted), which a loaded machine disturbs far less than the elapsed time.

The report gives, per corpus and phase, the median of the per-round ratios
with their quartiles and extremes: haldwickd's speed as a fraction of the
floor's and as a multiple of Dovecot's (time of the other over time of
haldwickd), the floor's CPU time over haldwickd's, and for STAT then LIST
haldwickd's time as a fraction of Dovecot's. Only ratios taken in the same
round are compared: the machine's speed drifts over minutes. The load
average before and after each corpus is printed beside it.

Every server listens on 127.0.0.1 only; pop3-floor and haldwickd are stopped
by their PIDs, Dovecot by its master's PID (dovecot-down).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

USER = "bench"
PASSWORD = "benchpass"
PHASES = ("stat", "list", "uidl", "retr", "top0")
CORPORA = (
    # name, seed, make-corpus profile
    ("mixed", 1, "mixed"),
    ("small", 3, "small"),
)
START_TIMEOUT = 30  # seconds for a server to open its port


def log(text):
    print(text, flush=True)


def harness_env(work, port):
    return dict(os.environ, BENCH_WORK=work, DOVECOT_PORT=str(port),
                BENCH_USER=USER, BENCH_PASS=PASSWORD)


def prepare_work(binary_dir, work_arg, harness_src, port, prefix):
    """haldwickd's path, the work directory (made when not given), the
    harness's environment, and the harness copied into the work directory,
    since the original may be read-only."""
    haldwickd = os.path.abspath(os.path.join(binary_dir, "haldwickd"))
    if not os.access(haldwickd, os.X_OK):
        sys.exit("no haldwickd in %s (build it with -DCMAKE_BUILD_TYPE=Release)" % binary_dir)
    work = os.path.abspath(work_arg or tempfile.mkdtemp(prefix=prefix))
    os.makedirs(work, exist_ok=True)
    env = harness_env(work, port)
    harness = os.path.join(work, "harness")
    if os.path.abspath(harness_src) != harness:
        if os.path.exists(harness):
            shutil.rmtree(harness)
        shutil.copytree(harness_src, harness, ignore=shutil.ignore_patterns("bin"))
    return haldwickd, work, env, harness


def write_report(path, lines):
    """The report's lines into `path`, and on the screen."""
    text = "\n".join(lines)
    with open(path, "w") as f:
        f.write(text.lstrip("\n") + "\n")
    log(text)


def run(argv, env, **more):
    subprocess.run(argv, env=env, check=True, **more)


def wait_port(port, proc=None):
    import socket
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("%s ended with %d before it listened" % (proc.args[0], proc.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("nothing listens on 127.0.0.1:%d after %d s" % (port, START_TIMEOUT))


def stop(proc):
    """Ends a server we started, by its PID."""
    if proc is None or proc.poll() is not None:
        return
    os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()


def corpus_size(corpus):
    with open(os.path.join(corpus, "mailbox", "UIDLLIST.DAT"), "rb") as f:
        return sum(1 for line in f if line.strip())


def ensure_corpus(harness, env, corpus, count, seed, profile):
    if os.path.exists(os.path.join(corpus, "corpus.json")) and corpus_size(corpus) == count:
        return
    log("making %d %s messages in %s" % (count, profile, corpus))
    run([os.path.join(harness, "make-corpus"), "--n", str(count), "--seed", str(seed),
         "--profile", profile, "--out", corpus], env, stdout=subprocess.DEVNULL)


def copy_mailbox(corpus, dest):
    """Message files hard-linked (nothing here deletes them), lists copied:
    the gateway rewrites them at QUIT."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    src = os.path.join(corpus, "mailbox")
    run(["cp", "-al", src, dest], None)
    for name in ("FILENAMELIST.DAT", "UIDLLIST.DAT"):
        os.remove(os.path.join(dest, name))
        shutil.copy(os.path.join(src, name), os.path.join(dest, name))


def start_haldwickd(binary, home, port):
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "Haldwick.INI"), "wb") as f:
        f.write(b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\n" %
                (USER.encode(), PASSWORD.encode(), port))
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"))
    proc = subprocess.Popen([binary, "--home", home], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port, proc)
    return proc


def read_phases(path):
    """phase -> seconds from one pop3-bench output file."""
    phases = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[0] in PHASES:
                phases[fields[0]] = float(fields[1])
    return phases


def thread_cpu_seconds(pid):
    """CPU seconds the live threads of process PID have used so far."""
    total = 0
    tasks = "/proc/%d/task" % pid
    for tid in os.listdir(tasks):
        try:
            with open(os.path.join(tasks, tid, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def median(values):
    return statistics.median(values) if values else float("nan")


def spread(values):
    """ "median [first quartile, third quartile] (min..max)" of per-round ratios."""
    if not values:
        return "-"
    if len(values) < 2:
        return "%.3f" % values[0]
    q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return "%.3f [%.3f, %.3f] (%.3f..%.3f)" % (median(values), q1, q3, min(values), max(values))


def load_average():
    return "%.1f %.1f %.1f" % os.getloadavg()


def report(rounds_data, corpus_names, phases, loads):
    """rounds_data[corpus] is a list of rounds: {server: {phase: (secs, cpu)}}."""
    lines = []
    for name in corpus_names:
        per_round = rounds_data[name]
        lines.append("")
        lines.append("%s corpus, %d rounds; load average before %s, after %s" %
                     (name, len(per_round), loads[name][0], loads[name][1]))
        lines.append("  medians of seconds (pop3-bench's phase times) and of the server's CPU seconds")
        lines.append("  %-6s %10s %10s %10s %10s %10s" %
                     ("phase", "haldwickd", "floor", "dovecot", "h cpu", "floor cpu"))
        for phase in phases:
            col = lambda server, i: [r[server][phase][i] for r in per_round]  # noqa: E731
            lines.append("  %-6s %10.4f %10.4f %10.4f %10.4f %10.4f" % (
                phase, median(col("haldwickd", 0)), median(col("floor", 0)),
                median(col("dovecot", 0)), median(col("haldwickd", 1)), median(col("floor", 1))))
        lines.append("  per-round ratios: median [quartiles] (extremes)")
        for phase in phases:
            h = [r["haldwickd"][phase] for r in per_round]
            f = [r["floor"][phase] for r in per_round]
            d = [r["dovecot"][phase] for r in per_round]
            lines.append("  %-6s of floor      %s" % (phase, spread([b[0] / a[0] for a, b in zip(h, f)])))
            lines.append("  %-6s x dovecot     %s" % (phase, spread([b[0] / a[0] for a, b in zip(h, d)])))
            lines.append("  %-6s floor cpu / h %s" % (phase, spread([b[1] / a[1] for a, b in zip(h, f)
                                                                      if a[1] > 0])))
        if "stat" in phases and "list" in phases:
            sl_h = [r["haldwickd"]["stat"][0] + r["haldwickd"]["list"][0] for r in per_round]
            sl_d = [r["dovecot"]["stat"][0] + r["dovecot"]["list"][0] for r in per_round]
            lines.append("  STAT then LIST: haldwickd %.4f s, dovecot %.4f s; of Dovecot's time %s" %
                         (median(sl_h), median(sl_d), spread([a / b for a, b in zip(sl_h, sl_d)])))
        for phase in ("retr", "top0"):
            if phase not in phases:
                continue
            lines.append("  %s of floor, round by round: %s" % (phase, " ".join(
                "%.2f" % (r["floor"][phase][0] / r["haldwickd"][phase][0]) for r in per_round)))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--harness", required=True, help="the POP3 benchmark harness folder")
    ap.add_argument("--binary-dir", default="build/rel", help="where haldwickd is")
    ap.add_argument("--work", help="work directory (kept; corpora are reused)")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--mixed", type=int, default=2000, help="messages in the mixed corpus")
    ap.add_argument("--small", type=int, default=100000, help="messages in the small corpus")
    ap.add_argument("--corpora", default="mixed,small", help="which corpora, comma-separated")
    ap.add_argument("--phases", default=",".join(PHASES),
                    help="which phases, comma-separated (default all: %(default)s)")
    ap.add_argument("--port", type=int, default=11710,
                    help="Dovecot's port; the floor uses PORT+100, haldwickd PORT+200")
    args = ap.parse_args()

    haldwickd, work, env, harness = prepare_work(args.binary_dir, args.work, args.harness,
                                                 args.port, "haldwick-pop3-dovecot-")
    run([os.path.join(harness, "build")], env, stdout=subprocess.DEVNULL)
    bench = os.path.join(harness, "bin", "pop3-bench")

    counts = {"mixed": args.mixed, "small": args.small}
    chosen = [c for c in CORPORA if c[0] in args.corpora.split(",")]
    asked = ["top0" if p == "top" else p for p in args.phases.split(",")]
    chosen_phases = [p for p in PHASES if p in asked]
    corpora = {}
    for name, seed, profile in chosen:
        corpora[name] = os.path.join(work, "corpus", name)
        ensure_corpus(harness, env, corpora[name], counts[name], seed, profile)

    results = os.path.join(work, "results", time.strftime("%Y%m%d-%H%M%S"))
    os.makedirs(results)
    floor_port, gateway_port = args.port + 100, args.port + 200
    dovecot_started = False
    floor = gateway = None
    rounds_data, loads = {}, {}
    try:
        run([os.path.join(harness, "dovecot-up")], env, stdout=subprocess.DEVNULL)
        dovecot_started = True
        for name, _, _ in chosen:
            corpus = corpora[name]
            # Every server then reads from the page cache, from the first round on.
            run([os.path.join(harness, "bin", "read-limit"), "--tree", corpus], env,
                stdout=subprocess.DEVNULL)
            expect = os.path.join(corpus, "expect.tsv")
            floor_box = os.path.join(work, "floorbox")
            copy_mailbox(corpus, floor_box)
            home = os.path.join(work, "haldwick-home")
            if os.path.exists(home):
                shutil.rmtree(home)
            os.makedirs(home)
            copy_mailbox(corpus, os.path.join(home, "MailBox2"))
            floor = subprocess.Popen([os.path.join(harness, "bin", "pop3-floor"), "--port",
                                      str(floor_port), "--mailbox", floor_box])
            wait_port(floor_port, floor)
            gateway = start_haldwickd(haldwickd, home, gateway_port)
            servers = {
                # name: (port, user, password, extra client arguments, process or None)
                "dovecot": (args.port, USER, PASSWORD, [], None),
                "floor": (floor_port, "x", "y", [], floor),
                "haldwickd": (gateway_port, USER, PASSWORD, ["--size-mode", "wire"], gateway),
            }
            order = list(servers)

            def session(server, phase, out):
                port, user, password, more, proc = servers[server]
                argv = [bench, "--host", "127.0.0.1", "--port", str(port), "--user", user,
                        "--pass", password, "--expect", expect, "--timeout", "300",
                        "--phases", phase, *more]
                cpu = thread_cpu_seconds(proc.pid) if proc else 0.0
                with open(out, "w") as f:
                    run(argv, env, stdout=f)
                cpu = thread_cpu_seconds(proc.pid) - cpu if proc else float("nan")
                if out == os.devnull:
                    return None
                return read_phases(out)[phase if phase != "top" else "top0"], cpu

            log("== %s: %d messages, %d rounds, load average %s" %
                (name, counts[name], args.rounds, load_average()))
            loads[name] = [load_average(), None]
            rounds_data[name] = []
            for k in range(1, args.rounds + 1):
                shift = (k - 1) % len(order)
                this_round = {}
                for server in order[shift:] + order[:shift]:
                    if server == "dovecot":
                        run([os.path.join(harness, "dovecot-load"), corpus], env,
                            stdout=subprocess.DEVNULL)
                        session("dovecot", "stat", os.devnull)  # builds the index
                    this_round[server] = {}
                    for phase in chosen_phases:
                        asked_as = "top" if phase == "top0" else phase
                        out = os.path.join(results, "%s__%s__%s.run%d.txt" % (name, server, phase, k))
                        this_round[server][phase] = session(server, asked_as, out)
                rounds_data[name].append(this_round)
                log("round %d  %s  (load %s)" % (k, "  ".join(
                    "%s %s" % (phase, " ".join("%s %.3fs" % (server[0], this_round[server][phase][0])
                                               for server in order))
                    for phase in chosen_phases), load_average()))
            loads[name][1] = load_average()
            stop(gateway)
            stop(floor)
            gateway = floor = None
    finally:
        stop(gateway)
        stop(floor)
        if dovecot_started:
            subprocess.run([os.path.join(harness, "dovecot-down")], env=env,
                           stdout=subprocess.DEVNULL)
    text = report(rounds_data, [name for name, _, _ in chosen], chosen_phases, loads)
    with open(os.path.join(results, "report.txt"), "w") as f:
        f.write(text.lstrip("\n") + "\n")
    log(text)
    log("\nraw outputs and report.txt in %s" % results)


if __name__ == "__main__":
    main()

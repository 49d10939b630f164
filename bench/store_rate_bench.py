#!/usr/bin/env python3
"""Fetch and store rate against `curl -o FILE && sync`, round by round.

  bench/store_rate_bench.py [--binary-dir build/bench] [--old-binary-dir DIR]
      [--rounds 9] [--records 20000] [--record-kib 2] [--megabytes 0]

A feed is served as a static file by lighttpd on 127.0.0.1. Each round runs,
in turning order:

  curl+sync   `curl -o FILE URL && sync`: the bytes fetched and made durable
              on the same disk, the least any gateway can do
  haldwickd   `haldwickd --receive-once` into an empty mailbox (every record
              is new, so every one is stored)
  old         the same with a second binary (--old-binary-dir), so that two
              builds are compared on the same machine in the same run

The feed is --records messages of --record-kib KiB, or, with --megabytes,
about that many megabytes of mixed sizes (85% 2-10 KiB, 13% 50-200 KiB, 2%
1-5 MiB, seeded). The report gives each program's median seconds and
messages per second with quartiles, the per-round ratios haldwickd / curl+sync
(and old / curl+sync, old / haldwickd), and the load average before and
after. Each round checks that every record was stored. lighttpd is stopped by
its PID at the end.
"""

import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_bench import SEP, start_lighttpd  # noqa: E402

KIB = 1024
MIB = 1024 * KIB


def record_sizes(args):
    if args.megabytes == 0:
        return [args.record_kib * KIB] * args.records
    rng = random.Random(7)
    sizes, total = [], 0
    while total < args.megabytes * 1000 * 1000:
        p = rng.random()
        low, high = ((1 * MIB, 5 * MIB) if p < 0.02 else (50 * KIB, 200 * KIB) if p < 0.15
                     else (2 * KIB, 10 * KIB))
        size = int(low * (high / low) ** rng.random())
        sizes.append(size)
        total += size
    return sizes


def write_feed(path, sizes):
    line = b"x" * 76 + b"\r\n"
    with open(path, "wb") as f:
        for i, size in enumerate(sizes):
            head = b"Subject: message %d\r\n\r\n" % i
            f.write(SEP + b"rate-%07d@example\r\n" % i)
            f.write(head)
            f.write(line * max(1, (size - len(head)) // len(line)))
            f.write(b".\r\n")
    return os.path.getsize(path)


def timed(argv, **more):
    start = time.monotonic()
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **more)
    return time.monotonic() - start


def fresh_home(root, url):
    home = os.path.join(root, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(home, "MailBox2"))
    with open(os.path.join(home, "URLLIST.DAT"), "wb") as f:
        f.write(url.encode() + b"\r\n")
    with open(os.path.join(home, "Haldwick.INI"), "wb") as f:
        f.write(b"[Haldwick]\r\nCode=bench\r\nMaxFeedMB=4000\r\n")
    return home


def stored_count(home):
    with open(os.path.join(home, "MailBox2", "UIDLLIST.DAT"), "rb") as f:
        return sum(1 for line in f if line.strip())


def spread(values):
    q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return "%.3f [%.3f, %.3f]" % (statistics.median(values), q1, q3)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary-dir", default="build/bench")
    ap.add_argument("--old-binary-dir", help="a second build to run beside the first")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--records", type=int, default=20000)
    ap.add_argument("--record-kib", type=int, default=2)
    ap.add_argument("--megabytes", type=int, default=0, help="mixed sizes up to this many MB")
    ap.add_argument("--work", help="scratch folder on the disk to measure (default: a temporary one)")
    args = ap.parse_args()
    programs = {"haldwickd": os.path.abspath(os.path.join(args.binary_dir, "haldwickd"))}
    if args.old_binary_dir:
        programs["old"] = os.path.abspath(os.path.join(args.old_binary_dir, "haldwickd"))
    for path in programs.values():
        if not os.access(path, os.X_OK):
            sys.exit("no haldwickd at %s" % path)

    root = tempfile.mkdtemp(prefix="haldwick-store-rate-", dir=args.work)
    server = None
    try:
        docroot = os.path.join(root, "www")
        os.makedirs(docroot)
        sizes = record_sizes(args)
        feed_bytes = write_feed(os.path.join(docroot, "feed.txt"), sizes)
        server, port = start_lighttpd(root, docroot)
        url = "http://127.0.0.1:%d/feed.txt" % port
        out = os.path.join(root, "curl.out")
        names = ["curl+sync", *programs]
        times = {name: [] for name in names}
        before = "%.1f %.1f %.1f" % os.getloadavg()
        print("feed: %d records, %.1f MB; %d rounds; load average %s" %
              (len(sizes), feed_bytes / 1e6, args.rounds, before), flush=True)
        for k in range(args.rounds):
            shift = k % len(names)
            for name in names[shift:] + names[:shift]:
                subprocess.run(["sync"], check=True)
                if name == "curl+sync":
                    if os.path.exists(out):
                        os.remove(out)
                    secs = timed(["sh", "-c", 'curl -s -o "$1" "$2" && sync', "sh", out, url])
                else:
                    home = fresh_home(root, url)
                    subprocess.run(["sync"], check=True)
                    secs = timed([programs[name], "--home", home, "--receive-once"])
                    if stored_count(home) != len(sizes):
                        sys.exit("%s stored %d of %d records" % (name, stored_count(home), len(sizes)))
                times[name].append(secs)
            print("round %d  %s" % (k + 1, "  ".join("%s %.3fs" % (n, times[n][-1]) for n in names)),
                  flush=True)
        after = "%.1f %.1f %.1f" % os.getloadavg()
        print("\nmedian seconds [quartiles], messages per second")
        for name in names:
            print("  %-10s %s  %9.0f msg/s" % (name, spread(times[name]),
                                                len(sizes) / statistics.median(times[name])))
        print("per-round ratios, median [quartiles]")
        base = times["curl+sync"]
        for name in programs:
            print("  %-10s / curl+sync  %s" % (name, spread([a / b for a, b in zip(times[name], base)])))
        if "old" in programs:
            print("  store rate new / old   %s" % spread([o / n for n, o in zip(times["haldwickd"],
                                                                              times["old"])]))
        print("load average before %s, after %s" % (before, after))
        return 0
    finally:
        if server is not None:
            os.kill(server.pid, signal.SIGTERM)
            server.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

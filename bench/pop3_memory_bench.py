#!/usr/bin/env python3
"""POP3 memory benchmark: the resident memory of an idle haldwickd before and
after one session over a large mailbox (300,000 messages by default).

  bench/pop3_memory_bench.py [--binary-dir build] [--messages 300000]
                             [--haldwickd PATH]

It writes a mailbox of small messages into a temporary home, starts
haldwickd on a free port of 127.0.0.1, and reads its resident set (VmRSS)
once it is idle. One poplib client then logs in and runs STAT, LIST, UIDL,
RETR of the first and last message, and QUIT without deleting anything.
Once the session has closed and the pause after it has passed, the resident
set is read again, with the peak (VmHWM). haldwickd is stopped by its PID.
The goal is an idle gateway under 8 MiB after the session; it is judged
on the whole resident set and on its part that is not file-backed (the
heap, without the program's and the libraries' mapped code). --haldwickd
runs another build, for comparison.
"""

import argparse
import os
import poplib
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from servers import free_port, stop_process  # noqa: E402

USER = "bench"
PASSWORD = "bench"
GOAL_BYTES = 8 * 1024 * 1024


def status_bytes(pid, field):
    """A "kB" field of /proc/PID/status, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no %s for process %d" % (field, pid))


def write_mailbox(home, count):
    box = os.path.join(home, "MailBox2")
    os.mkdir(box)
    names, uidls = [], []
    for i in range(count):
        name = "m%06d.eml" % i
        with open(os.path.join(box, name), "wb") as f:
            f.write(b"From: bench@example.org\r\nSubject: message %d\r\n\r\n"
                    b"A short body line of a small message.\r\n.\r\n" % i)
        names.append(name.encode() + b"\r\n")
        uidls.append(b"bench-%06d@example.org\r\n" % i)
    with open(os.path.join(box, "FILENAMELIST.DAT"), "wb") as f:
        f.write(b"".join(names))
    with open(os.path.join(box, "UIDLLIST.DAT"), "wb") as f:
        f.write(b"".join(uidls))


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary-dir", default="build")
    parser.add_argument("--haldwickd", help="the haldwickd to run (default: BINARY_DIR/haldwickd)")
    parser.add_argument("--messages", type=int, default=300000)
    args = parser.parse_args()
    binary = args.haldwickd or os.path.join(args.binary_dir, "haldwickd")
    if not os.access(binary, os.X_OK):
        sys.exit("no haldwickd at %s (build it first)" % binary)

    with tempfile.TemporaryDirectory(prefix="pop3-memory-bench-") as tmp:
        home = os.path.join(tmp, "home")
        config = os.path.join(tmp, "config")
        os.mkdir(home)
        os.mkdir(config)
        start = time.monotonic()
        write_mailbox(home, args.messages)
        print("mailbox: %d messages written in %.1f s" % (args.messages, time.monotonic() - start))
        port = free_port()
        with open(os.path.join(home, "Haldwick.INI"), "wb") as f:
            f.write(b"[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\n" %
                    (USER.encode(), PASSWORD.encode(), port))
        log_path = os.path.join(tmp, "haldwickd.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([binary, "--home", home], stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL,
                                    env=dict(os.environ, XDG_CONFIG_HOME=config))
        try:
            def logged(text):
                with open(log_path, "rb") as f:
                    return text in f.read()
            wait_for(lambda: logged(b" POP3 Server Started "), 30, "the server to start")
            time.sleep(1.0)
            idle_before = status_bytes(proc.pid, "VmRSS")
            anon_before = status_bytes(proc.pid, "RssAnon")

            start = time.monotonic()
            client = poplib.POP3("127.0.0.1", port, timeout=120)
            client.user(USER)
            client.pass_(PASSWORD)
            count, _ = client.stat()
            listing = client.list()[1]
            uidls = client.uidl()[1]
            first = client.retr(1)[1]
            last = client.retr(count)[1]
            during = status_bytes(proc.pid, "VmRSS")
            client.quit()
            seconds = time.monotonic() - start
            if not (count == len(listing) == len(uidls) == args.messages and first and last):
                sys.exit("the session did not see every message (%d)" % count)

            wait_for(lambda: logged(b" Session closed for user "), 60, "the session to close")
            time.sleep(3.0)  # past the pause after the session
            idle_after = status_bytes(proc.pid, "VmRSS")
            anon_after = status_bytes(proc.pid, "RssAnon")
            peak = status_bytes(proc.pid, "VmHWM")
        finally:
            stop_process(proc, signal.SIGTERM)

    mib = 1024.0 * 1024.0
    print("session: STAT, LIST, UIDL, 2 RETR, QUIT in %.2f s" % seconds)
    print("resident, idle before the session: %6.1f MiB (%.1f MiB of it not file-backed)" %
          (idle_before / mib, anon_before / mib))
    print("resident, during the session:      %6.1f MiB" % (during / mib))
    print("resident, peak:                    %6.1f MiB" % (peak / mib))
    print("resident, idle after the session:  %6.1f MiB (%.1f MiB of it not file-backed)" %
          (idle_after / mib, anon_after / mib))
    print("goal: idle after the session under 8 MiB: %s" %
          ("PASS" if idle_after < GOAL_BYTES else "FAIL"))
    # What is file-backed is the program's and its libraries' code (OpenSSL's
    # libcrypto alone is about 4 MiB once TLS is set up), shared with every
    # process that maps the same files; what the heap gives back is the rest.
    print("       its part not file-backed under 8 MiB: %s" %
          ("PASS" if anon_after < GOAL_BYTES else "FAIL"))


if __name__ == "__main__":
    main()

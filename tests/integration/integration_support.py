"""Shared pieces of the end-to-end tests: lighttpd running the mail CGI,
haldwickd with a temporary application directory, the POP3 clients (curl,
mpop, fetchmail), and a runner that ends with "N passed, M failed".

Every server listens on 127.0.0.1, every wait is bounded, and every process
a test starts is stopped by its PID.
"""

import getpass
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

SOURCE_DIR = os.environ.get("HALDWICK_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("HALDWICK_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
HALDWICKD = os.path.join(BINARY_DIR, "haldwickd")
CGI_SOURCE = os.path.join(SOURCE_DIR, "cgi", "haldwick_feed.py")

START_TIMEOUT = 10.0   # seconds for a server to accept connections
STOP_TIMEOUT = 15.0    # seconds for a process to end after its stop signal
# The POP3 server pauses 2 s after every session, and a store waits for a
# session to end: waits for the gateway allow for several of both.
WAIT = 30.0
CLIENT_TIMEOUT = 60.0  # seconds for one run of a POP3 client


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def transfer_form(data):
    """A Maildir message as a POP3 client has it once the dot-stuffing is
    undone: every line ended by CR LF (CR LF, a lone CR and a lone LF each
    end a line; a last line without an end gets one)."""
    lines = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return b"".join(line + b"\r\n" for line in lines)


def lighttpd_binary():
    return shutil.which("lighttpd") or (
        "/usr/sbin/lighttpd" if os.access("/usr/sbin/lighttpd", os.X_OK) else None)


def process_gone(pid):
    """True when `pid` has ended (a zombie that nobody reaps counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True
    return state in ("Z", "X")


def wait_gone(pid, timeout=STOP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process_gone(pid):
            return True
        time.sleep(0.05)
    return process_gone(pid)


def processes_naming(text):
    """PIDs of the processes whose command line contains `text`."""
    found = []
    needle = text.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cmdline = read("/proc/%s/cmdline" % entry)
        except OSError:
            continue
        if needle in cmdline and not process_gone(int(entry)):
            found.append(int(entry))
    return found


def stop_process(proc, sig=signal.SIGTERM):
    """Stops a subprocess.Popen by its PID: `sig`, then SIGKILL."""
    if proc.poll() is not None:
        return proc.returncode
    os.kill(proc.pid, sig)
    try:
        return proc.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        return proc.wait(STOP_TIMEOUT)


class Lighttpd:
    """lighttpd on 127.0.0.1 running the mail CGI at /haldwick/haldwick_feed.py
    with its settings file beside it."""

    def __init__(self, root, maildir, code):
        self.root = root
        self.www = os.path.join(root, "www")
        cgi_dir = os.path.join(self.www, "haldwick")
        os.makedirs(cgi_dir)
        shutil.copy(CGI_SOURCE, os.path.join(cgi_dir, "haldwick_feed.py"))
        write(os.path.join(cgi_dir, "haldwick_feed.conf"),
              ("[feed]\nmaildir = %s\ncode = %s\n" % (maildir, code)).encode())
        self.cgi_log = os.path.join(root, "cgi-stderr.log")
        self.process = None
        binary = lighttpd_binary()
        if binary is None:
            raise RuntimeError("lighttpd is not installed (scripts/bootstrap.sh installs it)")
        for _ in range(3):  # another program may take the port first
            self.port = free_port()
            conf = os.path.join(root, "lighttpd.conf")
            write(conf, ('server.modules = ("mod_access", "mod_cgi")\n'
                         'server.document-root = "%s"\n'
                         'server.bind = "127.0.0.1"\n'
                         'server.port = %d\n'
                         'server.errorlog = "%s"\n'
                         'server.breakagelog = "%s"\n'
                         'cgi.assign = (".py" => "%s")\n'
                         'url.access-deny = (".conf")\n'
                         % (self.www, self.port, os.path.join(root, "lighttpd-error.log"),
                            self.cgi_log, sys.executable)).encode())
            self.process = subprocess.Popen([binary, "-D", "-f", conf],
                                            stdin=subprocess.DEVNULL)
            if self._wait_until_listening():
                self.url = "http://127.0.0.1:%d/haldwick/haldwick_feed.py" % self.port
                return
            self.stop()
        raise RuntimeError("lighttpd did not start; see " + root)

    def _wait_until_listening(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def stop(self):
        if self.process is not None:
            stop_process(self.process)


class Tinyproxy:
    """tinyproxy on 127.0.0.1, in the foreground, logging every request."""

    def __init__(self, root):
        os.makedirs(root)
        self.log = os.path.join(root, "tinyproxy.log")
        self.process = None
        for _ in range(3):  # another program may take the port first
            self.port = free_port()
            conf = os.path.join(root, "tinyproxy.conf")
            write(conf, ("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                         "MaxClients 4\nLogFile \"%s\"\nLogLevel Info\n"
                         "PidFile \"%s\"\n"
                         % (self.port, self.log, os.path.join(root, "tinyproxy.pid"))).encode())
            self.process = subprocess.Popen(["tinyproxy", "-d", "-c", conf],
                                            stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + START_TIMEOUT
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                    return
                except OSError:
                    time.sleep(0.05)
            self.stop()
        raise RuntimeError("tinyproxy did not start; see " + root)

    def log_text(self):
        try:
            return read(self.log).decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.process is not None:
            stop_process(self.process)


class Haldwickd:
    """One haldwickd --home HOME; its standard output and error are collected
    line by line. XDG_CONFIG_HOME lies in `config_home`, so the key that
    protects the stored secrets stays in the test's directory."""

    def __init__(self, home, config_home):
        if not os.access(HALDWICKD, os.X_OK):
            raise RuntimeError("no haldwickd at %s (build it first)" % HALDWICKD)
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        self.proc = subprocess.Popen([HALDWICKD, "--home", home], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
        self.lines = []
        self.errors = []
        self.cond = threading.Condition()
        self.readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, self.errors), daemon=True),
        ]
        for r in self.readers:
            r.start()

    def _read(self, stream, into):
        for raw in iter(stream.readline, b""):
            with self.cond:
                into.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, predicate, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not predicate()):
                    raise AssertionError("waited in vain for %s; stdout %r stderr %r"
                                         % (what, self.lines, self.errors))
                self.cond.wait(min(left, 0.1))

    def lines_with(self, part):
        with self.cond:
            return [line for line in self.lines if part in line]

    def wait_line(self, part, count=1, timeout=WAIT):
        self.wait_for(lambda: len([l for l in self.lines if part in l]) >= count,
                      repr(part), timeout)

    def stop(self):
        """SIGTERM by PID; returns the exit code."""
        code = stop_process(self.proc)
        for r in self.readers:
            r.join(STOP_TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code


def run_client(args, work, what):
    """Runs a POP3 client with HOME in `work`; fails with its output."""
    done = subprocess.run(args, capture_output=True, timeout=CLIENT_TIMEOUT,
                          env=dict(os.environ, HOME=work), stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d): %r %r" % (what, done.returncode,
                                                       done.stdout, done.stderr))
    return done.stdout


def curl_retrieve(port, user, password, count, work):
    """Messages 1..count in one curl run (one POP3 session): a list of the
    bytes curl wrote for each, curl having undone the dot-stuffing."""
    out_dir = os.path.join(work, "curl-%d" % time.monotonic_ns())
    os.mkdir(out_dir)
    run_client(["curl", "-sS", "--max-time", str(int(CLIENT_TIMEOUT)),
                "-u", "%s:%s" % (user, password),
                "pop3://127.0.0.1:%d/[1-%d]" % (port, count),
                "-o", os.path.join(out_dir, "#1")], work, "curl")
    return [read(os.path.join(out_dir, str(i))) for i in range(1, count + 1)]


def mpop_retrieve(port, user, password, work):
    """Every message, kept on the server, in one mpop run: (the concatenated
    deliveries with LF line ends, the uidls file's text)."""
    delivered = os.path.join(work, "mpop-delivered")
    uidls = os.path.join(work, "mpop-uidls")
    rc = os.path.join(work, "mpoprc")
    write(delivered, b"")
    write(rc, ("account default\nhost 127.0.0.1\nport %d\nuser %s\npassword %s\n"
               "tls off\nauth user\ntimeout 20\nkeep on\nreceived_header off\n"
               "uidls_file %s\ndelivery mda \"cat >> %s\"\n"
               % (port, user, password, uidls, delivered)).encode())
    os.chmod(rc, 0o600)
    run_client(["mpop", "-C", rc], work, "mpop")
    return read(delivered), read(uidls).decode("utf-8", "replace")


def fetchmail_retrieve_and_delete(port, user, password, work):
    """Every message, deleted on the server, in one fetchmail run: the
    concatenated deliveries with their CR LF line ends kept."""
    delivered = os.path.join(work, "fetchmail-delivered")
    rc = os.path.join(work, "fetchmailrc")
    write(delivered, b"")
    write(rc, ("set invisible\n"
               "poll 127.0.0.1 with proto POP3 service %d timeout 20 auth password\n"
               "  user \"%s\" there with password \"%s\" is \"%s\" here\n"
               "  options no keep fetchall no rewrite no stripcr sslproto ''\n"
               "  mda \"cat >> %s\"\n"
               % (port, user, password, getpass.getuser(), delivered)).encode())
    os.chmod(rc, 0o600)
    run_client(["fetchmail", "--nosyslog", "--nodetach", "-f", rc,
                "--pidfile", os.path.join(work, "fetchmail.pid")], work, "fetchmail")
    return read(delivered)


def run_tests(*cases):
    """Runs the TestCase classes; the last line printed is "N passed, M failed".
    Returns the exit code."""
    missing = [tool for tool in ("curl", "mpop", "fetchmail", "tinyproxy")
               if shutil.which(tool) is None]
    if lighttpd_binary() is None:
        missing.append("lighttpd")
    if missing:
        print("not installed: %s (scripts/bootstrap.sh installs them)" % ", ".join(missing))
        print("0 passed, 1 failed")
        return 1
    suite = unittest.TestSuite(
        unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A failing subtest is reported under its own entry; count each test once.
    failed = len({getattr(test, "test_case", test).id()
                  for test, _ in result.failures + result.errors} |
                 {test.id() for test in result.unexpectedSuccesses})
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    return 0 if failed == 0 and result.testsRun > 0 else 1

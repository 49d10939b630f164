"""Shared pieces of the Python tests: free loopback ports, lighttpd running
Python CGIs, tinyproxy, haldwickd with its output collected line by line,
the POP3 clients (curl, mpop, fetchmail, poplib), and a runner whose last
line is "N passed, M failed".

Every server listens on 127.0.0.1 (or ::1) only, every wait is bounded, and every
process a test starts is stopped by its PID.

A test imports it with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "support"))
"""

import getpass
import os
import poplib
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

SOURCE_DIR = os.environ.get("HALDWICK_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BINARY_DIR = os.environ.get("HALDWICK_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
HALDWICKD = os.path.join(BINARY_DIR, "haldwickd")
MAIL_CGI = os.path.join(SOURCE_DIR, "cgi", "haldwick_feed.py")

START_TIMEOUT = 10.0   # seconds for a server to accept connections
STOP_TIMEOUT = 15.0    # seconds for a process to end after its stop signal
# The POP3 server pauses 2 s after every session, and a store waits for a
# session to end: waits for the gateway allow for several of both.
WAIT = 30.0
CLIENT_TIMEOUT = 60.0  # seconds for one run of a POP3 client


def free_ports(count, host="127.0.0.1"):
    """`count` ports on `host` (127.0.0.1 or ::1) that were free a moment ago,
    all different: each is held until the last is found."""
    sockets = []
    try:
        for _ in range(count):
            sockets.append(socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET))
            sockets[-1].bind((host, 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def free_port(host="127.0.0.1"):
    """A port on `host` (127.0.0.1 or ::1) that was free a moment ago."""
    return free_ports(1, host)[0]


def url_host(host):
    """`host` as a URL writes it: an IPv6 address in brackets."""
    return "[%s]" % host if ":" in host else host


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


# Processes.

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
    """Stops a subprocess.Popen (None: nothing) by its PID: `sig`, then
    SIGKILL. Returns its exit code."""
    if proc is None:
        return None
    if proc.poll() is not None:
        return proc.returncode
    os.kill(proc.pid, sig)
    try:
        return proc.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        return proc.wait(STOP_TIMEOUT)


def wait_until_listening(proc, port, timeout=START_TIMEOUT, host="127.0.0.1"):
    """True once `host`:`port` accepts a connection; false when `proc`
    ends first or `timeout` passes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection((host, port), 0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class LineReader:
    """A child process whose standard output and standard error (or both in
    one, with merge_stderr) are collected line by line on threads of its
    own, into `lines` and `errors`."""

    def __init__(self, args, merge_stderr=False, **popen_args):
        self.proc = subprocess.Popen(
            args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT if merge_stderr else subprocess.PIPE, **popen_args)
        self.lines = []
        self.errors = []
        self.cond = threading.Condition()
        streams = [(self.proc.stdout, self.lines)]
        if not merge_stderr:
            streams.append((self.proc.stderr, self.errors))
        self._open_streams = len(streams)
        self.readers = [threading.Thread(target=self._read, args=s, daemon=True)
                        for s in streams]
        for r in self.readers:
            r.start()

    def _read(self, stream, into):
        for raw in iter(stream.readline, b""):
            with self.cond:
                into.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self._open_streams -= 1
            self.cond.notify_all()

    def output(self):
        with self.cond:
            return list(self.lines)

    def lines_with(self, part):
        with self.cond:
            return [line for line in self.lines if part in line]

    def holds(self, predicate, timeout=WAIT):
        """Waits until `predicate` holds, for at most `timeout`, or until
        every stream has ended without it; returns predicate()."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0 or self._open_streams == 0:
                    return predicate()
                self.cond.wait(min(left, 0.1))
            return True

    def wait_for(self, predicate, what, timeout=WAIT):
        """As holds, but fails the test when it does not."""
        if not self.holds(predicate, timeout):
            with self.cond:
                raise AssertionError("waited in vain for %s; stdout %r stderr %r"
                                     % (what, self.lines, self.errors))

    def saw_line(self, part, count=1, timeout=WAIT):
        """Whether `count` lines containing `part` appear within `timeout`."""
        return self.holds(lambda: sum(part in l for l in self.lines) >= count, timeout)

    def wait_line(self, part, count=1, timeout=WAIT):
        self.wait_for(lambda: sum(part in l for l in self.lines) >= count, repr(part), timeout)

    def join(self):
        """Waits (bounded) until the readers have read everything."""
        for r in self.readers:
            r.join(STOP_TIMEOUT)

    def _close(self):
        self.join()
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()

    def stop(self, sig=signal.SIGTERM):
        """`sig` by PID (then SIGKILL when it does not end); returns the exit
        code."""
        code = stop_process(self.proc, sig)
        self._close()
        return code

    def kill(self):
        """SIGKILL by PID, for a test's clean-up."""
        self.stop(signal.SIGKILL)


# haldwickd.

def haldwickd_env(config_home):
    """The environment of a haldwickd: XDG_CONFIG_HOME in `config_home`, so
    the key that protects the stored secrets stays in the test's directory."""
    if not os.access(HALDWICKD, os.X_OK):
        raise RuntimeError("no haldwickd at %s (build it first)" % HALDWICKD)
    return dict(os.environ, XDG_CONFIG_HOME=config_home)


class Haldwickd(LineReader):
    """One running haldwickd --home HOME [ARGS]."""

    def __init__(self, home, config_home, *args):
        super().__init__([HALDWICKD, "--home", home, *args], env=haldwickd_env(config_home))


def run_haldwickd(args, config_home, timeout=WAIT):
    """haldwickd ARGS run to its end; the subprocess.CompletedProcess."""
    return subprocess.run([HALDWICKD, *args], capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, env=haldwickd_env(config_home))


# Servers on 127.0.0.1.

class LoopbackServer:
    """A server program in the foreground on 127.0.0.1 (or `host`, ::1) at a
    free port."""

    process = None
    host = "127.0.0.1"

    def _start(self, what, root, command, quiet=False):
        """`command(port)` writes the configuration for `port` and returns
        the command line."""
        for _ in range(3):  # another program may take the port first
            self.port = free_port(self.host)
            output = subprocess.DEVNULL if quiet else None
            self.process = subprocess.Popen(command(self.port), stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=output)
            if wait_until_listening(self.process, self.port, host=self.host):
                return
            self.stop()
        raise RuntimeError("%s did not start; see %s" % (what, root))

    def stop(self):
        stop_process(self.process)


class Lighttpd(LoopbackServer):
    """lighttpd serving ROOT/www (`www`, which a subclass may fill before it
    starts), running its Python CGIs (*.py) with their standard error in
    `cgi_log`. `modules` and `config` add to its configuration; `host` is
    the address it listens on."""

    def __init__(self, root, modules=(), config="", host="127.0.0.1"):
        self.host = host
        binary = lighttpd_binary()
        if binary is None:
            raise RuntimeError("lighttpd is not installed (scripts/bootstrap.sh installs it)")
        self.root = root
        self.www = os.path.join(root, "www")
        os.makedirs(self.www, exist_ok=True)
        self.cgi_log = os.path.join(root, "cgi-stderr.log")
        conf = os.path.join(root, "lighttpd.conf")
        module_list = ", ".join('"%s"' % m for m in tuple(modules) + ("mod_cgi",))

        def command(port):
            write(conf, ('server.modules = (%s)\n'
                         'server.document-root = "%s"\n'
                         'server.bind = "%s"\n'
                         'server.port = %d\n'
                         'server.pid-file = "%s"\n'
                         'server.errorlog = "%s"\n'
                         'server.breakagelog = "%s"\n'
                         'cgi.assign = (".py" => "%s")\n'
                         % (module_list, self.www, url_host(host), port, os.path.join(root, "lighttpd.pid"),
                            os.path.join(root, "lighttpd-error.log"), self.cgi_log,
                            sys.executable) + config).encode())
            return [binary, "-D", "-f", conf]

        self._start("lighttpd", root, command)

    def url(self, path, query=""):
        return "http://%s:%d/%s%s" % (url_host(self.host), self.port, path,
                                      "?" + query if query else "")

    def cgi_log_text(self):
        try:
            return read(self.cgi_log).decode("utf-8", "replace")
        except FileNotFoundError:
            return ""


def install_mail_cgi(www, path):
    """Puts a copy of the mail CGI at `path` below `www`."""
    target = os.path.join(www, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy(MAIL_CGI, target)


class MailCgi(Lighttpd):
    """lighttpd running the mail CGI at /haldwick/haldwick_feed.py (`feed_url`)
    with its settings file beside it, which lighttpd refuses to serve."""

    def __init__(self, root, maildir, code):
        cgi_dir = os.path.join(root, "www", "haldwick")
        install_mail_cgi(cgi_dir, "haldwick_feed.py")
        write(os.path.join(cgi_dir, "haldwick_feed.conf"),
              ("[feed]\nmaildir = %s\ncode = %s\n" % (maildir, code)).encode())
        super().__init__(root, ("mod_access",), 'url.access-deny = (".conf")\n')
        self.feed_url = self.url("haldwick/haldwick_feed.py")


class Tinyproxy(LoopbackServer):
    """tinyproxy for 127.0.0.1 (or `host`, ::1) only, logging every
    request; `config` adds to its configuration (BasicAuth, say)."""

    def __init__(self, root, host="127.0.0.1", config=""):
        self.host = host
        os.makedirs(root)
        self.log = os.path.join(root, "tinyproxy.log")
        conf = os.path.join(root, "tinyproxy.conf")

        def command(port):
            write(conf, ('Port %d\nListen %s\nAllow %s\nTimeout 30\n'
                         'MaxClients 10\nLogFile "%s"\nLogLevel Info\nPidFile "%s"\n%s'
                         % (port, host, host, self.log,
                            os.path.join(root, "tinyproxy.pid"), config)).encode())
            return ["tinyproxy", "-d", "-c", conf]

        self._start("tinyproxy", root, command, quiet=True)

    def log_text(self):
        try:
            return read(self.log).decode("utf-8", "replace")
        except FileNotFoundError:
            return ""


# POP3 clients.

def run_client(args, work, what):
    """Runs a POP3 client with HOME in `work`; fails with its output."""
    done = subprocess.run(args, capture_output=True, timeout=CLIENT_TIMEOUT,
                          env=dict(os.environ, HOME=work), stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d): %r %r" % (what, done.returncode,
                                                       done.stdout, done.stderr))
    return done.stdout


def curl_pop3(port, user, password, path, work, *more):
    """One curl run (one POP3 session) for pop3://127.0.0.1:PORT/PATH; what
    it wrote to standard output."""
    return run_client(["curl", "-sS", "--max-time", str(int(CLIENT_TIMEOUT)),
                       "-u", "%s:%s" % (user, password),
                       "pop3://127.0.0.1:%d/%s" % (port, path), *more], work, "curl")


def curl_retrieve(port, user, password, count, work):
    """Messages 1..count in one curl run (one POP3 session): a list of the
    bytes curl wrote for each, curl having undone the dot-stuffing."""
    out_dir = os.path.join(work, "curl-%d" % time.monotonic_ns())
    os.mkdir(out_dir)
    curl_pop3(port, user, password, "[1-%d]" % count, work, "-o", os.path.join(out_dir, "#1"))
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


def fetchmail_retrieve(port, user, password, work, *, keep):
    """Every message, kept on the server or deleted, in one fetchmail run:
    the concatenated deliveries with their CR LF line ends kept."""
    delivered = os.path.join(work, "fetchmail-delivered")
    rc = os.path.join(work, "fetchmailrc")
    write(delivered, b"")
    write(rc, ("set invisible\n"
               "poll 127.0.0.1 with proto POP3 service %d timeout 20 auth password\n"
               "  user \"%s\" there with password \"%s\" is \"%s\" here\n"
               "  options %s fetchall no rewrite no stripcr sslproto ''\n"
               "  mda \"cat >> %s\"\n"
               % (port, user, password, getpass.getuser(), "keep" if keep else "no keep",
                  delivered)).encode())
    os.chmod(rc, 0o600)
    run_client(["fetchmail", "--nosyslog", "--nodetach", "-f", rc,
                "--pidfile", os.path.join(work, "fetchmail.pid")], work, "fetchmail")
    return read(delivered)


def pop3_login(port, user, password):
    """A poplib client of 127.0.0.1:`port` past USER and PASS."""
    client = poplib.POP3("127.0.0.1", port, timeout=10)
    try:
        client.user(user)
        client.pass_(password)
    except BaseException:
        client.close()
        raise
    return client


# The runner.

def run_tests(*cases, needs=()):
    """Runs the TestCase classes once the programs in `needs` are there; the
    last line printed is "N passed, M failed". Returns the exit code."""
    missing = [tool for tool in needs
               if (lighttpd_binary() if tool == "lighttpd" else shutil.which(tool)) is None]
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

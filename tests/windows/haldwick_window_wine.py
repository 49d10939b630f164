#!/usr/bin/env python3
"""haldwick.exe's main window under Wine, on an X server of its own (Xvfb),
driven by window_driver.exe: the window's menus as WM_COMMAND, read back
through the status bar, the log pane, the menu marks, the tray entry and
the message boxes. Against real peers on 127.0.0.1: lighttpd with the mail
CGI (and a CGI that never finishes), poplib and curl as POP3 clients, and
a second haldwick.exe on the same folder.

One Wine process runs the whole life of one window, since Wine starts
slowly; the steps build on each other. Every process is bounded in time
and stopped by its PID.
"""

import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import (  # noqa: E402
    Lighttpd, curl_pop3, free_port, install_mail_cgi, pop3_login, read, run_tests,
    stop_process, write)

DRIVER = os.environ.get("HALDWICK_WINDOW_DRIVER", "")
HALDWICK_EXE = os.environ.get("HALDWICK_EXE", "")
WINE = shutil.which("wine") or "/usr/bin/wine"
USER = "carol"
PASSWORD = "window pass"
CODE = "window-code"
STEP_WAIT = 60.0  # seconds for one change to show in the window under Wine

FEEDS = {
    # feed name: the messages of its Maildir
    "a": [("1700000001.a1.host", b"Subject: first\r\n\r\nbody one\r\n"),
          ("1700000002.a2.host", b"Subject: second\r\n\r\nbody two\r\n")],
    "b": [("1700000003.b1.host", b"Subject: third\r\n\r\nbody three\r\n")],
}

# Sends its head and a little, notes that it did (a line in MARKS), then
# waits: a gateway that reads it is receiving when the test stops it.
SLOW_CGI = """#!/usr/bin/env python3
import sys, time
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\nhaldwick")
sys.stdout.flush()
with open(%r, "a") as marks:
    marks.write("sent\\n")
time.sleep(20)
"""


class FeedServer(Lighttpd):
    """lighttpd with one mail CGI per feed (/<name>/haldwick_feed.py) and a
    CGI that sends a little and then nothing (/slow.py)."""

    def __init__(self, root):
        www = os.path.join(root, "www")
        for name, messages in FEEDS.items():
            maildir = os.path.join(root, "Maildir-" + name)
            for folder in ("new", "cur", "tmp"):
                os.makedirs(os.path.join(maildir, folder))
            for file_name, data in messages:
                write(os.path.join(maildir, "new", file_name), data)
            install_mail_cgi(os.path.join(www, name), "haldwick_feed.py")
            write(os.path.join(www, name, "haldwick_feed.conf"),
                  ("[feed]\nmaildir = %s\ncode = %s\n" % (maildir, CODE)).encode())
        self.slow_marks = os.path.join(root, "slow-marks")
        write(os.path.join(www, "slow.py"), (SLOW_CGI % self.slow_marks).encode())
        super().__init__(root, ("mod_access",), 'url.access-deny = (".conf")\n')


class Xvfb:
    """An X server on a display number it picks itself, for Wine's windows."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        stop_process(self.process)


def wine_environment(display):
    """Wine on `display`, in a prefix of the window's own: a Wine server that
    the other tests' programs started, with no display, makes no window."""
    env = dict(os.environ)
    shared = env.get("WINEPREFIX") or os.path.join(
        os.environ.get("HALDWICK_BINARY_DIR") or tempfile.gettempdir(), "wineprefix")
    env.update(DISPLAY=display, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               WINEPREFIX=shared.rstrip("/") + "-window")
    if not os.path.isdir(env["WINEPREFIX"]):
        subprocess.run(["wineboot", "--init"], env=env, timeout=180,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return env


def wait_for_wine(env):
    """Waits for the prefix's Wine server to end, so that nothing stays."""
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
    except subprocess.TimeoutExpired:
        subprocess.run(["wineserver", "-k"], env=env, timeout=30)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wait_for_lines(path, count, timeout=STEP_WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and read(path).count(b"\n") >= count:
            time.sleep(0.3)  # what it sent reaches the gateway
            return
        time.sleep(0.1)
    raise AssertionError("%s: not %d lines within %d s" % (path, count, timeout))


class Driver:
    """window_driver.exe under Wine: one command a line, one JSON answer."""

    def __init__(self, home, env):
        self.process = subprocess.Popen([WINE, DRIVER, "--home", windows_path(home)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env)
        self.answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.next_answer(STEP_WAIT)

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            if line.startswith(b"{"):
                self.answers.put(json.loads(line.decode("utf-8")))
        self.answers.put(None)

    def next_answer(self, timeout=STEP_WAIT):
        try:
            answer = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the driver gave no answer within %d s" % timeout)
        if answer is None:
            raise AssertionError("the driver ended")
        return answer

    def ask(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        answer = self.next_answer()
        if "error" in answer:
            raise AssertionError("%s: %s" % (line, answer["error"]))
        return answer

    def state(self):
        return self.ask("state")

    def wait(self, what, predicate, timeout=STEP_WAIT):
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if predicate(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError("%s: not within %d s; the window shows %s" %
                                     (what, timeout, json.dumps(state, ensure_ascii=False)))
            time.sleep(0.2)

    def stop(self):
        stop_process(self.process)


def log_count(state, part):
    return sum(1 for line in state["log"] if part in line)


class WindowTest(unittest.TestCase):
    def setUp(self):
        if not DRIVER or not HALDWICK_EXE:
            self.fail("HALDWICK_WINDOW_DRIVER and HALDWICK_EXE name the programs")
        self.tmp = tempfile.mkdtemp(prefix="haldwick-window-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.web = FeedServer(os.path.join(self.tmp, "web"))
        self.addCleanup(self.web.stop)
        self.x = Xvfb()
        self.addCleanup(self.x.stop)
        self.env = wine_environment(self.x.display)
        self.addCleanup(wait_for_wine, self.env)
        self.home = os.path.join(self.tmp, "home")
        self.work = os.path.join(self.tmp, "clients")
        os.makedirs(os.path.join(self.home, "MailBox2"))
        os.mkdir(self.work)
        box = os.path.join(self.home, "MailBox2")
        write(os.path.join(box, "kept.eml"), b"Subject: kept\r\n\r\nalready here\r\n.\r\n")
        write(os.path.join(box, "FILENAMELIST.DAT"), b"kept.eml\r\n")
        write(os.path.join(box, "UIDLLIST.DAT"), b"uid-kept\r\n")
        self.port = free_port()
        write(os.path.join(self.home, "Haldwick.INI"),
              ("[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=0\r\nlocalhostonly=1\r\nCode=%s\r\n"
               "UseTLS=0\r\nLeft=40\r\nTop=30\r\nWidth=520\r\nHeight=260\r\nLanguage=ja\r\n"
               % (USER, PASSWORD, self.port, CODE)).encode())
        self.urls = [self.web.url("a/haldwick_feed.py"), self.web.url("slow.py"),
                     self.web.url("b/haldwick_feed.py")]
        write(os.path.join(self.home, "URLLIST.DAT"),
              b"".join(u.encode() + b"\r\n" for u in self.urls))

    def test_the_window_through_its_life(self):
        driver = Driver(self.home, self.env)
        self.addCleanup(driver.stop)
        self.assertEqual(driver.ready, {"ready": True})

        # Start-up: the server runs, the stored message is counted, and the
        # receive menu holds the URLs with their shortcut keys.
        started = " POP3 Server Started ( port : %d )" % self.port
        state = driver.wait("the POP3 server listens",
                            lambda s: s["panels"][2] == "POP3 Server : Running..."
                            and log_count(s, started) == 1)
        self.assertEqual(state["caption"], "Haldwick/2.0")
        self.assertEqual(state["panels"][1], "1 Messages ")
        self.assertEqual(state["menus"], {"ReceiveMenu": True, "KA1": True, "Stop": False,
                                          "StartPOP3S1": False, "StopPOP3S1": True})
        self.assertEqual(state["receive_menu"],
                         ["全て受信(&A)\tF10", ""] +
                         ["%s\tCtrl+%d" % (u, i + 1) for i, u in enumerate(self.urls)])
        self.assertTrue(state["visible"])
        self.assertEqual(state["tray"], {"shown": False, "icon": 0})

        # A client is served: curl lists the message, poplib reads it.
        self.assertEqual(curl_pop3(self.port, USER, PASSWORD, "", self.work), b"1 31\r\n")
        client = pop3_login(self.port, USER, PASSWORD)
        self.assertEqual(client.retr(1)[1], [b"Subject: kept", b"", b"already here"])
        client.quit()
        driver.wait("both sessions are logged",
                    lambda s: log_count(s, " Session opened for user %s" % USER) == 2)

        # Receive from one URL (its menu item): two new messages.
        driver.ask("command URL0")
        state = driver.wait("the first feed is stored",
                            lambda s: s["panels"][1] == "3 Messages " and s["menus"]["KA1"])
        self.assertEqual(log_count(state, " Receiving data from %s ..." % self.urls[0]), 1)
        self.assertEqual(log_count(state, " 2 Messages."), 1)
        self.assertEqual(state["tray"]["icon"], 2, "new mail shows in the icon")
        self.assertEqual(read(os.path.join(self.home, "MailBox2", "UIDLLIST.DAT")).count(b"\r\n"),
                         3)

        # A fetch that hangs is stopped with 受信を中断する: the menus come back.
        driver.ask("command URL1")
        state = driver.wait("the slow fetch runs",
                            lambda s: s["menus"]["Stop"] and s["panels"][0] == "Receiving..")
        self.assertFalse(state["menus"]["ReceiveMenu"])
        self.assertFalse(state["menus"]["KA1"])
        self.assertEqual(state["tray"]["icon"], 1)
        driver.ask("command KA1")  # its menu is off: nothing starts
        wait_for_lines(self.web.slow_marks, 1)
        driver.ask("command Stop")
        # The marks are read while the window changes them: wait for all.
        state = driver.wait("the slow fetch has stopped",
                            lambda s: not s["menus"]["Stop"] and s["menus"]["ReceiveMenu"]
                            and s["panels"][0] == "")
        self.assertEqual(log_count(state, " Receiving data from "), 2,
                         "KA1 started nothing while its menu was off")
        self.assertEqual(log_count(state, " HTTP : Recv Error."), 1, state["log"])

        # Receive all (F10 through the shortcut keys): the first feed has
        # nothing new, the slow one is cut short by Esc, so the third is
        # never asked; then KA1 again with the slow URL taking its time
        # while the others store.
        driver.ask("key %d" % 0x79)  # VK_F10
        driver.wait("receive-all reaches the slow URL",
                    lambda s: log_count(s, " Receiving data from %s ..." % self.urls[1]) == 2
                    and s["menus"]["Stop"])
        wait_for_lines(self.web.slow_marks, 2)
        driver.ask("key %d" % 0x1B)  # VK_ESCAPE
        state = driver.wait("receive-all has stopped",
                            lambda s: not s["menus"]["Stop"] and s["menus"]["ReceiveMenu"]
                            and s["panels"][0] == "")
        self.assertEqual(log_count(state, " Receiving data from %s ..." % self.urls[2]), 0,
                         "no URL after a stop")
        self.assertEqual(log_count(state, " HTTP : Recv Error."), 2, state["log"])
        self.assertEqual(state["panels"][1], "3 Messages ")

        # The third feed by its own item, then the count.
        driver.ask("command URL2")
        state = driver.wait("the third feed is stored",
                            lambda s: s["panels"][1] == "4 Messages " and s["menus"]["KA1"])
        self.assertEqual(log_count(state, " 1 Messages."), 1)

        # No close during a POP3 session: the box says so, the window stays.
        client = pop3_login(self.port, USER, PASSWORD)
        driver.wait("the session is open",
                    lambda s: log_count(s, " Session opened for user %s" % USER) == 3)
        driver.ask("command ExitMenu")
        state = driver.wait("the refusal", lambda s: s["box"] is not None)
        self.assertEqual(state["box"], "メール処理中です。")
        driver.ask("box-ok")
        state = driver.wait("the box is gone", lambda s: s["box"] is None)
        self.assertTrue(state["window"] and state["visible"])
        # A logoff is refused the same way, without a box.
        self.assertEqual(driver.ask("endsession"), {"agreed": False})
        self.assertTrue(driver.state()["visible"])
        self.assertEqual(client.stat()[0], 4)
        client.quit()

        # The tray: minimising hides the window there, a left click on the
        # entry brings it back and deletes the entry, a left click on the
        # shown, active window hides it again.
        driver.ask("minimize")
        state = driver.wait("minimised into the tray",
                            lambda s: not s["visible"] and s["tray"]["shown"])
        driver.ask("tray %d" % 0x0201)  # WM_LBUTTONDOWN
        state = driver.wait("a click brings it back",
                            lambda s: s["visible"] and not s["iconic"]
                            and not s["tray"]["shown"])
        driver.ask("tray %d" % 0x0201)
        driver.wait("a click on the shown window hides it",
                    lambda s: not s["visible"] and s["tray"]["shown"])
        driver.ask("command K1")
        driver.wait("K1 restores it", lambda s: s["visible"] and not s["tray"]["shown"])

        # Clear1 empties the log pane.
        driver.ask("command Clear1")
        driver.wait("the log is empty", lambda s: s["log"] == [])

        # Hidden in the tray, a second start brings the window back and ends.
        driver.ask("command KT1")
        state = driver.wait("hidden in the tray", lambda s: not s["visible"])
        self.assertTrue(state["tray"]["shown"])
        second = subprocess.run([WINE, HALDWICK_EXE, "--home", windows_path(self.home)],
                                env=self.env, timeout=STEP_WAIT, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0)
        driver.wait("the first window comes forward", lambda s: s["visible"])
        driver.ask("command K1")
        driver.wait("restored from the tray", lambda s: not s["tray"]["shown"])

        # Exit: the settings and both lists are written, the program ends 0.
        driver.ask("command ExitMenu")
        self.assertEqual(driver.next_answer(), {"exit": 0})
        self.assertEqual(driver.process.wait(timeout=STEP_WAIT), 0)
        ini = read(os.path.join(self.home, "Haldwick.INI")).decode()
        for line in ("USER=%s" % USER, "Port=%d" % self.port, "Left=40", "Top=30",
                     "Width=520", "Height=260", "WindowMaximized=0"):
            self.assertIn(line + "\r\n", ini)
        self.assertEqual(read(os.path.join(self.home, "URLLIST.DAT")),
                         b"".join(u.encode() + b"\r\n" for u in self.urls))

        # The command line's own answers need no window.
        for args, code, stream, text in (
                (["--version"], 0, "stdout", b"haldwick (Haldwick/2.0)\n"),
                (["--bogus"], 2, "stderr", b"haldwick: unknown argument: --bogus\n")):
            run = subprocess.run([WINE, HALDWICK_EXE] + args, env=self.env,
                                 timeout=STEP_WAIT, capture_output=True)
            self.assertEqual(run.returncode, code, args)
            self.assertTrue(getattr(run, stream).replace(b"\r\n", b"\n").startswith(text),
                            (args, run.stdout, run.stderr))

    def test_a_workers_message_box_holds_the_worker(self):
        # A certificate without its key: the box says so, but never holds the
        # server, which serves plain POP3 while it is up. A list that cannot
        # be opened is a box from the server thread that holds it: the
        # connection ends only once the box is closed. The window starts
        # maximised this time, and ends keeping its normal bounds.
        ini = os.path.join(self.home, "Haldwick.INI")
        write(ini, read(ini).replace(b"UseTLS=0\r\n", b"UseTLS=1\r\nTLSCert=C:\\none.pem\r\n"
                                     b"WindowMaximized=1\r\n"))
        driver = Driver(self.home, self.env)
        self.addCleanup(driver.stop)
        started = " POP3 Server Started ( port : %d )" % self.port
        state = driver.wait("the server's box and the server listening",
                            lambda s: s["box"] is not None and log_count(s, started) == 1)
        self.assertEqual(state["box"], "The POP3 server cannot use its certificate and serves "
                         "plain POP3 only ( TLSCert and TLSKey must be set together )")
        client = pop3_login(self.port, USER, PASSWORD)
        self.assertEqual(client.stat()[0], 1)
        client.quit()
        driver.wait("the session has ended",
                    lambda s: log_count(s, " Session closed for user %s" % USER) == 1)
        driver.ask("box-ok")
        driver.wait("the box is closed", lambda s: s["box"] is None)
        time.sleep(3)  # the server's pause after a session

        lists = os.path.join(self.home, "MailBox2", "FILENAMELIST.DAT")
        kept = read(lists)
        os.remove(lists)
        held = socket.create_connection(("127.0.0.1", self.port), timeout=STEP_WAIT)
        state = driver.wait("the list's box", lambda s: s["box"] is not None)
        self.assertIn("FILENAMELIST.DAT", state["box"])
        held.settimeout(1)
        with self.assertRaises(socket.timeout):
            held.recv(100)  # the thread waits in the box: no greeting, no close
        write(lists, kept)
        driver.ask("box-ok")
        held.settimeout(STEP_WAIT)
        self.assertEqual(held.recv(100), b"", "the connection ends once the box is closed")
        held.close()
        driver.wait("the failure is logged",
                    lambda s: any(line.endswith("Mailbox Initialize Error.") for line in s["log"]))
        time.sleep(3)  # the server's pause after a session
        self.assertTrue(driver.state()["zoomed"])
        client = pop3_login(self.port, USER, PASSWORD)
        self.assertEqual(client.stat()[0], 1)
        client.quit()
        driver.wait("the session has ended",
                    lambda s: log_count(s, " Session closed for user %s" % USER) == 2)
        time.sleep(3)  # the server's pause after a session, which still counts as one
        # A logoff ends the program with its settings saved.
        self.assertEqual(driver.ask("endsession"), {"agreed": True})
        self.assertEqual(driver.next_answer(), {"exit": 0})
        ini_text = read(ini).decode()
        for line in ("Left=40", "Top=30", "Width=520", "Height=260", "WindowMaximized=1"):
            self.assertIn(line + "\r\n", ini_text)


if __name__ == "__main__":
    sys.exit(run_tests(WindowTest, needs=("lighttpd", "Xvfb", "curl")))

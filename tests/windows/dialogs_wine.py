#!/usr/bin/env python3
"""haldwick.exe's Preferences and Information dialogs under Wine, on an X
server of their own, driven by window_driver.exe: the main window's menu
commands open them, their controls are found by id, set with WM_SETTEXT
and clicked with BM_CLICK, and read back. A real POP3 client (poplib) on
127.0.0.1 sees the server move to the port that OK gave it. With TLS on,
both dialogs show the fingerprint of the certificate the server made, the
one openssl reads from its file.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from haldwick_window_wine import (  # noqa: E402
    DRIVER, STEP_WAIT, Driver, Xvfb, log_count, wine_environment)
from servers import free_port, pop3_login, read, run_tests, write  # noqa: E402

USER = "dave"
PASSWORD = "dialog pass"

# The controls, by the ids of the dialogs' resources.
PAGE_CONTROL1 = 2100
URL_EDIT, URL_LIST_BOX, ADD_BUTTON, DELETE_BUTTON = 2102, 2103, 2104, 2105
USER_EDIT, PASSWORD_EDIT, PORT_EDIT = 2111, 2113, 2115
IMAP_PORT_EDIT, IMAPS_PORT_EDIT = 2117, 2119
PROXY_CHECK_BOX, PROXY_EDIT, PROXY_PORT_EDIT = 2120, 2122, 2124
TIMER_CHECK_BOX, TIMER_EDIT = 2130, 2131
SECURITY_RADIO1, SECURITY_RADIO2 = 2160, 2161
HOST_LIST_BOX, HOST_ADD_BUTTON, HOST_DELETE_BUTTON = 2162, 2163, 2164
FINGERPRINT_EDIT = 2182
HOST_EDIT = 2201  # in the host name box
IDOK, IDCANCEL = 1, 2
TITLE_LABEL, NOTICE_LABEL, URL_ADDRESS, MAIL_ADDRESS, INFO_FINGERPRINT = (
    2302, 2303, 2305, 2307, 2309)


def refused(port):
    with socket.socket() as s:
        s.settimeout(5)
        return s.connect_ex(("127.0.0.1", port)) != 0


class DialogsTest(unittest.TestCase):
    def setUp(self):
        if not DRIVER:
            self.fail("HALDWICK_WINDOW_DRIVER names the driver")
        self.tmp = tempfile.mkdtemp(prefix="haldwick-dialogs-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.x = Xvfb()
        self.addCleanup(self.x.stop)
        self.env = wine_environment(self.x.display)
        # The prefix is this test's own (see window_tests.cmake); it is made,
        # and its Wine server started, with this test's display.
        subprocess.run(["wineboot", "--init"], env=self.env, timeout=STEP_WAIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        self.addCleanup(self.end_wine)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "MailBox2"))
        self.port = free_port()
        write(os.path.join(self.home, "Haldwick.INI"),
              ("[Haldwick]\r\nUSER=%s\r\nPASS=%s\r\nPort=%d\r\nIMAPPort=0\r\nlocalhostonly=1\r\n"
               "UseTLS=0\r\nLeft=40\r\nTop=30\r\nWidth=520\r\nHeight=260\r\nLanguage=ja\r\n"
               "[Timer]\r\nUseTimer=0\r\ninterval=7\r\n" % (USER, PASSWORD, self.port)).encode())
        write(os.path.join(self.home, "URLLIST.DAT"), b"http://127.0.0.1:9/feed.py\r\n")

    def set_language(self, language):
        ini = os.path.join(self.home, "Haldwick.INI")
        write(ini, read(ini).replace(b"Language=ja\r\n", ("Language=%s\r\n" % language).encode()))

    def end_wine(self):
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=STEP_WAIT, check=False)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=STEP_WAIT, check=False)

    def open_dialog(self, driver, command, caption):
        driver.ask("command " + command)
        return driver.wait("the %s dialog opens" % caption,
                           lambda s: self.dialog(driver, caption) is not None)

    def dialog(self, driver, caption):
        """The dialog's controls by id, or None while it is not open."""
        driver.process.stdin.write(("dialog %s\n" % caption).encode())
        driver.process.stdin.flush()
        answer = driver.next_answer()
        return None if "error" in answer else {int(k): v for k, v in answer["controls"].items()}

    def controls(self, driver):
        controls = self.dialog(driver, "Preferences")
        self.assertIsNotNone(controls, "the Preferences dialog is not open")
        return controls

    def test_preferences_and_information(self):
        driver = Driver(self.home, self.env)
        self.addCleanup(driver.stop)
        running = "POP3 Server : Running..."
        driver.wait("the POP3 server listens", lambda s: s["panels"][2] == running)
        pop3_login(self.port, USER, PASSWORD).quit()
        # Not during a session: the window refuses the dialog then.
        driver.wait("the session has ended",
                    lambda s: log_count(s, " Session closed for user %s" % USER) == 1)

        # Opened on the settings, the first tab shown.
        self.open_dialog(driver, "Preferences1", "Preferences")
        c = self.controls(driver)
        self.assertEqual(c[USER_EDIT]["text"], USER)
        self.assertEqual(c[PASSWORD_EDIT]["text"], PASSWORD)
        self.assertEqual(c[PORT_EDIT]["text"], str(self.port))
        self.assertEqual(c[IMAP_PORT_EDIT]["text"], "0")
        self.assertEqual(c[IMAPS_PORT_EDIT]["text"], "0")
        self.assertEqual(c[TIMER_EDIT]["text"], "7")
        self.assertEqual(c[URL_LIST_BOX]["items"], ["http://127.0.0.1:9/feed.py"])
        self.assertEqual(c[FINGERPRINT_EDIT]["text"], "（TLSなし）")
        self.assertTrue(c[URL_EDIT]["visible"])
        self.assertFalse(c[PORT_EDIT]["visible"])  # on the second tab

        # The choices enable their controls, each clicked on its own tab:
        # (tab, click, controls, enabled after it).
        steps = [
            (0, None, [PROXY_EDIT, PROXY_PORT_EDIT, TIMER_EDIT, HOST_LIST_BOX, HOST_ADD_BUTTON,
                    HOST_DELETE_BUTTON], False),
            (2, PROXY_CHECK_BOX, [PROXY_EDIT, PROXY_PORT_EDIT], True),
            (3, TIMER_CHECK_BOX, [TIMER_EDIT], True),
            (6, SECURITY_RADIO2, [HOST_LIST_BOX, HOST_ADD_BUTTON, HOST_DELETE_BUTTON], True),
            (6, SECURITY_RADIO1, [HOST_LIST_BOX, HOST_ADD_BUTTON, HOST_DELETE_BUTTON], False),
            (2, PROXY_CHECK_BOX, [PROXY_EDIT, PROXY_PORT_EDIT], False),
        ]
        for tab, click, ids, enabled in steps:
            if click is not None:
                driver.ask("dialog-tab Preferences %d" % tab)
                driver.ask("dialog-click Preferences %d" % click)
            driver.wait("after a click on %s" % click,
                            lambda s: all(self.controls(driver)[i]["enabled"] == enabled
                                          for i in ids))

        driver.ask("dialog-tab Preferences 0")
        c = self.controls(driver)
        self.assertTrue(c[URL_EDIT]["visible"] and not c[PROXY_EDIT]["visible"])

        # The URL list: an empty edit adds nothing; a text is added at the end
        # and the chosen one deleted.
        driver.ask("dialog-click Preferences %d" % ADD_BUTTON)
        driver.ask("dialog-set Preferences %d http://127.0.0.1:9/second.py" % URL_EDIT)
        driver.ask("dialog-click Preferences %d" % ADD_BUTTON)
        driver.ask("dialog-select Preferences %d 0" % URL_LIST_BOX)
        driver.ask("dialog-click Preferences %d" % DELETE_BUTTON)
        driver.wait("the URL list edited", lambda s: self.controls(driver)[URL_LIST_BOX]["items"]
                    == ["http://127.0.0.1:9/second.py"])

        # The host list: the input box adds what is confirmed; Cancel adds
        # nothing. Only the listed host may connect after OK, which this
        # machine then is.
        driver.ask("dialog-tab Preferences 6")
        driver.ask("dialog-click Preferences %d" % SECURITY_RADIO2)
        for text, button in (("127.0.0.1", IDOK), ("ignored.example", IDCANCEL)):
            driver.ask("dialog-click Preferences %d" % HOST_ADD_BUTTON)
            driver.wait("the host name box opens",
                        lambda s: self.dialog(driver, "Hosts.allow") is not None)
            driver.ask("dialog-set Hosts.allow %d %s" % (HOST_EDIT, text))
            driver.ask("dialog-click Hosts.allow %d" % button)
            driver.wait("the host name box closes",
                        lambda s: self.dialog(driver, "Hosts.allow") is None)
        self.assertEqual(self.controls(driver)[HOST_LIST_BOX]["items"], ["127.0.0.1"])

        # A proxy port that is no integer: the box says so, the dialog stays,
        # and what came before it (the user name) is stored already.
        new_port = free_port()
        driver.ask("dialog-set Preferences %d erin" % USER_EDIT)
        driver.ask("dialog-set Preferences %d %d" % (PORT_EDIT, new_port))
        driver.ask("dialog-set Preferences %d 80x" % PROXY_PORT_EDIT)
        driver.ask("dialog-set Preferences %d 0" % TIMER_EDIT)
        driver.ask("dialog-click Preferences %d" % IDOK)
        state = driver.wait("the refusal", lambda s: s["box"] is not None)
        self.assertEqual(state["box"], "'80x' は整数ではありません")
        driver.ask("box-ok")
        driver.wait("the box is gone", lambda s: s["box"] is None)
        c = self.controls(driver)
        self.assertEqual(c[TIMER_EDIT]["text"], "1")  # normalised before the refusal
        self.assertFalse(refused(self.port), "the server moved before OK went through")

        # OK: the server restarts on the new port, which a client then uses.
        driver.ask("dialog-set Preferences %d 3128" % PROXY_PORT_EDIT)
        driver.ask("dialog-set Preferences %d 1993" % IMAPS_PORT_EDIT)
        driver.ask("dialog-set Preferences %d %s" % (PASSWORD_EDIT, "new pass"))
        driver.ask("dialog-click Preferences %d" % IDOK)
        started = " POP3 Server Started ( port : %d )" % new_port
        driver.wait("the server runs on the new port",
                    lambda s: log_count(s, started) == 1 and s["panels"][2] == running)
        self.assertIsNone(self.dialog(driver, "Preferences"))
        client = pop3_login(new_port, "erin", "new pass")
        self.assertEqual(client.stat(), (0, 0))
        client.quit()
        driver.wait("the session has ended",
                    lambda s: log_count(s, " Session closed for user erin") == 1)
        self.assertTrue(refused(self.port), "the old port still listens")
        state = driver.state()
        self.assertEqual(state["receive_menu"][2:], ["http://127.0.0.1:9/second.py\tCtrl+1"])

        # Cancel keeps everything as it was.
        self.open_dialog(driver, "K2", "Preferences")  # the tray menu's item
        self.assertEqual(self.controls(driver)[PORT_EDIT]["text"], str(new_port))
        driver.ask("dialog-set Preferences %d %d" % (PORT_EDIT, free_port()))
        driver.ask("dialog-click Preferences %d" % IDCANCEL)
        driver.wait("the dialog closes", lambda s: self.dialog(driver, "Preferences") is None)
        pop3_login(new_port, "erin", "new pass").quit()
        driver.wait("the session has ended",
                    lambda s: log_count(s, " Session closed for user erin") == 2)

        # Information: the title, the notice and the two addresses.
        self.open_dialog(driver, "Info1", "Information")
        info = self.dialog(driver, "Information")
        self.assertEqual(info[TITLE_LABEL]["text"], "Haldwick/2.0")
        self.assertEqual(info[NOTICE_LABEL]["text"], "Mail from your web server, served by POP3.")
        self.assertEqual(info[URL_ADDRESS]["text"], "http://haldwick.example/software/haldwick/")
        self.assertEqual(info[MAIL_ADDRESS]["text"], "haldwick@haldwick.example")
        self.assertEqual(info[INFO_FINGERPRINT]["text"], "-")
        driver.ask("dialog-click Information %d" % IDOK)
        driver.wait("the Information dialog closes",
                    lambda s: self.dialog(driver, "Information") is None)

        # Exit writes what OK stored.
        driver.ask("command ExitMenu")
        self.assertEqual(driver.next_answer(), {"exit": 0})
        self.assertEqual(driver.process.wait(timeout=60), 0)
        ini = read(os.path.join(self.home, "Haldwick.INI")).decode()
        for line in ("USER=erin", "Port=%d" % new_port, "proxyport=3128", "interval=1",
                     "UseTimer=1", "IMAPPort=0", "IMAPSPort=1993"):
            self.assertIn(line + "\r\n", ini)
        self.assertEqual(read(os.path.join(self.home, "URLLIST.DAT")),
                         b"http://127.0.0.1:9/second.py\r\n")
        self.assertIn("localhostonly=0\r\n", ini)
        self.assertEqual(read(os.path.join(self.home, "HOSTLIST.DAT")), b"127.0.0.1\r\n")

    def test_both_languages(self):
        """Each menu, tab and box in the chosen language, and no label, check
        box or radio button of either dialog cut off in either."""
        for language, texts in LANGUAGES.items():
            self.set_language(language)
            driver = Driver(self.home, self.env)
            try:
                self.check_language(driver, language, texts)
            finally:
                driver.stop()

    def check_language(self, driver, language, texts):
        menus = driver.ask("menus")
        self.assertEqual(menus["bar"], texts["bar"], language)
        self.assertEqual(menus["menus"][0], texts["file"], language)
        self.assertEqual(menus["menus"][1][0], texts["receive_all"], language)
        self.assertEqual(menus["tray"], texts["tray"], language)
        self.assertEqual(menus["log"], texts["log"], language)

        self.open_dialog(driver, "Preferences1", "Preferences")
        fit = driver.ask("dialog-fit Preferences")
        self.assertEqual(fit["tabs"][:8], texts["tabs"], language)
        cut = []
        for tab in range(len(fit["tabs"])):
            driver.ask("dialog-tab Preferences %d" % tab)
            cut += driver.ask("dialog-fit Preferences")["cut"]
        c = self.controls(driver)
        self.assertEqual(c[LABEL4]["text"], texts["label4"], language)
        self.assertEqual(c[FINGERPRINT_EDIT]["text"], texts["no_tls"], language)
        self.assertEqual(c[IDCANCEL]["text"], texts["cancel"], language)

        # The host name box, in the dialog's font and language.
        driver.ask("dialog-tab Preferences 6")
        driver.ask("dialog-click Preferences %d" % SECURITY_RADIO2)
        driver.ask("dialog-click Preferences %d" % HOST_ADD_BUTTON)
        driver.wait("the host name box opens",
                    lambda s: self.dialog(driver, "Hosts.allow") is not None)
        self.assertEqual(self.dialog(driver, "Hosts.allow")[IDCANCEL]["text"], texts["cancel"])
        cut += driver.ask("dialog-fit Hosts.allow")["cut"]
        driver.ask("dialog-click Hosts.allow %d" % IDCANCEL)
        driver.wait("the host name box closes",
                    lambda s: self.dialog(driver, "Hosts.allow") is None)

        # A refusal of OK, in a box of the language.
        driver.ask("dialog-set Preferences %d 80x" % PROXY_PORT_EDIT)
        driver.ask("dialog-click Preferences %d" % IDOK)
        state = driver.wait("the refusal", lambda s: s["box"] is not None)
        self.assertEqual(state["box"], texts["refusal"], language)
        driver.ask("box-ok")
        driver.wait("the box is gone", lambda s: s["box"] is None)
        driver.ask("dialog-click Preferences %d" % IDCANCEL)
        driver.wait("the dialog closes", lambda s: self.dialog(driver, "Preferences") is None)

        # The fingerprint a client is told to compare, whole in both dialogs.
        driver.ask("fingerprint " + FINGERPRINT)
        self.open_dialog(driver, "Info1", "Information")
        self.assertEqual(self.dialog(driver, "Information")[INFO_FINGERPRINT]["text"], FINGERPRINT)
        cut += driver.ask("dialog-fit Information")["cut"]
        driver.ask("dialog-click Information %d" % IDOK)
        driver.wait("the Information dialog closes",
                    lambda s: self.dialog(driver, "Information") is None)
        self.open_dialog(driver, "Preferences1", "Preferences")
        driver.ask("dialog-tab Preferences 7")
        self.assertEqual(self.controls(driver)[FINGERPRINT_EDIT]["text"], FINGERPRINT)
        cut += driver.ask("dialog-fit Preferences")["cut"]
        driver.ask("dialog-click Preferences %d" % IDCANCEL)
        driver.wait("the dialog closes", lambda s: self.dialog(driver, "Preferences") is None)
        self.assertEqual(cut, [], language)
        driver.ask("command ExitMenu")
        self.assertEqual(driver.next_answer(), {"exit": 0})

    def test_dialogs_show_the_self_made_certificates_fingerprint(self):
        ini = os.path.join(self.home, "Haldwick.INI")
        write(ini, read(ini).replace(b"UseTLS=0\r\n", b"UseTLS=1\r\n"))
        driver = Driver(self.home, self.env)
        self.addCleanup(driver.stop)
        # The certificate is made, and its fingerprint logged, before the
        # server listens.
        driver.wait("the POP3 server listens",
                    lambda s: log_count(s, " POP3 Server Started ( port : %d )" % self.port) == 1)
        cert = os.path.join(self.home, "POP3-cert.pem")
        fingerprint = subprocess.run(
            ["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert],
            capture_output=True, check=True, timeout=60).stdout.decode().strip().partition("=")[2]
        self.assertEqual(len(fingerprint), 32 * 3 - 1, fingerprint)
        self.assertEqual(log_count(driver.state(),
                                   " POP3 Server Certificate ( SHA-256 : %s )" % fingerprint), 1)

        self.open_dialog(driver, "Info1", "Information")
        self.assertEqual(self.dialog(driver, "Information")[INFO_FINGERPRINT]["text"], fingerprint)
        driver.ask("dialog-click Information %d" % IDOK)
        driver.wait("the Information dialog closes",
                    lambda s: self.dialog(driver, "Information") is None)
        self.open_dialog(driver, "Preferences1", "Preferences")
        self.assertEqual(self.controls(driver)[FINGERPRINT_EDIT]["text"], fingerprint)
        driver.ask("dialog-click Preferences %d" % IDCANCEL)
        driver.wait("the dialog closes", lambda s: self.dialog(driver, "Preferences") is None)


FINGERPRINT = ("3A:0F:C2:11:9B:7E:44:D0:5C:A8:21:6F:E3:90:0B:7D:"
               "12:34:56:78:9A:BC:DE:F0:01:23:45:67:89:AB:CD:EF")
LABEL4 = 2101
LANGUAGES = {
    "ja": {
        "bar": ["ファイル(&F)", "メール受信(&M)", "受信中止(&P)", "POP&3サーバー", "表示(&V)",
                "その他(&O)"],
        "file": ["ログをクリア(&C)\tF4", "-", "終了(&X)\tF1"],
        "receive_all": "全て受信(&A)\tF10",
        "tray": ["タスクトレイから出す(&T)", "設定(&P)", "-", "終了(&X)"],
        "log": ["コピー(&C)", "全てコピー(&A)", "-", "クリア(&L)"],
        "tabs": ["CGI", "POP3サーバー", "プロキシ", "受信チェック", "認証コード", "起動",
                 "セキュリティ", "暗号化"],
        "label4": "CGIのURL",
        "no_tls": "（TLSなし）",
        "cancel": "キャンセル",
        "refusal": "'80x' は整数ではありません",
    },
    "en": {
        "bar": ["&File", "&Mail", "Sto&p", "POP&3 server", "&View", "&Other"],
        "file": ["&Clear the log\tF4", "-", "E&xit\tF1"],
        "receive_all": "Receive &all\tF10",
        "tray": ["Show from the &tray", "&Preferences", "-", "E&xit"],
        "log": ["&Copy", "Copy &all", "-", "C&lear"],
        "tabs": ["CGI", "POP3 server", "Proxy", "Mail check", "Authentication code",
                 "Start-up", "Security", "Encryption"],
        "label4": "URL of the CGI",
        "no_tls": "(no TLS)",
        "cancel": "Cancel",
        "refusal": "'80x' is not a whole number",
    },
}


if __name__ == "__main__":
    sys.exit(run_tests(DialogsTest, needs=("Xvfb", "openssl")))

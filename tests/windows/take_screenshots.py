#!/usr/bin/env python3
"""Renders haldwick.exe's windows under Wine and Xvfb to PNG files: the main
window on a prepared folder (three stored messages, the POP3 server
running, a receive-all over two URLs that nobody answers, so the log shows
a few lines, a long one among them), the Preferences dialog with each of
its tabs and the Information dialog with the POP3 server certificate's
fingerprint; once in Japanese (windows_main_window.png ...) and once in
English (windows_main_window_en.png ...).

    take_screenshots.py BUILD_DIR OUT_DIR

BUILD_DIR is a Windows cross build that holds window_driver.exe (its
wineprefix-window/ is used, and made when missing). Nothing outside a temporary
folder and OUT_DIR is touched.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import haldwick_window_wine as window  # noqa: E402
from servers import free_port, write  # noqa: E402


def bmp_to_png(bmp_path, png_path):
    data = open(bmp_path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 32:
        raise SystemExit("%s: a 32-bit bitmap was expected" % bmp_path)
    rows = []
    for y in range(abs(height)):
        source = height - 1 - y if height > 0 else y  # bottom-up unless negative
        line = data[offset + source * width * 4:offset + (source + 1) * width * 4]
        rgb = bytearray()
        for x in range(width):
            b, g, r = line[x * 4], line[x * 4 + 1], line[x * 4 + 2]
            rgb += bytes((r, g, b))
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    open(png_path, "wb").write(png)


def menu_font():
    """The menus' LOGFONTW: 12 pixels of Noto Sans CJK JP."""
    face = "Noto Sans CJK JP".encode("utf-16-le").ljust(64, b"\0")
    return struct.pack("<iiiii8B", -12, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0) + face


def shoot(driver, work, out_dir, name):
    bmp = os.path.join(work, name + ".bmp")
    driver.ask("shot " + window.windows_path(bmp))
    bmp_to_png(bmp, os.path.join(out_dir, name + ".png"))
    print(os.path.join(out_dir, name + ".png"))


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: take_screenshots.py BUILD_DIR OUT_DIR")
    build_dir = os.path.abspath(sys.argv[1])
    out_dir = os.path.abspath(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    window.DRIVER = os.path.join(build_dir, "window_driver.exe")
    os.environ.setdefault("WINEPREFIX", os.path.join(build_dir, "wineprefix"))
    work = tempfile.mkdtemp(prefix="haldwick-shots-")
    x = window.Xvfb()
    try:
        env = window.wine_environment(x.display)
        subprocess.run(["wineboot", "--init"], env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Wine has no Japanese fonts of its own: the window's font and the
        # menus' (Tahoma) take their Japanese letters from Noto Sans CJK.
        fonts = os.path.join(work, "fonts.reg")
        open(fonts, "wb").write((
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"
            "\"ＭＳ Ｐゴシック\"=\"Noto Sans CJK JP\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink"
            "\\SystemLink]\r\n"
            "\"Tahoma\"=hex(7):%s\r\n\r\n"
            "[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\r\n"
            "\"MenuFont\"=hex:%s\r\n" % (
                ",".join("%02x" % b for b in "NotoSansCJK-Regular.ttc,Noto Sans CJK JP\0\0"
                         .encode("utf-16-le")),
                ",".join("%02x" % b for b in menu_font()))).encode("utf-16"))
        subprocess.run(["wine", "regedit", "/S", window.windows_path(fonts)], env=env,
                       timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for language in ("ja", "en"):
            shoot_language(work, out_dir, env, language)
    finally:
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


def shoot_language(work, out_dir, env, language):
    """The windows in `language`, each shot a PNG file in `out_dir`."""
    suffix = "" if language == "ja" else "_" + language
    home = os.path.join(work, "home-" + language)
    box = os.path.join(home, "MailBox2")
    os.makedirs(box)
    names = []
    for number in range(3):
        name = "message%d.eml" % number
        write(os.path.join(box, name), b"Subject: hello\r\n\r\nbody\r\n.\r\n")
        names.append(name)
    write(os.path.join(box, "FILENAMELIST.DAT"), "".join(n + "\r\n" for n in names).encode())
    write(os.path.join(box, "UIDLLIST.DAT"),
          "".join("uid-%d\r\n" % i for i in range(3)).encode())
    # A loopback port that nothing listens on, for the URLs.
    silent = free_port()
    write(os.path.join(home, "Haldwick.INI"),
          ("[Haldwick]\r\nUSER=alice\r\nPASS=secret\r\nPort=%d\r\nUseTLS=1\r\n"
           "Left=40\r\nTop=40\r\nWidth=640\r\nHeight=300\r\nLanguage=%s\r\n"
           "[Timer]\r\nUseTimer=1\r\ninterval=30\r\n" % (free_port(), language)).encode())
    write(os.path.join(home, "URLLIST.DAT"),
          ("http://127.0.0.1:%d/cgi-bin/mail.cgi\r\n"
           "http://127.0.0.1:%d/cgi-bin/mail.cgi?box=work&sort=new&page=2&of=a-long-list"
           "-of-messages-whose-address-goes-past-the-right-edge\r\n"
           % (silent, silent)).encode())
    driver = window.Driver(home, env)
    try:
        # A box that this Wine's TLS may raise about the certificate is put
        # away; the fingerprint is shown all the same.
        time.sleep(3)
        if driver.state()["box"] is not None:
            driver.ask("box-ok")
        driver.wait("the receive-all has ended",
                    lambda s: s["panels"][2] == "POP3 Server : Running..."
                    and window.log_count(s, "Connect Error.") == 2 and s["menus"]["KA1"])
        time.sleep(1)  # the last paint
        shoot(driver, work, out_dir, "windows_main_window" + suffix)
        # The fingerprint that a server whose TLS started shows; Wine's TLS
        # has no server side to make one.
        driver.ask("fingerprint 3A:0F:C2:11:9B:7E:44:D0:5C:A8:21:6F:E3:90:0B:7D:"
                   "12:34:56:78:9A:BC:DE:F0:01:23:45:67:89:AB:CD:EF")
        driver.ask("command Preferences1")
        time.sleep(2)
        shoot(driver, work, out_dir, "windows_preferences" + suffix)
        # Every other tab of it, then Cancel (IDCANCEL).
        for tab in range(1, 8):
            driver.ask("dialog-tab Preferences %d" % tab)
            time.sleep(0.5)
            shoot(driver, work, out_dir, "windows_preferences_tab%d%s" % (tab + 1, suffix))
        driver.ask("dialog-click Preferences 2")
        time.sleep(1)
        driver.ask("command Info1")
        time.sleep(2)
        shoot(driver, work, out_dir, "windows_information" + suffix)
        driver.ask("dialog-click Information 1")  # OK (IDOK)
        time.sleep(1)
        driver.ask("command ExitMenu")
        driver.next_answer()
    finally:
        driver.stop()


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Renders the windows of haldwick to PNG files under Xvfb: the main window
# on a prepared application directory (three stored messages, the POP3
# server running, a receive-all over two URLs that nobody answers, so the
# log shows a few lines and one long one), each tab of the Preferences dialog
# and the Information dialog with the POP3 server certificate's fingerprint;
# once in Japanese (main_window.png ...) and once in English
# (main_window_en.png ...). Nothing outside a temporary directory is touched.
#
#   tests/qt/take_screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to build/release, the build of the README; the target
# haldwick_screenshots is built there first (and the build configured when
# BUILD_DIR holds none). OUT_DIR defaults to ./screenshots. Needs xvfb-run
# (Debian package xvfb) and a Japanese font (fonts-noto-cjk).
set -euo pipefail

build_dir=${1:-build/release}
out_dir=${2:-screenshots}
tool="$build_dir/haldwick_screenshots"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  source_dir=$(cd "$(dirname "$0")/../.." && pwd)
  cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --target haldwick_screenshots >/dev/null
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

# The gateway warns of folders that others can read; these are its own.
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"
app="$work/app"
mkdir -p "$home" "$app/MailBox2"

# A loopback port that nothing listens on, for the POP3 server and the URLs.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'http://127.0.0.1:9/cgi-bin/mail.cgi\r\nhttp://127.0.0.1:9/cgi-bin/mail.cgi?box=work&sort=new\r\n' \
  > "$app/URLLIST.DAT"
: > "$app/MailBox2/UIDLLIST.DAT"
: > "$app/MailBox2/FILENAMELIST.DAT"
for id in msg-1 msg-2 msg-3; do
  printf 'Subject: %s\r\n\r\nHello.\r\n.\r\n' "$id" > "$app/MailBox2/$id"
  printf '%s\r\n' "$id" >> "$app/MailBox2/UIDLLIST.DAT"
  printf '%s\r\n' "$id" >> "$app/MailBox2/FILENAMELIST.DAT"
done

mkdir -p "$work/runtime"
for language in ja en; do
  suffix=""
  [ "$language" = ja ] || suffix="_$language"
  printf '[Haldwick]\r\nUSER=alice\r\nPASS=secret\r\nPort=%s\r\nLeft=40\r\nTop=40\r\nWidth=640\r\nHeight=300\r\nLanguage=%s\r\n[Timer]\r\nUseTimer=1\r\ninterval=30\r\n' \
    "$port" "$language" > "$app/Haldwick.INI"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$work/runtime" \
    timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" \
    "$tool" --home "$app" --out "$out_dir" --suffix "$suffix"
done

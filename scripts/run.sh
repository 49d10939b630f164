#!/usr/bin/env bash
# The quick start. Sets up a fresh machine (scripts/bootstrap.sh), builds the
# gateway haldwickd and the desktop program haldwick (Release) and shows the
# whole road of a message on this machine: a sample Maildir, served by the
# reference mail CGI (cgi/) under lighttpd on 127.0.0.1, fetched by haldwickd
# into its mailbox and served by its POP3 server on 127.0.0.1, where any POP3
# client can read it. Once it is stopped, it says how to open the same
# directory in the window.
#
# Usage: scripts/run.sh [--dir DIR] [--port N] [--tls-port N] [--web-port N] [--https]
#                      [--haldwickd PATH]
#   --dir DIR         the demo directory, made afresh on every run but for the
#                     POP3 server's certificate and key (default build/quickstart)
#   --port N          the POP3 port, with STLS (default 1110); a free one when
#                     it is taken
#   --tls-port N      the POP3S port (default 1995); a free one when it is taken
#   --web-port N      lighttpd's port (default 8110); a free one when it is taken
#   --https           serve the CGI over HTTPS: a throw-away CA and a server
#                     certificate for 127.0.0.1 are made in the demo directory
#                     (tls/), lighttpd serves with mod_openssl, and the
#                     gateway's CAFile names that CA
#   --haldwickd PATH  run this haldwickd; skips the set-up and the build
#                     (of both programs)
#
# Everything stays inside the demo directory: the gateway's application
# directory (home/, with Haldwick.INI and the mailbox MailBox2), the Maildir,
# the web root, the logs, and the key that protects the stored password
# (XDG_CONFIG_HOME points there), so the demo leaves nothing in your home.
#
# The POP3 server's self-made certificate and key (home/POP3-cert.pem and
# POP3-key.pem) are kept from one run to the next, so that a client that
# trusts them once goes on trusting them.
#
# haldwickd runs in the foreground. Ctrl-C (SIGINT) or SIGTERM stops it and
# lighttpd, each by its PID; a second one kills haldwickd at once. A script or
# a background job that starts the demo stops it with SIGTERM: such a job
# starts with SIGINT ignored, and a shell cannot catch a signal it was started
# ignoring.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)

demo_dir=$source_dir/build/quickstart
pop3_port=1110
tls_port=1995
web_port=8110
haldwickd=
haldwick=
https=

readonly demo_user=demo
readonly demo_password=demo
readonly marker_name=.haldwick-demo
# How long a stop may take before the next, harder one: haldwickd waits for a
# POP3 session in progress to end before it saves and exits.
readonly stop_wait_seconds=15
readonly start_wait_seconds=10

say() { printf 'demo: %s\n' "$*"; }
die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

usage() {
  sed -n '/^# Usage:/,/^#   --haldwickd/p' "$0" | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
  case $1 in
    --dir) [ $# -ge 2 ] && [ -n "$2" ] || die "--dir needs a directory"; demo_dir=$2; shift 2 ;;
    --port) [ $# -ge 2 ] || die "--port needs a number"; pop3_port=$2; shift 2 ;;
    --tls-port) [ $# -ge 2 ] || die "--tls-port needs a number"; tls_port=$2; shift 2 ;;
    --web-port) [ $# -ge 2 ] || die "--web-port needs a number"; web_port=$2; shift 2 ;;
    --https) https=1; shift ;;
    --haldwickd) [ $# -ge 2 ] && [ -n "$2" ] || die "--haldwickd needs a path"; haldwickd=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done
for p in "$pop3_port" "$tls_port" "$web_port"; do
  [[ $p =~ ^[0-9]{1,5}$ ]] && [ "$p" -ge 1 ] && [ "$p" -le 65535 ] || die "not a port number: $p"
done
# Paths given on the command line are taken from where the script was started.
mkdir -p "$demo_dir"
demo_dir=$(cd "$demo_dir" && pwd)
if [ -n "$haldwickd" ]; then
  [ -f "$haldwickd" ] && [ -x "$haldwickd" ] || die "no haldwickd at $haldwickd"
  haldwickd=$(cd "$(dirname "$haldwickd")" && pwd)/$(basename "$haldwickd")
fi
cd "$source_dir"

# --- Set-up and build -------------------------------------------------------

if [ -z "$haldwickd" ]; then
  scripts/bootstrap.sh
  say "building haldwickd and haldwick (Release) in build/release"
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j "$(nproc)" --target haldwickd haldwick
  haldwickd=$source_dir/build/release/haldwickd
  haldwick=$source_dir/build/release/src/app/qt/haldwick
fi

lighttpd=$(command -v lighttpd || true)
[ -n "$lighttpd" ] || [ ! -x /usr/sbin/lighttpd ] || lighttpd=/usr/sbin/lighttpd
[ -n "$lighttpd" ] || die "lighttpd is not installed (scripts/bootstrap.sh installs it)"
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || true)
[ -n "$python" ] || die "python3 is not installed (scripts/bootstrap.sh installs it)"
command -v curl >/dev/null || die "curl is not installed (scripts/bootstrap.sh installs it)"
if [ -n "$https" ]; then
  command -v openssl >/dev/null || die "openssl is not installed (scripts/bootstrap.sh installs it)"
  [ -e /usr/lib/lighttpd/mod_openssl.so ] ||
    die "lighttpd's mod_openssl is not installed (scripts/bootstrap.sh installs lighttpd-mod-openssl)"
fi

# --- Ports --------------------------------------------------------------------

# Exit 0 when a server could listen on 127.0.0.1:$1 now (as haldwickd binds).
port_is_free() {
  "$python" - "$1" <<'EOF'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
    s.listen(1)
except OSError:
    sys.exit(1)
EOF
}

any_free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Prints the port to use: $2, or a free one when $2 is taken (and says so).
choose_port() {
  local what=$1 wanted=$2 port
  if port_is_free "$wanted"; then
    echo "$wanted"
    return
  fi
  port=$(any_free_port)
  say "port $wanted ($what) is taken; using the free port $port instead" >&2
  echo "$port"
}

pop3_port=$(choose_port POP3 "$pop3_port")
tls_port=$(choose_port POP3S "$tls_port")
[ "$tls_port" != "$pop3_port" ] || tls_port=$(any_free_port)
web_port=$(choose_port web "$web_port")
while [ "$web_port" = "$pop3_port" ] || [ "$web_port" = "$tls_port" ]; do web_port=$(any_free_port); done

# --- The demo directory ---------------------------------------------------------

case $demo_dir in
  *[\"\\]* | *$'\n'*) die "the demo directory's path may not hold quotes, backslashes or line breaks: $demo_dir" ;;
esac
marker=$demo_dir/$marker_name
# Made afresh: remove only what an earlier demo made, and keep the POP3
# server's certificate and key, which a client may have been told to trust.
if [ ! -e "$marker" ] && [ -n "$(ls -A "$demo_dir")" ]; then
  die "$demo_dir is not empty and was not made by the demo; choose another --dir"
fi
exec 9>>"$marker"
# The lock stays held while this script or anything it started runs.
flock -n 9 || die "another demo runs in $demo_dir; stop it first (Ctrl-C)"
home=$demo_dir/home
find "$demo_dir" -mindepth 1 -maxdepth 1 ! -name "$marker_name" ! -name home -exec rm -rf {} +
if [ -d "$home" ] && [ ! -L "$home" ]; then
  find "$home" -mindepth 1 -maxdepth 1 ! -name POP3-cert.pem ! -name POP3-key.pem -exec rm -rf {} +
else
  rm -rf "$home"
fi
[ ! -f "$home/POP3-cert.pem" ] || say "keeping the POP3 server's certificate $home/POP3-cert.pem"

maildir=$demo_dir/Maildir
www=$demo_dir/www
mkdir -p "$home" "$maildir/new" "$maildir/cur" "$maildir/tmp" "$www/haldwick" \
         "$demo_dir/config" "$demo_dir/data"
chmod 700 "$demo_dir/config" "$home"

# Letters and digits only: the code travels unencoded in the cookie CODE.
code=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
scheme=http
[ -z "$https" ] || scheme=https
cgi_url="$scheme://127.0.0.1:$web_port/haldwick/haldwick_feed.py"

# --- The sample Maildir --------------------------------------------------------

now=$(date +%s)
date_header=$(date -R)

# deliver FOLDER/NAME SECONDS_AGO: writes standard input as a delivered message.
deliver() {
  cat >"$maildir/$1"
  touch -d "@$((now - $2))" "$maildir/$1"
}

deliver "new/$((now - 40)).M100001P1.quickstart" 40 <<EOF
From: Haldwick demo <demo@haldwick.invalid>
To: demo@localhost
Subject: Welcome to Haldwick
Date: $date_header
Message-ID: <welcome.$now@haldwick.invalid>
MIME-Version: 1.0
Content-Type: text/plain; charset=US-ASCII

This message began as a file in the demo's Maildir:
  $maildir/new
The mail CGI served it over ${scheme^^} to haldwickd, which stored it in its
mailbox:
  $home/MailBox2
and your POP3 client has just read it from there.
EOF

deliver "new/$((now - 30)).M100002P1.quickstart" 30 <<EOF
From: Haldwick demo <demo@haldwick.invalid>
To: demo@localhost
Subject: Lines that begin with a dot
Date: $date_header
Message-ID: <dots.$now@haldwick.invalid>
MIME-Version: 1.0
Content-Type: text/plain; charset=US-ASCII

The next line begins with a dot. On its way the feed doubles the dot, and
your POP3 client takes the second one away again:
.profile
The next line is a single dot, which would end the message if it were
sent as it is:
.
And this one has two dots:
..
That was all.
EOF

deliver "new/$((now - 20)).M100003P1.quickstart" 20 <<EOF
From: Haldwick demo <demo@haldwick.invalid>
To: demo@localhost
Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgSGFsZHdpY2sg4oCUIOaXpeacrOiqnuOBruODoeODvOODqw==?=
Date: $date_header
Message-ID: <utf8.$now@haldwick.invalid>
MIME-Version: 1.0
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: 8bit

Grüße aus Haldwick! Ünïcödé text arrives byte for byte.
日本語のメールもそのまま届きます。
Ελληνικά, русский, עברית, emoji: ✉️📬
EOF

# A message that a mail program has already seen (cur/, flag S), stored with
# CR LF line ends: its unique id is the name without ":2,S".
printf '%s\r\n' \
  "From: Haldwick demo <demo@haldwick.invalid>" \
  "To: demo@localhost" \
  "Subject: Already seen, with CR LF line ends" \
  "Date: $date_header" \
  "Message-ID: <crlf.$now@haldwick.invalid>" \
  "MIME-Version: 1.0" \
  "Content-Type: text/plain; charset=US-ASCII" \
  "" \
  "This one lies in the Maildir's cur/ folder as $((now - 10)).M100004P1.quickstart:2,S." \
  "Its unique id, as UIDL shows it, is the name without the \":2,S\"." |
  deliver "cur/$((now - 10)).M100004P1.quickstart:2,S" 10

message_count=$(find "$maildir/new" "$maildir/cur" -type f | wc -l)

# --- The mail CGI under lighttpd -------------------------------------------------

cp cgi/haldwick_feed.py "$www/haldwick/haldwick_feed.py"
chmod 755 "$www/haldwick/haldwick_feed.py"
cat >"$www/haldwick/haldwick_feed.conf" <<EOF
[feed]
maildir = $maildir
code = $code
EOF
chmod 600 "$www/haldwick/haldwick_feed.conf"

# --https: a CA that lives only in the demo directory, and a certificate
# for 127.0.0.1 that it signs. The gateway trusts that CA alone (CAFile).
tls_modules=
tls_config=
curl_trust=()
ca_file=
if [ -n "$https" ]; then
  tls=$demo_dir/tls
  mkdir -p "$tls"
  chmod 700 "$tls"
  key_args=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key_args[@]}" -subj "/CN=Haldwick demo CA" -days 30 \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null || die "openssl could not make the demo CA"
  openssl req "${key_args[@]}" -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null ||
    die "openssl could not make the server key"
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 30 -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null ||
    die "openssl could not sign the server certificate"
  cat "$tls/server.crt" "$tls/server.key" >"$tls/server.pem"
  chmod 600 "$tls/server.pem" "$tls/server.key" "$tls/ca.key"
  ca_file=$tls/ca.pem
  tls_modules=', "mod_openssl"'
  tls_config="ssl.engine = \"enable\"
ssl.pemfile = \"$tls/server.pem\""
  curl_trust=(--cacert "$ca_file")
  say "made a throw-away CA ($ca_file) and a certificate for 127.0.0.1 signed by it"
fi

cat >"$demo_dir/lighttpd.conf" <<EOF
server.modules = ("mod_access", "mod_cgi"$tls_modules)
server.bind = "127.0.0.1"
server.port = $web_port
server.document-root = "$www"
server.pid-file = "$demo_dir/lighttpd.pid"
server.errorlog = "$demo_dir/lighttpd-error.log"
# What the CGI writes to standard error (skipped messages, refusals).
server.breakagelog = "$demo_dir/cgi-error.log"
cgi.assign = (".py" => "$python")
# The settings beside the CGI hold the code.
url.access-deny = (".conf")
$tls_config
EOF

# --- The gateway's application directory -----------------------------------------

# PASS and Code in plain text: haldwickd stores them protected when it saves
# the settings at exit.
printf '%s\r\n' \
  "[Haldwick]" \
  "USER=$demo_user" \
  "PASS=$demo_password" \
  "Port=$pop3_port" \
  "IMAPPort=0" \
  "UseTLS=1" \
  "TLSPort=$tls_port" \
  "localhostonly=1" \
  "Code=$code" \
  ${ca_file:+"CAFile=$ca_file"} \
  "[Timer]" \
  "UseTimer=1" \
  "interval=1" >"$home/Haldwick.INI"
printf '%s\r\n' "$cgi_url" >"$home/URLLIST.DAT"

# --- Running and stopping ----------------------------------------------------------

lighttpd_pid=
haldwickd_pid=
viewer_pid=
stopping=

# True while $1 runs. Children that have ended are reaped by the shell.
running() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# stop_process PID NAME SIGNAL: sends SIGNAL, waits, then SIGKILL.
stop_process() {
  local pid=$1 name=$2 signal=$3 i
  running "$pid" || return 0
  kill "-$signal" "$pid" 2>/dev/null || true
  for ((i = 0; i < stop_wait_seconds * 10; i++)); do
    running "$pid" || return 0
    sleep 0.1
  done
  say "$name (PID $pid) did not stop; killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

on_signal() {
  if [ -z "$haldwickd_pid" ]; then
    exit 130  # still starting: the exit trap stops what runs
  fi
  if [ -n "$stopping" ]; then
    say "stopping at once"
    kill -KILL "$haldwickd_pid" 2>/dev/null || true
    return 0
  fi
  stopping=1
  say "stopping haldwickd (PID $haldwickd_pid) and lighttpd (PID $lighttpd_pid)"
  # SIGTERM: a job started in the background has SIGINT ignored.
  kill -TERM "$haldwickd_pid" 2>/dev/null || true
  return 0
}

cleanup() {
  trap '' INT TERM HUP
  stop_process "$haldwickd_pid" haldwickd TERM
  stop_process "$viewer_pid" "the log viewer" TERM
  stop_process "$lighttpd_pid" lighttpd TERM
  wait 2>/dev/null || true
}
trap on_signal INT TERM HUP  # HUP: the terminal went away
trap cleanup EXIT

"$lighttpd" -D -f "$demo_dir/lighttpd.conf" </dev/null >"$demo_dir/lighttpd.out" 2>&1 &
lighttpd_pid=$!

# The feed as haldwickd will fetch it; up to start_wait_seconds for lighttpd.
feed=
for ((i = 0; i < start_wait_seconds * 10; i++)); do
  running "$lighttpd_pid" || break
  if feed=$(curl -sS --http1.0 --max-time 5 "${curl_trust[@]}" -b "CODE=$code" -f "$cgi_url" 2>/dev/null); then
    break
  fi
  feed=
  sleep 0.1
done
if [ -z "$feed" ]; then
  cat "$demo_dir/lighttpd.out" "$demo_dir/lighttpd-error.log" "$demo_dir/cgi-error.log" 2>/dev/null >&2 || true
  die "the mail CGI did not answer at $cgi_url"
fi
served=$(grep -c '^haldwickhaldwickhaldwickhaldwick' <<<"$feed" || true)
say "lighttpd (PID $lighttpd_pid) serves the mail CGI at $cgi_url"
say "the CGI serves $served of the $message_count sample messages"
say "the sample Maildir is $maildir"

read_hint() {
  cat <<EOF

==> The sample mail is in haldwickd's mailbox. Read the first message with:

      curl -u $demo_user:$demo_password pop3://127.0.0.1:$pop3_port/1

    List them all: curl -u $demo_user:$demo_password pop3://127.0.0.1:$pop3_port/
    Over TLS, checked against the server's own certificate: STLS on port $pop3_port,
      curl --cacert $home/POP3-cert.pem --ssl-reqd -u $demo_user:$demo_password pop3://127.0.0.1:$pop3_port/1
    or POP3S on port $tls_port,
      curl --cacert $home/POP3-cert.pem -u $demo_user:$demo_password pop3s://127.0.0.1:$tls_port/1
    (the certificate is kept for the next run).
    Thunderbird: New Account > Email (name Demo, address demo@localhost,
    password $demo_password), the small "Configure manually" link, then
      Incoming: POP3, server 127.0.0.1, port $pop3_port, connection security None,
                authentication Normal password, username $demo_user
      Outgoing: any (e.g. 127.0.0.1, port 25, None, No authentication;
                the demo sends no mail)
    and the small "Advanced config" link at the bottom, which makes the
    account as entered without testing the outgoing server.
    More mail arrives within a minute of its delivery to the Maildir, e.g.
      printf 'Subject: Hello\\n\\nHello again.\\n' >$maildir/new/\$(date +%s).hello
    Ctrl-C stops the demo (SIGTERM from a script or the background).$(window_hint)

EOF
}

# How to open the demo's directory in the window once haldwickd has stopped
# (one gateway per directory); nothing when haldwick was not built here.
window_command() {
  printf 'XDG_CONFIG_HOME=%q %q --home %q' "$demo_dir/config" "$haldwick" "$home"
}
window_hint() {
  [ -n "$haldwick" ] || return 0
  printf '\n    Once it has stopped, the same mailbox in the window:\n      %s' "$(window_command)"
}

# haldwickd's activity log passes through here, so that the way to read the
# mail is shown right after the first store; activity.log keeps a copy.
log_fifo=$demo_dir/haldwickd-output.fifo
mkfifo "$log_fifo"
show_log() {
  local line told= stored= serving=
  # Ctrl-C or a SIGTERM reaches the whole group; the last lines still come,
  # and haldwickd never writes into a pipe that nobody reads.
  trap '' INT TERM
  while IFS= read -r line; do
    printf '%s\n' "$line"
    printf '%s\n' "$line" >>"$demo_dir/activity.log"
    [[ $line == *" Messages." ]] && stored=1
    [[ $line == *" POP3 Server Started ( port : "* ]] && serving=1
    # The way to read the mail holds once it is stored and the server listens,
    # in whichever order the two come.
    if [ -z "$told" ] && [ -n "$stored" ] && [ -n "$serving" ]; then
      told=1
      read_hint
    fi
  done
}
show_log <"$log_fifo" &
viewer_pid=$!
XDG_CONFIG_HOME=$demo_dir/config XDG_DATA_HOME=$demo_dir/data \
  "$haldwickd" --home "$home" </dev/null >"$log_fifo" &
haldwickd_pid=$!
say "haldwickd (PID $haldwickd_pid) runs with the application directory $home"
say "POP3 on 127.0.0.1:$pop3_port (STLS) and POP3S on 127.0.0.1:$tls_port, user $demo_user, password $demo_password; receiving from the CGI every minute"

while :; do
  # A trapped signal ends the wait early (status above 128); wait again.
  if wait "$haldwickd_pid"; then status=0; else status=$?; fi
  running "$haldwickd_pid" || break
done
wait "$viewer_pid" 2>/dev/null || true
rm -f "$log_fifo"
if [ -n "$stopping" ]; then
  # The status of a stop we asked for is haldwickd's own.
  [ "$status" -lt 128 ] || status=1
  stop_process "$lighttpd_pid" lighttpd TERM
  say "stopped; the demo directory stays in $demo_dir"
  if [ -n "$haldwick" ]; then
    say "open it in the window: $(window_command)"
  fi
else
  say "haldwickd ended by itself (exit status $status)"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"

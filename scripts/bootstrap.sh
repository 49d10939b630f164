#!/usr/bin/env bash
# Installs, only when missing, every Debian package that the build, the tests
# and the benchmarks need. Safe to run again; prints what it does.
# Dovecot's IMAP and POP3 servers are the tests' reference peers: their system
# service must not start (a test runs its own private Dovecot on 127.0.0.1,
# and a system one would listen on every address), so they are installed
# behind a policy-rc.d that refuses every start, removed again afterwards, and
# the service is disabled for later boots too.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libssl-dev zlib1g-dev ca-certificates openssl
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools fonts-noto-cjk xvfb
  curl python3 fetchmail mpop
  thunderbird libnss3-tools isync offlineimap3 neomutt
  lighttpd lighttpd-mod-openssl tinyproxy
  procps psmisc time
  dpkg-dev desktop-file-utils appstream groff-base lintian
  autoconf automake libtool perl
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 nsis
  clang libclang-rt-14-dev llvm
)
# Servers that must not start as system services.
servers=(dovecot-pop3d dovecot-imapd)

missing=()
missing_servers=()
for p in "${servers[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing_servers+=("$p")
  fi
done
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The Windows build cross-builds OpenSSL from the archive's source of the
# installed version, checked against the archive's signed index, which lists
# only its newest version: the installed library is kept level with it.
behind() {
  local p installed candidate
  for p in libssl3 libssl-dev openssl; do
    installed=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || continue
    candidate=$(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && [ "$installed" != "$candidate" ]; then
      echo "$p"
    fi
  done
}
stale=($(behind))

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_servers[@]} -eq 0 ] && [ ${#stale[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with scripts/bootstrap.sh as root:" >&2
  echo "  ${missing[*]} ${missing_servers[*]} ${stale[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
if [ ${#missing[@]} -ne 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_servers[@]} -ne 0 ]; then
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    made_policy=1
  fi
  trap '[ $made_policy -eq 1 ] && rm -f "$policy"' EXIT
  echo "bootstrap: installing ${missing_servers[*]}"
  apt-get install -y -qq --no-install-recommends "${missing_servers[@]}"
  if command -v systemctl >/dev/null 2>&1; then
    systemctl disable dovecot >/dev/null 2>&1 || true
  fi
  # A start that slipped through anyway is ended by the PID it wrote.
  if [ -s /run/dovecot/master.pid ]; then
    kill "$(cat /run/dovecot/master.pid)" 2>/dev/null || true
  fi
fi
stale=($(behind))
if [ ${#stale[@]} -gt 0 ]; then
  echo "bootstrap: bringing ${stale[*]} level with the archive"
  apt-get install -y -qq --only-upgrade "${stale[@]}"
fi

#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that the benchmarks add to
# scripts/bootstrap.sh's: Dovecot's POP3 and IMAP servers, the reference
# peers. Their system service must not start: a benchmark runs its own
# private Dovecot on 127.0.0.1, and a system one would listen on every
# address. So the install runs behind a policy-rc.d that refuses every start,
# removed again afterwards; the service is disabled for later boots too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

packages=(dovecot-pop3d dovecot-imapd)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with bench/bootstrap.sh as root." >&2
  exit 1
fi

policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  made_policy=1
fi
trap '[ $made_policy -eq 1 ] && rm -f "$policy"' EXIT
echo "bench/bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
if command -v systemctl >/dev/null 2>&1; then
  systemctl disable dovecot >/dev/null 2>&1 || true
fi
# A start that slipped through anyway is ended by the PID it wrote.
if [ -s /run/dovecot/master.pid ]; then
  kill "$(cat /run/dovecot/master.pid)" 2>/dev/null || true
fi

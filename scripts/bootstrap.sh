#!/usr/bin/env bash
# Installs, only when missing, every Debian package that the build, the tests
# and the benchmarks need. Safe to run again; prints what it does.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libssl-dev ca-certificates openssl
  qt6-base-dev fonts-noto-cjk xvfb
  curl python3 fetchmail mpop
  lighttpd lighttpd-mod-openssl tinyproxy
  procps psmisc time
  dpkg-dev desktop-file-utils appstream groff-base
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

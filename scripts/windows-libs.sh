#!/usr/bin/env bash
# Cross-builds OpenSSL and libsodium for x86_64-w64-mingw32 as static
# libraries, from the Debian sources of the very versions this machine's
# Linux build links (libssl3, libsodium23). Debian packages neither for
# mingw-w64, but ships their sources: they are fetched with `apt-get source`
# through a private apt configuration (its own deb-src list, made from the
# machine's Debian sources, and its own lists and cache), which leaves the
# machine's lists alone and needs no root.
#
# The result is cached by version outside the build tree, so every build
# and every clean checkout on this machine reuses it:
#   ${HALDWICK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/haldwick}/mingw-w64/
#     openssl-<version>-<recipe>/{include,lib}
#     libsodium-<version>-<recipe>/{include,lib}
# (<recipe>: the start of this script's SHA-256). Prints the two prefixes,
# OpenSSL's first, one a line. Rebuild by removing a folder (or the whole
# cache).
#
# Usage: scripts/windows-libs.sh   (HALDWICK_JOBS: parallel jobs, default nproc)
set -euo pipefail

host=x86_64-w64-mingw32
cache=${HALDWICK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/haldwick}
jobs=${HALDWICK_JOBS:-$(nproc)}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
    { echo "$0: $1 is not installed (scripts/bootstrap.sh installs it)" >&2; exit 1; }
}
openssl_version=$(source_version libssl3)
sodium_version=$(source_version libsodium23)
# A version as a folder name: Debian's ~ : + kept out of paths. The name ends
# in a digest of this script, so that a changed way of building makes a new
# build.
recipe=$(sha256sum "$0" | cut -c1-8)
folder() { printf '%s-%s' "$1" "$recipe" | tr '~:+' '__.'; }
openssl_prefix=$cache/mingw-w64/openssl-$(folder "$openssl_version")
sodium_prefix=$cache/mingw-w64/libsodium-$(folder "$sodium_version")

done_mark=.haldwick-built
# One build at a time on the machine; a second caller waits for it and then
# takes what it made.
mkdir -p "$cache"
exec 9>"$cache/windows-libs.lock"
flock 9
if [ -f "$openssl_prefix/$done_mark" ] && [ -f "$sodium_prefix/$done_mark" ]; then
  echo "$openssl_prefix"
  echo "$sodium_prefix"
  exit 0
fi

# Everything below talks to stderr; stdout carries only the prefixes.
exec 3>&1 1>&2
started=$(date +%s)

# The private apt configuration: deb-src entries for the same archives, with
# the same URIs, suites and keyring, as the machine's Debian binary entries.
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
sources=$apt_dir/sources/haldwick-src.sources
: >"$sources"
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  # deb822 stanzas: those signed by Debian's archive key, as deb-src.
  awk -v keyring="$keyring" '
    function flush() { if (text != "" && signed) printf "%s\n", text; text = ""; signed = 0 }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { text = text "Types: deb-src\n"; next }
    /^Signed-By:/ { if (index($0, keyring)) signed = 1 }
    { text = text $0 "\n" }
    END { flush() }' "$file" >>"$sources"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  # One-line entries of the Debian archive, as deb-src.
  sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\/debian[^ ]*\) \(.*\)$/\2 \3/p' "$file" |
    while read -r uri suite components; do
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n\n' \
        "$uri" "$suite" "$components" "$keyring"
    done >>"$sources"
done
if [ ! -s "$sources" ]; then
  echo "$0: no Debian archive entry in /etc/apt/sources.list.d or /etc/apt/sources.list" >&2
  exit 1
fi
apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Dir::State::status=/var/lib/dpkg/status
  -o APT::Sandbox::User="$(id -un)"
)
apt-get "${apt_options[@]}" -qq update

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# Sources come through apt only, so that every file is checked against the
# archive's signed index. A security archive lists only its newest version:
# scripts/bootstrap.sh keeps this machine's OpenSSL at the version the
# archive offers, so that the one it lists is the one the Linux build uses.
fetch_source() {
  local package=$1 version=$2
  if ! apt-get "${apt_options[@]}" -qq source --only-source "$package=$version" >/dev/null 2>&1; then
    echo "$0: the source of $package $version is in none of the signed indexes of $sources;" \
      "scripts/bootstrap.sh brings the installed version level with the archive's" >&2
    exit 1
  fi
}
fetch_source openssl "$openssl_version"
fetch_source libsodium "$sodium_version"

if [ ! -f "$openssl_prefix/$done_mark" ]; then
  rm -rf "$openssl_prefix"
  (
    cd openssl-*/
    # Only the two libraries: no DLLs, no loadable modules or engines, no
    # programs, tests or manuals. The legacy provider is left out too. No
    # configuration file is read: its default place would be a folder on the
    # system drive that any user may create, and the program sets what it
    # needs itself.
    ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$openssl_prefix" \
      --libdir=lib no-shared no-module no-dso no-engine no-legacy no-tests \
      no-ui-console no-comp no-autoload-config >build.log 2>&1 ||
      { tail -20 build.log >&2; exit 1; }
    # The compiler's warnings on OpenSSL's own code go to the log, not here.
    make -s -j "$jobs" build_libs >>build.log 2>&1 || { tail -20 build.log >&2; exit 1; }
    mkdir -p "$openssl_prefix/lib" "$openssl_prefix/include/openssl"
    cp libssl.a libcrypto.a "$openssl_prefix/lib/"
    cp include/openssl/*.h "$openssl_prefix/include/openssl/"
    cp LICENSE.txt "$openssl_prefix/"
  )
  touch "$openssl_prefix/$done_mark"
fi

if [ ! -f "$sodium_prefix/$done_mark" ]; then
  rm -rf "$sodium_prefix"
  (
    cd libsodium-*/
    # Debian's source is the release tag's tree, without the made configure.
    [ -x configure ] || autoreconf -fi >build.log 2>&1
    ./configure --host=$host --prefix="$sodium_prefix" --disable-shared --enable-static \
      --disable-dependency-tracking --quiet CC=$host-gcc-posix >>build.log 2>&1 ||
      { tail -20 build.log >&2; exit 1; }
    make -s -j "$jobs" >>build.log 2>&1 || { tail -20 build.log >&2; exit 1; }
    make -s install >>build.log 2>&1
    cp LICENSE "$sodium_prefix/"
  )
  touch "$sodium_prefix/$done_mark"
fi

echo "windows-libs: OpenSSL $openssl_version and libsodium $sodium_version built in $(($(date +%s) - started)) s with $jobs jobs"
echo "$openssl_prefix" >&3
echo "$sodium_prefix" >&3

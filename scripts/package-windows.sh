#!/usr/bin/env bash
# Builds the Windows zip haldwick-<version>-win64.zip: haldwickd.exe (one
# .exe, no DLLs beside it), the README, the reference mail CGI with its
# README and example settings, and the licence texts of what is linked into
# the .exe: the compiler's runtime, OpenSSL and libsodium. It unpacks into one folder,
# haldwick-<version>-win64\. Beside it the installer
# haldwick-<version>-setup.exe (scripts/build-installer.sh): both programs,
# the README and the licence texts.
#
# Usage: scripts/package-windows.sh [--exe FILE] [OUT_DIR]   (default dist)
#   --exe FILE  pack this haldwickd.exe instead of building one (the tests
#               pack the one they have built), and the haldwick.exe beside
#               it when there is one; without it a Release cross build of
#               both is made in build/package-windows.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
exe=""
if [ "${1:-}" = --exe ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--exe FILE] [OUT_DIR]" >&2; exit 2; }
  exe=$(realpath "$2")
  shift 2
fi
out_dir=${1:-$source_dir/dist}
cd "$source_dir"
scripts/bootstrap.sh

if [ -z "$exe" ]; then
  build_dir=$source_dir/build/package-windows
  cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DHALDWICK_BUILD_GUI=OFF -DHALDWICK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" --target haldwickd haldwick
  exe=$build_dir/haldwickd.exe
fi
if [ ! -f "$exe" ]; then
  echo "$0: $exe: no such file" >&2
  exit 1
fi

version=$(sed -n 's/^project(Haldwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=haldwick-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/$name
mkdir -p "$root/cgi" "$root/licenses"
x86_64-w64-mingw32-strip -o "$root/haldwickd.exe" "$exe"

# Only the system's own DLLs may be imported: the compiler's runtime,
# OpenSSL and libsodium are linked in, so the .exe runs from the unpacked
# folder alone.
window_exe=$(dirname "$exe")/haldwick.exe
for program in "$exe" $( [ -f "$window_exe" ] && echo "$window_exe"); do
  imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\tDLL Name: //p')
  for dll in $imports; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | advapi32.dll | ws2_32.dll | crypt32.dll | secur32.dll | \
      ncrypt.dll | bcrypt.dll | psapi.dll | msvcrt.dll | shell32.dll | ole32.dll | \
      gdi32.dll | comctl32.dll | comdlg32.dll | uxtheme.dll | api-ms-win-*.dll) ;;
      *) echo "$0: $(basename "$program") needs $dll, which Windows does not have" >&2; exit 1 ;;
    esac
  done
done

cp README.md "$root/README.md"
cp cgi/README.md "$root/cgi/README.md"
cp cgi/haldwick_feed.py cgi/haldwick_feed.conf.example "$root/cgi/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$root/licenses/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$root/licenses/mingw-w64-runtime.txt"
# The libraries' builds (made once per machine, cached; see the script).
{ read -r openssl_root; read -r sodium_root; } < <(scripts/windows-libs.sh)
cp "$openssl_root/LICENSE.txt" "$root/licenses/openssl.txt"
cp "$sodium_root/LICENSE" "$root/licenses/libsodium.txt"
# Windows' own editors want CR LF.
for text in "$root/licenses"/*.txt; do sed -i 's/$/\r/' "$text"; done

mkdir -p "$out_dir"
zip_file=$(realpath "$out_dir")/$name.zip
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" "$name")

# The installer: the zip's programs and texts, with the window when built.
installer=$stage/installer
mkdir -p "$installer"
cp "$exe" "$root/README.md" "$installer/"
cp -r "$root/licenses" "$installer/"
[ ! -f "$window_exe" ] || cp "$window_exe" "$installer/"
setup_file=$(scripts/build-installer.sh "$installer" "$out_dir" "$version" | tail -1)
echo "$setup_file"
echo "$zip_file"

#!/usr/bin/env bash
# Builds the Windows installer haldwick-<version>-setup.exe (NSIS) from the
# programs of a mingw-w64 cross build.
#
# Usage: scripts/build-installer.sh BIN_DIR OUT_DIR [VERSION]
#   BIN_DIR  the folder that holds haldwickd.exe (and haldwick.exe, when the
#            window is built)
#   OUT_DIR  where the installer is written
#   VERSION  default: the project version in CMakeLists.txt
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 BIN_DIR OUT_DIR [VERSION]" >&2
  exit 2
fi
bin_dir=$(cd "$1" && pwd)
mkdir -p "$2"
out_dir=$(cd "$2" && pwd)
version=${3:-$(sed -n 's/^project(Haldwick VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")}
if [ -z "$version" ]; then
  echo "$0: no project version in $source_dir/CMakeLists.txt" >&2
  exit 1
fi
if [ ! -f "$bin_dir/haldwickd.exe" ]; then
  echo "$0: $bin_dir/haldwickd.exe: no such file (build the Windows programs first)" >&2
  exit 1
fi
if ! command -v makensis >/dev/null; then
  echo "$0: makensis not found (scripts/bootstrap.sh installs nsis)" >&2
  exit 1
fi
# The file version of Windows has four numbers: 2.0 is 2.0.0.0.
quad=$version
while [ "$(tr -cd . <<<"$quad" | wc -c)" -lt 3 ]; do quad=$quad.0; done
out_file="$out_dir/haldwick-$version-setup.exe"
# The programs go in without their debugging symbols, as in the zip.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for exe in haldwickd.exe haldwick.exe; do
  [ -f "$bin_dir/$exe" ] && x86_64-w64-mingw32-strip -o "$stage/$exe" "$bin_dir/$exe"
done
[ -f "$bin_dir/README.md" ] && cp "$bin_dir/README.md" "$stage/"
[ -d "$bin_dir/licenses" ] && cp -r "$bin_dir/licenses" "$stage/"
# The reference mail CGI, as in the zip: what a user puts on the web server.
mkdir -p "$stage/cgi"
cp "$source_dir/cgi/README.md" "$source_dir/cgi/haldwick_feed.py" \
   "$source_dir/cgi/haldwick_feed.conf.example" "$stage/cgi/"
# -WX: a warning of the script fails the build like a compiler warning.
makensis -WX -V2 -DVERSION="$version" -DFILE_VERSION="$quad" -DBIN_DIR="$stage" -DOUT_FILE="$out_file" \
  "$source_dir/installer/haldwick.nsi"
echo "$out_file"

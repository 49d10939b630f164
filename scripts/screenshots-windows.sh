#!/usr/bin/env bash
# Renders haldwick.exe's main window and dialogs under Wine and Xvfb to PNG
# files, for the README and for checking by eye.
#
#   scripts/screenshots-windows.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to build/test-windows, the Windows cross build of
# scripts/test.sh; window_driver.exe is built there first (and the build
# configured when BUILD_DIR holds none). OUT_DIR defaults to ./screenshots.
# Needs Xvfb (Debian package xvfb), wine and a Japanese font
# (fonts-noto-cjk).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build/test-windows}
out_dir=${2:-screenshots}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" -j6 --target window_driver >/dev/null
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$(cd "$build_dir" && pwd)/wineprefix}
exec python3 "$source_dir/tests/windows/take_screenshots.py" "$build_dir" "$out_dir"

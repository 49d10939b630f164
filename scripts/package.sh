#!/usr/bin/env bash
# Builds the Debian package haldwick_<version>_<arch>.deb: both programs
# (Release), their man pages, the menu entry with its icons, the AppStream
# metainfo, the systemd user unit and an autostart example, with the
# dependencies that dpkg-shlibdeps finds.
#
# Usage: scripts/package.sh [BUILD_DIR]   (default build/package)
#
# The package lands in BUILD_DIR; install it with
#   sudo apt install ./BUILD_DIR/haldwick_<version>_<arch>.deb
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/package}
cd "$source_dir"
scripts/bootstrap.sh

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DHALDWICK_BUILD_TESTS=OFF >/dev/null
# Only what the package holds: the programs, their pages and icons.
cmake --build "$build_dir" -j "$(nproc)" \
  --target haldwickd haldwick haldwick_man_pages haldwick_changelog haldwick_icons
(cd "$build_dir" && cpack --config CPackConfig.cmake)
ls "$build_dir"/haldwick_*.deb

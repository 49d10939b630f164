#!/usr/bin/env bash
# Builds and runs the whole test suite: a normal build, one under
# AddressSanitizer + UndefinedBehaviorSanitizer, one under ThreadSanitizer,
# the Windows cross build (mingw-w64) whose tests run under Wine, and the
# fuzz build (clang), whose targets each run 20 s from their seeds.
# Usage: scripts/test.sh [normal|asan|tsan|windows|fuzz]...   (default: all five)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

jobs=$(nproc)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(normal asan tsan windows fuzz)

status=0
for b in "${builds[@]}"; do
  dir="build/test-$b"
  echo "=== $b build ($dir)"
  if [ "$b" = fuzz ]; then
    # Every target at once, one core each: a crash, a hang or a broken
    # check in any parser fails the suite.
    scripts/fuzz.sh -t 20 -o "$dir/run" || status=1
    continue
  fi
  if [ "$b" = windows ]; then
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALDWICK_WERROR=ON -DHALDWICK_BUILD_GUI=OFF >/dev/null
    cmake --build "$dir" -j "$jobs"
    # Wine's prefix is made once before the tests start, not by several at
    # once; its server is waited for at the end, so nothing stays behind (and
    # ended, with what runs in this prefix, if it lingers past a minute).
    export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot --init >/dev/null 2>&1 || true
    # Six at a time: many Wine processes starting at once under a loaded
    # machine can fail to start at all.
    if ! ctest --test-dir "$dir" --output-on-failure -j 6 --timeout 300; then
      status=1
    fi
    timeout 60 wineserver -w || wineserver -k || true
    unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
    continue
  fi
  gui=ON
  # Qt's own libraries are not built for ThreadSanitizer, which would report
  # their internals; the window is covered by the other two builds.
  [ "$b" = tsan ] && gui=OFF
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALDWICK_SANITIZE="$b" \
        -DHALDWICK_WERROR=ON -DHALDWICK_BUILD_GUI="$gui" >/dev/null
  cmake --build "$dir" -j "$jobs"
  export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300; then
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a normal build, one under
# AddressSanitizer + UndefinedBehaviorSanitizer and one under ThreadSanitizer.
# Usage: scripts/test.sh [normal|asan|tsan]...   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

jobs=$(nproc)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(normal asan tsan)

status=0
for b in "${builds[@]}"; do
  dir="build/test-$b"
  echo "=== $b build ($dir)"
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

#!/usr/bin/env bash
# A long fuzzing run: every target of fuzz/ (or those named) for SECONDS
# each (default 1800), all at once at the lowest priority, each on one core.
# The corpora grow in build/fuzz-long from one run to the next; what the
# targets reached and found is printed as scripts/fuzz.sh prints it, and
# kept in build/fuzz-long/report.txt. Exits 1 when a target found something.
#
# Usage: bench/fuzz_long.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
[ $# -gt 0 ] && shift
out=build/fuzz-long
mkdir -p "$out"
status=0
nice -n 19 scripts/fuzz.sh -t "$seconds" -o "$out" -k "$@" | tee "$out/report.txt" || status=1
exit $status

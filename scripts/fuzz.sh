#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/test-fuzz) and runs them all at once,
# each on one core for the given time, starting from its seeds in
# fuzz/<target>/. Prints per target the executions, executions a second,
# coverage (cov: edges, ft: features) and corpus size from libFuzzer's final
# line, and the CPU time it had. Exits 1 when any target found an input that
# crashes, hangs or breaks one of its checks: the input is kept as
# OUTDIR/<target>/crash-* (or leak-, timeout-, oom-).
#
# Usage: scripts/fuzz.sh [-t SECONDS] [-o OUTDIR] [-k] [TARGET...]
#   -t SECONDS  time per target (default 20)
#   -o OUTDIR   where corpora, logs and findings go (default build/test-fuzz/run)
#   -k          keep the corpus grown in OUTDIR from one run to the next
#               (otherwise each run starts from the seeds alone)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
out=build/test-fuzz/run
keep=0
while getopts "t:o:k" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    o) out=$OPTARG ;;
    k) keep=1 ;;
    *) echo "usage: $0 [-t SECONDS] [-o OUTDIR] [-k] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pop3_session feed settings_file list_file url_rules imap_command mime)

dir=build/test-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALDWICK_FUZZ=ON \
  -DHALDWICK_WERROR=ON -DHALDWICK_BUILD_GUI=OFF -DHALDWICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j 4 --target haldwick_fuzz

mkdir -p "$out"
out=$(cd "$out" && pwd)
# The quarantine kept small: seven targets at once should not need gigabytes.
export ASAN_OPTIONS=quarantine_size_mb=64:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The targets' mailbox and settings directories, written on every input:
# in memory where the system has a tmpfs, which makes those targets several
# times faster than on a disk.
tmp_root="$out"
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp_root=$(mktemp -d /dev/shm/haldwick-fuzz.XXXXXX)
cleanup() { [ "$tmp_root" = "$out" ] || rm -rf "$tmp_root"; }
trap cleanup EXIT

pids=()
for t in "${targets[@]}"; do
  [ -x "$dir/fuzz/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
  [ "$keep" = 1 ] || rm -rf "${out:?}/$t"
  mkdir -p "$out/$t/corpus" "$tmp_root/$t/tmp"
  rm -f "$out/$t"/crash-* "$out/$t"/leak-* "$out/$t"/timeout-* "$out/$t"/oom-*
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=("-dict=fuzz/$t.dict")
  # /usr/bin/time gives the CPU time, which a loaded machine makes less
  # than the time asked for.
  TMPDIR="$tmp_root/$t/tmp" /usr/bin/time -f "cpu %U %S" -o "$out/$t/cpu" \
    "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1536 \
    -print_final_stats=1 -artifact_prefix="$out/$t/" "${dict[@]}" \
    "$out/$t/corpus" "fuzz/$t" >"$out/$t/log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-14s %12s %9s %6s %7s %6s %8s  %s\n' target executions exec/s cov ft corpus cpu-s result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  result=ok
  if ! wait "${pids[$i]}"; then
    result="FOUND: $(ls "$out/$t" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1)"
    result+=" (log: $out/$t/log)"
    status=1
  fi
  last=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/$t/log" | tail -1 || true)
  [ -n "$last" ] || last=$(grep -E '^#[0-9]+' "$out/$t/log" | tail -1 || true)
  runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
  field() { grep -oE "$1: [0-9]+" <<<"$last" | grep -oE '[0-9]+$' || echo -; }
  corpus=$(grep -oE 'corp: [0-9]+' <<<"$last" | grep -oE '[0-9]+$' || echo -)
  rate=$(grep -E '^stat::average_exec_per_sec' "$out/$t/log" | grep -oE '[0-9]+$' || echo -)
  cpu=$(awk '/^cpu/ {printf "%.0f", $2 + $3}' "$out/$t/cpu" 2>/dev/null || echo -)
  printf '%-14s %12s %9s %6s %7s %6s %8s  %s\n' "$t" "${runs:--}" "$rate" "$(field cov)" \
    "$(field ft)" "$corpus" "${cpu:--}" "$result"
  rm -rf "${tmp_root:?}/$t/tmp"
done
exit $status

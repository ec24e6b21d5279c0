#!/usr/bin/env bash
# The benchmark once on tiny inputs, as a test that it still builds and runs: every case
# measured, the table of goals printed with a row for each, the figures written as JSON.
# The figures themselves are not judged (`make bench` gives the meaningful ones).
# Usage: bench_runs.sh BENCH MOLVEK NO_SYNC_LIBRARY LISTING_FLOOR WORK_DIR
set -euo pipefail
bench=$1
work=$5
fail() { echo "bench test: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
log="$work/log"
status=0
MOLVEK_BENCH_TINY=1 TMPDIR="$work" "$bench" "$2" "$3" "$4" "$work/results.json" >"$log" 2>&1 ||
  status=$?
cat "$log"
[ "$status" = 0 ] || fail "the benchmark exited with status $status"

# Each case's heading ("NAME: 1 rounds"), then its rows in the table under the header.
mapfile -t cases < <(sed -n 's/^\([^ ].*\): [0-9]* rounds$/\1/p' "$log")
[ ${#cases[@]} -gt 0 ] || fail "no case was measured"
header=$(grep -n '^case  *goal  *ratio  *bound  *met' "$log" | cut -d: -f1)
[ -n "$header" ] || fail "no table of goals"
table=$(tail -n "+$header" "$log")
for name in "${cases[@]}"; do
  grep -qF -- "$name " <<<"$table" || fail "the table has no row for the case \"$name\""
  grep -qF -- "{\"case\": \"$name\"" "$work/results.json" || fail "results.json lacks \"$name\""
done
[ -z "$(find "$work" -mindepth 1 -maxdepth 1 -name 'molvek-bench-*')" ] ||
  fail "the benchmark left its workloads behind"
echo "bench test: ${#cases[@]} cases measured and tabled"

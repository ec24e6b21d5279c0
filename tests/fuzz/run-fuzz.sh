#!/usr/bin/env bash
# Runs every fuzz target for a number of seconds over its corpus and prints the runs
# each made; any crash, leak, hang or sanitizer report fails the whole run.
# Usage: run-fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail

build=$(cd "$1" && pwd)  # absolute: a target may change its working directory
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=(text_reader message_exchange directory_table exclusion_list directory_search)

failed=0
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  rm -rf "$work"
  mkdir -p "$work/found" "$work/artifacts"
  # New inputs go to the work directory; the corpus in the tree is only read.
  if "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$work/found" "$here/corpus/$target" >"$work/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    units=$(ls "$work/found" | wc -l)
    echo "fuzz_$target: $runs runs in $seconds s, $units new inputs kept, no crash"
  else
    echo "fuzz_$target: FAILED, see $work/log; the input is in $work/artifacts/"
    tail -n 40 "$work/log"
    failed=1
  fi
done
exit "$failed"

#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds over its corpus and prints the runs it
# made; a crash, leak, hang or sanitizer report fails it. The fuzz build registers one
# such test per target (`make fuzz`, `ctest --preset fuzz`), so the list of targets is
# CMakeLists.txt's alone. Usage: run-fuzz.sh PROGRAM CORPUS_DIR WORK_DIR [SECONDS]
set -euo pipefail

program=$1
corpus=$2
work=$3
seconds=${4:-60}
name=${program##*/}
[ -d "$corpus" ] || { echo "$name: no corpus at $corpus" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/found" "$work/artifacts"
# New inputs go to the work directory; the corpus in the tree is only read.
if "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/found" "$corpus" >"$work/log" 2>&1; then
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  units=$(ls "$work/found" | wc -l)
  echo "$name: $runs runs in $seconds s, $units new inputs kept, no crash"
else
  echo "$name: FAILED, see $work/log; the input is in $work/artifacts/"
  tail -n 40 "$work/log"
  exit 1
fi

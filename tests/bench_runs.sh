#!/usr/bin/env bash
# The benchmark once on tiny inputs, as a test that it still builds and runs: every case
# measured, the table of goals printed with a row for each, the figures written as JSON.
# The gateway's cases once more without crashmail on PATH: their areas then written by the
# benchmark itself, the rows against crashmail left out and said to be.
# The figures themselves are not judged (`make bench` gives the meaningful ones).
# Usage: bench_runs.sh BENCH MOLVEK NO_SYNC_LIBRARY LISTING_FLOOR WORK_DIR
set -euo pipefail
bench=$1
work=$5
fail() { echo "bench test: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

# One tiny run with the environment $2...; its output in $work/$1.log and $work/$1.json,
# its table of goals in $table.
run_tiny() {
  local name=$1 status=0
  shift
  log="$work/$name.log"
  json="$work/$name.json"
  env "$@" MOLVEK_BENCH_TINY=1 TMPDIR="$work" "$bench" "$molvek" "$no_sync" "$floor" "$json" \
    >"$log" 2>&1 || status=$?
  cat "$log"
  [ "$status" = 0 ] || fail "$name: the benchmark exited with status $status"
  # Each case's heading ("NAME: 1 rounds"), then its rows in the table under the header.
  mapfile -t cases < <(sed -n 's/^\([^ ].*\): [0-9]* rounds$/\1/p' "$log")
  [ ${#cases[@]} -gt 0 ] || fail "$name: no case was measured"
  local header
  header=$(grep -n '^case  *goal  *ratio  *bound  *met' "$log" | cut -d: -f1)
  [ -n "$header" ] || fail "$name: no table of goals"
  table=$(tail -n "+$header" "$log")
  for case_name in "${cases[@]}"; do
    grep -qF -- "$case_name " <<<"$table" || fail "$name: the table has no row for the case \"$case_name\""
    grep -qF -- "{\"case\": \"$case_name\"" "$json" || fail "$name: $json lacks \"$case_name\""
  done
  [ -z "$(find "$work" -mindepth 1 -maxdepth 1 -name 'molvek-bench-*')" ] ||
    fail "$name: the benchmark left its workloads behind"
  local elsewhere
  elsewhere=$(sed -n 's/^crashmail systems in \(.*\): crashmail cuts longer paths$/\1/p' "$log")
  [ -z "$elsewhere" ] || [ ! -e "$elsewhere" ] || fail "$name: the benchmark left $elsewhere behind"
}

# The gateway's goals $@ each in the table and in the JSON.
has_goals() {
  local goal
  for goal in "$@"; do
    grep -qF -- " $goal " <<<"$table" || fail "the table has no goal \"$goal\""
    grep -qF -- "{\"goal\": \"$goal" "$json" || fail "$json lacks the goal \"$goal\""
  done
}

molvek=$2
no_sync=$3
floor=$4
gateway_goals=("pass / floor + molvek's run" "pass answering nothing / floor's scan"
               "per netmail, 100 / 10" "per netmail, 1000 / 100" "peak RSS, pass at 1000 / 10 netmails")
crashmail_goals=("pass / crashmail SCAN + sync" "pass / crashmail TOSS + sync")

run_tiny all
has_goals "${gateway_goals[@]}"
if command -v crashmail >/dev/null; then
  grep -qx 'netmail areas tossed by crashmail (.*) from one packet each' "$log" ||
    fail "crashmail is installed, but the netmail areas were not said to be tossed by it"
  has_goals "${crashmail_goals[@]}"
fi
echo "bench test: ${#cases[@]} cases measured and tabled"

# PATH without crashmail: the programs a run needs besides, and nothing else.
mkdir "$work/path"
for tool in cp sync; do ln -s "$(command -v $tool)" "$work/path/$tool"; done
run_tiny without-crashmail PATH="$work/path" MOLVEK_BENCH_ONLY=netmail
has_goals "${gateway_goals[@]}"
grep -qx "crashmail is not installed: the netmail areas are written by the benchmark in crashmail's form, and the rows against crashmail's SCAN and TOSS are left out" \
  "$log" || fail "without crashmail, the run did not say so"
for goal in "${crashmail_goals[@]}"; do
  ! grep -qF -- "$goal" <<<"$table" || fail "without crashmail, the table has \"$goal\""
done
echo "bench test: without crashmail, the gateway's ${#cases[@]} cases measured on areas the benchmark wrote"

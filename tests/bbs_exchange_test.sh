#!/usr/bin/env bash
# examples/bbs-exchange.sh against molvek: a soak of overlapping and killed runs in which
# every request must be answered once, and the earlier recipes losing at forced interleavings.
#
# Usage: bbs_exchange_test.sh soak|interleavings|cron MOLVEK SOURCE_DIR
# "soak": two BBS nodes hand batches over through the script while cron-like runs start
# at random, overlapping moments (some SIGKILLed at random moments) and a path-unit-like
# watcher runs molvek whenever a request file exists. The schedule comes from a fixed
# random start value, printed; MOLVEK_SOAK_START=N runs another one.
# "interleavings": each earlier recipe, with a run paused at a fixed system call by strace,
# must lose the replies or requests it lost in use; the script at the same interleaving
# must not. "cron": the documented cron line runs as written. A check that cannot run
# here exits 77, which ctest reports as skipped.
set -euo pipefail
shopt -s nullglob
mode=$1
molvek=$(realpath "$2")
source=$(realpath "$3")
script="$source/examples/bbs-exchange.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/molvek-bbs-exchange-XXXXXX")
# The loops still running in the background, ended by their ids if the test stops
# early; jobs already waited for are not among them, so no other process is hit.
stop_background() {
  local pid
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap 'stop_background; rm -rf "$work"' EXIT
fail() { echo "bbs exchange $mode: $*" >&2; exit 1; }
request_pattern='[Mm][Oo][Ll][Vv][Ee][Kk].[Oo][Uu][Tt]'

# An exchange directory with one file directory, and an empty inbox beside it. The
# directory's FILES files make each run last long enough for kills to land inside it.
new_exchange() {
  local dir=$work/$1 files=${2:-2} i
  mkdir -p "$dir/ex/files" "$dir/inbox"
  printf 'Soak BBS\r\n*** EOF\r\nA\r\nFILES\\\r\nThe files\r\n*** EOF\r\n' >"$dir/ex/config.mb"
  for ((i = 0; i < files; i++)); do : >"$dir/ex/files/FILE$i.TXT"; done
  echo "$dir"
}

# A batch file of request messages, one for each id given; the id is the sender, so
# that its reply comes back addressed to it.
write_batch() {
  local file=$1 id
  shift
  : >"$file"
  for id in "$@"; do
    printf 'To: MOLVEK @HUB\r\nFrom: %s\r\nSubject: -a\r\n\r\nFiles, please.\r\n/EX\r\n' "$id" >>"$file"
  done
}

# The ids that the replies taken up into an inbox are addressed to, one line each,
# sorted; fails on a reply taken up without its closing lines.
taken_ids() {
  local file replies=("$1"/*)
  [ ${#replies[@]} -gt 0 ] || return 0
  for file in "${replies[@]}"; do
    local to closing
    to=$(tr -d '\r' <"$file" | grep -c '^To: ' || true)
    closing=$(tr -d '\r' <"$file" | grep -c '^/EX$' || true)
    [ "$to" -eq "$closing" ] || fail "$file holds $to replies but $closing end-of-message lines"
  done
  cat "${replies[@]}" | tr -d '\r' | sed -n 's/^To: //p' | sort
}

# Compares the ids taken up with those handed over: none missing, none twice, none
# unknown. Prints what differs; the status says whether anything does.
compare_ids() {
  local expected=$1 taken=$2 missing twice unknown
  missing=$(comm -23 <(sort -u "$expected") <(sort -u "$taken") | wc -l)
  twice=$(uniq -d "$taken" | wc -l)
  unknown=$(comm -13 <(sort -u "$expected") <(sort -u "$taken") | wc -l)
  echo "$(wc -l <"$expected") handed over, $(wc -l <"$taken") replies taken up:" \
    "$missing missing, $twice answered twice, $unknown unknown"
  [ "$missing" -eq 0 ] && [ "$twice" -eq 0 ] && [ "$unknown" -eq 0 ]
}

# Pauses without a process of their own, which would take longer than the shortest
# pauses: a read with a timeout from a FIFO that nobody writes.
mkfifo "$work/never"
exec {never}<>"$work/never"
usleep() { read -r -t "$(printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)))" -u "$never" || true; }
msleep() { usleep $(($1 * 1000)); }

soak() {
  local start=${MOLVEK_SOAK_START:-20261225}
  echo "bbs exchange soak: random start value $start (set MOLVEK_SOAK_START to change it)"
  RANDOM=$start
  local batches=160 runs=300 dir i k r
  dir=$(new_exchange soak 150)
  mkdir "$dir/batches" "$dir/status"
  # The whole schedule is drawn here, before anything runs, so that the start value
  # fixes it: batch sizes, the pauses between one node's hand-overs, the gaps between
  # cron's run starts, and for one run in three the moment it is killed (in microseconds).
  local count=() bbs_gap=() run_gap=() kill_after=()
  for ((i = 0; i < batches; i++)); do
    count[i]=$((1 + RANDOM % 4))
    bbs_gap[i]=$((RANDOM % 25))
    local ids=()
    for ((k = 0; k < count[i]; k++)); do ids+=("B${i}M${k}"); done
    write_batch "$dir/batches/$i" "${ids[@]}"
    printf '%s\n' "${ids[@]}" >>"$dir/expected"
  done
  for ((r = 0; r < runs; r++)); do
    run_gap[r]=$((RANDOM % 12))
    kill_after[r]=$((RANDOM % 3 == 0 ? RANDOM % 4000 : -1))
  done

  # The first batch is pending as a DOS program leaves it, in upper case, beside an
  # upper-case reply file, which runs reuse until a take-up renames it away: both
  # must be found in any case, by molvek and by the script.
  cp "$dir/batches/0" "$dir/ex/MOLVEK.OUT"
  : >"$dir/ex/MOLVEK.IN"
  # Two BBS nodes, odd and even batches from 1 on, each handing its batches over in turn.
  local node nodes=()
  for node in 1 2; do
    (
      for ((i = node; i < batches; i += 2)); do
        msleep "${bbs_gap[i]}"
        timeout -s KILL 20 bash "$script" "$dir/ex" "$dir/inbox" "$dir/batches/$i" ||
          { echo "node $node: hand-over of batch $i failed" >"$dir/status/node-failure"; exit 1; }
      done
    ) &
    nodes+=($!)
  done
  # Cron: runs at random moments, overlapping one another and the path unit's. Each
  # run's subshell is its parent until it is waited for, so the kill cannot reach
  # another process that was given the same id.
  (
    for ((r = 0; r < runs; r++)); do
      msleep "${run_gap[r]}"
      (
        cd "$dir/ex"
        "$molvek" &
        pid=$!
        if [ "${kill_after[r]}" -ge 0 ]; then
          usleep "${kill_after[r]}"
          kill -KILL "$pid" 2>/dev/null || true
        fi
        status=0
        { wait "$pid" || status=$?; } 2>/dev/null
        echo "$status" >"$dir/status/cron-$r"
      ) &
    done
    wait
  ) &
  local cron=$!
  # The path unit: one run at a time, started whenever a request file exists.
  (
    n=0
    while [ -d "$dir/ex" ] && [ ! -e "$dir/stop" ]; do
      pending=("$dir"/ex/$request_pattern)
      if [ ${#pending[@]} -gt 0 ]; then
        status=0
        (cd "$dir/ex" && "$molvek") || status=$?
        echo "$status" >"$dir/status/path-$n"
        n=$((n + 1))
      fi
      msleep 3
    done
  ) &
  local watcher=$!

  for node in "${nodes[@]}"; do wait "$node" || true; done
  [ ! -e "$dir/status/node-failure" ] || fail "$(cat "$dir/status/node-failure")"
  wait "$cron"
  # The path unit answers what is still pending.
  local tries=3000
  while pending=("$dir"/ex/$request_pattern) && [ ${#pending[@]} -gt 0 ]; do
    ((--tries > 0)) || fail "a request file is still pending after 30 seconds"
    msleep 10
  done
  touch "$dir/stop"
  wait "$watcher"
  timeout -s KILL 20 bash "$script" "$dir/ex" "$dir/inbox" || fail "the last take-up failed"

  local statuses
  statuses=$(cat "$dir"/status/* | sort | uniq -c | awk '{printf " %s with status %s,", $1, $2}')
  echo "bbs exchange soak: runs:${statuses%,}"
  # The test only means something if runs did overlap, stop and get killed mid-run.
  for status in 0 1 137; do
    grep -qx "$status" "$dir"/status/* || fail "no run ended with status $status: the soak did not exercise it"
  done
  taken_ids "$dir/inbox" >"$dir/taken"
  compare_ids "$dir/expected" "$dir/taken" || fail "requests lost or answered twice"
  leftovers=("$dir"/ex/.molvek-batch-* "$dir"/ex/.molvek-taken-* "$dir"/inbox/.replies-*)
  [ ${#leftovers[@]} -eq 0 ] || fail "temporary files left: ${leftovers[*]}"
}

# --- Forced interleavings ---------------------------------------------------------
# The earlier recipes, as the README gave them.
old_append() (
  cd "$ex"
  while :; do
    exec 9>>molvek.out # open it, or create it
    flock 9
    [ molvek.out -ef /proc/self/fd/9 ] && break
    exec 9>&-
  done
  cat "$1" >&9
)
old_rename() {
  cat "$1" >"$ex/molvek.tmp"
  mv "$ex/molvek.tmp" "$ex/molvek.out"
}
old_take_up() {
  if [ "$1" -eq 0 ] && [ -e "$ex/molvek.in" ]; then
    mv "$ex/molvek.in" "$inbox/replies-$((++taken)).txt"
  fi
}
# The script, called as a BBS would call it; its take-up looks at no status. A
# hand-over waits only while a run holds the request file, so 20 seconds is a hang.
new_hand_over() { timeout -s KILL 20 bash "$script" "$ex" "$inbox" "$1" || fail "$case_name: the hand-over failed"; }
new_take_up() { timeout -s KILL 20 bash "$script" "$ex" "$inbox" || fail "$case_name: the take-up failed"; }

pause=2000000 # microseconds a paused run waits at its call
wait_until() {
  local what=$1 tries=500
  shift
  until "$@"; do
    ((--tries > 0)) || fail "$case_name: never saw $what"
    msleep 10
  done
}
request_gone() { [ ! -e "$ex/molvek.out" ]; }
# Read from /proc/locks, since a probe that took the lock itself could make the run's
# own attempt fail.
request_locked() {
  local inode
  inode=$(stat -c %i "$ex/molvek.out" 2>/dev/null) || return 1
  awk -v pid="$paused_pid" -v inode="$inode" '
    $2 == "FLOCK" && $5 == pid && split($6, id, ":") == 3 && id[3] == inode { found = 1 }
    END { exit !found }' /proc/locks
}
# Starts molvek in the exchange directory under strace, paused for $pause after the
# first of the calls given; sets paused_strace (the tracer) and paused_pid (molvek).
start_paused_run() {
  rm -f "$work/pid"
  # strace's own complaint about a tracee killed during the pause goes to a file.
  (cd "$ex" && exec strace -qq -o /dev/null -e "inject=$1:delay_exit=$pause:when=1" \
     bash -c 'echo $$ >"$1"; exec "$2"' run "$work/pid" "$molvek" 2>>"$work/strace.log") &
  paused_strace=$!
  wait_until "the paused run start" test -s "$work/pid"
  paused_pid=$(cat "$work/pid")
}
still_paused() {
  kill -0 "$paused_strace" 2>/dev/null || fail "$case_name: the paused run ended too early; the machine is too slow for a pause of $pause us"
}
run_molvek() {
  status=0
  (cd "$ex" && "$molvek") || status=$?
}

# A run deleted the request file and is paused before its exit, so the BBS has no
# status 0 yet; meanwhile a second batch is handed over and a second run answers it.
interleaving_append_recreates() {
  local hand=$1 take=$2
  $hand "$work/batch1"
  start_paused_run unlink,unlinkat
  wait_until "the delete" request_gone
  $hand "$work/batch2"
  run_molvek
  $take "$status"
  still_paused
  local first=0
  wait "$paused_strace" || first=$?
  $take "$first"
}

# A run has opened and locked the pending request file and is paused there; the BBS,
# finding the file locked, hands its next batch over.
interleaving_rename_replaces() {
  local hand=$1 take=$2
  $hand "$work/batch1"
  start_paused_run flock
  wait_until "the lock" request_locked
  $hand "$work/batch2"
  local first=0
  wait "$paused_strace" || first=$?
  $take "$first"
  run_molvek
  $take "$status"
}

# A run deleted the request file, with every reply on disk, and is killed before its
# exit; the BBS then hands over its next batch, and a run answers it.
interleaving_killed_after_delete() {
  local hand=$1 take=$2
  $hand "$work/batch1"
  start_paused_run unlink,unlinkat
  wait_until "the delete" request_gone
  still_paused
  kill -KILL "$paused_pid"
  local first=0
  # (The shell's notice of a killed job is not wanted in the log.)
  { wait "$paused_strace" || first=$?; } 2>/dev/null
  [ "$first" -ne 0 ] || fail "$case_name: the killed run ended with status 0"
  $take "$first"
  $hand "$work/batch2"
  run_molvek
  $take "$status"
}

interleavings() {
  command -v strace >/dev/null || { echo "skipped: strace is not installed"; exit 77; }
  strace -qq -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace here"; exit 77; }
  write_batch "$work/batch1" FIRST1 FIRST2 FIRST3
  write_batch "$work/batch2" SECOND1 SECOND2
  printf '%s\n' FIRST1 FIRST2 FIRST3 SECOND1 SECOND2 | sort >"$work/all"
  printf '%s\n' SECOND1 SECOND2 >"$work/second"
  # Each case: the interleaving, the BBS's hand-over and take-up, and what must come
  # of it: "lose" is the earlier recipe losing the whole first batch, "keep" every
  # request answered once.
  local cases=(
    "append_recreates old_append old_take_up lose"
    "append_recreates new_hand_over new_take_up keep"
    "rename_replaces old_rename old_take_up lose"
    "rename_replaces new_hand_over new_take_up keep"
    "killed_after_delete old_append old_take_up lose"
    "killed_after_delete new_hand_over new_take_up keep"
  )
  local entry interleaving hand take outcome failures=0 dir
  for entry in "${cases[@]}"; do
    read -r interleaving hand take outcome <<<"$entry"
    case_name="$interleaving with $hand"
    dir=$(new_exchange "$interleaving-$hand")
    ex=$dir/ex inbox=$dir/inbox taken=0
    "interleaving_$interleaving" "$hand" "$take"
    [ "$hand" = new_hand_over ] && new_take_up # whatever is still there, as the BBS's next call would
    taken_ids "$inbox" >"$dir/taken"
    local result
    result=$(compare_ids "$work/all" "$dir/taken") && kept=yes || kept=no
    if [ "$outcome" = lose ]; then
      if cmp -s "$dir/taken" "$work/second"; then
        echo "$case_name: loses the first batch, as expected ($result)"
      else
        echo "$case_name: FAIL, expected the first batch lost and the second taken up once ($result)" >&2
        failures=$((failures + 1))
      fi
    elif [ "$kept" = yes ]; then
      echo "$case_name: every request answered once ($result)"
    else
      echo "$case_name: FAIL ($result)" >&2
      failures=$((failures + 1))
    fi
  done
  [ "$failures" -eq 0 ] || fail "$failures of ${#cases[@]} cases failed"
}

# The cron line of the README and molvek(8), run as cron runs it: /bin/sh with cron's
# PATH and nothing else from this environment. Only the working directory and the
# installed program's path are put in for the test's own; the program there records
# that it was started. It must answer a request file of any case, and start no run
# without one.
cron_line() {
  local readme page
  readme=$(sed -n 's/^    \(\*\/5 \* \* \* \* .*\)$/\1/p' "$source/README.md")
  page=$(sed -n 's/\\-/-/g; s/^\(\*\/5 \* \* \* \* .*\)$/\1/p' "$source/man/molvek.8")
  [ -n "$readme" ] || fail "the README shows no cron line"
  [ "$readme" = "$page" ] || fail "the cron lines differ: README: $readme; molvek(8): $page"
  local command=${readme#'*/5 * * * * '}
  [[ $command == *" /usr/sbin/molvek "* ]] || fail "the cron line does not start /usr/sbin/molvek: $command"
  [[ $command != *%* ]] || fail "the cron line holds a %, which cron takes for a line end: $command"
  [[ $command == "cd /srv/bbs && "* ]] || fail "the cron line does not begin in /srv/bbs: $command"
  printf '#!/bin/sh\necho started >>"%s"\nexec "%s" "$@"\n' "$work/started" "$molvek" >"$work/molvek"
  chmod +x "$work/molvek"
  local name dir ran
  for name in molvek.out MOLVEK.OUT Molvek.Out none; do
    dir=$(new_exchange "cron-$name")
    [ "$name" = none ] || write_batch "$dir/ex/$name" CRON1 CRON2
    rm -f "$work/started"
    local run=${command//\/srv\/bbs/$dir/ex}
    run=${run//\/usr\/sbin\/molvek/$work/molvek}
    env -i PATH=/usr/bin:/bin HOME="$work" SHELL=/bin/sh LOGNAME="$(id -un)" /bin/sh -c "$run" || true
    ran=$([ -e "$work/started" ] && echo yes || echo no)
    if [ "$name" = none ]; then
      [ "$ran" = no ] || fail "the cron line started molvek without a request file"
      continue
    fi
    [ "$ran" = yes ] || fail "the cron line did not start molvek for $name"
    [ ! -e "$dir/ex/$name" ] || fail "the cron line's run left $name unanswered"
    mkdir -p "$dir/taken" && mv "$dir/ex/molvek.in" "$dir/taken/"
    [ "$(taken_ids "$dir/taken" | tr '\n' ' ')" = "CRON1 CRON2 " ] || fail "the cron line's run for $name answered: $(taken_ids "$dir/taken")"
    echo "cron line: answers $name"
  done
  echo "cron line: starts no run without a request file"
}

case $mode in
  soak) soak ;;
  interleavings) interleavings ;;
  cron) cron_line ;;
  *) fail "unknown mode $mode" ;;
esac

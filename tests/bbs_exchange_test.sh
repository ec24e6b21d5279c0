#!/usr/bin/env bash
# examples/bbs-exchange.sh against molvek: overlapping and killed runs and hand-overs, faults
# and stops at each change the script makes, in which no request is lost; earlier recipes losing.
#
# Usage: bbs_exchange_test.sh soak|interleavings|faults|kills|failures|cron MOLVEK SOURCE_DIR
# "soak": two BBS nodes hand batches over through the script while cron-like runs start
# at random, overlapping moments (some SIGKILLed at random moments) and a path-unit-like
# watcher runs molvek whenever a request file exists. The schedule comes from a fixed
# random start value, printed; MOLVEK_SOAK_START=N runs another one.
# "interleavings": each earlier recipe, with a run paused at a fixed system call by strace,
# must lose the replies or requests it lost in use; the script at the same interleaving
# must not. "faults": a full disk, DOS text, request files that cannot be opened, reply
# files that cannot be taken up, a take-up stopped half-way, an inbox on another file
# system. "kills" and "failures": the script killed, or failing (a full disk, an I/O
# error), at each change it makes to a file, then called again.
# "cron": the documented cron line runs as written. A check that cannot run here exits
# 77, which ctest reports as skipped. MOLVEK_EXCHANGE_SCRIPT=FILE tests another script
# in place of examples/bbs-exchange.sh (an earlier one, to see the tests catch it).
set -euo pipefail
shopt -s nullglob
mode=$1
molvek=$(realpath "$2")
source=$(realpath "$3")
script=$(realpath "${MOLVEK_EXCHANGE_SCRIPT:-$source/examples/bbs-exchange.sh}")
work=$(mktemp -d "${TMPDIR:-/tmp}/molvek-bbs-exchange-XXXXXX")
# The loops still running in the background, ended by their ids if the test stops
# early; jobs already waited for are not among them, so no other process is hit.
stop_background() {
  local pid
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
# The file systems that cases mount under the work directory go with it.
unmount_all() {
  local point
  awk -v work="$work/" 'index($2, work) == 1 { print $2 }' /proc/mounts |
    while read -r point; do umount "$point" || true; done
}
trap 'stop_background; unmount_all; rm -rf "$work"' EXIT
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
# sorted; fails on a reply taken up without its closing lines or its sender.
taken_ids() {
  local file replies=("$1"/*)
  [ ${#replies[@]} -gt 0 ] || return 0
  for file in "${replies[@]}"; do
    local to closing
    local to from closing
    to=$(tr -d '\r' <"$file" | grep -c '^To: ' || true)
    from=$(tr -d '\r' <"$file" | grep -c '^From: MOLVEK @HUB$' || true)
    closing=$(tr -d '\r' <"$file" | grep -c '^/EX$' || true)
    [ "$to" -eq "$closing" ] || fail "$file holds $to replies but $closing end-of-message lines"
    # A request glued to the line before it is answered from nobody.
    [ "$to" -eq "$from" ] || fail "$file holds $to replies but $from from MOLVEK @HUB"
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
  local batches=160 runs=300 runs_late=150 dir i k r
  dir=$(new_exchange soak 150)
  mkdir "$dir/batches" "$dir/status"
  # The whole schedule is drawn here, before anything runs, so that the start value
  # fixes it: batch sizes, their DOS form, the pauses between one node's hand-overs, for
  # one hand-over in eight the moment it is killed, the gaps between cron's run starts,
  # and for one run in three the moment it is killed (in microseconds).
  local count=() bbs_gap=() bbs_kill=() run_gap=() kill_after=()
  for ((i = 0; i < batches; i++)); do
    count[i]=$((1 + RANDOM % 4))
    bbs_gap[i]=$((RANDOM % 25))
    bbs_kill[i]=$((RANDOM % 8 == 0 ? RANDOM % 30000 : -1))
    local ids=()
    for ((k = 0; k < count[i]; k++)); do ids+=("B${i}M${k}"); done
    write_batch "$dir/batches/$i" "${ids[@]}"
    # As DOS programs and editors leave them: one in four ends with a control-Z and
    # garbage after it, one in four lacks its last line end.
    case $((RANDOM % 4)) in
      0) printf '\x1a\x1a%s garbage\r\n' "$i" >>"$dir/batches/$i" ;;
      1) truncate -s -2 "$dir/batches/$i" ;;
    esac
    printf '%s\n' "${ids[@]}" >>"$dir/expected"
  done
  for ((r = 0; r < runs; r++)); do
    run_gap[r]=$((RANDOM % 12))
    kill_after[r]=$((RANDOM % 3 == 0 ? RANDOM % 4000 : -1))
  done

  # The first batch is pending as a DOS program leaves it, in upper case and ending
  # with a control-Z, beside an upper-case reply file, which runs reuse until a take-up
  # renames it away: both must be found in any case, by molvek and by the script.
  local pending_ids=()
  for ((k = 0; k < count[0]; k++)); do pending_ids+=("B0M$k"); done
  write_batch "$dir/ex/MOLVEK.OUT" "${pending_ids[@]}"
  printf '\x1a' >>"$dir/ex/MOLVEK.OUT"
  : >"$dir/ex/MOLVEK.IN"
  # Two BBS nodes, odd and even batches from 1 on, each handing its batches over in turn.
  local node nodes=()
  for node in 1 2; do
    (
      for ((i = node; i < batches; i += 2)); do
        msleep "${bbs_gap[i]}"
        # A hand-over killed part-way has to leave its batch for a second one, or
        # have taken it whole; some of its requests may then be answered twice.
        if [ "${bbs_kill[i]}" -ge 0 ]; then
          # (The shell's notice of the killed timeout is not wanted in the log.)
          { timeout -s KILL "$(printf '0.%06d' "${bbs_kill[i]}")" \
              bash "$script" "$dir/ex" "$dir/inbox" "$dir/batches/$i" >/dev/null 2>&1 || echo "$i" >>"$dir/killed"; } 2>/dev/null
        fi
        [ ! -e "$dir/batches/$i" ] ||
          timeout -s KILL 20 bash "$script" "$dir/ex" "$dir/inbox" "$dir/batches/$i" >/dev/null ||
          { echo "node $node: hand-over of batch $i failed" >"$dir/status/node-failure"; exit 1; }
      done
    ) &
    nodes+=($!)
  done
  # Cron: runs at random moments, overlapping one another and the path unit's. Each
  # run's subshell is its parent until it is waited for, so the kill cannot reach
  # another process that was given the same id. The runs begin a moment after the
  # nodes, so that the first hand-overs find the DOS request file still pending.
  (
    msleep "$runs_late"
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
    msleep "$runs_late"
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
  # The path unit answers what is still pending, and the BBS's take-ups hand over
  # what is still queued.
  local tries=3000
  while pending=("$dir"/ex/$request_pattern) && [ ${#pending[@]} -gt 0 ] || [ -e "$dir/ex/.molvek-queue" ]; do
    ((--tries > 0)) || fail "a request is still pending after 30 seconds"
    [ ${#pending[@]} -gt 0 ] || timeout -s KILL 20 bash "$script" "$dir/ex" "$dir/inbox" >/dev/null ||
      fail "a take-up failed"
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
  # Only the requests of a killed hand-over may be answered twice.
  if [ -e "$dir/killed" ]; then
    echo "bbs exchange soak: $(wc -l <"$dir/killed") hand-overs killed"
    sed 's/^/^B/; s/$/M[0-9]*$/' "$dir/killed" >"$dir/killed-ids"
    { grep -v -f "$dir/killed-ids" "$dir/taken" || true; grep -f "$dir/killed-ids" "$dir/taken" | sort -u || true; } |
      sort >"$dir/taken-once"
    mv "$dir/taken-once" "$dir/taken"
  fi
  compare_ids "$dir/expected" "$dir/taken" || fail "requests lost or answered twice"
  leftovers=("$dir"/ex/.molvek-* "$dir"/inbox/.replies-*)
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
# The script, called as a BBS would call it, with a copy of the batch, which it
# removes; its take-up looks at no status. It never waits, so 20 seconds is a hang.
new_hand_over() {
  cp "$1" "$1.copy"
  timeout -s KILL 20 bash "$script" "$ex" "$inbox" "$1.copy" >/dev/null || fail "$case_name: the hand-over failed"
}
new_take_up() { timeout -s KILL 20 bash "$script" "$ex" "$inbox" >/dev/null || fail "$case_name: the take-up failed"; }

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

# --- Faults -----------------------------------------------------------------------
# Each case sets up an exchange directory ($ex, $inbox) and hands batches over with
# hand_over_case; then, as a sysop and the BBS would, the cause is mended, every batch
# whose hand-over failed is handed over again, runs and take-ups follow until nothing
# is pending, and every request must have been answered once.

# A batch of request messages kept under $bbs/NAME, its ids listed beside it.
case_batch() {
  local name=$1
  shift
  write_batch "$bbs/$name" "$@"
  printf '%s\n' "$@" >>"$bbs/expected"
}
# Hands the batches over in one call; on status 0 they must be gone, on status 1 as
# they were (kept aside, to be handed over again).
hand_over_case() {
  local name status=0
  for name in "$@"; do cp "$bbs/$name" "$bbs/$name.kept"; done
  (cd "$bbs" && timeout -s KILL 20 bash "$script" "$ex" "$inbox" "$@") >>"$bbs/log" 2>&1 || status=$?
  for name in "$@"; do
    if [ "$status" -eq 0 ]; then
      [ ! -e "$bbs/$name" ] || fail "$case_name: batch $name was handed over but left in place"
      rm "$bbs/$name.kept"
    elif [ "$status" -eq 1 ]; then
      cmp -s "$bbs/$name" "$bbs/$name.kept" || fail "$case_name: batch $name was not handed over but changed"
      echo "$name" >>"$bbs/again"
    else
      fail "$case_name: the hand-over of $* ended with status $status (a hang?)"
    fi
  done
  last_status=$status
}
# Runs and take-ups, as the path unit and the BBS make them, until nothing is pending.
settle() {
  local tries=50 pending
  while ((tries-- > 0)); do
    pending=("$ex"/$request_pattern)
    [ ${#pending[@]} -eq 0 ] || (cd "$ex" && "$molvek") || true
    timeout -s KILL 20 bash "$script" "$ex" "$inbox" >>"$bbs/log" 2>&1 || true
    pending=("$ex"/$request_pattern)
    [ ${#pending[@]} -gt 0 ] || [ -e "$ex/.molvek-queue" ] || return 0
  done
  ls -la "$ex" >&2; tail -n 5 "$bbs/log" >&2
  fail "$case_name: requests still pending after 50 runs"
}
# The BBS's retry of what failed, then every request answered once, and no temporary
# file left anywhere.
finish_case() {
  local name
  if [ -e "$bbs/again" ]; then
    while read -r name; do mv "$bbs/$name.kept" "$bbs/$name"; done <"$bbs/again"
    # shellcheck disable=SC2046
    hand_over_case $(cat "$bbs/again")
    [ "$last_status" -eq 0 ] || fail "$case_name: the hand-over failed again once mended: $(tail -n 1 "$bbs/log")"
  fi
  settle
  taken_ids "$inbox" >"$bbs/taken"
  local result
  result=$(compare_ids "$bbs/expected" "$bbs/taken") || fail "$case_name: $result"
  local left=("$ex"/.molvek-* "$inbox"/.replies-*)
  [ ${#left[@]} -eq 0 ] || fail "$case_name: temporary files left: ${left[*]}"
  echo "$case_name: every request answered once ($result)"
}
new_case() {
  case_name=$1
  local dir=$work/$1
  mkdir -p "$dir"
  ex=$dir/ex inbox=$dir/inbox bbs=$dir/bbs
  mkdir -p "$ex" "$bbs" "$inbox"
  [ -z "${2:-}" ] || mount -t tmpfs -o "size=$2" tmpfs "$ex" || return 1
  mkdir "$ex/files"
  printf 'Soak BBS\r\n*** EOF\r\nA\r\nFILES\\\r\nThe files\r\n*** EOF\r\n' >"$ex/config.mb"
  : >"$ex/files/FILE0.TXT"
  : >"$ex/files/FILE1.TXT"
}

# A hand-over that fails part-way for a full disk must leave nothing behind that
# swallows the next one's first message. The disk has room for the big batch once and
# a half, so that a copy of it fits but a second one does not.
fault_full_disk() {
  new_case full_disk 192k || { echo "$case_name: skipped: cannot mount a tmpfs here"; exit 77; }
  case_batch pending P1
  cp "$bbs/pending" "$ex/molvek.out"
  local ids=() i
  for ((i = 0; i < 150; i++)); do ids+=("BIG$i"); done
  case_batch big "${ids[@]}"
  case_batch small SMALL1 SMALL2
  local free size
  free=$(df --output=avail -B1 "$ex" | tail -n 1)
  size=$(stat -c %s "$bbs/big")
  head -c $((free - size * 3 / 2)) /dev/zero >"$ex/filler" 2>/dev/null || true
  hand_over_case big
  hand_over_case small
  [ -e "$bbs/again" ] || fail "$case_name: no hand-over met the full disk"
  # The sysop makes room; the runs need it for the replies.
  rm "$ex/filler"
  finish_case
  umount "$ex"
}

# A pending MOLVEK.OUT as a DOS program leaves it, ending with a control-Z.
fault_dos_request() {
  new_case dos_request
  case_batch pending DOS1 DOS2
  { cat "$bbs/pending"; printf '\x1a'; } >"$ex/MOLVEK.OUT"
  case_batch later LATER1 LATER2
  hand_over_case later
  finish_case
}

# Batch files as DOS and editors leave them: one ends with a control-Z and garbage
# after it, one lacks its last line end, handed over together and one at a time.
fault_dos_batches() {
  new_case dos_batches
  case_batch cut CUT1 CUT2
  printf '\x1aleft over by the editor\r\n' >>"$bbs/cut"
  case_batch open OPEN1 OPEN2
  truncate -s -2 "$bbs/open"
  case_batch plain PLAIN1
  hand_over_case cut open plain
  case_batch cut2 CUTB1
  printf '\x1a' >>"$bbs/cut2"
  case_batch open2 OPENB1
  truncate -s -2 "$bbs/open2"
  hand_over_case open2
  hand_over_case cut2
  finish_case
}

# A request file that cannot be opened: the script must stop at once, status 1 with
# one line, as every run stops; the case is mended by removing it.
expect_one_line_failure() {
  [ "$last_status" -eq 1 ] || fail "$case_name: ended with status $last_status, not 1"
  [ "$(wc -l <"$bbs/log")" -eq 1 ] || fail "$case_name: wrote $(wc -l <"$bbs/log") lines, not one: $(head -c 300 "$bbs/log")"
  echo "$case_name: status 1: $(cat "$bbs/log")"
  : >"$bbs/log"
}
fault_dangling_request() {
  new_case dangling_request
  ln -s nowhere "$ex/molvek.out"
  case_batch first FIRST1
  hand_over_case first
  expect_one_line_failure
  rm "$ex/molvek.out"
  finish_case
}
# A reply file that the take-up refuses (no regular file, or a symbolic link, which the
# take-up would rename away in place of the replies) must refuse the call before the
# batch is accepted, and a call refused while requests are queued must say so.
odd_reply() {
  case $1 in
    dangling) ln -s ../replies "$ex/molvek.in" ;;
    linked) : >"$ex/../replies" && ln -s ../replies "$ex/molvek.in" ;;
    directory) mkdir "$ex/molvek.in" ;;
  esac
}
fault_linked_reply() {
  local kind queued status
  for kind in dangling linked directory; do
    new_case "linked_reply_$kind"
    odd_reply "$kind"
    case_batch first FIRST1
    hand_over_case first
    expect_one_line_failure
    [ ! -e "$ex/.molvek-queue" ] && [ ! -e "$ex/molvek.out" ] || fail "$case_name: the refused batch was accepted"
    rm -rf "$ex/molvek.in" "$ex/../replies"
    # Requests pending and queued when the reply file goes odd.
    case_batch second SECOND1
    hand_over_case second
    case_batch third THIRD1
    hand_over_case third
    [ -e "$ex/.molvek-queue" ] || fail "$case_name: the third batch was not queued"
    odd_reply "$kind"
    cp "$ex/.molvek-queue" "$bbs/queue.kept"
    status=0
    timeout -s KILL 20 bash "$script" "$ex" "$inbox" >"$bbs/log" 2>&1 || status=$?
    last_status=$status
    queued=$(cat "$bbs/log")
    expect_one_line_failure
    [[ $queued == *queued* ]] || fail "$case_name: a refused call does not say that requests are queued: $queued"
    case_batch fourth FOURTH1
    hand_over_case fourth
    expect_one_line_failure
    cmp -s "$ex/.molvek-queue" "$bbs/queue.kept" || fail "$case_name: a refused call changed the queue"
    rm -rf "$ex/molvek.in" "$ex/../replies"
    finish_case
  done
}
# As nobody, beside a request file of root's with mode 0600.
fault_private_request() {
  [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && getent passwd nobody >/dev/null &&
    setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null ||
    { echo "private_request: skipped: needs root, setpriv and the user nobody"; exit 77; }
  setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "${work%/*}" || {
    echo "private_request: skipped: nobody may not enter ${work%/*}, where its copy of the" \
      "script is kept: set TMPDIR to a directory it may enter"
    exit 77
  }
  new_case private_request
  printf 'To: MOLVEK @HUB\r\n' >"$ex/molvek.out"
  chmod 600 "$ex/molvek.out"
  case_batch first FIRST1
  chmod 755 "$work" "$work/$case_name"
  chown -R nobody "$ex" "$inbox" "$bbs"
  chown root "$ex/molvek.out"
  install -m 755 "$script" "$work/script-copy.sh"
  cp "$bbs/first" "$bbs/first.kept"
  local status=0
  (cd "$bbs" && timeout -s KILL 20 setpriv --reuid=nobody --regid=nogroup --clear-groups \
     bash "$work/script-copy.sh" "$ex" "$inbox" first) >"$bbs/log" 2>&1 || status=$?
  last_status=$status
  cmp -s "$bbs/first" "$bbs/first.kept" || fail "$case_name: the batch file is not as it was"
  echo first >>"$bbs/again"
  expect_one_line_failure
  rm "$ex/molvek.out"
  finish_case
}

# A take-up killed between its link into the inbox and its removal of the reply file
# renamed away; the next take-up comes within the same second.
fault_killed_take_up() {
  new_case killed_take_up
  case_batch first FIRST1 FIRST2
  hand_over_case first
  (cd "$ex" && "$molvek")
  # Early in a second, so that both take-ups fall in it.
  while [ "$(date +%N)" -gt 300000000 ]; do msleep 20; done
  local status=0
  strace -f -qq -o /dev/null -e inject=unlink,unlinkat:signal=KILL:when=1 \
    bash "$script" "$ex" "$inbox" >>"$bbs/log" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "$case_name: the take-up was not stopped"
  local taken=("$ex"/.molvek-taken-*)
  [ ${#taken[@]} -eq 1 ] || fail "$case_name: no reply file renamed away and left"
  : >"$bbs/log"
  status=0
  timeout -s KILL 20 bash "$script" "$ex" "$inbox" >>"$bbs/log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$case_name: the next take-up ended with status $status: $(cat "$bbs/log")"
  finish_case
}

# An inbox on another file system gets a copy, with the reply file's mode, as a link
# into an inbox on the same one has it.
fault_inbox_elsewhere() {
  new_case inbox_elsewhere
  mount -t tmpfs -o size=1m tmpfs "$inbox" || { echo "$case_name: skipped: cannot mount a tmpfs here"; exit 77; }
  case_batch first FIRST1
  hand_over_case first
  (cd "$ex" && umask 022 && "$molvek")
  local reply_mode
  reply_mode=$(stat -c %a "$ex/molvek.in")
  finish_case
  local replies=("$inbox"/replies-*)
  [ "$(stat -c %a "${replies[0]}")" = "$reply_mode" ] ||
    fail "$case_name: the replies have mode $(stat -c %a "${replies[0]}"), the reply file had $reply_mode"
  echo "$case_name: the replies keep mode $reply_mode"
  umount "$inbox"
}

faults() {
  command -v strace >/dev/null || { echo "skipped: strace is not installed"; exit 77; }
  local name status failures=0 skipped=()
  for name in ${MOLVEK_FAULTS:-full_disk dos_request dos_batches dangling_request linked_reply private_request killed_take_up inbox_elsewhere}; do
    # Each case in a subshell, so that one failing does not hide the others; one that
    # cannot run here exits 77.
    status=0
    ("fault_$name") || status=$?
    [ "$status" -ne 77 ] || skipped+=("$name")
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || failures=$((failures + 1))
  done
  [ "$failures" -eq 0 ] || fail "$failures cases failed"
  [ ${#skipped[@]} -eq 0 ] || { echo "skipped: ${skipped[*]} (the others passed)"; exit 77; }
}

# --- Kills and failures at each change ------------------------------------------------
# Every program of the script that changes a file runs through a shim that can stop it
# at one system call, counted per program and per call, as a kill of the whole instance
# (its process group) or as an error (ENOSPC for a write, EIO for the rest). A first
# pass records every such call; then, for each one, the script is stopped there and the
# BBS carries on: it hands the batch over again if the call failed and left it, and
# runs and take-ups follow. Every request must then be answered, none lost (delivery is
# at-least-once: a request may be answered twice), and no temporary file may be left.
changes=write,pwrite64,writev,copy_file_range,sendfile,splice,link,linkat,rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync,fchmodat,fchmod,ftruncate
shimmed=(cat head ln mv rm sync mktemp chmod)

make_shims() {
  local program
  mkdir -p "$work/shims" "$work/stops"
  for program in "${shimmed[@]}"; do
    cat >"$work/shims/$program" <<SHIM
#!/bin/bash
stops=$work/stops
exec {lock}>>"\$stops/lock"
flock "\$lock"
# Builtins only: a program named here could be this shim itself.
count=0
[ ! -e "\$stops/count.$program" ] || read -r count <"\$stops/count.$program"
count=\$((count + 1))
echo "\$count" >"\$stops/count.$program"
exec {lock}>&-
read -r target call nth how <"\$stops/target"
if [ "\$target" = record ]; then
  exec strace -qq -o "\$stops/log.$program.\$count" -e trace=$changes $(command -v "$program") "\$@"
elif [ "\$target" = "$program.\$count" ]; then
  status=0
  strace -qq -o /dev/null -e "inject=\$call:\$how:when=\$nth" $(command -v "$program") "\$@" || status=\$?
  [ "\$status" -ne 137 ] || kill -KILL 0
  exit "\$status"
fi
exec $(command -v "$program") "\$@"
SHIM
    chmod +x "$work/shims/$program"
  done
}

# The exchange as the killed call finds it. "pending": a request file is pending, so
# the batch is queued. "idle": the replies of an answered batch wait in the reply file
# and an earlier batch in the queue, so the call takes up, queues and hands over.
# "elsewhere": "idle" with an inbox on another file system.
kill_state() {
  local state=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  ex=$dir/ex inbox=$dir/inbox bbs=$dir/bbs
  mkdir -p "$ex/files" "$inbox" "$bbs"
  printf 'Soak BBS\r\n*** EOF\r\nA\r\nFILES\\\r\nThe files\r\n*** EOF\r\n' >"$ex/config.mb"
  : >"$ex/files/FILE0.TXT"
  [ "$state" != elsewhere ] || mount -t tmpfs -o size=4m tmpfs "$inbox"
  write_batch "$bbs/earlier" E1 E2
  write_batch "$bbs/queued" Q1
  bash "$script" "$ex" "$inbox" "$bbs/earlier" >/dev/null
  bash "$script" "$ex" "$inbox" "$bbs/queued" >/dev/null
  [ "$state" = pending ] || (cd "$ex" && "$molvek")
  cp "$work/big" "$bbs/batch"
}

# The BBS's call under the shims, stopped at the target; the status is left in stop_status.
stopped_call() {
  echo "$1" >"$work/stops/target"
  rm -f "$work/stops"/count.*
  local target call nth how
  stop_status=0
  # The script's own shell is stopped by a tracer of its own, without its children.
  local shell=(bash)
  read -r target call nth how <<<"$1"
  [ "$target" != record ] || shell=(strace -qq -o "$work/stops/log.bash.1" -e "trace=$changes" bash)
  [ "$target" != bash.1 ] || shell=(strace -qq -o /dev/null -e "inject=$call:$how:when=$nth" bash)
  # (The shell's notice of the killed instance is not wanted in the log.)
  { (cd "$bbs" && PATH="$work/shims:$PATH" exec setsid -w "${shell[@]}" "$script" "$ex" "$inbox" batch) \
    >"$bbs/log" 2>&1 || stop_status=$?; } 2>/dev/null
}

kill_point() {
  local state=$1 point=$2 dir=$work/point
  kill_state "$state" "$dir"
  stopped_call "$point"
  local status=$stop_status
  if [ -e "$bbs/batch" ]; then
    [ "$status" -ne 0 ] || fail "$state $point: status 0, but the batch is left in place"
    cmp -s "$bbs/batch" "$work/big" || fail "$state $point: status $status, and the batch was changed"
    timeout -s KILL 20 bash "$script" "$ex" "$inbox" "$bbs/batch" >>"$bbs/log" 2>&1 ||
      fail "$state $point: the hand-over again failed: $(tail -n 1 "$bbs/log")"
  fi
  local tries=20 pending
  while :; do
    ((tries-- > 0)) || fail "$state $point: requests still pending after 20 runs"
    pending=("$ex"/$request_pattern)
    [ ${#pending[@]} -eq 0 ] || (cd "$ex" && "$molvek") || true
    timeout -s KILL 20 bash "$script" "$ex" "$inbox" >>"$bbs/log" 2>&1 ||
      fail "$state $point: a take-up failed: $(tail -n 1 "$bbs/log")"
    pending=("$ex"/$request_pattern)
    [ ${#pending[@]} -gt 0 ] || [ -e "$ex/.molvek-queue" ] || break
  done
  taken_ids "$inbox" | sort -u >"$bbs/taken"
  comm -23 "$work/expected" "$bbs/taken" >"$bbs/missing"
  [ ! -s "$bbs/missing" ] || fail "$state $point (status $status): lost $(wc -l <"$bbs/missing") requests: $(head -n 3 "$bbs/missing" | tr '\n' ' ')"
  twice=$(( $(taken_ids "$inbox" | wc -l) - $(wc -l <"$bbs/taken") ))
  local left=("$ex"/.molvek-* "$inbox"/.replies-*)
  [ ${#left[@]} -eq 0 ] || fail "$state $point (status $status): temporary files left: ${left[*]}"
  [ "$state" != elsewhere ] || umount "$inbox"
}

# Stops at every recorded call of every shimmed program, in one state, one way.
sweep() {
  local state=$1 how=$2 log program count call nth points=0 doubled=0
  kill_state "$state" "$work/record"
  stopped_call record
  [ "$stop_status" -eq 0 ] || fail "$state: the recording call failed: $(cat "$bbs/log")"
  [ "$state" != elsewhere ] || umount "$inbox"
  for log in "$work/stops"/log.*; do
    program=${log#"$work/stops/log."}
    count=${program#*.}
    program=${program%%.*}
    declare -A seen=()
    while read -r call; do
      nth=$((${seen[$call]:-0} + 1))
      seen[$call]=$nth
      local action=signal=KILL
      if [ "$how" = fail ]; then
        action=error=EIO
        [ "$call" != write ] || action=error=ENOSPC
      fi
      [ -z "${MOLVEK_KILL_TRACE:-}" ] || echo "$state $program.$count $call $nth $action $SECONDS" >&2
      kill_point "$state" "$program.$count $call $nth $action"
      points=$((points + 1))
      [ "$twice" -eq 0 ] || doubled=$((doubled + 1))
    done < <(sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' "$log")
    unset seen
  done
  [ "$points" -gt 0 ] || fail "$state: no change recorded"
  echo "$how in state $state: $points stops, none lost, $doubled answered a request twice"
}

kill_sweeps() {
  local how=$1
  command -v strace >/dev/null || { echo "skipped: strace is not installed"; exit 77; }
  strace -qq -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace here"; exit 77; }
  make_shims
  local ids=() i
  for ((i = 0; i < 300; i++)); do ids+=("BIG$i"); done
  write_batch "$work/big" "${ids[@]}"
  printf '%s\n' E1 E2 Q1 "${ids[@]}" | sort -u >"$work/expected"
  local states=(pending idle elsewhere) mountable=yes
  mkdir "$work/mountable"
  if mount -t tmpfs -o size=4k tmpfs "$work/mountable" 2>/dev/null; then
    umount "$work/mountable"
  else
    mountable=no
    states=(pending idle)
  fi
  for state in "${states[@]}"; do sweep "$state" "$how"; done
  [ "$mountable" = yes ] || { echo "skipped: the state elsewhere, since a tmpfs cannot be mounted here (the others passed)"; exit 77; }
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
  faults) faults ;;
  kills) kill_sweeps kill ;;
  failures) kill_sweeps fail ;;
  cron) cron_line ;;
  *) fail "unknown mode $mode" ;;
esac

#!/usr/bin/env bash
# MOLVEKX.COM, the DOS side's program, under DOSBox headless beside molvek on the host:
# "states" runs each step on a table of the states a killed or refused call leaves;
# "full" fills drive C (a small tmpfs) at each step that writes, then frees it; "kills"
# kills DOSBox at each of its file system calls in a hand-over and in a take-up; "twice"
# hands over twice before molvek runs and waits without spinning. After a fault, every
# message must be answered once and every reply reach the BBS once.
# Usage: molvekx_test.sh MODE MOLVEK SOURCE_DIR MOLVEKX.COM
# Without DOSBox, the program (nasm), root for a tmpfs ("full") or strace ("kills") the
# test exits 77 (skipped); with MOLVEK_REQUIRE_DOSBOX=1, as .ci/run sets it, that fails.
set -euo pipefail
mode=$1
molvek=$(realpath "$2")
source=$(realpath "$3")
program=${4:-}
# shellcheck source=tests/dos/dos_support.sh
source "$source/tests/dos/dos_support.sh"

# A message to the service as the BBS exports it.
message() { printf 'To: MOLVEK @HUB\r\nFrom: %s\r\nSubject: -u\r\n\r\n/EX\r\n' "$1"; }
# Messages from senders PREFIX1..PREFIXn.
messages() {
  local n
  for n in $(seq 1 "$2"); do message "$1$n"; done
}
# A reply as molvek writes one.
reply() { printf 'From: MOLVEK @HUB\r\nTo: %s\r\nSubject: Directory from HUB.\r\n\r\nA reply.\r\n/EX\r\n' "$1"; }

# The BBS with the program and MOLVEK.BAT at C:\, and the paths of C: as drive C sees them.
make_exchange() {
  make_bbs
  sed -i 's/^FILES\\/C:\\FILES\\/' "$bbs/CONFIG.MB"
  ln -s "$bbs" "$bbs/c:"
  cp "$program" "$bbs/MOLVEKX.COM"
  cp "$source/examples/dos/MOLVEK.BAT" "$bbs/MOLVEK.BAT"
  # Runs a command and keeps its ERRORLEVEL in RC.TXT and its output in OUT.TXT.
  dos_lines '@ECHO OFF' '%1 %2 %3 %4 > OUT.TXT' 'IF ERRORLEVEL 6 GOTO e6' 'IF ERRORLEVEL 5 GOTO e5' \
    'IF ERRORLEVEL 4 GOTO e4' 'IF ERRORLEVEL 3 GOTO e3' 'IF ERRORLEVEL 2 GOTO e2' \
    'IF ERRORLEVEL 1 GOTO e1' 'ECHO 0> RC.TXT' 'GOTO end' ':e6' 'ECHO 6> RC.TXT' 'GOTO end' \
    ':e5' 'ECHO 5> RC.TXT' 'GOTO end' ':e4' 'ECHO 4> RC.TXT' 'GOTO end' ':e3' 'ECHO 3> RC.TXT' \
    'GOTO end' ':e2' 'ECHO 2> RC.TXT' 'GOTO end' ':e1' 'ECHO 1> RC.TXT' ':end' >"$bbs/RC.BAT"
}

# The names of the files in directory $1, sorted, but for RC.TXT and OUT.TXT.
files_in() { (cd "$1" && find . -maxdepth 1 -type f ! -name RC.TXT ! -name OUT.TXT -printf '%f\n' | sort | tr '\n' ' '); }

# A DOS session while the host answers every request file that appears, as a path unit
# would; the senders answered are appended to $work/answered.
serve_dos() {
  start_dos "$@"
  while kill -0 "$dos_pid" 2>/dev/null; do
    serve_once
    sleep 0.02
  done
  wait_dos
  serve_once
}
serve_once() {
  [ -n "$(request_files)" ] || return 0
  local request status=0
  request=$(find "$bbs" -maxdepth 1 -iname molvek.out -print -quit)
  cp "$request" "$work/request"
  (cd "$bbs" && "$molvek" 2>>"$work/molvek.log") || status=$?
  case $status in
    0) values_of "$work/request" 'From: ' >>"$work/answered" ;;
    1) ;;
    *) fail "molvek exited $status" ;;
  esac
}

# Calls MOLVEK.BAT with no new batch while the host serves, until nothing is pending
# and no reply waits: what a BBS's next events do after a fault.
settle() {
  local replies=$1 round
  for round in 1 2 3 4; do
    if [ -z "$(request_files)" ] && [ -z "$(reply_file)" ] && [ ! -e "$bbs/MOLVEK.QUE" ] &&
       [ ! -e "$bbs/MOLVEK.BCH" ] && [ ! -e "$bbs/MOLVEK.QUV" ] && [ ! -e "$bbs/MOLVEK.RPC" ] &&
       [ ! -e "$bbs/MOLVEK.RPV" ] && [ ! -e "$bbs/NEWMAIL.MSG" ]; then
      return 0
    fi
    serve_dos 60 "CALL MOLVEK.BAT NEWMAIL.MSG $replies" "CALL MOLVEK.BAT NEWMAIL.MSG $replies" \
      || fail "a DOS session settling the exchange failed"
  done
  fail "the exchange did not settle: $(files_in "$bbs")"
}

# Every sender in $2.. answered once, with its reply taken up once into $1.
check_all_answered() {
  local replies=$1
  shift
  local expected got
  expected=$(printf '%s\n' "$@" | sort)
  got=$(values_of "$work/answered" '' | sort)
  [ "$got" = "$expected" ] ||
    fail "${context:+$context: }molvek answered these, not each of $# once: $(tr '\n' ' ' <<<"$got")"
  tr -d '\032' <"$replies" >"$work/taken"
  got=$(values_of "$work/taken" 'To: ' | sort)
  [ "$got" = "$expected" ] ||
    fail "${context:+$context: }the BBS got these replies, not each of $# once: $(tr '\n' ' ' <<<"$got")"
}

# ---------------------------------------------------------------- states

# One row: a directory ROW_NAME at C:\ with the files the setup makes, one MOLVEKX call,
# then its ERRORLEVEL, the files left and their contents are checked.
declare -a rows=()
row() { rows+=("$1"); mkdir "$bbs/$1"; }
put() { printf '%s' "$2" >"$bbs/$row_dir/$1"; }

row_setups() {
  local q1 b1 b2 r0 r1 r2
  # $(...) drops the last LF of each text's CR LF: it is put back.
  q1=$(messages Q 2)$'\n' b1=$(messages B 2)$'\n' b2=$(message C1)$'\n'
  r0=$(reply R0)$'\n' r1=$(reply R1)$'\n' r2=$(reply R2)$'\n'

  row_dir=PUTNEW; row $row_dir
  put NEWMAIL.MSG "${b1%$'\r\n'}"          # no line end after its last /EX
  want[$row_dir]="PUT NEWMAIL.MSG|0|MOLVEK.QUE|MOLVEK.QUE=${b1}"
  row_dir=PUTQUEUE; row $row_dir
  put MOLVEK.QUE "$q1"; printf '%s\032\0\0\r\n\032' "$b1" >"$bbs/$row_dir/NEWMAIL.MSG"
  want[$row_dir]="PUT NEWMAIL.MSG|0|MOLVEK.QUE|MOLVEK.QUE=${q1}${b1}"
  row_dir=PUTCTRLZ; row $row_dir
  put MOLVEK.QUE "$q1"; put NEWMAIL.MSG "$b1"$'\032'"$b2"
  want[$row_dir]="PUT NEWMAIL.MSG|3|MOLVEK.QUE NEWMAIL.MSG|MOLVEK.QUE=${q1}|NEWMAIL.MSG=${b1}"$'\032'"${b2}|OUT.TXT~NEWMAIL.MSG"
  row_dir=PUTTORN; row $row_dir            # a temporary cut short by a kill
  put MOLVEK.QUE "$q1"; put MOLVEK.QUN "${q1:0:40}"; put NEWMAIL.MSG "$b1"
  want[$row_dir]="PUT NEWMAIL.MSG|0|MOLVEK.QUE|MOLVEK.QUE=${q1}${b1}"
  row_dir=PUTDONE1; row $row_dir           # complete, killed before its deletes
  put MOLVEK.QUE "$q1"; put MOLVEK.BCH "$b1"; put MOLVEK.QUV "$q1$b1"
  want[$row_dir]="PUT NEWMAIL.MSG|0|MOLVEK.QUE|MOLVEK.QUE=${q1}${b1}"
  row_dir=PUTDONE2; row $row_dir           # killed after deleting the taken batch
  put MOLVEK.QUE "$q1"; put MOLVEK.QUV "$q1$b1"
  want[$row_dir]="PUT NEWMAIL.MSG|0|MOLVEK.QUE|MOLVEK.QUE=${q1}${b1}"
  row_dir=PUTDONE3; row $row_dir           # killed after deleting the old queue too
  put MOLVEK.QUV "$q1$b1"
  want[$row_dir]="PUT NEWMAIL.MSG|0|MOLVEK.QUE|MOLVEK.QUE=${q1}${b1}"
  row_dir=PUTTAKEN; row $row_dir           # a batch taken by a killed call, and a new one
  put MOLVEK.QUE "$q1"; put MOLVEK.BCH "$b1"; put NEWMAIL.MSG "$b2"
  want[$row_dir]="PUT NEWMAIL.MSG|0|MOLVEK.QUE|MOLVEK.QUE=${q1}${b1}${b2}"
  row_dir=SEND; row $row_dir
  put MOLVEK.QUE "$q1"
  want[$row_dir]="SEND|0|MOLVEK.OUT|MOLVEK.OUT=${q1}"
  row_dir=SENDBUSY; row $row_dir           # a request still pending: the queue waits
  put MOLVEK.QUE "$q1"; put MOLVEK.OUT "$b1"
  want[$row_dir]="SEND|0|MOLVEK.OUT MOLVEK.QUE|MOLVEK.QUE=${q1}|MOLVEK.OUT=${b1}"
  row_dir=TAKEDIR; row $row_dir            # the next number after the highest
  put molvek.in "$r1"; mkdir "$bbs/$row_dir/REPLIES"
  put REPLIES/REP0002.MSG "$r0"; put REPLIES/REP0007.MSG "$r0"
  want[$row_dir]="TAKE REPLIES|0||REPLIES/REP0008.MSG=${r1}|REPLIES/REP0002.MSG=${r0}"
  row_dir=TAKEEMPT; row $row_dir           # an empty reply file holds no reply
  put molvek.in ""; mkdir "$bbs/$row_dir/REPLIES"
  want[$row_dir]="TAKE REPLIES\\|0||-REPLIES/REP0000.MSG"
  row_dir=TAKEFILE; row $row_dir           # a BBS file that ends in a control-Z
  put molvek.in "$r1"; put REPLIES.MSG "$r0"$'\032'
  want[$row_dir]="TAKE REPLIES.MSG|0|REPLIES.MSG|REPLIES.MSG=${r0}${r1}"
  row_dir=TAKEDONE; row $row_dir           # a killed join is finished, then the new replies
  put REPLIES.MSG "$r0"; put MOLVEK.RPC "$r1"; put MOLVEK.RPV "$r0$r1"; put MOLVEK.RPN "${r0:0:9}"
  put molvek.in "$r2"
  want[$row_dir]="TAKE REPLIES.MSG|0|REPLIES.MSG|REPLIES.MSG=${r0}${r1}${r2}"
  row_dir=TAKEBUSY; row $row_dir           # MOLVEK.IN is not complete while a request pends
  put MOLVEK.OUT "$q1"; put molvek.in "$r1"
  want[$row_dir]="TAKE REPLIES.MSG|0|MOLVEK.OUT molvek.in|molvek.in=${r1}"
  row_dir=WAITLONG; row $row_dir           # nobody answers: the wait ends, the request stays
  put MOLVEK.OUT "$q1"
  want[$row_dir]="WAIT 1|4|MOLVEK.OUT|MOLVEK.OUT=${q1}|OUT.TXT~still there"
  row_dir=USAGE; row $row_dir
  want[$row_dir]="FETCH|1||OUT.TXT~Usage"
}

check_states() {
  make_exchange
  declare -gA want=()
  row_setups
  local commands=() name
  for name in "${rows[@]}"; do
    IFS='|' read -r call _ <<<"${want[$name]}"
    commands+=("CD \\$name" "CALL \\RC.BAT \\MOLVEKX.COM $call")
  done
  # One batch file: DOSBox's command line takes only so many commands.
  dos_lines '@ECHO OFF' "${commands[@]}" 'CD \' >"$bbs/TABLE.BAT"
  run_dos 120 'CALL TABLE.BAT' || fail "the DOS session running the table failed"
  local spec fields rc expected_files check file content got failures=0
  for name in "${rows[@]}"; do
    IFS='|' read -r -d '' -a fields < <(printf '%s' "${want[$name]}") || true
    rc=${fields[1]} expected_files=${fields[2]}
    got=$(tr -d '\r\n ' <"$bbs/$name/RC.TXT" 2>/dev/null || echo none)
    if [ "$got" != "$rc" ]; then
      echo "row $name: ERRORLEVEL $got, not $rc: $(cat "$bbs/$name/OUT.TXT" 2>/dev/null)" >&2
      failures=$((failures + 1)); continue
    fi
    got=$(files_in "$bbs/$name")
    if [ "$got" != "${expected_files:+$expected_files }" ]; then
      echo "row $name: files left: $got; expected: $expected_files" >&2
      failures=$((failures + 1)); continue
    fi
    for check in "${fields[@]:3}"; do
      if [[ $check == -* ]]; then
        [ ! -e "$bbs/$name/${check#-}" ] || {
          echo "row $name: ${check#-} is there" >&2
          failures=$((failures + 1)); }
      elif [[ $check == *~* ]]; then
        file=${check%%~*} content=${check#*~}
        grep -aq -- "$content" "$bbs/$name/$file" || {
          echo "row $name: $file does not say \"$content\": $(cat "$bbs/$name/$file")" >&2
          failures=$((failures + 1)); }
      else
        file=${check%%=*} content=${check#*=}
        [ "$(cat "$bbs/$name/$file"; printf .)" = "$content." ] || {
          echo "row $name: $file holds: $(od -c "$bbs/$name/$file" | head -n 8)" >&2
          failures=$((failures + 1)); }
      fi
    done
  done
  [ "$failures" -eq 0 ] || fail "$failures of the table's ${#rows[@]} rows failed"
  # Without its program, the batch says so and touches nothing.
  rm "$bbs/MOLVEKX.COM"
  message ANNA >"$bbs/NEWMAIL.MSG"
  run_dos 30 'COMMAND /C MOLVEK.BAT NEWMAIL.MSG REPLIES > LOG.TXT' || fail "the DOS session failed"
  grep -aq 'MOLVEKX.COM is not here' "$bbs/LOG.TXT" && [ -e "$bbs/NEWMAIL.MSG" ] &&
    [ ! -e "$bbs/MOLVEK.BCH" ] || fail "without MOLVEKX.COM the batch did not stop and say so: $(cat "$bbs/LOG.TXT")"
  echo "dos molvekx states test: all ${#rows[@]} rows as expected; without the program, words"
}

# ---------------------------------------------------------------- full

# Leaves about $1 bytes free on drive C, in whole pages.
fill_to() {
  rm -f "$bbs/FILLER.BIN"
  local avail
  avail=$(df --output=avail -B1 "$bbs" | tail -n 1)
  head -c $((avail - $1)) /dev/zero >"$bbs/FILLER.BIN" 2>/dev/null || true
}

check_full() {
  [ "$(id -u)" -eq 0 ] || skip "mounting a small tmpfs as drive C needs root"
  # The exchange is made beside, then copied onto the tmpfs mounted as drive C.
  drive=$bbs
  bbs=$work/made
  make_exchange
  mkdir "$drive"
  mount -t tmpfs -o size=2m,mode=0755 molvek-dos-test "$drive" || skip "no tmpfs can be mounted here"
  [ -n "${MOLVEK_TEST_KEEP:-}" ] || trap 'umount -l "$drive" 2>/dev/null || true; cleanup' EXIT
  cp -a "$bbs/." "$drive/"
  bbs=$drive
  ln -sfn "$bbs" "$bbs/c:"
  : >"$work/answered"
  # What the calls say goes to drive D, off the full disk.
  mkdir "$work/logs"
  local log="mount d $work/logs"
  local expected=() n free queue batch
  messages Q 100 >"$bbs/MOLVEK.QUE"
  for n in $(seq 1 100); do expected+=("Q$n"); done
  # Free space: none, a block, within the queue's part, within the batch's part, and all
  # but the last block, which DOSBox writes only as it closes the file, unchecked.
  for round in 1 2 3 4 5; do
    messages "B${round}-" 100 >"$bbs/NEWMAIL.MSG"
    for n in $(seq 1 100); do expected+=("B${round}-$n"); done
    queue=$(stat -c %s "$bbs/MOLVEK.QUE") batch=$(stat -c %s "$bbs/NEWMAIL.MSG")
    case $round in
      1) free=0 ;; 2) free=4096 ;; 3) free=$((queue / 2)) ;; 4) free=$((queue + batch / 2)) ;;
      5) free=$(((queue + batch) / 4096 * 4096)) ;;
    esac
    cp "$bbs/NEWMAIL.MSG" "$work/batch.before"
    cp "$bbs/MOLVEK.QUE" "$work/queue.before"
    fill_to "$free"
    run_dos 60 "$log" 'COMMAND /C MOLVEK.BAT NEWMAIL.MSG REPLIES.MSG > D:\LOG.TXT' || fail "the DOS session failed"
    grep -aq 'disk is full' "$work/logs/LOG.TXT" ||
      fail "with $free bytes free the hand-over did not fail and say so: $(cat "$work/logs/LOG.TXT")"
    cmp -s "$bbs/NEWMAIL.MSG" "$work/batch.before" || fail "with $free bytes free the batch changed"
    cmp -s "$bbs/MOLVEK.QUE" "$work/queue.before" || fail "with $free bytes free the queue changed"
    [ -z "$(request_files)" ] && [ ! -e "$bbs/MOLVEK.QUN" ] && [ ! -e "$bbs/MOLVEK.QUV" ] &&
      [ ! -e "$bbs/MOLVEK.BCH" ] || fail "with $free bytes free files were left: $(files_in "$bbs")"
    rm -f "$bbs/FILLER.BIN"
    # Room again: the same step goes through, and the queue holds all of them so far.
    run_dos 60 'MOLVEKX PUT NEWMAIL.MSG' || fail "the DOS session failed"
    [ ! -e "$bbs/NEWMAIL.MSG" ] || fail "with room again the batch was not handed over"
  done
  # The take-up: the queue answered, then too little room to join the replies.
  serve_dos 60 'MOLVEKX SEND' || fail "the DOS session failed"
  [ -n "$(reply_file)" ] || fail "molvek left no replies to take up"
  reply OLD >"$bbs/REPLIES.MSG"
  cp "$(reply_file)" "$work/replies.before"
  cp "$bbs/REPLIES.MSG" "$work/bbs.before"
  # (The batch's words after its RESCAN > NUL reach the screen, not a redirection.)
  local whole=$(( ($(stat -c %s "$bbs/REPLIES.MSG") + $(stat -c %s "$(reply_file)")) / 4096 * 4096 ))
  for free in 0 8192 "$whole"; do
    fill_to "$free"
    run_dos 60 "$log" RESCAN 'MOLVEKX TAKE REPLIES.MSG > D:\LOG.TXT' || fail "the DOS session failed"
    grep -aq 'disk is full' "$work/logs/LOG.TXT" ||
      fail "with $free bytes free the take-up did not fail and say so: $(cat "$work/logs/LOG.TXT")"
    cmp -s "$(reply_file)" "$work/replies.before" || fail "with $free bytes free MOLVEK.IN changed"
    cmp -s "$bbs/REPLIES.MSG" "$work/bbs.before" || fail "with $free bytes free the BBS's replies changed"
  done
  rm -f "$bbs/FILLER.BIN"
  settle REPLIES.MSG
  echo OLD >>"$work/answered"
  check_all_answered "$bbs/REPLIES.MSG" OLD "${expected[@]}"
  # Into a directory, a take-up needs no room at all.
  : >"$work/answered"
  messages C 20 >"$bbs/NEWMAIL.MSG"
  serve_dos 60 'MOLVEKX PUT NEWMAIL.MSG' 'MOLVEKX SEND' || fail "the DOS session failed"
  mkdir "$bbs/INBOX"
  fill_to 0
  run_dos 60 "$log" 'MOLVEKX TAKE INBOX > D:\LOG.TXT' || fail "the DOS session failed"
  [ ! -s "$work/logs/LOG.TXT" ] && [ -z "$(reply_file)" ] ||
    fail "a take-up into a directory on a full disk failed: $(cat "$work/logs/LOG.TXT")"
  local many=()
  for n in $(seq 1 20); do many+=("C$n"); done
  check_all_answered "$bbs/INBOX/REP0000.MSG" "${many[@]}"
  rm -f "$bbs/FILLER.BIN"
  echo "dos molvekx full test: the disk full at 5 points of the hand-over and 3 of the take-up;" \
    "once freed, all ${#expected[@]} messages answered once and every reply taken up;" \
    "a take-up into a directory on a full disk"
}

# ---------------------------------------------------------------- kills

# Kills DOSBox at each of its calls that open, write, rename or delete a file of the
# exchange: for each of those system calls, at its Nth for N = 1, 2, ... until a session
# runs to its end (strace counts each system call on its own). After each kill the BBS's
# next calls must answer every message once and deliver every reply once.
check_kills() {
  command -v strace >/dev/null || skip "strace is not installed"
  local step=$1
  make_exchange
  local pristine=$work/pristine
  cp -a "$bbs" "$pristine"
  local names=(MOLVEK.QUE MOLVEK.QUN MOLVEK.QUV MOLVEK.BCH MOLVEK.OUT molvek.in MOLVEK.IN
               NEWMAIL.MSG REPLIES.MSG MOLVEK.RPC MOLVEK.RPN MOLVEK.RPV)
  local points=0 call syscall point killed expected=() n
  for syscall in openat write rename unlink; do
    point=0 killed=1
    while [ "$killed" -eq 1 ]; do
      point=$((point + 1))
      [ "$point" -le 100 ] || fail "still killed at the 100th $syscall: the sweep does not end"
      rm -rf "$bbs" && cp -a "$pristine" "$bbs"
      : >"$work/answered"
      expected=()
      if [ "$step" = hand-over ]; then
        messages Q 40 >"$bbs/MOLVEK.QUE"
        messages B 40 >"$bbs/NEWMAIL.MSG"
        for n in $(seq 1 40); do expected+=("Q$n" "B$n"); done
        call=('MOLVEKX PUT NEWMAIL.MSG' 'MOLVEKX SEND')
      else
        for n in $(seq 1 40); do reply "A$n"; done >"$bbs/REPLIES.MSG"
        for n in $(seq 1 40); do reply "R$n"; done >"$bbs/molvek.in"
        for n in $(seq 1 40); do expected+=("A$n" "R$n"); done
        printf '%s\n' "${expected[@]}" >"$work/answered"
        call=('MOLVEKX TAKE REPLIES.MSG')
      fi
      local traced=()
      for n in "${names[@]}"; do traced+=(-P "$bbs/$n"); done
      dos_session 60 "${call[@]}"
      local status=0
      # (In braces, so that the shell's word of the kill goes to the log too.)
      { strace -f -o "$work/strace.log" "${traced[@]}" -e trace=openat,write,rename,unlink \
          -e inject="$syscall":signal=KILL:when="$point" \
          "${dos_argv[@]}" || status=$?; } >>"$work/dosbox.log" 2>&1
      if grep -q 'killed by SIGKILL' "$work/strace.log"; then killed=1; else killed=0; fi
      [ "$killed" -eq 1 ] || [ "$status" -eq 0 ] || fail "the session ended with $status, not killed"
      [ "$killed" -eq 0 ] || points=$((points + 1))
      context="killed at $syscall $point: $(grep -B 1 'killed by SIGKILL' "$work/strace.log" | head -n 1 | cut -c 1-200 || true)"
      settle REPLIES.MSG
      check_all_answered "$bbs/REPLIES.MSG" "${expected[@]}"
    done
  done
  [ "$points" -ge 5 ] || fail "only $points calls were hit: the traced names miss the exchange's files"
  echo "dos molvekx kills test: the $step killed at each of its $points calls;" \
    "every message answered once and every reply delivered once each time"
}

# ---------------------------------------------------------------- twice

# Two hand-overs before molvek runs: the second batch waits in the queue, the wait ends
# with words and without spinning, and a later call delivers it.
check_twice() {
  make_exchange
  : >"$work/answered"
  message ANNA >"$bbs/FIRST.MSG"
  message BOB >"$bbs/SECOND.MSG"
  mkdir "$bbs/INBOX"
  dos_session 60 'CALL MOLVEK.BAT FIRST.MSG INBOX' 'SET MOLVEKWAIT=4' \
    'COMMAND /C MOLVEK.BAT SECOND.MSG INBOX > LOG.TXT'
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "${dos_argv[@]}" >>"$work/dosbox.log" 2>&1; } 2>&1) || fail "the DOS session failed"
  grep -aq 'waiting for molvek' "$bbs/LOG.TXT" && grep -aq 'has not answered MOLVEK.OUT yet' "$bbs/LOG.TXT" ||
    fail "the second call did not wait and say so: $(cat "$bbs/LOG.TXT")"
  [ "$(request_files)" = MOLVEK.OUT ] && [ -e "$bbs/MOLVEK.QUE" ] && [ ! -e "$bbs/SECOND.MSG" ] ||
    fail "the second batch is not queued behind the first: $(files_in "$bbs")"
  # The session waited 4 of its seconds; spinning, it would have used as many of a processor.
  local wall user sys
  read -r wall user sys <<<"$times"
  awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { exit !(u + s < w - 2.5) }' ||
    fail "DOSBox used ${user} s + ${sys} s of processor in ${wall} s: the wait spins"
  settle INBOX
  cat "$bbs"/INBOX/REP*.MSG >"$work/inbox"
  [ "$(ls "$bbs/INBOX" | tr '\n' ' ')" = 'REP0000.MSG REP0001.MSG ' ] ||
    fail "INBOX holds $(ls "$bbs/INBOX"), not two reply files"
  check_all_answered "$work/inbox" ANNA BOB
  echo "dos molvekx twice test: the second batch queued, the wait ended with words after" \
    "${wall} s using ${user} s + ${sys} s, both answered and taken up once"
}

case $mode in
  states|full|kills-hand-over|kills-take-up|twice) ;;
  *) fail "unknown mode $mode" ;;
esac
[ -n "$program" ] || skip "nasm was not found when the build was configured, so MOLVEKX.COM is not built"
[ -f "$program" ] || fail "$program is missing"
program=$(realpath "$program")
check_dosbox
case $mode in
  kills-*) check_kills "${mode#kills-}" ;;
  *) "check_$mode" ;;
esac

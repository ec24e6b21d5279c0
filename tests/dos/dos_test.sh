#!/usr/bin/env bash
# A DOS BBS under DOSBox, run headless beside molvek on the host, both on one directory:
# "type" writes the requests with the DOS shell's ECHO and takes the replies up with
# TYPE; "slowwrite" runs molvek while a DOS program holds MOLVEK.OUT open, writing it;
# "exchange" runs the shipped examples/dos/MOLVEK.BAT through many exchanges in one
# session while the host starts a run whenever a request file exists, and
# "exchange-without-rescan" shows replies lost when its RESCAN is left out.
# Usage: dos_test.sh MODE MOLVEK SOURCE_DIR [SLOWWR.COM | POLL_MILLISECONDS MOLVEKX.COM]
# Where DOSBox (or, for "slowwrite", the assembled program) cannot be had, the test
# exits 77, which ctest reports as skipped; with MOLVEK_REQUIRE_DOSBOX=1, as .ci/run
# sets it, that is a failure.
set -euo pipefail
mode=$1
molvek=$(realpath "$2")
source=$(realpath "$3")
extra=${4:-}
exchange_program=${5:-}
# shellcheck source=tests/dos/dos_support.sh
source "$source/tests/dos/dos_support.sh"
# Requests written line by line with ECHO >>, from a table: BBS name, sender, subject.
# The names carry CP437 letters, among them 0x9A (Ü), which is 26 (control-Z) with its
# top bit cleared, and a plain name after them, which TYPE loses if a control-Z precedes.
check_type() {
  local requests=(
    $'HUB|M\x9aLLER|-a'
    $'HUB|J\x94RG K\x81HN|please list'
    $'H\x9aB|ANNA STRA\xe1E|-as'
    $'HUB|\x8eRNI \x84LVA|-g'
    'HUB|BOB SMITH|-u'
  )
  local batch=() bbs_names=() senders=() row bbs_name sender subject
  for row in "${requests[@]}"; do
    IFS='|' read -r bbs_name sender subject <<<"$row"
    bbs_names+=("$bbs_name")
    senders+=("$sender")
    batch+=("ECHO To: MOLVEK @$bbs_name>> MOLVEK.OUT" "ECHO From: $sender>> MOLVEK.OUT"
            "ECHO Subject: $subject>> MOLVEK.OUT" 'ECHO.>> MOLVEK.OUT' 'ECHO /EX>> MOLVEK.OUT')
  done
  dos_lines "${batch[@]}" >"$bbs/REQUESTS.BAT"
  run_dos 30 'call REQUESTS.BAT' || fail "the DOS session writing MOLVEK.OUT failed"
  [ "$(request_files)" = MOLVEK.OUT ] || fail "DOSBox wrote no MOLVEK.OUT: $(ls "$bbs")"
  [ "$(values_of "$bbs/MOLVEK.OUT" 'From: ')" = "$(printf '%s\n' "${senders[@]}")" ] ||
    fail "DOSBox's ECHO did not write the senders' names as given"

  local status=0
  (cd "$bbs" && "$molvek") || status=$?
  [ "$status" -eq 0 ] || fail "molvek exited $status on the request file that DOS wrote"
  [ -z "$(request_files)" ] || fail "the request file is still there after status 0"
  local replies
  replies=$(reply_file)
  [ -n "$replies" ] || fail "no reply file after status 0"
  [ "$(replies_in "$replies")" -eq ${#requests[@]} ] ||
    fail "$(replies_in "$replies") replies on the host for ${#requests[@]} requests"

  run_dos 30 'TYPE MOLVEK.IN > TAKEN.TXT' || fail "the DOS session taking up the replies failed"
  local taken=$bbs/TAKEN.TXT
  [ -e "$taken" ] || fail "TYPE wrote no TAKEN.TXT"
  cmp -s "$replies" "$taken" ||
    fail "TYPE took up $(replies_in "$taken") of $(replies_in "$replies") replies" \
      "($(stat -c %s "$taken") of $(stat -c %s "$replies") bytes)"
  [ "$(values_of "$taken" 'To: ')" = "$(printf '%s\n' "${senders[@]}")" ] ||
    fail "the replies' To: lines differ from the senders' names as sent:" \
      "$(values_of "$taken" 'To: ' | od -c | head -n 10)"
  [ "$(values_of "$taken" $'\t(Server at ')" = "$(printf '%s)\n' "${bbs_names[@]}")" ] ||
    fail "the replies' closing lines differ from the BBS names as sent"
  ! grep -aq '^Directory S' "$taken" || fail "directory S is listed although PELSOR.ZUK hides it"
  echo "dos type test: ${#requests[@]} requests written by ECHO, answered, all taken up by TYPE"
}

# The DOS program holds MOLVEK.OUT open while it writes; a run then must stop with
# status 1 and keep the file, and a run after the program closed it answers it all.
check_slowwrite() {
  local program=$extra
  [ -n "$program" ] || skip "nasm was not found when the build was configured, so SLOWWR.COM is not built"
  [ -f "$program" ] || fail "$program is missing"
  cp "$program" "$bbs/SLOWWR.COM"
  start_dos 60 SLOWWR
  await_file "$bbs/WRITING.FLG" 30 || fail "SLOWWR.COM did not start writing within 30 seconds"
  [ "$(request_files)" = MOLVEK.OUT ] || fail "no MOLVEK.OUT while SLOWWR.COM writes it"
  local status=0
  (cd "$bbs" && "$molvek") || status=$?
  [ "$status" -eq 1 ] || fail "a run while DOS wrote MOLVEK.OUT exited $status, not 1"
  [ "$(request_files)" = MOLVEK.OUT ] || fail "a run while DOS wrote MOLVEK.OUT deleted it"
  : >"$bbs/GO.FLG"
  wait_dos
  [ "$dos_status" -eq 0 ] || fail "the DOS session ended with status $dos_status"
  [ -e "$bbs/DONE.FLG" ] || fail "SLOWWR.COM did not finish writing"

  status=0
  (cd "$bbs" && "$molvek") || status=$?
  [ "$status" -eq 0 ] || fail "the run after SLOWWR.COM closed MOLVEK.OUT exited $status"
  [ -z "$(request_files)" ] || fail "the request file is still there after status 0"
  local replies
  replies=$(reply_file)
  [ -n "$replies" ] || fail "no reply file after status 0"
  [ "$(values_of "$replies" 'To: ')" = "$(printf '%s\n' 'ANNA BERG' 'BOB SMITH' $'CARL \x9aLLER')" ] ||
    fail "the replies' To: lines are not the three senders': $(values_of "$replies" 'To: ')"
  [ "$(replies_in "$replies")" -eq 3 ] || fail "$(replies_in "$replies") replies for 3 requests"
  echo "dos slowwrite test: status 1 while DOS wrote MOLVEK.OUT, then all 3 messages answered"
}

# One DOS session hands over a request per exchange through the shipped MOLVEK.BAT and
# takes up the replies, while the host starts a run whenever a request file exists.
# With "without-rescan", the batch file's RESCAN is left out, and replies must be lost:
# DOSBox then misses reply files that appeared on the host.
check_exchange() {
  local variant=${1:-shipped}
  local poll_ms=${extra:-50} exchanges=20
  local poll
  poll=$(printf '%d.%03d' $((poll_ms / 1000)) $((poll_ms % 1000)))
  # The drive as the sysop mirrors DOSBox's "mount c": C:\FILES\ is the BBS's own files/.
  sed -i 's/^FILES\\/C:\\FILES\\/' "$bbs/CONFIG.MB"
  [ "$(grep -c '^C:\\FILES\\' "$bbs/CONFIG.MB")" -eq 4 ] || fail "CONFIG.MB's paths are not on drive C"
  ln -s "$bbs" "$bbs/c:"
  [ -n "$exchange_program" ] || skip "nasm was not found when the build was configured, so MOLVEKX.COM is not built"
  cp "$exchange_program" "$bbs/MOLVEKX.COM"
  if [ "$variant" = without-rescan ]; then
    grep -v '^RESCAN' "$source/examples/dos/MOLVEK.BAT" >"$bbs/MOLVEK.BAT"
    [ "$(grep -c '^RESCAN' "$source/examples/dos/MOLVEK.BAT")" -eq 1 ] ||
      fail "examples/dos/MOLVEK.BAT has not one RESCAN line to leave out"
  else
    cp "$source/examples/dos/MOLVEK.BAT" "$bbs/MOLVEK.BAT"
  fi
  dos_lines '@ECHO OFF' ':next' 'IF "%1"=="" GOTO last' \
    'ECHO To: MOLVEK @HUB>> NEWMAIL.MSG' $'ECHO From: M\x9aLLER %1>> NEWMAIL.MSG' \
    'ECHO Subject: -u>> NEWMAIL.MSG' 'ECHO.>> NEWMAIL.MSG' 'ECHO /EX>> NEWMAIL.MSG' \
    'CALL MOLVEK.BAT NEWMAIL.MSG REPLIES.TXT' 'SHIFT' 'GOTO next' \
    ':last' 'CALL MOLVEK.BAT NEWMAIL.MSG REPLIES.TXT' 'ECHO done> FINISHED.FLG' >"$bbs/EXCHANGE.BAT"
  local numbers=() n
  for n in $(seq -w 1 "$exchanges"); do numbers+=("$n"); done
  start_dos 90 "CALL EXCHANGE.BAT ${numbers[*]}"
  local answered=0 stopped=0 status
  while kill -0 "$dos_pid" 2>/dev/null; do
    if [ -n "$(request_files)" ]; then
      status=0
      (cd "$bbs" && "$molvek") || status=$?
      case $status in
        0) answered=$((answered + 1)) ;;
        1) stopped=$((stopped + 1)) ;;
        *) fail "molvek exited $status" ;;
      esac
    fi
    sleep "$poll"
  done
  wait_dos
  local taken=$bbs/REPLIES.TXT
  [ -e "$taken" ] || fail "the DOS side took up no replies (runs: $answered status 0, $stopped status 1)"
  [ "$dos_status" -eq 0 ] && [ -e "$bbs/FINISHED.FLG" ] ||
    fail "the DOS session did not finish (status $dos_status) after $(replies_in "$taken") replies" \
      "(runs: $answered status 0, $stopped status 1)"
  local expected=()
  for n in "${numbers[@]}"; do expected+=($'M\x9aLLER '"$n"); done
  if [ "$variant" = without-rescan ]; then
    local got
    got=$(values_of "$taken" 'To: ')
    [ -z "$(sort <<<"$got" | uniq -d)" ] || fail "a reply was taken up twice: $got"
    [ -z "$(comm -13 <(printf '%s\n' "${expected[@]}" | sort) <(sort <<<"$got"))" ] ||
      fail "replies to requests never made were taken up: $got"
    [ "$(replies_in "$taken")" -lt "$exchanges" ] ||
      fail "without RESCAN every reply was still taken up: the test no longer shows why it is there"
    echo "dos exchange test without RESCAN: $(replies_in "$taken") of $exchanges replies taken up," \
      "the rest lost, as expected"
    return
  fi
  [ "$(values_of "$taken" 'To: ')" = "$(printf '%s\n' "${expected[@]}")" ] ||
    fail "the DOS side took up these replies, not each of the $exchanges once:" \
      "$(values_of "$taken" 'To: ' | tr '\n' ' ')"
  [ "$(replies_in "$taken")" -eq "$exchanges" ] || fail "$(replies_in "$taken") replies for $exchanges requests"
  [ "$(grep -ac 'LIST\.COM ' "$taken" || true)" -eq "$exchanges" ] ||
    fail "not every reply lists C:\\FILES\\UTILS\\ through the c: entry"
  [ "$answered" -eq "$exchanges" ] || fail "$answered runs answered a request file, not $exchanges"
  [ -z "$(request_files)" ] && [ -z "$(reply_file)" ] && [ -z "$(ls "$bbs" | grep '^MOLVEK\.\(QU\|BCH\|RP\)')" ] &&
    [ ! -e "$bbs/NEWMAIL.MSG" ] || fail "files left behind: $(ls "$bbs")"
  echo "dos exchange test: $exchanges exchanges in one session, polled every ${poll_ms} ms:" \
    "every reply taken up once ($stopped runs stopped with status 1)"
}

case $mode in
  type|slowwrite|exchange|exchange-without-rescan) ;;
  *) fail "unknown mode $mode" ;;
esac
check_dosbox
make_bbs
case $mode in
  exchange-without-rescan) check_exchange without-rescan ;;
  *) "check_$mode" ;;
esac

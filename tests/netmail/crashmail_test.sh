#!/usr/bin/env bash
# molvek-netmail between two real crashmail systems: netmails written on the users' node,
# routed to the service's node and tossed into its *.msg area, answered, scanned out and
# tossed in again on the users' node, where each reply must reach its sender.
#
# Usage: crashmail_test.sh answers|highwater|readme|manual|binkd|charset|robot|pack|toss MOLVEK_NETMAIL MOLVEK SOURCE_DIR
# "answers": the cases of the table below, a 10,000-file listing among them, in one pass,
# then a second pass that must write nothing; each reply compared with molvek's own reply
# to the same request. "highwater": the top messages deleted after a scan, as a sysop or
# a tosser's maintenance does: the next reply must still be above crashmail's highwater
# mark and go out. "readme" and "manual": the worked setups of the README and of
# molvek-netmail(8), their commands as written there. "binkd": the requests carried both
# ways by two binkd daemons on loopback ports, the service's round the commands of the
# example drop-in systemd/netmail.conf.
# "charset": a request in UTF-8 and one in a character set not known here, each reply in
# the set it can be, converted from the BBS's CP437.
# "toss": thousands of netmails tossed while passes that hold crashmail's lock run.
# Without crashmail the test is skipped (77), or fails when MOLVEK_REQUIRE_CRASHMAIL=1;
# without binkd the binkd mode is skipped, or fails when MOLVEK_REQUIRE_BINKD=1.
set -euo pipefail
shopt -s nullglob
export LC_ALL=C
mode=$1
gateway=$(realpath "$2")
molvek=$(realpath "$3")
source=$(realpath "$4")
here=$(dirname "$(realpath "$0")")
message="perl $here/stored_message.pl"
fail() { echo "crashmail $mode: $*" >&2; exit 1; }

for tool in crashmail crashwrite; do
  if ! command -v $tool >/dev/null; then
    [ "${MOLVEK_REQUIRE_CRASHMAIL:-0}" != 1 ] || fail "$tool is not installed (package crashmail)"
    echo "crashmail $mode: $tool is not installed (package crashmail): skipped"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/molvek-crashmail-XXXXXX")
# crashmail cuts each path of its prefs at 79 characters, and the longest here is the
# work directory's and 16 more ("/service/netmail"): a longer TMPDIR gives way to /tmp.
if [ $((${#work} + 16)) -gt 79 ]; then
  rmdir "$work"
  echo "crashmail $mode: TMPDIR is too long for crashmail's paths: working in /tmp"
  work=$(mktemp -d /tmp/molvek-crashmail-XXXXXX)
fi
trap 'rm -rf "$work"' EXIT

# A crashmail system: its prefs file and directories. The users' node has a point and a
# node in another zone behind it as AKAs, so that netmail to any of them lands in its area.
new_system() {
  local name=$1 dir=$work/$1 aka peer
  mkdir -p "$dir"/{in,out,pkt,tmp,create,netmail,bad}
  {
    echo "SYSOP \"$name sysop\""
    echo "LOGFILE \"$dir/log\""
    echo "LOGLEVEL 3"
    echo "DUPEFILE \"$dir/dupes\" 1000"
    echo "DUPEMODE BAD"
    echo "LOOPMODE LOG"
    for key in INBOUND:in OUTBOUND:out TEMPDIR:tmp CREATEPKTDIR:create PACKETDIR:pkt; do
      echo "${key%%:*} \"$dir/${key#*:}\""
    done
    echo "STATSFILE \"$dir/stats\""
    echo "DEFAULTZONE 2"
    echo "MSG_HIGHWATER"
    # As the README's prefs: a netmail marked Kill/Sent, as replies are, is deleted once sent.
    echo "ALLOWKILLSENT"
    for aka in $2; do echo "AKA $aka"; done
    for peer in $3; do
      echo "NODE $peer \"\" \"\""
      echo "ROUTE \"${peer%%:*}:*/*.*\" \"$peer\" $(tr ' ' '\n' <<<"$2" | grep "^${peer%%:*}:" | head -1)"
    done
    echo "NETMAIL \"NETMAIL\" ${2%% *} MSG \"$dir/netmail\""
    echo "AREA \"BAD\" ${2%% *} MSG \"$dir/bad\""
  } >"$dir/prefs"
}

crash() {
  local system=$1
  shift
  crashmail SETTINGS "$work/$system/prefs" "$@" >>"$work/$system/crashmail.log" 2>&1 \
    || fail "crashmail $* on $system exited $?: $(tail -20 "$work/$system/crashmail.log")"
}

# Every packet in one system's outbound (out/ for its default zone, out.ZZZ/ for the
# others) into the other's inbound, renamed as a mailer would leave it: eight hex digits
# and .pkt, the only names TOSS takes. Then the other system tosses them.
deliver_packets() {
  local from=$1 to=$2 packet moved=0
  for packet in "$work/$from"/out*/*.?ut; do
    packets=$((packets + 1))
    mv "$packet" "$work/$to/in/$(printf '%08x' $packets).pkt"
    moved=$((moved + 1))
  done
  [ $moved -gt 0 ] || fail "no packets in $from's outbound"
  crash "$to" TOSS
  leftover=("$work/$to"/in/* "$work/$to"/bad/*.msg)
  [ ${#leftover[@]} -eq 0 ] || fail "$to did not toss everything: ${leftover[*]}"
}
packets=0

# A netmail written with crashwrite into a directory of packets: from name and address
# to name and address, with a subject and a short text, after the kludge lines $7 if given.
write_netmail() {
  local dir=$1 from=$2 from_address=$3 to=$4 to_address=$5 subject=$6
  printf '%sHello,\nplease send me the list.\n' "${7:-}" >"$work/text.txt"
  crashwrite DIR "$dir" FROMNAME "$from" FROMADDR "$from_address" TONAME "$to" \
    TOADDR "$to_address" SUBJECT "$subject" TEXT "$work/text.txt" >>"$work/crashwrite.log" 2>&1 \
    || fail "crashwrite exited $?: $(tail -5 "$work/crashwrite.log")"
}

# The exchange directory: the example BBS, without its requests, with one more file
# directory B of 10,000 files, whose listing is about 280 KB.
new_exchange() {
  local dir=$1
  mkdir -p "$dir"
  cp -R "$source/examples/demo/." "$dir/"
  rm "$dir/molvek.out"
  mkdir "$dir/files/big"
  (cd "$dir/files/big" && seq -f 'F%05g.DAT' 10000 | xargs touch)
  # The BBS's configuration with record B added after the others.
  awk 'BEGIN { RS = "\r\n"; ORS = "\r\n" } /^\*\*\* EOF$/ { n++ } n == 2 && !done && /^\*\*\* EOF$/ { print "B"; print "FILES\\BIG\\"; print "Ten thousand files"; done = 1 } { print }' \
    "$source/examples/demo/config.mb" >"$dir/config.mb"
}

# The numbers of an area's messages, in order.
numbers() { (cd "$1" && for f in *.msg *.MSG; do echo "${f%.*}"; done) | sort -n; }

# molvek's own reply to one request, for the same exchange files: the reply text a
# netmail must carry. The request as the gateway hands it over: the body is not carried.
molvek_reply() {
  local name=$1 subject=$2 bbs=$3 ref=$work/reference
  rm -rf "$ref" && mkdir "$ref"
  cp "$exchange/config.mb" "$exchange/pelsor.zuk" "$ref/"
  ln -s "$exchange/files" "$ref/files"
  printf 'To: MOLVEK @%s\r\nFrom: %s\r\nSubject: %s\r\n\r\n/EX\r\n' "$bbs" "$name" "$subject" >"$ref/molvek.out"
  (cd "$ref" && "$molvek") || fail "molvek on the reference request exited $?"
  $message reply "$ref/molvek.in" 1
}

# Runs one pass: status 0, nothing on standard output, on standard error only a line
# for each request answered.
gateway_pass() {
  local status=0
  (cd "$exchange" && "$gateway" "$@") >"$work/pass.out" 2>"$work/pass.err" || status=$?
  [ $status -eq 0 ] || fail "molvek-netmail exited $status: $(cat "$work/pass.err")"
  [ ! -s "$work/pass.out" ] || fail "molvek-netmail wrote to standard output: $(cat "$work/pass.out")"
  ! grep -Ev '^molvek-netmail: [^ ]+: answered ".*" at [0-9:/.]+ by [^ ]+$' "$work/pass.err" \
    || fail "molvek-netmail wrote to standard error more than what it answered: $(cat "$work/pass.err")"
  # Only the serial of the last MSGID stays, so that the next pass's serials rise.
  left=$(cd "$exchange" && find . -maxdepth 1 ! -name . ! -name molvek-netmail.serial ! -name molvek-netmail.counts \
           \( -iname molvek.out -o -iname molvek.in -o -name 'molvek-netmail.*' -o -name '.*' \))
  left+=$(cd "$service_area" && find . -maxdepth 1 -name '.*' ! -name .)
  [ -z "$left" ] || fail "a pass left in the exchange directory: $left"
}

# A checksum of every file of an area, one line each, for "nothing changed".
area_state() { (cd "$1" && for f in *; do printf '%s %s\n' "$f" "$(cksum <"$f")"; done); }

setup() {
  new_system service "2:250/1 3:633/1" "2:250/2 3:633/2"
  new_system users "2:250/2 2:250/2.5 3:633/2" "2:250/1 3:633/1"
  mkdir "$work/written"
  exchange=$work/exchange
  new_exchange "$exchange"
  service_area=$work/service/netmail
  users_area=$work/users/netmail
  # The name in the replies' "Directory from" lines: the passes' --bbs.
  bbs=HUB
}

# The cases: the sender's name (printf escapes), its address, the addressee, the
# service address it is sent to, the subject, and whether it is a request.
cases='MÜLLER in CP437|M\232LLER|2:250/2|MOLVEK|2:250/1|-ag|request
a point|Pat Point|2:250/2.5|MOLVEK|2:250/1|-u|request
another zone|Zed Zone|3:633/2|MOLVEK|3:633/1|-a|request
the name in lower case|Lou Lower|2:250/2|molvek|2:250/1|-g|request
an empty subject, the menu|Em Empty|2:250/2|MOLVEK|2:250/1||request
a 10,000-file listing|Bea Big|2:250/2.5|MOLVEK|2:250/1|-b|request
a carriage return in the name|Cy\rCarr|2:250/2|MOLVEK|2:250/1|-u|request
someone else|Sam Other|2:250/2|Sysop|2:250/1|-a|left
already Received|Rita Read|2:250/2|MOLVEK|2:250/1|-a|left'

check_answers() {
  setup
  # Written on the users' node and routed by its crashmail to the service, as users' mail is.
  local label name address to to_address subject kind
  while IFS='|' read -r label name address to to_address subject kind; do
    write_netmail "$work/written" "$(printf "$name")" "$address" "$to" "$to_address" "$subject"
  done <<<"$cases"
  crash users TOSSDIR "$work/written" NOSECURITY
  deliver_packets users service
  # One from the service itself, to itself: written straight into the service's inbound.
  mkdir "$work/self"
  write_netmail "$work/self" MOLVEK 2:250/1 MOLVEK 2:250/1 -a
  crash service TOSSDIR "$work/self" NOSECURITY

  # Each tossed message found by its sender; the one already Received marked so now.
  declare -A file_of
  local file
  senders_of_area
  [ ${#file_of[@]} -eq 10 ] || fail "the service's area holds ${#file_of[@]} senders' messages, not 10: $(ls "$service_area")"
  $message received "${file_of[Rita Read]}"
  local before_numbers highest
  before_numbers=$(numbers "$service_area")
  highest=$(tail -1 <<<"$before_numbers")
  mkdir "$work/before" && cp -p "$service_area"/*.msg "$work/before/"

  gateway_pass --netmail "$service_area" --address 2:250/1 --address 3:633/1 --bbs HUB
  [ "$(grep -c ': answered ' "$work/pass.err")" = 7 ] \
    || fail "not one line for each of 7 requests answered: $(cat "$work/pass.err")"

  # The area: every message that was there still there; the non-requests byte for byte,
  # each request too but for the Received bit; six new messages above the old ones.
  local new_files=() number
  for file in "$service_area"/*; do
    number=${file##*/}
    number=${number%.msg}
    [[ ${file##*/} =~ ^[0-9]+\.msg$ ]] || fail "a new file in the area is not named N.msg: ${file##*/}"
    [ -e "$work/before/${file##*/}" ] || new_files+=("$file")
  done
  [ ${#new_files[@]} -eq 7 ] || fail "${#new_files[@]} new messages, not 7: ${new_files[*]}"
  for file in "${new_files[@]}"; do
    number=${file##*/}
    [ "${number%.msg}" -gt "$highest" ] || fail "a reply is numbered ${number%.msg}, not above $highest"
    # Private and Local, so that the tosser exports it, and Kill/Sent, so that it deletes it
    # once sent.
    $message show "$file" | grep -qx 'attribute 385' \
      || fail "reply ${file##*/} is not Private, Kill/Sent and Local: $($message show "$file" | grep attribute)"
  done
  while IFS='|' read -r label name address to to_address subject kind; do
    file=${file_of[$(printf "$name")]}
    if [ "$kind" = left ]; then
      cmp "$work/before/${file##*/}" "$file" || fail "$label: the message was changed"
    else
      $message show "$file" | grep -qx 'attribute 13' \
        || fail "$label: not marked Received: $($message show "$file" | grep attribute)"
      cmp -l "$work/before/${file##*/}" "$file" >"$work/cmp" || true
      [ "$(awk '{ print $1 }' "$work/cmp" | tr '\n' ' ')" = "187 " ] \
        || fail "$label: more than the attribute changed: $(cat "$work/cmp")"
    fi
  done <<<"$cases"
  cmp "$work/before/${file_of[MOLVEK]##*/}" "${file_of[MOLVEK]}" \
    || fail "the service's own message was changed"

  # A second pass finds nothing to answer and writes nothing.
  local state
  state=$(area_state "$service_area")
  gateway_pass --netmail "$service_area" --address 2:250/1 --address 3:633/1 --bbs HUB
  [ "$(area_state "$service_area")" = "$state" ] || fail "the second pass changed the area"
  [ ! -s "$work/pass.err" ] || fail "the second pass said it answered: $(cat "$work/pass.err")"

  # Out through the service's crashmail, in through the users'.
  local users_before
  users_before=$(numbers "$users_area")
  crash service SCAN
  for file in "${new_files[@]}"; do
    [ ! -e "$file" ] || fail "crashmail sent reply ${file##*/} and kept it"
  done
  deliver_packets service users
  check_delivered "$users_before"
  echo "crashmail answers: 7 requests answered, 3 other messages untouched, a second pass wrote nothing, every reply delivered"
}

# The replies that reached the users' node since its area held the numbers $1: one for
# each request of the cases, and no more. Each: to the sender's name and address, from the
# address the request went to, answering its MSGID (the request found in file_of by its
# sender's name), carrying the text molvek writes for the same request.
check_delivered() {
  local users_before=$1 file number arrived=() label name address to to_address subject kind
  for file in "$users_area"/*.msg; do
    number=${file##*/}
    grep -qx "${number%.msg}" <<<"$users_before" || arrived+=("$file")
  done
  [ ${#arrived[@]} -eq 7 ] || fail "${#arrived[@]} replies reached the users' node, not 7"
  declare -A reply_to
  for file in "${arrived[@]}"; do
    reply_to[$($message show "$file" | sed -n 's/^to //p')]=$file
  done
  while IFS='|' read -r label name address to to_address subject kind; do
    [ "$kind" = request ] || continue
    name=$(printf "$name")
    file=${reply_to[$name]:-}
    [ -n "$file" ] || fail "$label: no reply to $name arrived"
    check_reply "$label" "$file" "$name" "$address" "$to_address" "$subject" "${file_of[$name]}"
  done <<<"$cases"
}

# The service area's messages by their senders' names, into file_of (the caller's).
senders_of_area() {
  local file sender
  for file in "$service_area"/*.msg; do
    sender=$($message show "$file" | sed -n 's/^from //p')
    file_of[$sender]=$file
  done
}

# One delivered reply against its request and molvek's own reply, passed through the
# command $8 when given (a reply in another character set).
check_reply() {
  local label=$1 file=$2 name=$3 address=$4 service=$5 subject=$6 request=$7 shown request_id
  shown=$($message show "$file")
  grep -qx 'from MOLVEK' <<<"$shown" || fail "$label: not from MOLVEK: $shown"
  grep -qxF "subject Directory from $bbs." <<<"$shown" || fail "$label: subject: $shown"
  grep -qx "header-dest $(full "$address")" <<<"$shown" || fail "$label: not to $address: $shown"
  grep -qx "header-orig $(full "$service")" <<<"$shown" || fail "$label: not from $service: $shown"
  # INTL always, TOPT for a point: the addresses as the kludges give them.
  grep -qx "kludge INTL ${address%.*} $service" <<<"$shown" || fail "$label: INTL: $shown"
  if [[ $address == *.* ]]; then
    grep -qx "kludge TOPT ${address##*.}" <<<"$shown" || fail "$label: no TOPT: $shown"
  fi
  request_id=$($message show "$request" | sed -n 's/^kludge MSGID: //p')
  [ -n "$request_id" ] || fail "$label: the request has no MSGID"
  grep -qxF "kludge REPLY: $request_id" <<<"$shown" || fail "$label: not a REPLY to $request_id: $shown"
  grep -q '^kludge MSGID: ' <<<"$shown" || fail "$label: no MSGID of its own: $shown"
  grep -q '^kludge PID: molvek-netmail' <<<"$shown" || fail "$label: no PID: $shown"
  # The Via line of the service's crashmail, which exported it.
  grep -q "^kludge Via ${service}" <<<"$shown" || fail "$label: no Via line of $service: $shown"
  # The name as the gateway hands it over: a byte molvek reads as a line end, a blank.
  molvek_reply "${name//$'\r'/ }" "$subject" "$bbs" | ${8:-cat} >"$work/expected.text"
  # molvek's menu, and after it how to ask by netmail.
  case $subject in
    *-* | */*) ;;
    *) printf '\r\tBy netmail: write to MOLVEK at %s, with "-" and the\r\tdirectory ID/s as the subject, as in "-ade28" above.\r' \
         "$service" >>"$work/expected.text" ;;
  esac
  $message text "$file" >"$work/delivered.text"
  cmp "$work/expected.text" "$work/delivered.text" \
    || fail "$label: the text differs from molvek's reply ($(wc -c <"$work/expected.text") bytes expected, $(wc -c <"$work/delivered.text") delivered)"
  echo "  $label: delivered to $address, $(wc -c <"$work/delivered.text") bytes of text as molvek wrote them"
}

# An address with its point, as the header shows it.
full() { if [[ $1 == *.* ]]; then echo "$1"; else echo "$1.0"; fi; }

check_highwater() {
  setup
  write_netmail "$work/written" "First Sender" 2:250/2 MOLVEK 2:250/1 -a
  crash service TOSSDIR "$work/written" NOSECURITY
  gateway_pass --netmail "$service_area" --address 2:250/1
  crash service SCAN
  deliver_packets service users
  # The reply, Kill/Sent, went with the scan; the request, now the area's top message, is
  # deleted after it, as a sysop or a tosser's maintenance does: the highwater mark in 1.msg
  # stays above every message left.
  [ "$(numbers "$service_area" | tr '\n' ' ')" = "1 2 " ] \
    || fail "the area after the scan is not the highwater mark and the request: $(numbers "$service_area" | tr '\n' ' ')"
  rm "$service_area/2.msg"
  write_netmail "$work/written" "Second Sender" 2:250/2 MOLVEK 2:250/1 -g
  crash service TOSSDIR "$work/written" NOSECURITY
  gateway_pass --netmail "$service_area" --address 2:250/1
  crash service SCAN
  local packets_out=("$work/service"/out*/*.?ut)
  [ ${#packets_out[@]} -gt 0 ] \
    || fail "crashmail did not export the reply written after the deletion: $(numbers "$service_area" | tr '\n' ' ')"
  deliver_packets service users
  local file found=0
  for file in "$users_area"/*.msg; do
    if $message show "$file" | grep -qx 'to Second Sender'; then found=1; fi
  done
  [ $found -eq 1 ] || fail "the reply written after the deletion was not exported: $(grep -i hwm "$work/service/log" || true)"
  echo "crashmail highwater: the reply after the top messages were deleted went out"
}

# A ping robot on the users' node answers every netmail that reaches it, quoting it,
# with REPLY naming the MSGID it answers, through crashwrite and crashmail as a robot's
# netmail goes. Rounds of pass, scan and robot: the service answers the request once,
# leaves the robot's answer to its reply as it is and says so, and the rounds end.
check_robot() {
  setup
  write_netmail "$work/written" "Pia Ping" 2:250/2 MOLVEK 2:250/1 -a
  crash users TOSSDIR "$work/written" NOSECURITY
  deliver_packets users service
  local round answered=0 status seen file msgid from orig subject out
  for round in 1 2 3 4; do
    status=0
    (cd "$exchange" && "$gateway" --netmail "$service_area" --address 2:250/1 --bbs HUB) \
      >"$work/pass.out" 2>"$work/pass.err" || status=$?
    [ $status -eq 0 ] || fail "round $round: molvek-netmail exited $status: $(cat "$work/pass.err")"
    answered=$((answered + $(grep -c ': answered ' "$work/pass.err" || true)))
    crash service SCAN
    out=("$work/service"/out*/*.?ut)
    [ ${#out[@]} -gt 0 ] || break
    seen=$(ls "$users_area")
    deliver_packets service users
    for file in "$users_area"/*.msg; do
      grep -qx "${file##*/}" <<<"$seen" && continue
      from=$($message show "$file" | sed -n 's/^from //p')
      orig=$($message show "$file" | sed -n 's/^header-orig //p')
      subject=$($message show "$file" | sed -n 's/^subject //p')
      msgid=$($message show "$file" | sed -n 's/^kludge MSGID: //p')
      [ -n "$msgid" ] || fail "round $round: the robot got a netmail without a MSGID"
      printf '\001REPLY: %s\n> %s\nPong.\n' "$msgid" "$subject" >"$work/robot.txt"
      crashwrite DIR "$work/written" FROMNAME "Pia Ping" FROMADDR 2:250/2 TONAME "$from" \
        TOADDR "${orig%.0}" SUBJECT "Re: $subject" TEXT "$work/robot.txt" >>"$work/crashwrite.log" 2>&1 \
        || fail "crashwrite exited $?: $(tail -5 "$work/crashwrite.log")"
    done
    crash users TOSSDIR "$work/written" NOSECURITY
    deliver_packets users service
  done
  [ $answered -eq 1 ] || fail "the request was answered $answered times, not once"
  [ "$round" -eq 2 ] || fail "the rounds went on to $round"
  grep -q ': left as it is: its REPLY names an address of the service' "$work/pass.err" \
    || fail "the robot's answer was not named: $(cat "$work/pass.err")"
  echo "crashmail robot: answered once; the robot's answer to the reply left and named; the rounds ended"
}

# The header names of every message of an area from MOLVEK, one a line: the replies' addressees.
reply_names() {
  perl -e 'for (@ARGV) { open my $f, "<:raw", $_ or next; read $f, my $h, 190;
    my ($from, $to) = unpack "Z36 Z36", $h; print "$to\n" if $from eq "MOLVEK" }' "$1"/*.msg
}

# The messages of an area to MOLVEK not marked Received, one name a line.
unmarked_requests() {
  perl -e 'for (@ARGV) { open my $f, "<:raw", $_ or next; read $f, my $h, 190;
    my ($to, $attribute) = (unpack("x36 Z36", $h), unpack("x186 v", $h));
    print "$_\n" if $to eq "MOLVEK" && !($attribute & 4) }' "$1"/*.msg
}

# The service's area after passes beside a tosser's run: $1 requests, each from a sender of
# its own, each answered once and marked Received.
each_answered_once() {
  local twice answered unmarked
  twice=$(reply_names "$service_area" | sort | uniq -d)
  [ -z "$twice" ] || fail "answered twice: $(wc -l <<<"$twice") senders, among them: $(head -3 <<<"$twice")"
  answered=$(reply_names "$service_area" | wc -l)
  [ "$answered" -eq "$1" ] || fail "$answered replies for $1 requests"
  unmarked=$(unmarked_requests "$service_area")
  [ -z "$unmarked" ] || fail "requests not marked Received: $(head -3 <<<"$unmarked")"
}

# Thousands of netmails tossed by crashmail while passes run, each pass holding crashmail's
# own lock (--tosser-lock). First a pass waits from crashmail LOCK to UNLOCK; then 2,000
# requests among 6,000 netmails come in two packets. The first toss runs while passes
# wait for it; the second starts while a pass holds the lock, and waits for it (crashmail
# looks again every ten seconds). Each request is answered exactly once and marked, and
# no message of the toss is lost. Without the lock, crashmail creates its messages with
# O_CREAT|O_TRUNC at numbers the passes have just linked.
check_toss() {
  setup
  local n=1000 lock=$work/service/prefs.busy toss k=0 status pids=()
  local pass_options=(--netmail "$service_area" --address 2:250/1 --bbs HUB --tosser-lock "$lock")
  perl "$here/netmail_packet.pl" "$work/service/in/00000001.pkt" 0 $n 2
  perl "$here/netmail_packet.pl" "$work/packet2" $n $n 2
  background_pass() {
    k=$((k + 1))
    (cd "$exchange" && exec "$gateway" "${pass_options[@]}" "$@") >"$work/pass.$k.out" 2>"$work/pass.$k.err" &
    pids+=($!)
  }
  # The sysop's crashmail LOCK holds a pass off until crashmail UNLOCK.
  crash service LOCK
  background_pass
  sleep 0.5
  kill -0 "${pids[0]}" 2>/dev/null || fail "a pass ran while crashmail was locked: $(cat "$work/pass.1.err")"
  crash service UNLOCK
  wait "${pids[0]}" || fail "the pass after crashmail UNLOCK exited $?: $(cat "$work/pass.1.err")"
  pids=()
  crash service TOSS &
  toss=$!
  while [ ! -e "$lock" ] && kill -0 $toss 2>/dev/null; do sleep 0.01; done
  while kill -0 $toss 2>/dev/null; do
    background_pass
    sleep 0.05
  done
  wait $toss || fail "the first toss failed"
  # A pass whose molvek takes a second, so that the next toss finds the lock held.
  printf '#!/bin/sh\nsleep 1\nexec %s\n' "$molvek" >"$work/slow-molvek"
  chmod +x "$work/slow-molvek"
  background_pass --molvek "$work/slow-molvek"
  until grep -qs '^molvek-netmail ' "$lock"; do sleep 0.01; done
  mv "$work/packet2" "$work/service/in/00000002.pkt"
  crash service TOSS &
  toss=$!
  for pid in "${pids[@]}"; do
    status=0
    wait "$pid" || status=$?
    [ $status -eq 0 ] || fail "a pass beside the toss exited $status: $(cat "$work"/pass.*.err)"
  done
  wait $toss || fail "the second toss failed"
  grep -q 'already in use' "$work/service/crashmail.log" \
    || fail "the second toss did not wait for the pass's lock: $(cat "$work/service/crashmail.log")"
  gateway_pass "${pass_options[@]}"
  [ ! -e "$lock" ] || fail "the lock is left: $(cat "$lock")"
  each_answered_once $((2 * n))
  local others
  others=$(grep -la 'Other ' "$service_area"/*.msg | wc -l)
  [ "$others" -eq $((4 * n)) ] || fail "$others of the toss's $((4 * n)) other netmails are in the area"
  echo "crashmail toss: $((2 * n)) requests among $((6 * n)) netmails tossed beside $k passes: each answered once"
}

# crashmaint PACK renumbering the area while a pass scans it: rounds of requests with
# gaps between them (other messages, deleted), a pass and a PACK started together. Every
# request is answered once: a request renamed during the scan is seen under both names.
check_pack() {
  setup
  local round i n=150 pid status
  for round in 1 2 3 4 5; do
    for i in $(seq $n); do
      # Each from an address of its own: the replies per address are limited.
      write_netmail "$work/written" "Round $round Sender $i" "2:$((300 + round))/$i" MOLVEK 2:250/1 -a
      write_netmail "$work/written" "Round $round Other $i" 2:250/2 Sysop 2:250/1 -a
    done
    crash users TOSSDIR "$work/written" NOSECURITY
    deliver_packets users service
    grep -la "Round $round Other " "$service_area"/*.msg | xargs rm
    status=0
    (cd "$exchange" && exec "$gateway" --netmail "$service_area" --address 2:250/1 --bbs HUB) \
      >"$work/pass.out" 2>"$work/pass.err" &
    pid=$!
    crashmaint SETTINGS "$work/service/prefs" PACK PATTERN NETMAIL >>"$work/crashmaint.log" 2>&1 \
      || fail "crashmaint PACK exited $?: $(tail -5 "$work/crashmaint.log")"
    wait $pid || status=$?
    [ $status -eq 0 ] || fail "round $round: molvek-netmail exited $status: $(tail -5 "$work/pass.err")"
  done
  gateway_pass --netmail "$service_area" --address 2:250/1 --bbs HUB
  each_answered_once $((5 * n))
  echo "crashmail pack: $((5 * n)) requests in five rounds, each pass beside a PACK: each answered once"
}

# The README's worked setup, as written there: the lines between the markers
# "<!-- netmail setup -->" and "<!-- end -->" of its section "Answering netmail".
readme_commands() {
  awk '/<!-- netmail setup -->/ { on = 1; next } /<!-- end -->/ { on = 0 } on && /^    / { sub(/^    /, ""); print }' \
    "$source/README.md"
}

# The manual page's examples of an exchange directory and of the round with crashmail:
# the .EX blocks of its sections EXAMPLES and THE TOSSER, in that order, unescaped.
manual_commands() {
  local section
  for section in EXAMPLES 'THE TOSSER'; do
    awk -v section=".SH $section" '$0 == section { on = 1; next } /^\.SH / { on = 0 }
      on && /^\.EX/ { ex = 1; next } on && /^\.EE/ { ex = 0; if (++blocks == 1) exit } on && ex { print }' \
      "$source/man/molvek-netmail.8" | sed 's/\\-/-/g; s/\\e/\\/g'
  done
}

# A worked setup's commands run as they stand, with the installed paths replaced by this
# test's: a netmail waiting in the service's inbound must be answered and delivered.
check_worked_setup() {
  setup
  local commands
  commands=$("$1")
  grep -q molvek-netmail <<<"$commands" || fail "no worked setup with molvek-netmail found: $commands"
  mkdir -p "$work/srv/bbs" "$work/bin"
  cp -R "$source/examples/demo/." "$work/srv/bbs/"
  rm "$work/srv/bbs/molvek.out"
  # The README's BBS has no exclusion list: only the files that are there are linked.
  [ "$mode" != readme ] || rm "$work/srv/bbs/pelsor.zuk"
  # Copies, which molvek-netmail finds molvek beside, where the tosser's user may run them.
  cp "$gateway" "$work/bin/molvek-netmail"
  cp "$molvek" "$work/bin/molvek"
  write_netmail "$work/written" "Reed Me" 2:250/2 MOLVEK 2:250/1 -ag
  cp "$work/written"/*.pkt "$work/service/in/"
  commands=${commands//\/srv\//$work/srv/}
  commands=${commands//\/etc\/crashmail\/crashmail.prefs/$work/service/prefs}
  commands=${commands//\/var\/spool\/ftn\/netmail/$service_area}
  commands=${commands//\/usr\/sbin\//$work/bin/}
  # The tosser's user, ftn there, is nobody here, who owns the service's system as ftn owns
  # the node's; without root the commands run as this test's user.
  if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    local group
    group=$(id -gn nobody)
    chmod 755 "$work"
    chown -R "nobody:$group" "$work/service"
    commands=${commands//-o ftn -g ftn/-o nobody -g $group}
    commands=${commands//runuser -u ftn --/runuser -u nobody --}
  else
    commands=${commands//-o ftn -g ftn /}
    commands=${commands//runuser -u ftn -- /}
  fi
  ! grep -qw ftn <<<"$commands" || fail "the tosser's user is left in the commands: $commands"
  (cd "$work" && PATH="$work/bin:$PATH" bash -euo pipefail -c "$commands") >"$work/setup.log" 2>&1 \
    || fail "the commands failed: $(cat "$work/setup.log"); they were: $commands"
  deliver_packets service users
  local file found=0
  for file in "$users_area"/*.msg; do
    if $message show "$file" | grep -qx 'to Reed Me'; then found=1; fi
  done
  [ $found -eq 1 ] || fail "the worked setup did not answer: $(cat "$work/setup.log")"
  if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    [ "$(stat -c %U "$work/srv/netmail")" = nobody ] || fail "the exchange directory is not the tosser's user's"
    [ -n "$(find "$work/srv/netmail" -maxdepth 1 -name molvek-netmail.serial -user nobody)" ] \
      || fail "the pass did not run as the tosser's user: $(ls -l "$work/srv/netmail")"
  fi
  echo "crashmail $mode: the worked setup answered a netmail"
}

# A loopback port that nothing listens on now, above the ports a system hands out itself.
free_port() {
  local port try
  for try in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  fail "no free loopback port found"
}

# A binkd for one crashmail system, listening on 127.0.0.1:$2 only, calling its peer's
# addresses $4 at 127.0.0.1:$3 with the session password: its own configuration, crashmail's
# inbound as its inbound and crashmail's outbound as its outbound (BSO, zone 2 in out/).
binkd_config() {
  local name=$1 port=$2 peer_port=$3 peer_akas=$4 dir=$work/$1 aka
  mkdir -p "$dir/partial" "$dir/insecure"
  {
    echo "log \"$dir/binkd.log\""
    echo "loglevel 4"
    echo "conlog 0"
    echo "domain fidonet $dir/out 2"
    echo "address $(for aka in $5; do printf '%s@fidonet ' "$aka"; done)"
    echo "sysname \"$name\""
    echo "sysop \"$name sysop\""
    echo "location \"loopback\""
    echo "nodeinfo TCP,BINKP"
    echo "inbound \"$dir/in\""
    echo "inbound-nonsecure \"$dir/insecure\""
    echo "temp-inbound \"$dir/partial\""
    echo "iport $port"
    echo "bindaddr 127.0.0.1"
    echo "call-delay 1"
    echo "rescan-delay 1"
    echo "try 3"
    echo "hold 1"
    for aka in $peer_akas; do echo "node $aka@fidonet 127.0.0.1:$peer_port molvek-test-secret"; done
  } >"$dir/binkd.cfg"
}

# The daemons started, each bounded by timeout, and stopped by the PIDs noted here.
binkd_pids=()
start_binkd() {
  timeout 120 binkd "$work/$1/binkd.cfg" >"$work/$1/binkd.out" 2>&1 &
  binkd_pids+=($!)
}
stop_binkd() {
  local pid
  for pid in "${binkd_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  binkd_pids=()
}

# Waits (30 s at most) until binkd has carried everything out of $1's outbound and a
# packet is in $2's inbound.
await_carried() {
  local from=$1 to=$2 tries waiting arrived
  for tries in $(seq 300); do
    waiting=("$work/$from"/out*/*.?ut "$work/$from"/out*/*.?lo "$work/$from"/out*/*.bsy)
    arrived=("$work/$to"/in/*.[pP][kK][tT])
    if [ ${#waiting[@]} -eq 0 ] && [ ${#arrived[@]} -gt 0 ]; then return; fi
    sleep 0.1
  done
  fail "binkd did not carry $from's mail to $to: $(ls "$work/$from"/out* "$work/$to/in" 2>&1); $(tail -20 "$work/$from/binkd.log" "$work/$to/binkd.log" 2>&1)"
}

# The commands of the example drop-in's round, in the order the service runs them (its
# ExecStartPre=, its ExecStart=, its ExecStopPost=), with its placeholders replaced by
# this test's service system; and the --bbs it gives.
round_commands() {
  local key commands
  for key in ExecStartPre ExecStart ExecStopPost; do
    sed -n "s/^$key=\(..*\)$/\1/p" "$source/systemd/netmail.conf"
  done
}

check_binkd() {
  if ! command -v binkd >/dev/null; then
    [ "${MOLVEK_REQUIRE_BINKD:-0}" != 1 ] || fail "binkd is not installed (package binkd)"
    echo "crashmail binkd: binkd is not installed (package binkd): skipped"
    exit 77
  fi
  setup
  trap 'stop_binkd; rm -rf "$work"' EXIT
  local service_port users_port
  service_port=$(free_port)
  users_port=$(free_port)
  [ "$service_port" != "$users_port" ] || users_port=$(free_port)
  binkd_config service "$service_port" "$users_port" "2:250/2 3:633/2" "2:250/1 3:633/1"
  binkd_config users "$users_port" "$service_port" "2:250/1 3:633/1" "2:250/2 3:633/2"
  start_binkd service
  start_binkd users

  # The requests, routed by the users' crashmail into its outbound, carried by binkd. The
  # case of a message already Received is left out: nothing can mark it within the round.
  local label name address to to_address subject kind
  cases=$(grep -v '^already Received|' <<<"$cases")
  while IFS='|' read -r label name address to to_address subject kind; do
    write_netmail "$work/written" "$(printf "$name")" "$address" "$to" "$to_address" "$subject"
  done <<<"$cases"
  crash users TOSSDIR "$work/written" NOSECURITY
  await_carried users service
  [ -z "$(ls "$work/service/insecure")" ] || fail "binkd took the users' mail as from an unknown node"

  # The service's round: the drop-in's commands as they stand, but for its placeholders.
  local commands command
  commands=$(round_commands)
  bbs=$(sed -n 's/.* --bbs "\([^"]*\)".*/\1/p' <<<"$commands")
  [ -n "$bbs" ] || fail "the drop-in's pass has no --bbs with a quoted name: $commands"
  ln -s prefs "$work/service/crashmail.prefs"
  commands=${commands//\/CHANGE-ME\/netmail/$service_area}
  commands=${commands//\/CHANGE-ME\//$work/service/}
  commands=${commands//\/usr\/sbin\/molvek-netmail/$gateway}
  commands=${commands//--address 2:250\/1/--address 2:250/1 --address 3:633/1}
  ! grep -q CHANGE-ME <<<"$commands" || fail "a placeholder is left in the round: $commands"
  [ "$(wc -l <<<"$commands")" -ge 3 ] || fail "the drop-in names no toss, pass and scan: $commands"
  while IFS= read -r command; do
    (cd "$exchange" && bash -euo pipefail -c "$command") >>"$work/round.log" 2>&1 \
      || fail "the round's \"$command\" exited $?: $(tail -20 "$work/round.log")"
  done <<<"$commands"
  declare -A file_of
  local file
  senders_of_area
  [ -n "${file_of[Bea Big]:-}" ] || fail "the round did not toss the requests: $(ls "$service_area")"
  # The replies went out and, Kill/Sent, were deleted by the scan.
  [ -z "${file_of[MOLVEK]:-}" ] || fail "the scan kept a sent reply: ${file_of[MOLVEK]}"

  # The replies carried back and tossed on the users' node.
  local users_before
  users_before=$(numbers "$users_area")
  await_carried service users
  crash users TOSS
  check_delivered "$users_before"
  stop_binkd
  echo "crashmail binkd: 7 requests carried by binkd, answered by the drop-in's round, every reply carried back"
}

# The BBS's text in CP437, as a DOS BBS writes it: directory A's description. A request
# in UTF-8 gets its reply in UTF-8; one in a set not known here gets it in CP437, and the
# pass says so. Each reply goes to the bytes of the name its sender sent.
cp437_to_utf8() { perl -pe 's/\x81/\xc3\xbc/g; s/\x84/\xc3\xa4/g'; }
check_charset() {
  setup
  perl -pi -e 's/^General files and documents\r$/Dateien f\x81r G\x84ste\r/' "$exchange/config.mb"
  grep -q $'f\x81r G\x84ste' "$exchange/config.mb" || fail "config.mb has no CP437 description"
  cases='UTF-8|J\303\274rgen|2:250/2|MOLVEK|2:250/1|-a|request|UTF-8 4|UTF-8 4
a set not known here|Kurt Klingon|2:250/2|MOLVEK|2:250/1|-a|request|KLINGON 2|CP437 2'
  local label name address to to_address subject kind chrs reply_chrs
  while IFS='|' read -r label name address to to_address subject kind chrs reply_chrs; do
    write_netmail "$work/written" "$(printf "$name")" "$address" "$to" "$to_address" "$subject" \
      $'\001'"CHRS: $chrs"$'\n'
  done <<<"$cases"
  crash users TOSSDIR "$work/written" NOSECURITY
  deliver_packets users service
  declare -A file_of
  local file
  for file in "$service_area"/*.msg; do file_of[$($message show "$file" | sed -n 's/^from //p')]=$file; done

  local status=0
  (cd "$exchange" && "$gateway" --netmail "$service_area" --address 2:250/1 --bbs HUB) \
    >"$work/pass.out" 2>"$work/pass.err" || status=$?
  [ $status -eq 0 ] || fail "molvek-netmail exited $status: $(cat "$work/pass.err")"
  grep -qxF "molvek-netmail: ${file_of[Kurt Klingon]}: its CHRS \"KLINGON 2\" names a character set not known here: the reply is in CP437 2" \
    "$work/pass.err" || fail "no line for the unknown CHRS: $(cat "$work/pass.err")"
  [ "$(grep -vc ': answered ' "$work/pass.err")" = 1 ] || fail "more was said: $(cat "$work/pass.err")"

  local users_before
  users_before=$(numbers "$users_area")
  crash service SCAN
  deliver_packets service users
  declare -A reply_to
  for file in "$users_area"/*.msg; do
    grep -qx "$(basename "$file" .msg)" <<<"$users_before" \
      || reply_to[$($message show "$file" | sed -n 's/^to //p')]=$file
  done
  [ ${#reply_to[@]} -eq 2 ] || fail "${#reply_to[@]} replies reached the users' node, not 2"
  while IFS='|' read -r label name address to to_address subject kind chrs reply_chrs; do
    name=$(printf "$name")
    file=${reply_to[$name]:-}
    [ -n "$file" ] || fail "$label: no reply to the name's bytes $(od -An -c <<<"$name") arrived"
    $message show "$file" | grep -qxF "kludge CHRS: $reply_chrs" \
      || fail "$label: not CHRS $reply_chrs: $($message show "$file")"
    if [ "$reply_chrs" = "UTF-8 4" ]; then
      check_reply "$label" "$file" "$name" "$address" "$to_address" "$subject" "${file_of[$name]}" cp437_to_utf8
      grep -q $'Dateien f\xc3\xbcr G\xc3\xa4ste\r' "$work/delivered.text" || fail "$label: not in UTF-8"
    else
      check_reply "$label" "$file" "$name" "$address" "$to_address" "$subject" "${file_of[$name]}"
      grep -q $'Dateien f\x81r G\x84ste\r' "$work/delivered.text" || fail "$label: not in CP437"
    fi
  done <<<"$cases"
  echo "crashmail charset: a reply in UTF-8 for a request in UTF-8, one in CP437 for a set not known, each delivered"
}

case $mode in
  answers) check_answers ;;
  highwater) check_highwater ;;
  readme) check_worked_setup readme_commands ;;
  manual) check_worked_setup manual_commands ;;
  binkd) check_binkd ;;
  charset) check_charset ;;
  robot) check_robot ;;
  pack) check_pack ;;
  toss) check_toss ;;
  *) fail "unknown mode" ;;
esac

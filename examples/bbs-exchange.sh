#!/usr/bin/env bash
# The BBS side of molvek's exchange: takes up the replies and hands a new batch of
# requests over, so that no run of molvek, started at any moment, loses either.
#
# Usage: bbs-exchange.sh EXCHANGE_DIR INBOX_DIR [BATCH_FILE...]
#
# Replies are taken up only while no request file is pending: each take-up leaves a
# new file "replies-*.txt" in INBOX_DIR, synced to disk, with the reply file's mode,
# for the BBS to import and delete. The BATCH_FILEs, request messages one after
# another, are handed over as one batch, each read as DOS reads a text file (up to its
# first control-Z) and ended with a line end if it lacks one. Once the batch is on
# disk in EXCHANGE_DIR, each BATCH_FILE is removed, so that a BBS reusing the name
# never sends its requests twice.
#
# A request file is never added to: a write cut short would leave a torn message
# that swallows the next one. While "molvek.out" exists, the batch waits in
# EXCHANGE_DIR, in ".molvek-queue", and the first call of this script (with or
# without BATCH_FILEs) that finds molvek.out gone takes up the replies and links the
# queue into place whole: call it regularly, as for the replies anyway. Any call
# says on standard output when requests are still queued. Without BATCH_FILEs, only
# the replies are taken up (and the queue handed over). Status 0 when all that was
# asked is done; 1, with a line on standard error, when something is in the way: the
# BATCH_FILEs still in place were not handed over, unless the line says otherwise,
# and the queue is as it was (the line says when it holds requests, which wait for a
# call once the cause is mended). Whatever would stop the take-up stops the call
# before a batch is accepted: a "molvek.in" that is no regular file, or is a symbolic
# link (molvek writes through one, but renaming it away would take up the link, not
# the replies: make it the file itself), and an inbox or exchange directory that
# cannot be written.
#
# molvek finds its fixed names without regard to case, and so does this script: a
# "MOLVEK.OUT" left by a DOS program is the request file. Every BBS-side writer in the
# exchange directory must go through this script (or take the same lock on the
# directory), so that two of them never interleave a take-up and a hand-over. The
# BBS's user needs to write in the exchange directory, as molvek's user does, and
# nothing more: the replies are taken up by renaming the reply file away. An
# instance that was killed leaves temporary files, which the next one clears away.
set -euo pipefail
shopt -s nullglob

# Once in the exchange directory, a failure with requests in the queue says so: they
# wait there until the cause is mended.
fail() {
  local queued=
  [ -z "${queue:-}" ] || [ ! -e "$queue" ] || queued="; requests are queued, and a call once this is mended hands them over"
  echo "bbs-exchange: $*$queued" >&2
  exit 1
}

[ $# -ge 2 ] || fail "usage: bbs-exchange.sh EXCHANGE_DIR INBOX_DIR [BATCH_FILE...]"
exchange=$1
inbox=$(cd "$2" && pwd) || fail "no inbox directory: $2"
[ -w "$inbox" ] || fail "cannot write in the inbox directory: $inbox"
shift 2
batches=()
for file in "$@"; do
  batches+=("$(realpath -e -- "$file")") || fail "no batch file: $file"
  [ -f "${batches[-1]}" ] || fail "not a regular file: $file"
  # Checked now, since a batch that was handed over but stays in place would be sent again.
  [ -w "$(dirname -- "${batches[-1]}")" ] || fail "cannot remove the batch file: $file"
done
cd "$exchange" || fail "no exchange directory: $exchange"
[ -w . ] || fail "cannot write in the exchange directory: $exchange"

request_pattern='[Mm][Oo][Ll][Vv][Ee][Kk].[Oo][Uu][Tt]'
reply_pattern='[Mm][Oo][Ll][Vv][Ee][Kk].[Ii][Nn]'
queue=.molvek-queue

# Prints the one entry that matches the pattern, or nothing when there is none. Two
# make molvek stop with status 1 on every run, so they stop this script too.
one_entry() {
  local entries=($1)
  [ ${#entries[@]} -le 1 ] || fail "two or more entries for one name: ${entries[*]}"
  [ ${#entries[@]} -eq 0 ] || printf '%s\n' "${entries[0]}"
}

# Opens the file read-only on descriptor 9, or fails with the reason in one line. An
# entry that is gone meanwhile (a run deleted it) is no failure: status 1, silent.
open_9() {
  { exec 9<"$1"; } 2>/dev/null && return 0
  [ -e "$1" ] || [ -L "$1" ] || return 1
  local reason
  reason=$(LC_ALL=C head -c 0 -- "$1" 2>&1) || true
  fail "$1 exists but cannot be opened: ${reason##*: }"
}

# Links the file into DIR under NAME.txt, or NAME-1.txt and on if that exists: a
# link never replaces. Status 1, with the error in $link_error, when it cannot be
# linked there.
link_new() {
  local file=$1 dir=$2 name=$3 target n=0
  while :; do
    target=$dir/$name.txt
    [ "$n" -eq 0 ] || target=$dir/$name-$n.txt
    link_error=$(LC_ALL=C ln -- "$file" "$target" 2>&1) && return 0
    [[ $link_error == *"File exists"* ]] || return 1
    n=$((n + 1))
  done
}

# Puts a reply file that was renamed away into the inbox, synced, and only then
# removes it: a crash in between gives the same replies again at the next take-up.
# The inbox's own lock keeps instances for other exchange directories out of its
# temporary files, so that those a killed instance left can be removed.
deliver() {
  local taken=$1 name part linked=no
  exec 6<"$inbox"
  flock 6
  for part in "$inbox"/.replies-*; do rm -f -- "$part"; done
  # An instance stopped after its link has put this very file into the inbox already.
  for part in "$inbox"/replies-*-"${taken##*-}"*.txt; do [ ! "$part" -ef "$taken" ] || linked=yes; done
  name=replies-$(date +%Y%m%d-%H%M%S)-${taken##*-}
  if [ "$linked" = no ] && link_new "$taken" "$inbox" "$name"; then linked=yes; fi
  if [ "$linked" = no ]; then
    # The inbox is on another file system: a copy, complete before it has its name,
    # with the mode the link would have had.
    part=$(mktemp "$inbox/.replies-XXXXXXXX")
    cat -- "$taken" >"$part"
    chmod --reference="$taken" -- "$part"
    sync "$part"
    link_new "$part" "$inbox" "$name" || fail "cannot put the replies into $inbox: ${link_error##*: }"
    rm -- "$part"
  fi
  sync "$inbox"
  exec 6<&-
  rm -- "$taken"
  sync .
}

# Prints the reply file's name, or nothing when there is none. One that is no regular
# file stops the script, and so does a symbolic link, though molvek writes through
# one: the take-up's rename would put the link into the inbox, not the replies, and
# leave them in a file that molvek truncates once the link is made again.
reply_file() {
  local reply
  reply=$(one_entry "$reply_pattern")
  [ -n "$reply" ] || return 0
  [ ! -L "$reply" ] || fail "$reply is a symbolic link; the replies are taken up only from the file itself"
  [ -f "$reply" ] || fail "$reply is not a regular file"
  printf '%s\n' "$reply"
}

# Stops the script at whatever would make the take-up refuse, before a batch is
# accepted: a refused call leaves the batch files and the queue as they were, rather
# than queue requests that wait until the cause is mended.
check_reply() {
  local reply
  reply=$(reply_file)
  [ -z "$reply" ] || ! open_9 "$reply" || exec 9<&-
}

# Under the reply file's lock a run cannot truncate it: it finds the lock held and
# stops with status 1. The file is renamed away, which needs no write permission on
# it (molvek may run as another user), and the next run creates a new one.
take_up() {
  local reply request taken
  reply=$(reply_file)
  [ -n "$reply" ] || return 0
  open_9 "$reply" || return 0
  flock 9
  # A request file that appeared meanwhile may have partial replies of a killed run
  # in the reply file: they are answered again, so they are not taken up now.
  request=$(one_entry "$request_pattern")
  taken=
  if [ -z "$request" ] && [ -s /dev/fd/9 ] && [ "$reply" -ef /dev/fd/9 ]; then
    # A random name that no entry has: under this script's lock nothing else makes one.
    taken=$(mktemp -u .molvek-taken-XXXXXXXX)
    mv -T "$reply" "$taken"
    sync .
  fi
  exec 9<&-
  [ -z "$taken" ] || deliver "$taken"
}

# Prints the file as DOS reads a text file: up to its first control-Z. What follows
# one is no text (a DOS editor leaves anything there), and molvek would stop at it.
dos_text() {
  local cut
  cut=$(LC_ALL=C grep -a -b -o -m 1 $'\x1a' -- "$1" | head -n 1) || true
  if [ -n "$cut" ]; then head -c "${cut%%:*}" -- "$1"; else cat -- "$1"; fi
}

# Ends the file with a line end unless it is empty or has one: a message glued to the
# next one's first line would end neither of them.
end_line() {
  [ ! -s "$1" ] || [ "$(tail -c 1 -- "$1" | od -An -tx1)" = " 0a" ] || printf '\r\n' >>"$1"
}

# The queue is rewritten whole under a temporary name and renamed into place, so
# that it is always the batches accepted so far, each complete; a run never sees it.
add_to_queue() {
  batch=$(mktemp .molvek-batch-XXXXXXXX)
  [ ! -e "$queue" ] || cat -- "$queue" >"$batch"
  for file in "${batches[@]}"; do
    dos_text "$file" >>"$batch"
    end_line "$batch"
  done
  # mktemp's file is private; the request file gets the mode any new file would get,
  # so that molvek, running as another user, can read it.
  chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$batch"
  if [ -s "$batch" ]; then
    sync "$batch"
    mv -T "$batch" "$queue"
    sync .
  else
    rm -- "$batch"
  fi
  batch=
  for file in "${batches[@]}"; do
    rm -f -- "$file" || fail "handed over, but cannot remove the batch file: $file"
  done
}

# Links the queue into place as the request file: link(2) fails rather than replace
# a request file that a writer outside this script made meanwhile (a rename would
# replace it), and the queue then waits for a later call.
hand_over() {
  local error request
  [ -e "$queue" ] || return 0
  request=$(one_entry "$request_pattern")
  [ -z "$request" ] || return 0
  if error=$(LC_ALL=C ln -- "$queue" molvek.out 2>&1); then
    sync .
    rm -- "$queue"
    sync .
  else
    [[ $error == *"File exists"* ]] || fail "$error"
  fi
}

# Sets pending to whether a request file is pending. One that is no regular file or
# cannot be opened stops the script, as it stops every run.
check_request() {
  local request
  pending=no
  while :; do
    request=$(one_entry "$request_pattern")
    [ -n "$request" ] || return 0
    if [ -f "$request" ]; then
      if open_9 "$request"; then
        exec 9<&-
        pending=yes
        return 0
      fi
    elif [ -L "$request" ] && [ ! -e "$request" ]; then
      fail "$request is a link that leads nowhere"
    elif [ -e "$request" ]; then
      fail "$request is not a regular file"
    fi
  done
}

# What killed instances left: temporary batches are removed, replies renamed away are
# delivered, and a queue that is the request file already (a stop between its link
# and its removal) is removed rather than handed over twice.
clear_leftovers() {
  local left request
  for left in .molvek-batch-*; do rm -f -- "$left"; done
  for left in .molvek-taken-*; do deliver "$left"; done
  request=$(one_entry "$request_pattern")
  if [ -n "$request" ] && [ "$queue" -ef "$request" ]; then
    rm -- "$queue"
    sync .
  fi
}

# One instance of this script at a time in each exchange directory: between one
# instance's take-up and its link, another's batch could be answered and its replies
# then lost under the first one's new request file. Under this lock no other instance
# is live (the programs a killed one started hold its lock until they end), so
# whatever temporary file of ours is here belongs to a killed one.
exec 7<.
flock 7
batch=
trap '[ -z "$batch" ] || rm -f -- "$batch"' EXIT
clear_leftovers
check_request
check_reply
if [ ${#batches[@]} -gt 0 ]; then add_to_queue; fi
if [ "$pending" = no ]; then
  take_up
  hand_over
fi
[ ! -e "$queue" ] || echo "bbs-exchange: requests queued while molvek.out is pending; a later call hands them over"

#!/usr/bin/env bash
# The BBS side of molvek's exchange: takes up the replies and hands a new batch of
# requests over, so that no run of molvek, started at any moment, loses either.
#
# Usage: bbs-exchange.sh EXCHANGE_DIR INBOX_DIR [BATCH_FILE...]
#
# Replies are taken up only while no request file is pending: each take-up leaves a
# new file "replies-*.txt" in INBOX_DIR, synced to disk, for the BBS to import and
# delete. The BATCH_FILEs, request messages one after another, are handed over as one
# batch. Without BATCH_FILEs, only the replies are taken up. Status 0 when all that
# was asked is done; 1, with a line on standard error, when something is in the way.
#
# molvek finds its fixed names without regard to case, and so does this script: a
# "MOLVEK.OUT" left by a DOS program is the request file. Every BBS-side writer in the
# exchange directory must go through this script (or take the same lock on the
# directory), so that two of them never interleave a take-up and a hand-over. The
# BBS's user needs to write in the exchange directory, as molvek's user does, and
# nothing more: the replies are taken up by renaming the reply file away.
set -euo pipefail
shopt -s nullglob

fail() { echo "bbs-exchange: $*" >&2; exit 1; }

[ $# -ge 2 ] || fail "usage: bbs-exchange.sh EXCHANGE_DIR INBOX_DIR [BATCH_FILE...]"
exchange=$1
inbox=$(cd "$2" && pwd) || fail "no inbox directory: $2"
shift 2
batches=()
for file in "$@"; do batches+=("$(realpath -e -- "$file")") || fail "no batch file: $file"; done
cd "$exchange" || fail "no exchange directory: $exchange"

request_pattern='[Mm][Oo][Ll][Vv][Ee][Kk].[Oo][Uu][Tt]'
reply_pattern='[Mm][Oo][Ll][Vv][Ee][Kk].[Ii][Nn]'

# Prints the one entry that matches the pattern, or nothing when there is none. Two
# make molvek stop with status 1 on every run, so they stop this script too.
one_entry() {
  local entries=($1)
  [ ${#entries[@]} -le 1 ] || fail "two or more entries for one name: ${entries[*]}"
  [ ${#entries[@]} -eq 0 ] || printf '%s\n' "${entries[0]}"
}

# Puts a reply file that was renamed away into the inbox, synced, and only then
# removes it: a crash in between gives the same replies again at the next take-up.
deliver() {
  local taken=$1 final part
  final="$inbox/replies-$(date +%Y%m%d-%H%M%S)-${taken##*-}.txt"
  if ! ln "$taken" "$final" 2>/dev/null; then
    # The inbox is on another file system: a copy, complete before it has its name.
    part=$(mktemp "$inbox/.replies-XXXXXXXX")
    cat "$taken" >"$part"
    sync "$part"
    ln "$part" "$final"
    rm "$part"
  fi
  sync "$inbox"
  rm "$taken"
  sync .
}

# Under the reply file's lock a run cannot truncate it: it finds the lock held and
# stops with status 1. The file is renamed away, which needs no write permission on
# it (molvek may run as another user), and the next run creates a new one.
take_up() {
  local reply request taken
  # What an earlier take-up renamed away but did not deliver before it was stopped.
  for taken in .molvek-taken-*; do deliver "$taken"; done
  reply=$(one_entry "$reply_pattern")
  [ -n "$reply" ] || return 0
  [ -f "$reply" ] || fail "$reply is not a regular file"
  exec 9<"$reply"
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

# The batch is written whole under a temporary name first: a run may start at any
# moment, and must never find half of it as the request file.
write_batch() {
  batch=$(mktemp .molvek-batch-XXXXXXXX)
  cat -- "${batches[@]}" >"$batch"
  # mktemp's file is private; the request file gets the mode any new file would get,
  # so that molvek, running as another user, can read it.
  chmod "$(printf '%o' $((0666 & ~0$(umask))))" "$batch"
  sync "$batch"
}

# While a request file exists, the batch is added to it under its lock. It is opened
# read-only to wait: a run never deletes a request file that another process holds
# open for writing, so a write descriptor held while waiting would make every run
# meanwhile stop. Once the lock is ours, no run is past its own locking, and the name
# still being the file opened means no run deleted it before we got the lock.
# Without a request file the replies are taken up first, since the next run truncates
# the reply file; then the batch is linked into place, which fails rather than
# replace a request file that appeared meanwhile (a rename would replace it).
hand_over() {
  local request
  while :; do
    request=$(one_entry "$request_pattern")
    if [ -n "$request" ]; then
      exec 8<"$request" 2>/dev/null || continue
      flock 8
      if [ "$request" -ef /dev/fd/8 ]; then
        cat "$batch" >>"$request"
        sync "$request"
        exec 8<&-
        rm "$batch"
        return
      fi
      exec 8<&-
    else
      take_up
      local error
      if error=$(LC_ALL=C ln "$batch" molvek.out 2>&1); then
        rm "$batch"
        sync .
        return
      fi
      # A request file that appeared meanwhile is added to instead.
      [[ $error == *"File exists"* ]] || fail "$error"
    fi
  done
}

# One instance of this script at a time in each exchange directory: between one
# instance's take-up and its link, another's batch could be answered and its replies
# then lost under the first one's new request file.
exec 7<.
flock 7
batch=
trap '[ -z "$batch" ] || rm -f -- "$batch"' EXIT
if [ ${#batches[@]} -eq 0 ]; then
  pending=$(one_entry "$request_pattern")
  [ -n "$pending" ] || take_up
else
  write_batch
  hand_over
fi

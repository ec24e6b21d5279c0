#!/usr/bin/env bash
# The documents' examples against the programs: the README's molvek-check session and
# molvek-check(8)'s sessions are run command by command on the bundled example BBS and
# their text compared with what the programs print; molvek(8)'s configuration and
# request are run and the reply compared with the one the page shows; molvek-netmail(8)'s
# and the README's sessions of the gateway are run on one netmail waiting.
# Usage: doc_examples_test.sh readme|molvek-check.8|molvek.8|molvek-netmail.8 MOLVEK
#        MOLVEK_CHECK SOURCE_DIR (molvek-netmail is the one beside MOLVEK)
# A check that cannot run here exits 77, which ctest reports as skipped.
set -euo pipefail
mode=$1
source=$4
fail() { echo "$mode examples: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/molvek-doc-XXXXXX")
# The sessions' /tmp/bbs, in a directory of the same length, so that the report's
# columns line up as they do there: /tmp/ and three characters, made by mktemp.
bbs=$(mktemp -d /tmp/XXX)
trap 'rm -rf "$scratch" "$bbs"' EXIT
# The programs by their own names, first in PATH, as the examples call them.
mkdir "$scratch/bin"
ln -s "$(realpath "$2")" "$scratch/bin/molvek"
ln -s "$(realpath "$3")" "$scratch/bin/molvek-check"
ln -s "$(dirname "$(realpath "$2")")/molvek-netmail" "$scratch/bin/molvek-netmail"
export PATH="$scratch/bin:$PATH"

# The lines of the README's code block that follows the line $1: indented four blanks,
# blank lines included, the indent taken off.
readme_block() {
  awk -v after="$1" '
    found == 0 { if ($0 == after) found = 1; next }
    found == 1 && $0 == "" { next }
    found == 1 { found = 2 }
    found == 2 && /^    / { print substr($0, 5); next }
    found == 2 && $0 == "" { print; next }
    found == 2 { exit }' "$source/README.md" | sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'
}

# The example blocks (.EX to .EE) of the EXAMPLES section of the manual page $1, as
# text, one file each: $2/block01, block02, ... An escape that an example may not use
# stops the test, so that none is taken for text.
page_blocks() {
  awk -v dir="$2" '/^\.SH / { section = $2 } section != "EXAMPLES" { next }
    /^\.EE/ { inside = 0; next } inside { print > (dir "/block" sprintf("%02d", n)) } /^\.EX/ { inside = 1; ++n }' "$1"
  local block
  for block in "$2"/block*; do
    perl -pi -e 'BEGIN { %text = ("-" => "-", "e" => "\\", "(aq" => "\x27", "(dq" => "\"") }
      s/\\(-|e|\(aq|\(dq|.)/exists $text{$1} ? $text{$1} : die "unknown escape \\$1 in: $_"/ge' "$block" ||
      fail "$1 uses an escape in an example that this test does not know"
  done
}

# Runs the sessions in the file $1 (lines "$ COMMAND", each followed by what it prints)
# in one shell, in the directory $scratch/home: /usr/share/doc/molvek/examples/demo is
# the bundled example, /tmp/bbs the directory $bbs. Prints the transcript as the
# document would show it.
run_sessions() {
  mkdir -p "$scratch/home"
  # The first session creates it, as the example's cp -R does: the name stays free
  # meanwhile, unless another process picks the same three random characters.
  rmdir "$bbs"
  local script="$scratch/session.sh" command
  : >"$script"
  while IFS= read -r command; do
    printf 'printf "%%s\\n" %q\n' "\$ $command" >>"$script"
    command=${command//\/usr\/share\/doc\/molvek\/examples\/demo/$source/examples/demo}
    command=${command//\/tmp\/bbs/$bbs}
    command=${command//\/var\/spool\/ftn\/netmail/$scratch/netmail}
    command=${command//\/srv\/netmail/$scratch/exchange}
    printf '%s\n' "$command" >>"$script"
  done < <(sed -n 's/^\$ //p' "$1")
  (cd "$scratch/home" && env -u TZ -u TZDIR bash "$script") 2>&1 |
    sed "s|$bbs|/tmp/bbs|g; s|$scratch/netmail|/var/spool/ftn/netmail|g; s|$scratch/exchange|/srv/netmail|g"
}

# The document's text $1 (a file) against the transcript; the difference shown.
compare() {
  local shown=$1 document=$2
  run_sessions "$shown" >"$scratch/printed"
  if ! diff -u --label "$document shows" --label "the programs print" "$shown" "$scratch/printed"; then
    fail "$document's session differs from what the programs print (above: - the document, + the programs); mend the document"
  fi
  echo "$mode examples: $(grep -c '^\$ ' "$shown") commands print what $document shows"
}

# A reply's lines with each listing row (entries joined by " | ", the last row ending in
# " | ", whose blank a page cannot show) replaced by its number of entries, then every
# row's entries, sorted.
normalized() {
  local rows='{ line = $0 } line ~ / \| | \| ?$/ { sub(/ \| ?$/, "", line); n = split(line, entry, / \| /) }'
  awk "$rows"' n { print "(a row of " n " entries)"; n = 0; next } { print }' "$1"
  echo "(the rows' entries, sorted:)"
  awk "$rows"' n { for (i = 1; i <= n; i++) print entry[i]; n = 0 }' "$1" | LC_ALL=C sort
}

# The sessions show the report with the zone of /etc/localtime, as a sysop's machine has it.
zone_needed() {
  [ -e /etc/localtime ] || { echo "$mode examples: no /etc/localtime here: skipped"; exit 77; }
}

case $mode in
  readme)
    zone_needed
    readme_block 'A short session on the example BBS:' >"$scratch/shown"
    grep -q '^\$ molvek-check$' "$scratch/shown" || fail "the README shows no molvek-check session"
    compare "$scratch/shown" README.md
    ;;
  molvek-check.8)
    zone_needed
    # The sessions that show what they print; a block of commands alone is a recipe for
    # the sysop's own directories (/srv/bbs), not run here.
    mkdir "$scratch/page"
    page_blocks "$source/man/molvek-check.8" "$scratch/page"
    : >"$scratch/shown"
    for block in "$scratch"/page/block*; do
      if grep -q '^\$ ' "$block" && grep -qv '^\$ ' "$block"; then cat "$block" >>"$scratch/shown"; fi
    done
    [ "$(grep -c '^\$ molvek-check' "$scratch/shown")" -ge 2 ] ||
      fail "molvek-check(8) shows fewer than two molvek-check sessions"
    compare "$scratch/shown" molvek-check.8
    ;;
  molvek.8)
    # The page's first three blocks: config.mb, the request, the beginning of the reply.
    page_blocks "$source/man/molvek.8" "$scratch"
    for n in 01 02 03; do [ -s "$scratch/block$n" ] || fail "molvek(8) has no example block $n"; done
    grep -qx '\*\*\* EOF' "$scratch/block01" || fail "molvek(8)'s first example is no config.mb"
    grep -q '^To: MOLVEK' "$scratch/block02" || fail "molvek(8)'s second example is no request"
    work="$scratch/bbs"
    mkdir -p "$work"
    sed 's/$/\r/' "$scratch/block01" >"$work/config.mb"
    sed 's/$/\r/' "$scratch/block02" >"$work/molvek.out"
    # The example BBS's files, dated as the demo dates them.
    cp -R "$source/examples/demo/files" "$work/"
    export TZ=UTC
    find "$work/files" -type f -exec touch -d '1989-08-08 12:00' {} +
    status=0
    (cd "$work" && molvek) || status=$?
    [ "$status" = 0 ] || fail "molvek exited with status $status, not the page's 0"
    [ ! -e "$work/molvek.out" ] || fail "molvek left molvek.out"
    tr -d '\r' <"$work/molvek.in" | head -n "$(wc -l <"$scratch/block03")" >"$scratch/printed"
    # The rows of a listing come in the file system's order: each row is compared by
    # its number of entries, and the entries as one sorted list.
    if ! diff -u --label "molvek(8) shows" --label "molvek writes" \
        <(normalized "$scratch/block03") <(normalized "$scratch/printed"); then
      fail "the reply differs from the one molvek(8) shows (above: - the page, + molvek); mend the page"
    fi
    echo "$mode examples: the reply begins as molvek(8) shows, status 0"
    ;;
  molvek-netmail.8)
    # One netmail to the service waits in the area; the exchange directory links to the
    # example BBS's files as the worked setup links to the BBS's.
    command -v perl >/dev/null || { echo "$mode examples: no perl here: skipped"; exit 77; }
    mkdir "$scratch/netmail" "$scratch/exchange" "$scratch/page"
    perl "$source/tests/netmail/stored_message.pl" write "$scratch/netmail/12.msg" \
      "Jo Sender" 2:250/2 MOLVEK 2:250/1 -a
    ln -s "$source/examples/demo/config.mb" "$source/examples/demo/pelsor.zuk" \
      "$source/examples/demo/files" "$scratch/exchange/"
    page_blocks "$source/man/molvek-netmail.8" "$scratch/page"
    : >"$scratch/shown"
    for block in "$scratch"/page/block*; do
      if grep -q '^\$ ' "$block" && grep -qv '^\$ ' "$block"; then cat "$block" >>"$scratch/shown"; fi
    done
    grep -q '^\$ molvek-netmail --dry-run' "$scratch/shown" ||
      fail "molvek-netmail(8) shows no session with a dry run"
    compare "$scratch/shown" molvek-netmail.8
    # The README shows the same session.
    readme_block 'the journal. A dry run, then a pass, on one netmail waiting:' >"$scratch/readme"
    diff -u --label "molvek-netmail(8)" --label README.md "$scratch/shown" "$scratch/readme" ||
      fail "the README's session of the gateway is not the manual page's"
    # The paragraph after molvek's menu, as the page and the README show it (indents
    # aside): a request with an empty subject gets the menu.
    perl "$source/tests/netmail/stored_message.pl" write "$scratch/netmail/20.msg" \
      "Mo Menu" 2:250/2 MOLVEK 2:250/1 ""
    (cd "$scratch/exchange" && molvek-netmail --netmail "$scratch/netmail" --address 2:250/1 \
      --bbs HUB) 2>/dev/null || fail "the pass on the menu's request failed"
    perl "$source/tests/netmail/stored_message.pl" text "$scratch/netmail/21.msg" | tr '\r' '\n' |
      tail -n 2 | sed 's/^[[:space:]]*//' >"$scratch/directions"
    awk '/^\.EX/ { ex = 1; next } /^\.EE/ { ex = 0 } ex && /By netmail:/ { on = 2 } on-- > 0' \
      "$source/man/molvek-netmail.8" | sed 's/\\-/-/g; s/^[[:space:]]*//' >"$scratch/page-directions"
    readme_block 'netmail, with the `--name` and the address the request was sent to:' |
      sed 's/^[[:space:]]*//' >"$scratch/readme-directions"
    for shown in page readme; do
      diff -u --label "$shown" --label "the reply" "$scratch/$shown-directions" "$scratch/directions" ||
        fail "the $shown's paragraph after the menu is not the one a reply carries"
    done
    ;;
  *) fail "unknown mode" ;;
esac

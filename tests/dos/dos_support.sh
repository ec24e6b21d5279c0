# The DOS client tests' common ground, sourced by each: a work directory, DOSBox sessions
# run headless with a BBS directory as drive C, and readers of DOS text files.
# The sourcing script sets mode, molvek and source first.
work=$(mktemp -d "${TMPDIR:-/tmp}/molvek-dos-$mode-XXXXXX")
dos_pid=
cleanup() {
  # A session in the background is its own process group: timeout and DOSBox.
  [ -z "$dos_pid" ] || kill -KILL -- "-$dos_pid" 2>/dev/null || true
  [ -n "${MOLVEK_TEST_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
bbs=$work/c
fail() {
  echo "dos $mode test: $*" >&2
  if [ -s "$work/dosbox.log" ]; then
    echo "--- DOSBox's output:" >&2
    grep -v "^SHELL:Redirect output" "$work/dosbox.log" | tail -n 20 >&2
  fi
  exit 1
}
skip() {
  [ "${MOLVEK_REQUIRE_DOSBOX:-0}" != 1 ] || fail "$* (MOLVEK_REQUIRE_DOSBOX=1: it must run here)"
  echo "dos $mode test skipped: $*"
  exit 77
}

# One DOSBox session with the BBS directory as drive C, the given -c commands, then
# exit, as a process group of its own. DOSBox has ignored SIGTERM while a batch loop
# spun, so only SIGKILL bounds it.
dos_session() {
  local seconds=$1
  shift
  dos_argv=(env HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
            setsid timeout -s KILL "$seconds" dosbox -conf "$source/tests/dos/dosbox.conf"
            -c "mount c $bbs" -c "c:")
  local command
  for command in "$@"; do dos_argv+=(-c "$command"); done
  dos_argv+=(-c exit)
}
run_dos() {
  dos_session "$@"
  "${dos_argv[@]}" >>"$work/dosbox.log" 2>&1
}
# The same in the background; dos_pid is the session's process group.
start_dos() {
  dos_session "$@"
  "${dos_argv[@]}" >>"$work/dosbox.log" 2>&1 &
  dos_pid=$!
}
# Waits for the background session; its exit status is in dos_status.
wait_dos() {
  dos_status=0
  wait "$dos_pid" || dos_status=$?
  dos_pid=
}

# Text lines as a DOS batch file or a DOS text file has them: CR LF.
dos_lines() { printf '%s\r\n' "$@"; }

# The request file's entries of any case: what a run finds.
request_files() { find "$bbs" -maxdepth 1 -iname molvek.out -printf '%f\n'; }
reply_file() { find "$bbs" -maxdepth 1 -iname molvek.in -print -quit; }

# The lines of a DOS text file that begin with $2, without that prefix and CR LF.
values_of() { grep -a "^$2" "$1" | sed "s/^$2//; s/\r\$//" || true; }
replies_in() { grep -ac $'^/EX\r$' "$1" || true; }

# The example BBS as files copied from DOS have it: upper-case names.
make_bbs() {
  mkdir "$bbs"
  cp -R "$source/examples/demo/." "$bbs/"
  rm "$bbs/molvek.out"
  mv "$bbs/config.mb" "$bbs/CONFIG.MB"
  mv "$bbs/pelsor.zuk" "$bbs/PELSOR.ZUK"
}

# DOSBox must start and run a batch file here, or the test cannot say anything.
check_dosbox() {
  command -v dosbox >/dev/null || skip "dosbox is not installed"
  mkdir "$work/probe"
  dos_lines 'ECHO ran> RAN.TXT' >"$work/probe/PROBE.BAT"
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL 30 \
    dosbox -conf "$source/tests/dos/dosbox.conf" -c "mount c $work/probe" -c "c:" \
    -c "call PROBE.BAT" -c exit >"$work/probe.log" 2>&1 || true
  if [ ! -e "$work/probe/RAN.TXT" ]; then
    tail -n 5 "$work/probe.log" >&2
    skip "dosbox does not run a batch file headless here"
  fi
}

# Waits up to $2 seconds for the file $1 to exist.
await_file() {
  local deadline=$((SECONDS + $2))
  until [ -e "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}


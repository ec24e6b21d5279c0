#!/usr/bin/env bash
# The sysop's ways in, checked from a build tree: "install" installs into a DESTDIR
# and checks every file, the installed programs and the manual pages; "demo" runs the
# demo script; "units" installs under a prefix and verifies the systemd units there;
# "package" builds the Debian package with CPack, checks its fields, dependencies and
# contents, and lints it.
# A check that cannot run here exits 77, which ctest reports as skipped.
set -euo pipefail
mode=$1
build=$2
source=$3
# "hardened" when the build was configured with the hardening flags: the programs as
# shipped. The sanitizer builds instrument memory their own way, with system calls
# of their own, and cannot run under strace.
hardening=${4:-hardened}
stage=$(mktemp -d "${TMPDIR:-/tmp}/molvek-$mode-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "$mode test: $*" >&2; exit 1; }
version=$(sed -n 's/^project(molvek VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")

check_install() {
  DESTDIR="$stage/root" cmake --install "$build" --prefix /opt/molvek --strip >/dev/null
  root="$stage/root/opt/molvek"

  # Exactly these files, nothing more: the programs, the pages, the units, the docs, the examples.
  expected=(sbin/molvek sbin/molvek-check share/man/man8/molvek.8.gz share/man/man8/molvek-check.8.gz
            lib/systemd/system/molvek@.service lib/systemd/system/molvek@.path
            share/doc/molvek/README.md share/doc/molvek/copyright share/doc/molvek/changelog.gz
            share/doc/molvek/examples/systemd/user.conf)
  while IFS= read -r file; do
    expected+=("share/doc/molvek/examples/demo/$file")
  done < <(cd "$source/examples/demo" && find . -type f -printf '%P\n')
  diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) \
    || fail "installed files differ from the expected list (< expected, > installed)"

  for program in molvek molvek-check; do
    [ -x "$root/sbin/$program" ] || fail "sbin/$program is not executable"
    check_stripped "$root/sbin/$program"
  done
  for page in molvek.8 molvek-check.8; do
    gzip -t "$root/share/man/man8/$page.gz" || fail "$page.gz is not a gzip file"
    cmp "$source/man/$page" <(gzip -dc "$root/share/man/man8/$page.gz") || fail "$page differs"
  done
  cmp "$source/packaging/changelog" <(gzip -dc "$root/share/doc/molvek/changelog.gz") \
    || fail "changelog.gz differs"
  grep -qx 'ExecStart=/opt/molvek/sbin/molvek' "$root/lib/systemd/system/molvek@.service" \
    || fail "molvek@.service does not run the installed program: $(grep ExecStart "$root/lib/systemd/system/molvek@.service")"
  while IFS= read -r file; do
    cmp "$source/examples/demo/$file" "$root/share/doc/molvek/examples/demo/$file" \
      || fail "example file $file differs"
  done < <(cd "$source/examples/demo" && find . -type f -printf '%P\n')

  shown=$("$root/sbin/molvek-check" --version)
  [ "$shown" = "molvek-check $version" ] || fail "unexpected version line: $shown"

  # The installed example, copied as a sysop would, checked and then served.
  cp -R "$root/share/doc/molvek/examples/demo" "$stage/bbs"
  (cd "$stage/bbs" && "$root/sbin/molvek-check" >"$stage/report") || fail "molvek-check on the example exited $?"
  grep -q '^A run now would exit with status 0: it answers 2 messages' "$stage/report" \
    || fail "unexpected report: $(cat "$stage/report")"
  (cd "$stage/bbs" && "$root/sbin/molvek") || fail "molvek on the example exited $?"
  [ -s "$stage/bbs/molvek.in" ] && [ ! -e "$stage/bbs/molvek.out" ] || fail "molvek did not answer the example"

  for page in molvek.8 molvek-check.8; do
    warnings=$(gzip -dc "$root/share/man/man8/$page.gz" | groff -ww -mandoc -Tutf8 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    rendered=$(gzip -dc "$root/share/man/man8/$page.gz" | groff -ww -mandoc -Tutf8 -P-cbou 2>/dev/null)
    grep -q 'EXIT STATUS' <<<"$rendered" || fail "$page renders without its EXIT STATUS section"
  done
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man8/molvek.8.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l warns: $warnings"
  fi
  echo "install test: all files in place, programs and pages work"
}

check_package() {
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$stage/out" >"$stage/cpack.log" 2>&1 \
    || fail "cpack failed: $(cat "$stage/cpack.log")"
  deb=$(find "$stage/out" -maxdepth 1 -name "molvek_${version}_*.deb")
  [ -n "$deb" ] || fail "no molvek_${version}_*.deb in $(ls "$stage/out")"

  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = molvek ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
  name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$'
  [[ "$(field Maintainer)" =~ $name_and_address ]] \
    || fail "Maintainer is not a name with an address: $(field Maintainer)"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
  grep -q 'Mail-driven directory listings for a BBS' <<<"$(field Description)" \
    || fail "Description: $(field Description)"
  depends=$(field Depends)
  for library in libc6 libstdc++6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
  done

  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for file in ./usr/sbin/molvek ./usr/sbin/molvek-check ./usr/share/man/man8/molvek.8.gz \
              ./usr/share/man/man8/molvek-check.8.gz ./usr/share/doc/molvek/copyright \
              ./usr/share/doc/molvek/changelog.gz ./usr/lib/systemd/system/molvek@.service \
              ./usr/lib/systemd/system/molvek@.path ./usr/share/doc/molvek/examples/systemd/user.conf \
              ./usr/share/doc/molvek/examples/demo/config.mb ./usr/share/doc/molvek/examples/demo/molvek.out; do
    grep -qx "$file" <<<"$contents" || fail "package lacks $file"
  done
  if grep -q '^\./usr/bin/' <<<"$contents"; then fail "section 8 programs in /usr/bin"; fi

  dpkg-deb -x "$deb" "$stage/root"
  gzip -dc "$stage/root/usr/share/doc/molvek/changelog.gz" | head -1 | grep -q "^molvek ($version) " \
    || fail "the latest changelog entry is not for version $version"
  "$stage/root/usr/sbin/molvek-check" --version | grep -qx "molvek-check $version" \
    || fail "unpacked molvek-check does not run"
  grep -qx 'ExecStart=/usr/sbin/molvek' "$stage/root/usr/lib/systemd/system/molvek@.service" \
    || fail "the packaged molvek@.service does not run /usr/sbin/molvek"
  for program in molvek molvek-check; do
    check_stripped "$stage/root/usr/sbin/$program"
    [ "$hardening" != hardened ] || check_hardened "$stage/root/usr/sbin/$program"
  done
  echo "package test: $(basename "$deb"), Depends: $depends"

  # Debian's own checker: no error and no warning (its informational notes are shown).
  if ! command -v lintian >/dev/null; then
    echo "package test: lintian is not installed, so the package is not linted (skipped)"
    exit 77
  fi
  status=0
  lintian --display-info --fail-on error,warning "$deb" >"$stage/lintian.log" 2>&1 || status=$?
  grep -v '^running with root privileges' "$stage/lintian.log" >"$stage/lintian.tags" || true
  if [ $status -ne 0 ] || grep -Eq '^[EW]: ' "$stage/lintian.tags"; then
    fail "lintian exited $status: $(cat "$stage/lintian.tags")"
  fi
  echo "package test: lintian finds no error and no warning"
  sed 's/^/  lintian: /' "$stage/lintian.tags"
}

# A stripped program: no symbol table, no debug information, no compiler notes.
check_stripped() {
  sections=$(readelf -SW "$1")
  for section in .symtab .debug_info .comment; do
    if grep -qF " $section " <<<"$sections"; then fail "$(basename "$1") keeps its $section section"; fi
  done
}

# The hardening of Debian's packages, as the program shows it: PIE, full RELRO with
# BIND_NOW, and the stack protector.
check_hardened() {
  name=$(basename "$1")
  # Read whole before grep: grep -q stopping early would fail the pipe under pipefail.
  header=$(readelf -hW "$1"); segments=$(readelf -lW "$1")
  dynamic=$(readelf -dW "$1"); symbols=$(readelf -W --dyn-syms "$1")
  grep -q 'Type:.*DYN' <<<"$header" || fail "$name is not position-independent"
  grep -q GNU_RELRO <<<"$segments" || fail "$name has no RELRO segment"
  grep -Eq 'FLAGS.*(BIND_NOW|NOW)' <<<"$dynamic" || fail "$name is not linked with BIND_NOW"
  grep -q __stack_chk_fail <<<"$symbols" || fail "$name has no stack protector"
}

# The systemd units as installed under a prefix, verified by systemd itself: every
# setting known and allowed, the instance's paths absolute, the program there, the
# manual page they name found.
check_units() {
  if ! command -v systemd-analyze >/dev/null; then
    echo "units test: systemd-analyze is not installed, so the units are not verified (skipped)"
    exit 77
  fi
  prefix="$stage/usr"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  units="$prefix/lib/systemd/system"
  instance=$(systemd-escape --path /srv/bbs)
  [ "$instance" = srv-bbs ] || fail "systemd-escape --path /srv/bbs gives $instance"
  # The manual page the units name is looked up with man, where man is installed.
  man_check=--man=yes
  command -v man >/dev/null || man_check=--man=no
  (cd / && MANPATH="$prefix/share/man" systemd-analyze verify "$man_check" \
    "$units/molvek@$instance.path" "$units/molvek@$instance.service") >"$stage/verify.log" 2>&1 \
    || fail "systemd-analyze verify: $(cat "$stage/verify.log")"
  [ ! -s "$stage/verify.log" ] || fail "systemd-analyze verify warns: $(cat "$stage/verify.log")"
  echo "units test: molvek@$instance.path and molvek@$instance.service verified"
  check_syscall_filter "$units/molvek@.service" "$prefix/sbin/molvek"
}

# Every system call a run on the example makes is one the service's SystemCallFilter
# lets through; otherwise the run would fail with EPERM, and status 1, on every try.
check_syscall_filter() {
  if ! command -v strace >/dev/null || [ "$hardening" != hardened ]; then
    echo "units test: no strace, or an instrumented build: the system call filter is not checked"
    return
  fi
  cp -R "$source/examples/demo" "$stage/bbs"
  (cd "$stage/bbs" && strace -f -qq -o "$stage/trace" "$2") || fail "molvek under strace exited $?"
  systemd-analyze syscall-filter 2>/dev/null >"$stage/groups"
  blocked=$(awk -v unit="$1" '
    # The groups, as systemd-analyze lists them: "@name" lines, then their members.
    FILENAME != unit && /^@/ { group = $1; next }
    FILENAME != unit && group != "" && NF && $1 !~ /^#/ { members[group] = members[group] " " $1; next }
    # The unit: the first SystemCallFilter= lists what is let through, "~" ones take away.
    FILENAME == unit && sub(/^SystemCallFilter=/, "") {
      deny = sub(/^~/, "")
      n = split($0, names, " ")
      for (i = 1; i <= n; i++) add(names[i], deny ? "deny" : "allow")
    }
    function add(name, list,    m, parts, j) {
      if (name !~ /^@/) { if (list == "allow") allowed[name] = 1; else denied[name] = 1; return }
      m = split(members[name], parts, " ")
      for (j = 1; j <= m; j++) add(parts[j], list)
    }
    END {
      while ((getline line < trace) > 0)
        if (match(line, /^[0-9]+ +[a-z0-9_]+\(/)) {
          call = substr(line, RSTART, RLENGTH - 1); sub(/^[0-9]+ +/, "", call)
          if (!(call in allowed) || (call in denied)) bad[call] = 1
        }
      for (call in bad) printf "%s ", call
    }' trace="$stage/trace" "$stage/groups" "$1")
  [ -z "$blocked" ] || fail "molvek@.service's SystemCallFilter blocks what a run calls: $blocked"
  echo "units test: every system call of a run on the example passes the service's filter"
}

# The demo as `make demo` runs it: the reply shown, and nothing left behind.
check_demo() {
  mkdir "$stage/tmp"
  TMPDIR="$stage/tmp" bash "$source/examples/run-demo.sh" "$build/molvek" >"$stage/demo.log" 2>&1 \
    || fail "run-demo.sh exited $?: $(cat "$stage/demo.log")"
  for line in '== exit status: 0 ==' 'Directory G -> Games for DOS' '== molvek.out still there: no =='; do
    grep -qxF "$line" "$stage/demo.log" || fail "the demo does not show \"$line\": $(cat "$stage/demo.log")"
  done
  left=$(ls -A "$stage/tmp")
  [ -z "$left" ] || fail "the demo left $left behind"
  echo "demo test: the reply shown, nothing left behind"
}

case $mode in
  install) check_install ;;
  demo) check_demo ;;
  units) check_units ;;
  package) check_package ;;
  *) fail "unknown mode" ;;
esac

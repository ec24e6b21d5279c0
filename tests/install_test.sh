#!/usr/bin/env bash
# The sysop's ways in, checked from a build tree: "install" installs into a DESTDIR
# and checks every file, the installed programs and the manual pages; "package"
# builds the Debian package with CPack and checks its fields, dependencies and contents.
set -euo pipefail
mode=$1
build=$2
source=$3
stage=$(mktemp -d "${TMPDIR:-/tmp}/molvek-$mode-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "$mode test: $*" >&2; exit 1; }
version=$(sed -n 's/^project(molvek VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")

check_install() {
  DESTDIR="$stage/root" cmake --install "$build" --prefix /opt/molvek >/dev/null
  root="$stage/root/opt/molvek"

  # Exactly these files, nothing more: the programs, the pages, the docs, the example.
  expected=(bin/molvek bin/molvek-check share/man/man8/molvek.8 share/man/man8/molvek-check.8
            share/doc/molvek/README.md)
  while IFS= read -r file; do
    expected+=("share/doc/molvek/examples/demo/$file")
  done < <(cd "$source/examples/demo" && find . -type f -printf '%P\n')
  diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) \
    || fail "installed files differ from the expected list (< expected, > installed)"

  for program in molvek molvek-check; do
    [ -x "$root/bin/$program" ] || fail "bin/$program is not executable"
  done
  for page in molvek.8 molvek-check.8; do
    cmp "$source/man/$page" "$root/share/man/man8/$page" || fail "$page differs"
  done
  while IFS= read -r file; do
    cmp "$source/examples/demo/$file" "$root/share/doc/molvek/examples/demo/$file" \
      || fail "example file $file differs"
  done < <(cd "$source/examples/demo" && find . -type f -printf '%P\n')

  shown=$("$root/bin/molvek-check" --version)
  [ "$shown" = "molvek-check $version" ] || fail "unexpected version line: $shown"

  # The installed example, copied as a sysop would, checked and then served.
  cp -R "$root/share/doc/molvek/examples/demo" "$stage/bbs"
  (cd "$stage/bbs" && "$root/bin/molvek-check" >"$stage/report") || fail "molvek-check on the example exited $?"
  grep -q '^A run now would exit with status 0: it answers 2 messages' "$stage/report" \
    || fail "unexpected report: $(cat "$stage/report")"
  (cd "$stage/bbs" && "$root/bin/molvek") || fail "molvek on the example exited $?"
  [ -s "$stage/bbs/molvek.in" ] && [ ! -e "$stage/bbs/molvek.out" ] || fail "molvek did not answer the example"

  for page in molvek.8 molvek-check.8; do
    warnings=$(groff -ww -mandoc -Tutf8 "$root/share/man/man8/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    rendered=$(groff -ww -mandoc -Tutf8 -P-cbou "$root/share/man/man8/$page" 2>/dev/null)
    grep -q 'EXIT STATUS' <<<"$rendered" || fail "$page renders without its EXIT STATUS section"
  done
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man8/molvek.8" 2>&1 >/dev/null)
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
  [ "$(field Maintainer)" = "molvek developers" ] || fail "Maintainer: $(field Maintainer)"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
  grep -q 'Mail-driven directory listings for a BBS' <<<"$(field Description)" \
    || fail "Description: $(field Description)"
  depends=$(field Depends)
  for library in libc6 libstdc++6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
  done

  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for file in ./usr/bin/molvek ./usr/bin/molvek-check ./usr/share/man/man8/molvek.8 \
              ./usr/share/man/man8/molvek-check.8 ./usr/share/doc/molvek/examples/demo/config.mb \
              ./usr/share/doc/molvek/examples/demo/molvek.out; do
    grep -qx "$file" <<<"$contents" || fail "package lacks $file"
  done

  dpkg-deb -x "$deb" "$stage/root"
  "$stage/root/usr/bin/molvek-check" --version | grep -qx "molvek-check $version" \
    || fail "unpacked molvek-check does not run"
  echo "package test: $(basename "$deb"), Depends: $depends"
}

case $mode in
  install) check_install ;;
  package) check_package ;;
  *) fail "unknown mode" ;;
esac

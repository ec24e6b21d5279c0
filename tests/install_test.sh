#!/usr/bin/env bash
# The sysop's ways in, checked from a build tree: "install" installs into a DESTDIR,
# checks every file, the installed programs and the manual pages, then uninstalls; "demo"
# runs the demo script; "units" installs under a prefix and verifies the systemd units
# there; "package" builds the Debian source and binary packages with dpkg-buildpackage
# from the source tree, checks the package's fields, files and maintainer scripts, and
# lints them.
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
short_ftn=  # crashmail's files in /tmp, where the stage's paths are too long for it
trap 'rm -rf "$stage" ${short_ftn:+"$short_ftn"}' EXIT
fail() { echo "$mode test: $*" >&2; exit 1; }
version=$(sed -n 's/^project(molvek VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")

# The installed examples, relative to the examples directory: the demo BBS, the DOS
# BBS's batch side and the Linux BBS's exchange script.
example_files() {
  (cd "$source/examples" && find demo dos -type f && echo bbs-exchange.sh)
}

check_install() {
  DESTDIR="$stage/root" cmake --install "$build" --prefix /opt/molvek --strip >/dev/null
  root="$stage/root/opt/molvek"

  # Exactly these files, nothing more: the programs, the pages, the units, the docs, the examples.
  expected=(sbin/molvek sbin/molvek-check sbin/molvek-netmail share/man/man8/molvek.8.gz
            share/man/man8/molvek-check.8.gz share/man/man8/molvek-netmail.8.gz
            lib/systemd/system/molvek@.service lib/systemd/system/molvek@.path
            lib/systemd/system/molvek-netmail@.service lib/systemd/system/molvek-netmail@.timer
            lib/systemd/system/molvek-netmail@.path
            share/doc/molvek/README.md share/doc/molvek/LICENSE share/doc/molvek/changelog.gz
            share/doc/molvek/examples/systemd/user.conf share/doc/molvek/examples/systemd/netmail.conf
            share/doc/molvek/examples/systemd/inbound.conf)
  while IFS= read -r file; do
    expected+=("share/doc/molvek/examples/$file")
  done < <(example_files)
  # The DOS side's program, where this build assembled it.
  [ ! -f "$build/dos/MOLVEKX.COM" ] || expected+=(share/doc/molvek/examples/dos/MOLVEKX.COM)
  diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) \
    || fail "installed files differ from the expected list (< expected, > installed)"
  [ ! -f "$build/dos/MOLVEKX.COM" ] || cmp "$build/dos/MOLVEKX.COM" "$root/share/doc/molvek/examples/dos/MOLVEKX.COM" \
    || fail "the installed MOLVEKX.COM is not the one built"

  for program in molvek molvek-check molvek-netmail; do
    [ -x "$root/sbin/$program" ] || fail "sbin/$program is not executable"
    check_stripped "$root/sbin/$program"
  done
  for page in molvek.8 molvek-check.8 molvek-netmail.8; do
    gzip -t "$root/share/man/man8/$page.gz" || fail "$page.gz is not a gzip file"
    cmp "$source/man/$page" <(gzip -dc "$root/share/man/man8/$page.gz") || fail "$page differs"
  done
  cmp "$source/debian/changelog" <(gzip -dc "$root/share/doc/molvek/changelog.gz") \
    || fail "changelog.gz differs from debian/changelog"
  cmp "$source/LICENSE" "$root/share/doc/molvek/LICENSE" || fail "LICENSE differs"
  grep -qx 'ExecStart=/opt/molvek/sbin/molvek' "$root/lib/systemd/system/molvek@.service" \
    || fail "molvek@.service does not run the installed program: $(grep ExecStart "$root/lib/systemd/system/molvek@.service")"
  grep -qx 'ExecStart=/opt/molvek/sbin/molvek-netmail' "$root/lib/systemd/system/molvek-netmail@.service" \
    || fail "molvek-netmail@.service does not run the installed program: $(grep ExecStart "$root/lib/systemd/system/molvek-netmail@.service")"
  while IFS= read -r file; do
    cmp "$source/examples/$file" "$root/share/doc/molvek/examples/$file" \
      || fail "example file $file differs"
  done < <(example_files)

  shown=$("$root/sbin/molvek-check" --version)
  [ "$shown" = "molvek-check $version" ] || fail "unexpected version line: $shown"

  # The installed example, copied as a sysop would, checked and then served.
  cp -R "$root/share/doc/molvek/examples/demo" "$stage/bbs"
  (cd "$stage/bbs" && "$root/sbin/molvek-check" >"$stage/report") || fail "molvek-check on the example exited $?"
  grep -q '^A run now would exit with status 0: it answers 2 messages' "$stage/report" \
    || fail "unexpected report: $(cat "$stage/report")"
  (cd "$stage/bbs" && "$root/sbin/molvek") || fail "molvek on the example exited $?"
  [ -s "$stage/bbs/molvek.in" ] && [ ! -e "$stage/bbs/molvek.out" ] || fail "molvek did not answer the example"

  for page in molvek.8 molvek-check.8 molvek-netmail.8; do
    warnings=$(gzip -dc "$root/share/man/man8/$page.gz" | groff -ww -mandoc -Tutf8 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    rendered=$(gzip -dc "$root/share/man/man8/$page.gz" | groff -ww -mandoc -Tutf8 -P-cbou 2>/dev/null)
    grep -q 'EXIT STATUS' <<<"$rendered" || fail "$page renders without its EXIT STATUS section"
  done
  if command -v man >/dev/null; then
    for page in molvek.8 molvek-netmail.8; do
      warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man8/$page.gz" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "man -l warns about $page: $warnings"
    done
  fi
  echo "install test: all files in place, programs and pages work"
  check_uninstall
}

# The way back, as `make uninstall` takes it: every file of the install removed and
# named, the documentation's directories with them, the shared ones such as sbin/ kept;
# a second uninstall finds nothing to do and says so.
check_uninstall() {
  DESTDIR="$stage/root" cmake --build "$build" --target uninstall >"$stage/uninstall.log" 2>&1 \
    || fail "uninstall failed: $(cat "$stage/uninstall.log")"
  for file in "${expected[@]}"; do
    grep -qxF -- "-- Removed: $root/$file" "$stage/uninstall.log" \
      || fail "uninstall does not say it removed $file: $(cat "$stage/uninstall.log")"
  done
  grep -qxF -- "-- molvek: ${#expected[@]} installed files removed" "$stage/uninstall.log" \
    || fail "uninstall does not count ${#expected[@]} files: $(cat "$stage/uninstall.log")"
  left=$(cd "$stage/root" && find . ! -type d)
  [ -z "$left" ] || fail "uninstall left files behind: $left"
  [ ! -e "$root/share/doc/molvek" ] || fail "uninstall left $(cd "$root" && find share/doc/molvek)"
  grep -qxF -- "-- Removed directory: $root/share/doc/molvek" "$stage/uninstall.log" \
    || fail "uninstall does not say it removed share/doc/molvek"
  [ -d "$root/sbin" ] && [ -d "$root/share/man/man8" ] || fail "uninstall removed a shared directory"
  if DESTDIR="$stage/root" cmake --build "$build" --target uninstall >"$stage/again.log" 2>&1; then
    fail "a second uninstall succeeded: $(cat "$stage/again.log")"
  fi
  grep -q 'nothing to uninstall' "$stage/again.log" \
    || fail "a second uninstall does not say why it fails: $(cat "$stage/again.log")"
  echo "install test: uninstall removed all ${#expected[@]} files and said so"
}

# The Debian packages as `make package` builds them, from the source tree alone (the
# tracked and new files, as the next commit would have them; build directories never go
# into the native tarball), without the tests, which this suite runs anyway.
check_package() {
  for tool in dpkg-buildpackage dh lintian; do
    if ! command -v $tool >/dev/null; then
      echo "package test: $tool is not installed, so the package is not built (skipped)"
      exit 77
    fi
  done
  changelog_version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
  [ "$changelog_version" = "$version" ] \
    || fail "debian/changelog is at $changelog_version, the project at $version"
  tree="$stage/molvek-$version"
  mkdir "$tree"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
       while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
       tar -cf - --null --no-recursion -T -) | tar -xf - -C "$tree"
  else
    (cd "$source" && tar -cf - --exclude='./build*' --exclude='./obj-*' .) | tar -xf - -C "$tree"
  fi
  (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc) \
    >"$stage/build.log" 2>&1 || fail "dpkg-buildpackage failed: $(tail -40 "$stage/build.log")"
  arch=$(dpkg --print-architecture)
  deb="$stage/molvek_${version}_$arch.deb"
  changes="$stage/molvek_${version}_$arch.changes"
  for file in "$deb" "$changes" "$stage/molvek_$version.dsc" "$stage/molvek_$version.tar.xz"; do
    [ -f "$file" ] || fail "dpkg-buildpackage made no $(basename "$file"): $(ls "$stage")"
  done
  if tar -tJf "$stage/molvek_$version.tar.xz" | grep -E '^[^/]+/(build[^/]*|obj-[^/]*|debian/build)/'; then
    fail "the source tarball holds a build directory"
  fi

  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = molvek ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
  name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$'
  [[ "$(field Maintainer)" =~ $name_and_address ]] \
    || fail "Maintainer is not a name with an address: $(field Maintainer)"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
  grep -q 'Mail-driven directory listings for a BBS' <<<"$(field Description)" \
    || fail "Description: $(field Description)"
  depends=$(field Depends)
  for library in libc6 libstdc++6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
  done

  # Exactly these files: the programs in sbin/, the pages, the units, the documents and
  # the example BBS, where the cmake install puts them.
  expected=(usr/sbin/molvek usr/sbin/molvek-check usr/sbin/molvek-netmail
            usr/share/man/man8/molvek.8.gz usr/share/man/man8/molvek-check.8.gz
            usr/share/man/man8/molvek-netmail.8.gz usr/lib/systemd/system/molvek@.service
            usr/lib/systemd/system/molvek@.path usr/lib/systemd/system/molvek-netmail@.service
            usr/lib/systemd/system/molvek-netmail@.timer usr/lib/systemd/system/molvek-netmail@.path
            usr/share/doc/molvek/copyright
            usr/share/doc/molvek/changelog.gz usr/share/doc/molvek/README.md.gz
            usr/share/doc/molvek/examples/systemd/user.conf
            usr/share/doc/molvek/examples/systemd/netmail.conf
            usr/share/doc/molvek/examples/systemd/inbound.conf)
  while IFS= read -r file; do
    expected+=("usr/share/doc/molvek/examples/$file")
  done < <(example_files)
  # The package always assembles the DOS side's program.
  expected+=(usr/share/doc/molvek/examples/dos/MOLVEKX.COM)
  diff <(printf '%s\n' "${expected[@]}" | sort) \
       <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort) \
    || fail "the package's files differ from the expected list (< expected, > packaged)"

  dpkg-deb -x "$deb" "$stage/root"
  root="$stage/root"
  while IFS= read -r file; do
    cmp "$source/examples/$file" "$root/usr/share/doc/molvek/examples/$file" \
      || fail "example file $file differs"
  done < <(example_files)
  [ ! -f "$build/dos/MOLVEKX.COM" ] || cmp "$build/dos/MOLVEKX.COM" "$root/usr/share/doc/molvek/examples/dos/MOLVEKX.COM" \
    || fail "the package's MOLVEKX.COM differs from the one this build assembled"
  cmp "$source/debian/changelog" <(gzip -dc "$root/usr/share/doc/molvek/changelog.gz") \
    || fail "changelog.gz differs from debian/changelog"
  for page in molvek.8 molvek-check.8 molvek-netmail.8; do
    cmp "$source/man/$page" <(gzip -dc "$root/usr/share/man/man8/$page.gz") || fail "$page differs"
  done
  # Compressed files carry no name and no time: the same bytes from build to build.
  for file in usr/share/man/man8/molvek.8.gz usr/share/man/man8/molvek-check.8.gz \
              usr/share/man/man8/molvek-netmail.8.gz \
              usr/share/doc/molvek/changelog.gz usr/share/doc/molvek/README.md.gz; do
    header=$(od -An -tu1 -j3 -N5 "$root/$file" | tr -s ' ')
    [ "$header" = " 0 0 0 0 0" ] || fail "$file carries a name or a time in its gzip header:$header"
  done
  check_copyright "$root/usr/share/doc/molvek/copyright"
  "$root/usr/sbin/molvek-check" --version | grep -qx "molvek-check $version" \
    || fail "unpacked molvek-check does not run"
  grep -qx 'ExecStart=/usr/sbin/molvek' "$root/usr/lib/systemd/system/molvek@.service" \
    || fail "the packaged molvek@.service does not run /usr/sbin/molvek"
  grep -qx 'ExecStart=/usr/sbin/molvek-netmail' "$root/usr/lib/systemd/system/molvek-netmail@.service" \
    || fail "the packaged molvek-netmail@.service does not run /usr/sbin/molvek-netmail"
  for program in molvek molvek-check molvek-netmail; do
    check_stripped "$root/usr/sbin/$program"
    check_hardened "$root/usr/sbin/$program"
  done
  echo "package test: $(basename "$deb"), Depends: $depends"

  check_maintainer_scripts

  # Debian's own checker on the source and binary packages: no error and no warning
  # (the informational and pedantic notes are shown).
  status=0
  lintian --display-info --pedantic --fail-on error,warning "$changes" >"$stage/lintian.log" 2>&1 || status=$?
  grep -v '^running with root privileges' "$stage/lintian.log" >"$stage/lintian.tags" || true
  if [ $status -ne 0 ] || grep -Eq '^[EW]: ' "$stage/lintian.tags"; then
    fail "lintian exited $status: $(cat "$stage/lintian.tags")"
  fi
  echo "package test: lintian finds no error and no warning in $(basename "$changes")"
  sed 's/^/  lintian: /' "$stage/lintian.tags"
}

# The machine-readable copyright file: every file under the MIT licence, whose text is there.
check_copyright() {
  head -1 "$1" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "copyright is not in the machine-readable format"
  licences=$(awk '/^Files:/ { files = 1 } files && /^License:/ { print $2; files = 0 }' "$1" | sort -u)
  [ "$licences" = MIT ] || fail "copyright names other licences than MIT: $licences"
  grep -qx 'Files: \*' "$1" || fail "copyright has no paragraph for every file"
  grep -qx ' Permission is hereby granted, free of charge, to any person obtaining a copy' "$1" \
    || fail "copyright lacks the MIT licence's text"
}

# The maintainer scripts in a staged root (DPKG_ROOT), as dpkg runs them: the instances
# a sysop enabled with `systemctl enable`, and one enabled through deb-systemd-helper,
# are disabled on purge and nothing else is touched. Then, where a mount namespace can be
# had, with a systemd that runs (stand-ins for deb-systemd-invoke and systemctl record
# what they are asked): removal stops every instance, install and removal reload.
check_maintainer_scripts() {
  dpkg-deb -e "$deb" "$stage/control"
  fake="$stage/target"
  units=/usr/lib/systemd/system
  system="$fake/etc/systemd/system"
  state="$fake/var/lib/systemd/deb-systemd-helper-enabled"
  mkdir -p "$system/paths.target.wants" "$system/multi-user.target.wants" "$state/paths.target.wants"
  ln -s "$units/molvek@.path" "$system/paths.target.wants/molvek@srv-bbs.path"
  ln -s "$units/molvek@.path" "$system/paths.target.wants/molvek@srv-my\\x2dbbs.path"
  ln -s "$units/molvek@.service" "$system/multi-user.target.wants/molvek@srv-other.service"
  ln -s "$units/molvek@.path" "$system/paths.target.wants/molvek@home-helper.path"
  mkdir -p "$system/timers.target.wants"
  ln -s "$units/molvek-netmail@.timer" "$system/timers.target.wants/molvek-netmail@srv-netmail.timer"
  ln -s "$units/molvek-netmail@.path" "$system/paths.target.wants/molvek-netmail@srv-netmail.path"
  ln -s "$units/molvek-netmail@.service" "$system/multi-user.target.wants/molvek-netmail@srv-ftn.service"
  # The helper's state names its links as seen from inside the root.
  echo "/etc/systemd/system/paths.target.wants/molvek@home-helper.path" >"$state/molvek@home-helper.path.dsh-also"
  touch "$state/paths.target.wants/molvek@home-helper.path"
  ln -s "$units/other.path" "$system/paths.target.wants/other.path"
  ln -s "$units/molvekx@.path" "$system/paths.target.wants/molvekx@srv-bbs.path"
  ln -s "$units/molvek-netmailx@.timer" "$system/timers.target.wants/molvek-netmailx@srv-netmail.timer"
  mkdir -p "$system/molvek@.service.d" && cp "$source/systemd/user.conf" "$system/molvek@.service.d/"
  mkdir -p "$system/molvek-netmail@srv-netmail.service.d"
  cp "$source/systemd/netmail.conf" "$system/molvek-netmail@srv-netmail.service.d/"
  mkdir -p "$system/molvek-netmail@srv-netmail.path.d"
  cp "$source/systemd/inbound.conf" "$system/molvek-netmail@srv-netmail.path.d/"
  run_script() {
    env DPKG_ROOT="$fake" DPKG_MAINTSCRIPT_PACKAGE=molvek DPKG_MAINTSCRIPT_NAME="$1" \
      sh "$stage/control/$1" "${@:2}" >"$stage/script.log" 2>&1 || fail "$* exited $?: $(cat "$stage/script.log")"
  }
  run_script postinst configure
  run_script prerm remove
  run_script postrm remove
  [ -L "$system/paths.target.wants/molvek@srv-bbs.path" ] || fail "postrm remove disabled an instance"
  run_script postrm purge
  left=$(cd "$fake" && find . \( -type l -o -type f \) \( -path '*molvek@*' -o -path '*molvek-netmail@*' \) |
    LC_ALL=C sort)
  [ "$left" = "./etc/systemd/system/molvek-netmail@srv-netmail.path.d/inbound.conf
./etc/systemd/system/molvek-netmail@srv-netmail.service.d/netmail.conf
./etc/systemd/system/molvek@.service.d/user.conf" ] || fail "after purge these are left: $left"
  [ ! -e "$system/multi-user.target.wants" ] || fail "purge left the emptied multi-user.target.wants"
  [ ! -e "$state" ] || fail "purge left deb-systemd-helper's state: $(find "$state")"
  for other in paths.target.wants/other.path paths.target.wants/molvekx@srv-bbs.path \
               timers.target.wants/molvek-netmailx@srv-netmail.timer; do
    [ -L "$system/$other" ] || fail "purge removed $other, which is not molvek's"
  done
  run_script postrm purge
  echo "package test: purge disabled the seven enabled units and touched nothing else"

  # With a systemd that runs: /run/systemd/system in a mount namespace of its own, the
  # staged /etc/systemd over the real one, and stand-ins first on PATH.
  rm -rf "$fake" && mkdir -p "$system/paths.target.wants" "$system/timers.target.wants" "$stage/bin"
  ln -s "$units/molvek@.path" "$system/paths.target.wants/molvek@srv-bbs.path"
  ln -s "$units/molvek@.service" "$system/timers.target.wants/molvek@srv-other.service"
  ln -s "$units/molvek@.path" "$system/timers.target.wants/molvek@srv-other.path"
  ln -s "$units/molvek-netmail@.timer" "$system/timers.target.wants/molvek-netmail@srv-netmail.timer"
  ln -s "$units/molvek-netmail@.path" "$system/paths.target.wants/molvek-netmail@srv-netmail.path"
  ln -s "$units/other.path" "$system/paths.target.wants/other.path"
  for tool in deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$stage/calls" >"$stage/bin/$tool"
    chmod +x "$stage/bin/$tool"
  done
  namespace=(unshare --mount)
  [ "$(id -u)" = 0 ] || namespace+=(--map-root-user)
  if ! "${namespace[@]}" true 2>/dev/null || [ ! -d /etc/systemd ]; then
    echo "package test: no mount namespace here (or no /etc/systemd): stops and reloads not checked"
    return
  fi
  # shellcheck disable=SC2016 # expanded by the inner shell
  "${namespace[@]}" env PATH="$stage/bin:$PATH" DPKG_MAINTSCRIPT_PACKAGE=molvek \
    bash -c 'set -e; mount --make-rprivate /; mount -t tmpfs tmpfs /run; mkdir -p /run/systemd/system
      mount --bind "$1/etc/systemd" /etc/systemd
      [ ! -d /var/lib/systemd ] || mount -t tmpfs tmpfs /var/lib/systemd
      for step in "postinst configure" "prerm remove" "postrm remove" "prerm upgrade 1.0.0"; do
        echo "== $step" >>"$2/calls"; DPKG_MAINTSCRIPT_NAME=${step%% *} sh "$2/control/"$step
      done
      umount /run; mkdir -p /run/systemd
      for step in "prerm remove" "postrm purge"; do
        echo "== $step, without systemd" >>"$2/calls"; DPKG_MAINTSCRIPT_NAME=${step%% *} sh "$2/control/"$step
      done' namespace "$fake" "$stage" >"$stage/script.log" 2>&1 \
    || fail "the maintainer scripts with a running systemd failed: $(cat "$stage/script.log")"
  expected_calls='== postinst configure
systemctl --system daemon-reload
== prerm remove
deb-systemd-invoke stop molvek@srv-bbs.path molvek@srv-bbs.service
deb-systemd-invoke stop molvek@srv-other.path molvek@srv-other.service
deb-systemd-invoke stop molvek-netmail@srv-netmail.path molvek-netmail@srv-netmail.timer molvek-netmail@srv-netmail.service
== postrm remove
systemctl --system daemon-reload
== prerm upgrade 1.0.0
== prerm remove, without systemd
== postrm purge, without systemd'
  [ "$(cat "$stage/calls")" = "$expected_calls" ] \
    || fail "the maintainer scripts called: $(cat "$stage/calls") (expected: $expected_calls)"
  [ -z "$(find "$system" -name 'molvek@*' -o -name 'molvek-netmail@*')" ] \
    || fail "purge without systemd left $(find "$system" -name 'molvek@*' -o -name 'molvek-netmail@*')"
  echo "package test: removal stops every instance, install and removal reload where systemd runs"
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
  # The gateway's instance with the example drop-ins beside it, as a sysop sets it up.
  netmail=$(systemd-escape --path /srv/netmail)
  mkdir "$units/molvek-netmail@$netmail.service.d" "$units/molvek-netmail@$netmail.path.d"
  # The pass the drop-in names is the program installed here, not the package's; its
  # toss and scan are crashmail's, which verify finds only where crashmail is installed.
  if command -v crashmail >/dev/null || [ "${MOLVEK_REQUIRE_CRASHMAIL:-0}" = 1 ]; then
    sed "s|/usr/sbin/|$prefix/sbin/|" "$source/systemd/netmail.conf" \
      >"$units/molvek-netmail@$netmail.service.d/netmail.conf"
  else
    echo "units test: crashmail is not installed: the service is verified without the example netmail.conf"
  fi
  cp "$source/systemd/inbound.conf" "$units/molvek-netmail@$netmail.path.d/"
  # And the README's drop-in, filled in for its worked node, for another instance.
  readme=$(systemd-escape --path /srv/readme)
  mkdir "$units/molvek-netmail@$readme.service.d"
  awk '/<!-- netmail drop-in -->/ { on = 1; next } /<!-- end -->/ { on = 0 } on && /^    / { sub(/^    /, ""); print }' \
    "$source/README.md" | sed "s|/usr/sbin/|$prefix/sbin/|" >"$units/molvek-netmail@$readme.service.d/readme.conf"
  grep -q '^ExecStart=.*molvek-netmail .*"' "$units/molvek-netmail@$readme.service.d/readme.conf" \
    || fail "the README's drop-in has no pass with a quoted word: $(cat "$units/molvek-netmail@$readme.service.d/readme.conf")"
  [ -e "$units/molvek-netmail@$netmail.service.d/netmail.conf" ] || rm "$units/molvek-netmail@$readme.service.d/readme.conf"
  (cd / && MANPATH="$prefix/share/man" systemd-analyze verify "$man_check" \
    "$units/molvek@$instance.path" "$units/molvek@$instance.service" \
    "$units/molvek-netmail@$netmail.path" "$units/molvek-netmail@$netmail.timer" \
    "$units/molvek-netmail@$netmail.service" "$units/molvek-netmail@$readme.service") >"$stage/verify.log" 2>&1 \
    || fail "systemd-analyze verify: $(cat "$stage/verify.log")"
  [ ! -s "$stage/verify.log" ] || fail "systemd-analyze verify warns: $(cat "$stage/verify.log")"
  echo "units test: molvek@$instance.path, molvek@$instance.service, molvek-netmail@$netmail.path," \
    "molvek-netmail@$netmail.timer and molvek-netmail@$netmail.service with the example drop-ins," \
    "and molvek-netmail@$readme.service with the README's, verified"
  if ! command -v strace >/dev/null || [ "$hardening" != hardened ]; then
    echo "units test: no strace, or an instrumented build: the system call filters are not checked"
    return
  fi
  # molvek on the example, then a second run, which finds no request file and tells the journal.
  cp -R "$source/examples/demo" "$stage/bbs"
  (cd "$stage/bbs" && strace -f -qq -o "$stage/trace" "$prefix/sbin/molvek") || fail "molvek under strace exited $?"
  : >"$stage/journal"
  if (cd "$stage/bbs" && JOURNAL_STREAM=$(stat -c %d:%i "$stage/journal") \
        strace -f -qq -o "$stage/trace-stopped" "$prefix/sbin/molvek" 2>"$stage/journal"); then
    fail "a second molvek on the example did not stop"
  fi
  grep -qxF 'molvek: the run stops with status 1: "molvek.out" not found' "$stage/journal" \
    || fail "the run that stopped told the journal: $(cat "$stage/journal")"
  check_syscall_filter "$units/molvek@.service" molvek "$stage/trace" "$stage/trace-stopped"
  # A pass of the gateway that answers one netmail, running the installed molvek.
  mkdir -p "$stage/netmail/exchange" "$stage/netmail/area"
  cp -R "$source/examples/demo/." "$stage/netmail/exchange/"
  rm "$stage/netmail/exchange/molvek.out"
  perl "$source/tests/netmail/stored_message.pl" write "$stage/netmail/area/2.msg" \
    "A User" 2:250/2 MOLVEK 2:250/1 -ag
  (cd "$stage/netmail/exchange" && strace -f -qq -o "$stage/trace-netmail" "$prefix/sbin/molvek-netmail" \
     --netmail "$stage/netmail/area" --address 2:250/1) || fail "molvek-netmail under strace exited $?"
  [ -e "$stage/netmail/area/3.msg" ] || fail "molvek-netmail under strace did not answer: $(ls "$stage/netmail/area")"
  check_syscall_filter "$units/molvek-netmail@.service" molvek-netmail "$stage/trace-netmail"
  # The tosser's toss and scan run under the same filter: crashmail's, on that area with
  # the reply in it, a packet written out.
  if ! command -v crashmail >/dev/null; then
    echo "units test: crashmail is not installed: its system calls are not checked"
    return
  fi
  # crashmail cuts each path of its prefs at 79 characters, and the longest here is the
  # stage's and 13 more: under a longer TMPDIR its files, and a link to the area, are in
  # /tmp.
  local ftn=$stage/ftn area=$stage/netmail/area
  if [ $((${#stage} + 13)) -gt 79 ]; then
    short_ftn=$(mktemp -d /tmp/molvek-ftn-XXXXXX)
    ftn=$short_ftn
    ln -s "$area" "$ftn/area"
    area=$ftn/area
  fi
  mkdir -p "$ftn/in" "$ftn/out" "$ftn/tmp" "$ftn/create" "$ftn/pkt"
  printf '%s\n' "SYSOP \"s\"" "LOGFILE \"$ftn/log\"" "INBOUND \"$ftn/in\"" \
    "OUTBOUND \"$ftn/out\"" "TEMPDIR \"$ftn/tmp\"" "CREATEPKTDIR \"$ftn/create\"" \
    "PACKETDIR \"$ftn/pkt\"" "STATSFILE \"$ftn/stats\"" "DUPEFILE \"$ftn/dupes\" 100" \
    "AKA 2:250/1" "NODE 2:250/2 \"\" \"\"" "ROUTE \"2:*/*.*\" \"2:250/2\" 2:250/1" "ALLOWKILLSENT" \
    "NETMAIL \"NETMAIL\" 2:250/1 MSG \"$area\"" >"$ftn/prefs"
  for command in TOSS SCAN; do
    strace -f -qq -o "$stage/trace-crashmail-$command" crashmail SETTINGS "$ftn/prefs" "$command" \
      >"$stage/crashmail.log" 2>&1 || fail "crashmail $command under strace exited $?: $(cat "$stage/crashmail.log")"
  done
  [ -n "$(ls "$ftn/out")" ] || fail "crashmail under strace sent nothing: $(cat "$stage/crashmail.log")"
  check_syscall_filter "$units/molvek-netmail@.service" crashmail "$stage/trace-crashmail-TOSS" \
    "$stage/trace-crashmail-SCAN"
}

# Every system call in the strace logs after $2 (the runs of program $2) is one the
# service $1's SystemCallFilter lets through; otherwise the run would fail with EPERM,
# and status 1, on every try.
check_syscall_filter() {
  local unit=$1 name=$2
  shift 2
  cat "$@" >"$stage/trace-all"
  systemd-analyze syscall-filter 2>/dev/null >"$stage/groups"
  blocked=$(awk -v unit="$unit" '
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
    }' trace="$stage/trace-all" "$stage/groups" "$unit")
  [ -z "$blocked" ] || fail "${unit##*/}'s SystemCallFilter blocks what $name calls: $blocked"
  echo "units test: every system call of $name's runs passes ${unit##*/}'s filter"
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

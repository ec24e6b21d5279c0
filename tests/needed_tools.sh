#!/usr/bin/env bash
# The tools `make test` needs, looked for before anything is built: every one that is
# missing is named with the Debian package that has it (.ci/run installs them all).
# Without them the suite would skip tests, or fail only at its last stage.
set -uo pipefail

missing=()
# A command, by name: "command package why".
tools=(
  "cmake cmake the builds"
  "make make the builds"
  "g++ g++ the builds"
  "clang++ clang the README's clang++ build"
  "git git the README's builds and the package, from the tracked files"
  "gzip gzip the manual pages as installed"
  "readelf binutils the hardening and stripping checks"
  "objcopy binutils stripped installs"
  "strace strace the tests that pause or fail a run at a system call"
  "setpriv util-linux the tests that run as another user"
  "flock util-linux the BBS exchange script"
  "unshare util-linux the install test"
  "zdump libc-bin the listed dates against the zone files"
  "groff groff-base the manual pages' check"
  "perl perl-base the manual pages' examples, read from their roff source; stored netmails"
  "man man-db the manual page the units name"
  "systemd-analyze systemd the units' verification"
  "systemd-escape systemd the units' instance names"
  "dpkg-buildpackage dpkg-dev the Debian package"
  "dpkg-parsechangelog dpkg-dev the Debian package's version"
  "dh debhelper the Debian package"
  "lintian lintian the Debian package's lint"
  "dosbox dosbox the DOS client tests"
  "nasm nasm the DOS client tests' program"
  "crashmail crashmail the netmail gateway's tests against a tosser"
  "crashwrite crashmail the netmail gateway's tests against a tosser"
  "binkd binkd the netmail gateway's test with a mailer carrying the mail"
)
# Without root, dpkg-buildpackage builds the package under fakeroot.
[ "$(id -u)" = 0 ] || tools+=("fakeroot fakeroot the Debian package, built without root")
for entry in "${tools[@]}"; do
  read -r tool package why <<<"$entry"
  command -v "$tool" >/dev/null || missing+=("$tool (package $package): $why")
done

# Files, by path: "path package why".
files=(
  "/usr/share/zoneinfo/Europe/London tzdata the tests of local dates"
)
for entry in "${files[@]}"; do
  read -r path package why <<<"$entry"
  [ -e "$path" ] || missing+=("$path (package $package): $why")
done
# GoogleTest's headers where CMake looks for them first.
if ! compgen -G '/usr/include/gtest/gtest.h' >/dev/null &&
   ! compgen -G '/usr/local/include/gtest/gtest.h' >/dev/null; then
  missing+=("GoogleTest's headers, gtest/gtest.h (package libgtest-dev): the tests")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "make test needs what this machine lacks:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "(bash .ci/run installs them all, as root, then runs the suite)" >&2
  exit 1
fi

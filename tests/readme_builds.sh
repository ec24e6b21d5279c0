#!/usr/bin/env bash
# The README's build commands, run exactly as written in a copy of the source tree
# as a fresh clone has it, each with its tests: a build that warns or fails, or a
# test that fails, fails this check. Then `make install` on the Release build, and
# the same Release build on a machine without GoogleTest: the programs built and
# installed, the tests skipped with one note. Usage: readme_builds.sh WORKDIR [JOBS]
set -euo pipefail
work=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${2:-$(nproc)}
source=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "README builds: $*" >&2; exit 1; }

# Each command is checked to be in the README, word for word, before it is run; with
# the directory it builds in.
commands=(
  "build|cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build"
  "build-clang|cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ && cmake --build build-clang"
)

# The tracked and new files, as a clone would have them; earlier build directories in
# the copy are kept, so that a second run builds only what changed.
copy="$work/src"
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
   while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
   tar -cf - --null --no-recursion -T -) | tar -xf - -C "$copy"

# The commands' own `cmake --build` builds one file at a time; the environment,
# not the command, lets it use the machine.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
for entry in "${commands[@]}"; do
  dir=${entry%%|*}
  command=${entry#*|}
  grep -qxF "    $command" "$source/README.md" || fail "the README no longer shows: $command"
  echo "README builds: $command"
  log="$work/$dir.log"
  (cd "$copy" && bash -c "$command") >"$log" 2>&1 || { cat "$log"; fail "failed: $command"; }
  if grep -n 'warning:' "$log"; then fail "warnings from: $command (log: $log)"; fi
  ctest --test-dir "$copy/$dir" --output-on-failure -j "$jobs" || fail "tests failed after: $command"
done

# `make install` on the README's Release build: the build type kept, the programs stripped.
echo "README builds: make install on the README's Release build"
make -C "$copy" install BUILD=build JOBS="$jobs" PREFIX=/usr DESTDIR="$work/stage" >"$work/make-install.log" 2>&1 ||
  { cat "$work/make-install.log"; fail "make install failed"; }
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$copy/build/CMakeCache.txt" ||
  fail "make install changed the build type: $(grep CMAKE_BUILD_TYPE: "$copy/build/CMakeCache.txt")"
for program in molvek molvek-check molvek-netmail; do
  sections=$(readelf -SW "$work/stage/usr/sbin/$program")
  if grep -qF ' .symtab ' <<<"$sections"; then fail "make install installed $program unstripped"; fi
done
# Where nasm is, the DOS side's program is assembled and installed beside its batch file.
if command -v nasm >/dev/null; then
  [ -s "$work/stage/usr/share/doc/molvek/examples/dos/MOLVEKX.COM" ] ||
    fail "make install did not install MOLVEKX.COM beside MOLVEK.BAT"
fi
rm -rf "$work/stage"

# Without GoogleTest (hidden from CMake here): one note, then the programs alone.
dir=build-without-gtest
log="$work/$dir.log"
echo "README builds: the Release build without GoogleTest"
(cd "$copy" && cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
   cmake --build "$dir" && DESTDIR="$work/stage" cmake --install "$dir" --prefix /usr --strip) >"$log" 2>&1 ||
  { cat "$log"; fail "the build without GoogleTest failed"; }
notes=$(grep -c 'GoogleTest not found, so the tests are skipped' "$log" || true)
[ "$notes" = 1 ] || fail "the build without GoogleTest says $notes times that the tests are skipped"
if grep -n 'warning:' "$log"; then fail "warnings from the build without GoogleTest (log: $log)"; fi
[ ! -e "$copy/$dir/molvek_tests" ] || fail "the build without GoogleTest built the tests"
for program in molvek molvek-check molvek-netmail; do
  [ -x "$work/stage/usr/sbin/$program" ] || fail "the build without GoogleTest did not install $program"
done
rm -rf "$work/stage"
echo "README builds: without GoogleTest, the three programs installed and the tests skipped with one note"

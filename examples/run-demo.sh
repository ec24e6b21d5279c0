#!/usr/bin/env bash
# Runs molvek on a copy of the example BBS in a fresh temporary directory, shows its
# exit status and the reply file it wrote, and removes the directory again.
set -eu
program=$(realpath "${1:-build/molvek}")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/molvek-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -R "$here/demo/." "$work/"
# Fixed dates, so that every run shows the same reply.
find "$work/files" -type f -exec touch -d '1989-08-08 12:00' {} +
touch -d '2026-12-22 09:30' "$work/files/utils/LIST.COM"
cd "$work"
echo "== molvek.out, the request file =="
tr -d '\r' < molvek.out
status=0
"$program" || status=$?
echo "== exit status: $status =="
echo "== molvek.in, the reply file =="
tr -d '\r' < molvek.in
echo "== molvek.out still there: $([ -e molvek.out ] && echo yes || echo no) =="

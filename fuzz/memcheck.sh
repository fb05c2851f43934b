#!/usr/bin/env bash
# Runs the headless show under valgrind memcheck for its first segments (the flares, the cave,
# the tunnel; Esc after FRAMES presented frames, default 3000) on a copy of a build's data set.
# Fails on any memcheck error or definite leak.
#
#   fuzz/memcheck.sh [BUILD_DIR]      default build/release
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
frames=${FRAMES:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$build/data/." "$work/"
echo "320 200 32" >"$work/krnl.cfg"
echo "== memcheck: the headless show, $frames frames"
status=0
(cd "$work" && RETRACE_PLATFORM=headless RETRACE_ESC_AT=$frames RETRACE_TRACE=1 \
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --track-origins=yes -q "$OLDPWD/$build/retrace") || status=$?
# Esc ends the show with 1; memcheck's own code is 99.
if [[ $status -ne 1 ]]; then
  echo "memcheck: the show ended with $status (1 expected: Esc)" >&2
  exit 1
fi
echo "== memcheck: no errors"

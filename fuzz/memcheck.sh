#!/usr/bin/env bash
# Runs the headless show under valgrind memcheck for its first segments (the flares, the cave,
# the tunnel; Esc after FRAMES presented frames, default 3000) on a copy of a build's data set,
# then the module player behind the XM guard (xm-play: libxmp itself is not instrumented in the
# fuzz build, so a read outside its arrays shows only here) on the guard's hostile modules and
# the real modules of Debian's game packages (scripts/xm-corpus.sh), their first two minutes,
# and the xm fuzz target's corpus.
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

xm_play=$build/tests/xm_guard/xm-play
if [[ ! -x $xm_play ]]; then
  echo "memcheck: $xm_play is missing (a build with its tests)" >&2
  exit 1
fi
mkdir -p "$work/hostile"
"$xm_play" --hostile "$work/hostile"
scripts/xm-corpus.sh "$build/xm-corpus"
modules=("$work"/hostile/*.xm)
for f in "$build"/xm-corpus/modules/*; do [[ -f $f ]] && modules+=("$f"); done
echo "== memcheck: the module player, ${#modules[@]} modules"
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite -q "$xm_play" "${modules[@]}" || {
  echo "memcheck: the module player failed (valgrind's code 99: a memory error)" >&2
  exit 1
}
# The xm fuzz target's corpus (fuzz/run.sh), when there is one: 600 frames each.
corpus=(build/fuzz/corpus/xm/*)
if [[ -f ${corpus[0]} ]]; then
  echo "== memcheck: the module player, the xm fuzz corpus (${#corpus[@]} inputs)"
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite -q "$xm_play" --frames 600 "${corpus[@]}" >/dev/null || {
    echo "memcheck: the module player failed on the xm fuzz corpus (99: a memory error)" >&2
    exit 1
  }
fi
echo "== memcheck: no errors"

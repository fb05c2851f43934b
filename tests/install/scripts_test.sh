#!/usr/bin/env bash
# What the README promises of the build folder and of the release scripts, short of running them
# whole: every program and scene its command lines name in build/release is there after the build,
# and the scripts refuse wrong arguments and outputs before they start any work.
#   scripts_test.sh SOURCE BUILD
set -uo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The README's commands (indented lines) name build/release/PROGRAM and build/release/data/*.3ds;
# this build folder stands for build/release.
names=$(grep -E '^    ' "$src/README.md" | grep -oE 'build/release/(retrace[-a-z]*|data/[a-z0-9]+\.3ds)' | sort -u)
[[ -n "$names" ]] || fail "no command of the README names build/release"
bench=1
grep -qx 'RETRACE_BENCH:BOOL=OFF' "$build/CMakeCache.txt" && bench=0
for name in $names; do
    # A build configured without the benchmarks (the sanitizer build) has no retrace-bench.
    [[ $name == */retrace-bench && $bench -eq 0 ]] && continue
    [[ -e "$build/${name#build/release/}" ]] || fail "the README runs $name, which the build does not make"
done

# Wrong arguments and outputs: exit code and message, nothing made.
touch "$tmp/a-file"
mkdir "$tmp/full" && touch "$tmp/full/other"
while IFS='|' read -r what wanted text cmd; do
    out=$(cd "$tmp" && eval "$cmd" 2>&1 </dev/null)
    rc=$?
    [[ $rc -eq $wanted ]] || fail "$what: exit $rc, wanted $wanted: $out"
    [[ $out == *"$text"* ]] || fail "$what: no \"$text\" in: $out"
done <<TABLE
release without OUT|2|usage: scripts/release.sh OUT|$src/scripts/release.sh
release with two|2|usage: scripts/release.sh OUT|$src/scripts/release.sh a b
release OUT a file|1|a-file exists and is not a folder|$src/scripts/release.sh a-file
release OUT with other files|1|holds other files|$src/scripts/release.sh full
build-web without OUT|2|usage: scripts/build-web.sh OUT|$src/scripts/build-web.sh
build-web with an option|2|usage: scripts/build-web.sh OUT|$src/scripts/build-web.sh --fast
build-web OUT a file|1|build-web: $tmp/a-file exists and is not a folder|$src/scripts/build-web.sh a-file
build-web OUT with other files|1|holds other files; give an empty or new folder|$src/scripts/build-web.sh full
chroot test without DEB|2|usage: scripts/debian-chroot-test.sh DEB|$src/scripts/debian-chroot-test.sh
chroot test DEB not a package|1|is not a .deb file|$src/scripts/debian-chroot-test.sh a-file
TABLE
[[ $(ls -A "$tmp/full") == other ]] || fail "a script touched a folder it refused"

if [[ $failures -eq 0 ]]; then echo "scripts: all checks passed"; fi
exit $((failures > 0))

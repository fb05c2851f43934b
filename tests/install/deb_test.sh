#!/usr/bin/env bash
# The Debian package as cpack -G DEB makes it from the build folder: its computed dependencies,
# its files, its desktop entry, the same bytes from the same inputs, and the show played headless
# from the package's files unpacked into a folder.
#   deb_test.sh BUILD
set -uo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

make_deb() {  # make_deb DIR: the package into DIR
    SOURCE_DATE_EPOCH=1700000000 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$1" \
        >"$1.log" 2>&1 || { cat "$1.log"; echo "FAIL: cpack -G DEB"; exit 1; }
}
make_deb "$tmp/one"
debs=("$tmp"/one/retrace_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: no retrace_*.deb: $(ls "$tmp/one")"; exit 1; }
deb=${debs[0]}

# Dependencies: the libraries the programs link (found by dpkg-shlibdeps), the console fonts the
# data builder reads, and no development package.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//')
for pkg in libc6 libstdc++6 libsdl2-2.0-0 libxmp4 libpng16-16 zlib1g console-setup-linux; do
    grep -qxF "$pkg" <<<"$names" || fail "Depends lacks $pkg: $depends"
done
[[ $depends != *-dev* ]] || fail "Depends names a development package: $depends"
[[ $(dpkg-deb -f "$deb" Recommends) == *ffmpeg* ]] || fail "ffmpeg is not recommended (video capture)"
[[ $(dpkg-deb -f "$deb" Package) == retrace ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
while read -r path; do
    grep -qxF "./usr/$path" <<<"$contents" || fail "the package lacks /usr/$path"
done <<'TABLE'
bin/retrace
bin/retrace-play
bin/retrace-data
bin/retrace-capture
bin/retrace-scene
share/retrace/data/ilvano.xm
share/retrace/data/ilvano.dat
share/man/man1/retrace.1
share/man/man1/retrace-play.1
share/bash-completion/completions/retrace-data
share/applications/retrace.desktop
share/icons/hicolor/48x48/apps/retrace.png
share/doc/retrace/README.md
TABLE
for name in krnl.log krnl.cfg; do
    ! grep -q "/$name\$" <<<"$contents" || fail "the package holds a $name"
done

mkdir "$tmp/root"
dpkg-deb -x "$deb" "$tmp/root"
exec_line=$(sed -n 's/^Exec=//p' "$tmp/root/usr/share/applications/retrace.desktop")
[[ $exec_line == '"/usr/bin/retrace-play"' ]] || fail "Exec line: $exec_line"

# The package's files, unpacked anywhere, play from another folder.
mkdir "$tmp/home" "$tmp/elsewhere"
out=$(cd "$tmp/elsewhere" && echo 2 | env -u XDG_STATE_HOME HOME="$tmp/home" \
    RETRACE_PLATFORM=headless RETRACE_ESC_AT=10 "$tmp/root/usr/bin/retrace-play" 2>&1)
rc=$?
[[ $rc -eq 1 && $out == *"the show is over"* ]] || fail "the unpacked show: exit $rc: $out"

# The same inputs give the same package.
make_deb "$tmp/two"
cmp -s "$deb" "$tmp/two/${deb##*/}" || fail "two packages from the same build differ"

if [[ $failures -eq 0 ]]; then echo "deb: all checks passed"; fi
exit $((failures > 0))

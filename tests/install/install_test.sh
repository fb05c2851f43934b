#!/usr/bin/env bash
# The installation as a user meets it: cmake --install into a prefix of its own, the installed
# show played headless from another folder through retrace-play, the installation moved, the
# man pages, the bash completion and the desktop entry.
#   install_test.sh BUILD
set -uo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect WHAT WANTED-EXIT WANTED-TEXT: the last run's exit code and output ($rc, $out).
expect() {
    [[ $rc -eq $2 ]] || fail "$1: exit $rc, wanted $2; output: $out"
    [[ -z "$3" || "$out" == *"$3"* ]] || fail "$1: no \"$3\" in: $out"
}

prefix="$tmp/first place"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log"; echo "FAIL: cmake --install"; exit 1; }

home="$tmp/home"
elsewhere="$tmp/elsewhere"
mkdir -p "$home" "$elsewhere"
# play [ENV...] -- ARGS: retrace-play headless from another folder, keys on standard input.
play() {
    local envs=()
    while [[ $# -gt 0 && $1 != -- ]]; do envs+=("$1"); shift; done
    shift
    out=$(cd "$elsewhere" && env -u XDG_STATE_HOME HOME="$home" RETRACE_PLATFORM=headless \
        RETRACE_ESC_AT=30 "${envs[@]}" "$prefix/bin/retrace-play" "$@" 2>&1 <"$keys")
    rc=$?
}
state="$home/.local/state/retrace"
keys="$tmp/keys"

# First run: the mode menu asks; key 2, Esc at frame 30.
echo 2 >"$keys"
play --
expect "first run" 1 "Select videomode:"
[[ "$out" == *"the show is over"* ]] || fail "first run: no sign-off line: $out"
[[ -f "$state/krnl.log" && ! -L "$state/krnl.log" ]] || fail "no krnl.log in $state"
[[ -L "$state/ilvano.xm" && -f "$state/ilvano.xm" ]] || fail "no link to the data set in $state"
[[ -z "$(ls -A "$elsewhere")" ]] || fail "the show wrote into the folder it was started from: $(ls -A "$elsewhere")"
[[ $(stat -c %a "$state") == 700 ]] || fail "the user's folder is not private: $(stat -c %a "$state")"

# The user's krnl.cfg: the menu stops asking; a bad one is logged in the user's krnl.log.
: >"$keys"
echo "320 200 32" >"$state/krnl.cfg"
play --
expect "krnl.cfg" 1 "krnl.cfg found!"
[[ "$out" != *"Select videomode"* ]] || fail "krnl.cfg: the menu still asked"
echo "0 200 16" >"$state/krnl.cfg"
play --
expect "bad krnl.cfg" 10 "Error in Krnl.cfg"
grep -q "Error in Krnl.cfg" "$state/krnl.log" || fail "the display error is not in $state/krnl.log"
echo "320 200 32" >"$state/krnl.cfg"

# A file of the user's own with a data file's name stays; links that lead nowhere go.
echo mine >"$state/color.dat"
ln -s "$tmp/gone" "$state/gone.raw"
play --
expect "own file" 1 "krnl.cfg found!"
[[ $(cat "$state/color.dat") == mine ]] || fail "the user's own color.dat was replaced"
[[ ! -L "$state/gone.raw" ]] || fail "a dangling link was left in $state"
rm "$state/color.dat"

# XDG_STATE_HOME when absolute; a relative one is ignored as the base directory rules say.
echo 2 >"$keys"
play XDG_STATE_HOME="$tmp/xdg" --
: >"$keys"
expect "XDG_STATE_HOME" 1 "Select videomode:"
[[ -L "$tmp/xdg/retrace/ilvano.xm" ]] || fail "XDG_STATE_HOME was not used"
play XDG_STATE_HOME=relative/state --
expect "relative XDG_STATE_HOME" 1 "krnl.cfg found!"
[[ ! -e "$elsewhere/relative" ]] || fail "a relative XDG_STATE_HOME was used"

# The installation moved: the links follow it.
mv "$prefix" "$tmp/moved"
prefix="$tmp/moved"
play --
expect "moved installation" 1 "krnl.cfg found!"
[[ $(readlink "$state/ilvano.xm") == "$prefix/share/retrace/data/ilvano.xm" ]] ||
    fail "the links did not follow the move: $(readlink "$state/ilvano.xm")"

# The launcher's own failures: exit 1 and a line that says why.
touch "$tmp/a-file"
while IFS='|' read -r what envs text; do
    # shellcheck disable=SC2086
    out=$(cd "$elsewhere" && env -u XDG_STATE_HOME $envs "$prefix/bin/retrace-play" 2>&1 </dev/null)
    rc=$?
    expect "$what" 1 "$text"
done <<TABLE
no home|-u HOME|neither XDG_STATE_HOME nor HOME is set
state folder under a file|XDG_STATE_HOME=$tmp/a-file|cannot make the folder $tmp/a-file/retrace
TABLE
# Another user: the installation is root's and read-only to them. As root the test runs them as
# nobody; as anyone else, as themselves.
as_user=()
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if [[ $(id -u) -ne 0 || ${#as_user[@]} -gt 0 ]]; then
    chmod 755 "$tmp"
    user_home="$tmp/user-home"
    mkdir -p "$user_home" "$tmp/root-owned/retrace"
    [[ $(id -u) -eq 0 ]] && chown 65534:65534 "$user_home"
    chmod 555 "$tmp/root-owned" "$tmp/root-owned/retrace"
    while IFS='|' read -r what envs wanted text; do
        # shellcheck disable=SC2086
        out=$(cd / && echo 2 | "${as_user[@]}" env -u XDG_STATE_HOME HOME="$user_home" \
            RETRACE_PLATFORM=headless RETRACE_ESC_AT=10 $envs "$prefix/bin/retrace-play" 2>&1)
        rc=$?
        expect "another user: $what" "$wanted" "$text"
    done <<TABLE
plays in their own folder||1|the show is over
a folder they cannot write|XDG_STATE_HOME=$tmp/root-owned|1|cannot write into the folder $tmp/root-owned/retrace
a folder they cannot make|XDG_STATE_HOME=$tmp/root-owned/retrace/sub|1|cannot make the folder $tmp/root-owned/retrace/sub/retrace
TABLE
    [[ -L "$user_home/.local/state/retrace/ilvano.xm" ]] || fail "another user: no links in their own folder"
    chmod 755 "$tmp/root-owned" "$tmp/root-owned/retrace"
fi

mv "$prefix/share/retrace/data/ilvano.xm" "$tmp/ilvano.xm"
play --
expect "data set missing" 1 "the installed data set is missing"
mv "$tmp/ilvano.xm" "$prefix/share/retrace/data/ilvano.xm"

# Every installed program: --help, a man page made from it that renders without a warning, and
# bash completion under its name.
for exe in "$prefix"/bin/*; do
    name=${exe##*/}
    help=$("$exe" --help 2>&1) || fail "$name --help exits $?"
    page="$prefix/share/man/man1/$name.1"
    if [[ ! -f "$page" ]]; then
        fail "no man page for $name"
        continue
    fi
    text=$(MANWIDTH=200 man --warnings -l "$page" 2>"$tmp/man.err")
    [[ ! -s "$tmp/man.err" ]] || fail "man -l $name.1: $(cat "$tmp/man.err")"
    first=$(printf '%s\n' "$help" | head -1 | tr -s ' ')
    [[ "$(printf '%s\n' "$text" | tr -s ' ')" == *"$first"* ]] ||
        fail "the man page of $name lacks its --help line: $first"
    [[ -f "$prefix/share/bash-completion/completions/$name" ]] || fail "no bash completion for $name"
done
version=$("$prefix/bin/retrace-play" --version) || fail "retrace-play --version exits $?"
[[ $version == "retrace-play "[0-9]* ]] || fail "retrace-play --version: $version"

# Completion: subcommands, and options as the program's --help lists them.
completion="$prefix/share/bash-completion/completions/retrace"
while IFS='|' read -r line cword wanted; do
    got=$(PATH="$prefix/bin:$PATH" bash -c 'source "$1"; COMP_WORDS=($2); COMP_CWORD=$3
        _retrace_complete; echo "${COMPREPLY[*]}"' _ "$completion" "$line" "$cword")
    [[ " $got " == *" $wanted "* ]] || fail "completion of \"$line\": \"$got\", wanted \"$wanted\" among them"
done <<'TABLE'
retrace-data p|1|preview
retrace-data p|1|pack
retrace-scene r|1|render
retrace-scene render x.3ds --fr|3|--frames
retrace-capture --seg|1|--segments
retrace-play s|1|setup
TABLE

# The desktop entry: valid, its Exec line the launcher of this installation (as installed: the
# first place), its icon a 256 x 256 PNG.
entry="$tmp/first place/share/applications/retrace.desktop"
mv "$prefix" "$tmp/first place"
prefix="$tmp/first place"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
fi
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ $exec_line == "\"$prefix/bin/retrace-play\"" ]] || fail "Exec line: $exec_line"
icon=$(sed -n 's/^Icon=//p' "$entry")
# A PNG's signature, then the header chunk's width and height.
header=$(od -An -tx1 -N24 "$icon" 2>/dev/null | tr -d ' \n')
[[ $header == 89504e470d0a1a0a0000000d494844520000010000000100 ]] ||
    fail "icon $icon is not a 256 x 256 PNG: $header"
grep -q '^Terminal=true$' "$entry" || fail "the entry does not open a terminal for the menus"

if [[ $failures -eq 0 ]]; then echo "install: all checks passed"; fi
exit $((failures > 0))

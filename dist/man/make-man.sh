#!/bin/sh
# Writes the man page of a program from its own --help, so the two say the same:
#   make-man.sh PROGRAM NAME SUMMARY VERSION SECTIONS OUT
# NAME is the command's name, SUMMARY its one-line description, SECTIONS a file of roff sections
# added after the help text (FILES, SEE ALSO). The date is SOURCE_DATE_EPOCH's when it is set.
set -eu
if [ $# -ne 6 ]; then
    echo "usage: make-man.sh PROGRAM NAME SUMMARY VERSION SECTIONS OUT" >&2
    exit 2
fi
program=$1 name=$2 summary=$3 version=$4 sections=$5 out=$6

help=$("$program" --help) || { echo "make-man: $program --help failed" >&2; exit 1; }
[ -n "$help" ] || { echo "make-man: $program --help printed nothing" >&2; exit 1; }
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d')
else
    date=$(LC_ALL=C date -u '+%Y-%m-%d')
fi
# Text to roff: backslashes and minus signs escaped, no line read as a request.
roff() {
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}
title=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
tmp=$out.tmp.$$
trap 'rm -f "$tmp"' EXIT
{
    printf '.TH %s 1 "%s" "%s %s" "User Commands"\n' "$title" "$date" "$name" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$(printf '%s' "$name" | roff)" "$(printf '%s' "$summary" | roff)"
    printf '.SH DESCRIPTION\n.nf\n'
    printf '%s\n' "$help" | roff
    printf '.fi\n'
    cat "$sections"
} >"$tmp"
mv "$tmp" "$out"
trap - EXIT

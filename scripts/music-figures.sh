#!/bin/sh
# Figures for a capture of the show's sound: loudness and its range, the stereo width, the
# level of the ending, and the loudness every five seconds.
#   scripts/music-figures.sh show.wav        (from: cd build/release/data && ../retrace-capture show.wav)
set -eu
wav=${1:?usage: music-figures.sh FILE.wav}
[ -r "$wav" ] || { echo "music-figures: cannot read $wav" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

command -v sox >/dev/null || { echo "music-figures: needs sox (apt-get install sox)" >&2; exit 1; }
soxi -t "$wav" >/dev/null 2>&1 || { echo "music-figures: $wav is not a sound file sox can read" >&2; exit 1; }
if command -v ffmpeg >/dev/null; then
    ffmpeg -nostats -hide_banner -i "$wav" -af ebur128 -f null - 2>"$tmp/r128" || true
    printf 'integrated loudness: %s LUFS\n' "$(sed -n 's/^ *I: *\(-*[0-9.]*\) LUFS/\1/p' "$tmp/r128" | tail -1)"
    printf 'loudness range:      %s LU\n' "$(sed -n 's/^ *LRA: *\([0-9.]*\) LU/\1/p' "$tmp/r128" | tail -1)"
else
    echo "loudness: ffmpeg is not installed (apt-get install ffmpeg), EBU R128 figures left out"
fi

rms_db() { f=$1; shift; sox "$f" -n "$@" stat 2>&1 | awk '/RMS     amplitude/ { a = $3 } END { if (a > 0) printf "%.1f", 20 * log(a) / log(10); else print "-inf" }'; }
peak_db() { f=$1; shift; sox "$f" -n "$@" stat 2>&1 | awk '/Maximum amplitude/ { a = $3 } /Minimum amplitude/ { b = -$3 } END { m = a > b ? a : b; if (m > 0) printf "%.1f", 20 * log(m) / log(10); else print "-inf" }'; }

mid=$(rms_db "$wav" remix 1v0.5,2v0.5)
side=$(rms_db "$wav" remix 1v0.5,2v-0.5)
printf 'mid %s dB, side %s dB: side %s dB under mid\n' "$mid" "$side" "$(echo "$mid $side" | awk '{ printf "%.1f", $1 - $2 }')"

printf 'last 50 ms: RMS %s dBFS, peak %s dBFS\n' "$(rms_db "$wav" remix 1v0.5,2v0.5 trim -0.05)" \
    "$(peak_db "$wav" trim -0.05 remix 1v0.5,2v0.5)"
printf 'last 2 s:   RMS %s dBFS\n' "$(rms_db "$wav" remix 1v0.5,2v0.5 trim -2)"

# Loudness of every segment of the show (its first frames at 70 Hz; the last is one frame).
printf 'segment RMS (dBFS):'
set -- 0 1041 1402 1763 3203 4164 6245 8485 9686 10087 10287 10288
k=1
while [ $# -ge 2 ]; do
    printf ' %d:%s' "$k" "$(rms_db "$wav" remix 1v0.5,2v0.5 trim "$(awk -v f="$1" 'BEGIN { printf "%.4f", f / 70 }')" \
        "$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b - a) / 70 }')")"
    shift
    k=$((k + 1))
done
printf '\n'

# Loudness every five seconds (momentary windows averaged by RMS of the mid signal).
len=$(soxi -D "$wav")
printf '5 s RMS (dBFS):'
t=0
while awk -v t="$t" -v l="$len" 'BEGIN { exit !(t + 5 <= l) }'; do
    printf ' %s' "$(rms_db "$wav" remix 1v0.5,2v0.5 trim "$t" 5)"
    t=$((t + 5))
done
printf '\n'

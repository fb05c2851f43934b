#!/bin/sh
# Figures for a capture of the show's sound: loudness and its range, the stereo width, the
# share of the energy above 5 kHz, the level of the ending, and the loudness every five
# seconds; given the module too, the patterns whose length is not a whole number of 8-row
# half bars and the largest step between two tempos in a row.
#   scripts/music-figures.sh show.wav [ilvano.xm]
#       (from: cd build/release/data && ../retrace-capture show.wav)
set -eu
wav=${1:?usage: music-figures.sh FILE.wav [MODULE.xm]}
xm=${2:-}
[ -r "$wav" ] || { echo "music-figures: cannot read $wav" >&2; exit 1; }
[ -z "$xm" ] || [ -r "$xm" ] || { echo "music-figures: cannot read $xm" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

if [ -n "$xm" ]; then
    cc=${CC:-cc}
    command -v "$cc" >/dev/null || { echo "music-figures: needs a C compiler for the module figures (apt-get install gcc)" >&2; exit 1; }
    cat >"$tmp/xm.c" <<'C'
/* Pattern lengths and the tempo changes of an XM module, in the order it plays. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* data;
static long size;

static unsigned get(long at, int n)
{
    unsigned v = 0;
    if (at < 0 || at + n > size) {
        fprintf(stderr, "music-figures: %s ends inside its header or a pattern\n", "the module");
        exit(1);
    }
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | data[at + i];
    return v;
}

int main(int argc, char** argv)
{
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "music-figures: cannot open %s\n", argv[1]);
        return 1;
    }
    data = malloc(1 << 24);
    size = (long)fread(data, 1, 1 << 24, f);
    fclose(f);
    if (size < 80 || memcmp(data, "Extended Module: ", 17) != 0) {
        fprintf(stderr, "music-figures: %s is not an XM module\n", argv[1]);
        return 1;
    }
    unsigned header = get(60, 4), length = get(64, 2), channels = get(68, 2), patterns = get(70, 2);
    unsigned bpm = get(78, 2);
    if (length > 256 || patterns > 256 || channels == 0 || channels > 64) {
        fprintf(stderr, "music-figures: %s has an implausible header\n", argv[1]);
        return 1;
    }
    long at = 60 + (long)header;
    long start[256];
    unsigned rows[256];
    int odd = 0;
    for (unsigned p = 0; p < patterns; ++p) {
        unsigned plen = get(at, 4);
        rows[p] = get(at + 5, 2);
        unsigned packed = get(at + 7, 2);
        start[p] = at + (long)plen;
        at = start[p] + (long)packed;
        if (rows[p] % 8) {
            if (!odd)
                printf("patterns of a length not a multiple of 8:");
            printf(" %u (%u rows)", p, rows[p]);
            ++odd;
        }
    }
    printf("%s%d patterns of %u with a length not a multiple of 8 (target 0)\n", odd ? "\n" : "", odd, patterns);
    /* Walk the order table; effect F with a parameter of 32 and more sets the BPM. */
    unsigned tempo[4096];
    int changes = 0;
    tempo[changes++] = bpm;
    for (unsigned o = 0; o < length; ++o) {
        unsigned p = get(80 + o, 1);
        if (p >= patterns)
            continue;
        long q = start[p];
        for (unsigned r = 0; r < rows[p]; ++r)
            for (unsigned c = 0; c < channels; ++c) {
                unsigned char b = (unsigned char)get(q++, 1), note = 0, ins = 0, vol = 0, eff = 0, par = 0;
                unsigned mask = b & 0x80 ? b : 0x1F;
                if (!(b & 0x80))
                    note = b;
                else if (mask & 1)
                    note = (unsigned char)get(q++, 1);
                if (mask & 2)
                    ins = (unsigned char)get(q++, 1);
                if (mask & 4)
                    vol = (unsigned char)get(q++, 1);
                if (mask & 8)
                    eff = (unsigned char)get(q++, 1);
                if (mask & 16)
                    par = (unsigned char)get(q++, 1);
                (void)note, (void)ins, (void)vol;
                if (eff == 0x0F && par >= 32 && par != tempo[changes - 1] && changes < 4096)
                    tempo[changes++] = par;
            }
    }
    int step = 0;
    printf("tempi in order (BPM):");
    for (int i = 0; i < changes; ++i) {
        printf(" %u", tempo[i]);
        if (i && abs((int)tempo[i] - (int)tempo[i - 1]) > step)
            step = abs((int)tempo[i] - (int)tempo[i - 1]);
    }
    printf("\nlargest step between two tempos in a row: %d BPM (target <= 1)\n", step);
    return 0;
}
C
    "$cc" -O2 -o "$tmp/xm" "$tmp/xm.c" || { echo "music-figures: the module helper does not compile" >&2; exit 1; }
    "$tmp/xm" "$xm"
fi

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

all=$(rms_db "$wav" remix 1v0.5,2v0.5)
high=$(rms_db "$wav" remix 1v0.5,2v0.5 sinc 5k)
printf 'energy above 5 kHz: %s %% (target >= 5 %%)\n' "$(echo "$all $high" | awk '{ printf "%.1f", 100 * 10 ^ (($2 - $1) / 10) }')"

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

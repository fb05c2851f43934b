#!/bin/sh
# Figures for a whole-show capture of the pictures, one line each:
#   the flare scenes' brightness jumps and their share of white, the tunnel's frame-to-frame
#   change, the red of the ball scene, the green levels of the cave, and how much of the cave's
#   third run differs from its second.
#   scripts/picture-figures.sh FRAMES/    (from: cd build/release/data && ../retrace-capture FRAMES/)
# FRAMES/ holds the PNGs retrace-capture writes, one per displayed frame at 70 Hz.
set -eu
dir=${1:?usage: picture-figures.sh FRAMES/}
[ -r "$dir/000000.png" ] || { echo "picture-figures: no frames in $dir (000000.png missing)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "picture-figures: needs ffmpeg (apt-get install ffmpeg)" >&2; exit 1; }
cc=${CC:-cc}
command -v "$cc" >/dev/null || { echo "picture-figures: needs a C compiler (apt-get install gcc)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

cat >"$tmp/figures.c" <<'C'
/* Reads 320 x 200 RGB frames from standard input and prints the figures. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define W 320
#define H 200
#define PIX (W * H)
#define FRAME (PIX * 3)

/* First displayed frame of each segment at 70 Hz, and the end of the show. */
static const long starts[12] = {0, 1041, 1402, 1763, 3203, 4164, 6245, 8485, 9686, 10087, 10287, 10288};

static int segment_of(long f)
{
    for (int s = 0; s < 11; ++s)
        if (f < starts[s + 1])
            return s + 1;
    return 12;
}

static int cmp_double(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double percentile(double* v, long n, double p)
{
    qsort(v, (size_t)n, sizeof *v, cmp_double);
    double k = p * (double)(n - 1);
    long i = (long)k;
    return i + 1 < n ? v[i] + (k - (double)i) * (v[i + 1] - v[i]) : v[i];
}

int main(void)
{
    unsigned char* cur = malloc(FRAME);
    unsigned char* prev = malloc(FRAME);
    long n4 = starts[4] - starts[3];
    unsigned char* seg4 = malloc((size_t)n4 * FRAME);
    double* lum[2] = {malloc(sizeof(double) * 4000), malloc(sizeof(double) * 4000)};
    long nlum[2] = {0, 0}, white_best[2] = {0, 0};
    double lum_best[2] = {-1, -1};
    double tunnel_diff = 0;
    long tunnel_pairs = 0, tunnel_same = 0;
    double red_sum = 0;
    long red_frames = 0;
    static char green_seen[256];
    long differ7 = 0, compared7 = 0;
    long f = 0;
    if (!cur || !prev || !seg4 || !lum[0] || !lum[1]) {
        fprintf(stderr, "picture-figures: out of memory\n");
        return 1;
    }
    while (fread(cur, 1, FRAME, stdin) == FRAME) {
        int s = segment_of(f);
        if (s == 1 || s == 5) {
            int k = s == 5;
            double sum = 0;
            long white = 0;
            for (long i = 0; i < PIX; ++i) {
                const unsigned char* p = cur + 3 * i;
                sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                white += p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
            }
            double m = sum / PIX;
            if (nlum[k] < 4000)
                lum[k][nlum[k]++] = m;
            if (m > lum_best[k]) {
                lum_best[k] = m;
                white_best[k] = white;
            }
        }
        if ((s == 3 || s == 6) && f > starts[s - 1]) {
            long d = 0;
            for (long i = 0; i < FRAME; ++i)
                d += abs((int)cur[i] - (int)prev[i]);
            if (d == 0)
                ++tunnel_same;
            else {
                tunnel_diff += (double)d / FRAME;
                ++tunnel_pairs;
            }
        }
        if (s >= 8 && s <= 10) {
            long r = 0;
            for (long i = 0; i < PIX; ++i)
                r += cur[3 * i];
            red_sum += (double)r / PIX;
            ++red_frames;
        }
        if (s == 2 || s == 4 || s == 7)
            for (long i = 0; i < PIX; ++i)
                green_seen[cur[3 * i + 1]] = 1;
        if (s == 4)
            memcpy(seg4 + (size_t)(f - starts[3]) * FRAME, cur, FRAME);
        if (s == 7 && f - starts[6] < n4) {
            ++compared7;
            differ7 += memcmp(seg4 + (size_t)(f - starts[6]) * FRAME, cur, FRAME) != 0;
        }
        unsigned char* t = prev;
        prev = cur;
        cur = t;
        ++f;
    }
    if (f != starts[11]) {
        fprintf(stderr, "picture-figures: %ld frames read, a whole show at 70 Hz has %ld\n", f, starts[11]);
        return 1;
    }
    for (int k = 0; k < 2; ++k) {
        double* v = lum[k];
        long n = nlum[k];
        double med = percentile(v, n, 0.5), p99 = percentile(v, n, 0.99);
        printf("segment %d: mean luminance median %.1f, 99th percentile %.1f: jump %.1f (target <= 40)\n",
               k ? 5 : 1, med, p99, p99 - med);
        printf("segment %d: full white in the brightest frame: %.2f %% (target <= 2 %%)\n", k ? 5 : 1,
               100.0 * (double)white_best[k] / PIX);
    }
    printf("segments 3 and 6: mean change between differing frames %.1f over %ld pairs, %ld pairs the same (target <= 18)\n",
           tunnel_pairs ? tunnel_diff / (double)tunnel_pairs : 0.0, tunnel_pairs, tunnel_same);
    printf("segments 8-10: mean red %.1f (target <= 70)\n", red_frames ? red_sum / (double)red_frames : 0.0);
    int levels = 0;
    for (int i = 0; i < 256; ++i)
        levels += green_seen[i];
    printf("segments 2, 4 and 7: distinct green levels %d (target >= 48)\n", levels);
    printf("segment 7: frames differing from segment 4's at the same offset: %.1f %% of %ld (target >= 45 %%)\n",
           compared7 ? 100.0 * (double)differ7 / (double)compared7 : 0.0, compared7);
    return 0;
}
C
"$cc" -O2 -o "$tmp/figures" "$tmp/figures.c" || { echo "picture-figures: the helper does not compile" >&2; exit 1; }
ffmpeg -nostdin -v error -framerate 70 -i "$dir/%06d.png" -f rawvideo -pix_fmt rgb24 - | "$tmp/figures"

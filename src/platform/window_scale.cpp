// The window's processor-side scaling (see window_scale.h). The columns of a source row are
// scaled once per row and kept; the output rows then copy one of them or mix two.
#include "platform/window_scale.h"

#include <algorithm>
#include <cstring>

namespace {

// Both channels in each half of a pixel at once: (p * (256 - w) + q * w + 128) >> 8 per
// channel, no carry between them (each sum stays below 65536).
uint32_t mix_pixel(uint32_t p, uint32_t q, uint32_t w)
{
    const uint32_t v = 256 - w;
    uint32_t rb = (((p & 0x00FF00FF) * v + (q & 0x00FF00FF) * w + 0x00800080) >> 8) & 0x00FF00FF;
    uint32_t ag =
        (((p >> 8) & 0x00FF00FF) * v + ((q >> 8) & 0x00FF00FF) * w + 0x00800080) & 0xFF00FF00;
    return rb | ag;
}

// The same per byte, over whole rows (the compiler keeps it in vector registers).
void mix_rows(const uint32_t* p, const uint32_t* q, uint32_t w, uint32_t* out, uint32_t n)
{
    const auto* __restrict a = reinterpret_cast<const uint8_t*>(p);
    const auto* __restrict b = reinterpret_cast<const uint8_t*>(q);
    auto* __restrict o = reinterpret_cast<uint8_t*>(out);
    const uint16_t wb = uint16_t(w), wa = uint16_t(256 - w);
    for (size_t i = 0; i < size_t(n) * 4; ++i)
        o[i] = uint8_t(uint16_t(a[i] * wa + b[i] * wb + 128) >> 8);
}

// Source row s scaled across into one of the two kept rows, not the one numbered `keep`;
// the number of the row that holds it.
int scaled_row(ScaleWork& k, const uint32_t* src, uint32_t s, int keep)
{
    for (int i = 0; i < 2; ++i)
        if (k.row_valid[i] && k.row_of[i] == s)
            return i;
    int i = keep == 0 ? 1 : keep == 1 ? 0 : (k.row_valid[0] ? 1 : 0);
    if (keep < 0 && k.row_valid[0] && k.row_valid[1])
        i = k.row_of[0] < k.row_of[1] ? 0 : 1;  // rows only go down: drop the upper one
    const uint32_t* __restrict row = src + size_t(s) * k.sw;
    const ScaleTap* __restrict xs = k.xs.data();
    uint32_t* __restrict out = k.rows[i].data();
    const uint32_t n = k.dw;
    if (k.block_w) {  // whole blocks across: each pixel repeated, nothing mixed
        const uint32_t* __restrict col = k.cols.data();
        for (uint32_t x = 0; x < n; ++x)
            out[x] = row[col[x]];
    } else {
        for (uint32_t x = 0; x < n; ++x) {
            const ScaleTap t = xs[x];
            out[x] = t.w ? mix_pixel(row[t.a], row[t.b], t.w) : row[t.a];
        }
    }
    k.row_of[i] = s;
    k.row_valid[i] = true;
    return i;
}

}  // namespace

void window_scale_taps(uint32_t source, uint32_t output, std::vector<ScaleTap>& taps)
{
    taps.resize(output);
    if (source == 0 || output == 0)
        return;
    // The blow-up: k x k blocks, at least as many pixels as the output. Output pixel x samples
    // the blown-up axis at (x + 0.5) * big / output - 0.5, between blown-up pixels i and i + 1.
    const uint64_t k = (uint64_t(output) + source - 1) / source;
    const uint64_t big = k * source, den = 2 * uint64_t(output);
    for (uint32_t x = 0; x < output; ++x) {
        const uint64_t at = (2 * uint64_t(x) + 1) * big - output;  // big >= output: never < 0
        const uint64_t i = at / den;
        const uint32_t w = uint32_t(((at % den) * 256 + output) / den);
        ScaleTap t{uint32_t(i / k), uint32_t(std::min(i + 1, big - 1) / k), w};
        if (t.a == t.b || t.w == 0)
            t = {t.a, t.a, 0};
        else if (t.w >= 256)
            t = {t.b, t.b, 0};
        taps[x] = t;
    }
}

void window_scale(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, uint32_t dw,
                  uint32_t dh, size_t dst_stride, ScaleWork& work)
{
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return;
    if (work.sw != sw || work.sh != sh || work.dw != dw || work.dh != dh) {
        work.sw = sw;
        work.sh = sh;
        work.dw = dw;
        work.dh = dh;
        window_scale_taps(sw, dw, work.xs);
        work.block_w = dw % sw == 0 ? dw / sw : 0;
        work.cols.resize(dw);
        for (uint32_t x = 0; x < dw; ++x)
            work.cols[x] = work.xs[x].a;
        window_scale_taps(sh, dh, work.ys);
        for (auto& r : work.rows)
            r.resize(dw);
    }
    work.row_valid[0] = work.row_valid[1] = false;  // a new picture
    for (uint32_t y = 0; y < dh; ++y) {
        const ScaleTap& t = work.ys[y];
        uint32_t* out = dst + size_t(y) * dst_stride;
        int a = scaled_row(work, src, t.a, -1);
        if (t.w == 0) {
            std::memcpy(out, work.rows[a].data(), size_t(dw) * 4);
            continue;
        }
        int b = scaled_row(work, src, t.b, a);
        mix_rows(work.rows[a].data(), work.rows[b].data(), t.w, out, dw);
    }
}

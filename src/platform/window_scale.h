// The window's picture, scaled on the processor: the mode's pixels blown up by whole factors
// (each pixel a sharp block at least as large as its share of the output), then scaled
// smoothly to the output size. Only the output rows and columns that fall across the edge of
// two blocks mix two pixels; at whole multiples of the mode nothing is mixed at all. No SDL
// here: the window hands in its pixels and the place to put the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One output position along an axis: it shows source pixel a, mixed with source pixel b at
// weight w / 256 (w 0: a alone, and then b == a).
struct ScaleTap {
    uint32_t a, b, w;
};

// The taps of an axis of `source` pixels shown on `output` pixels (both at least 1).
void window_scale_taps(uint32_t source, uint32_t output, std::vector<ScaleTap>& taps);

// What window_scale keeps between calls (taps of the latest sizes, two scaled rows).
struct ScaleWork {
    uint32_t sw = 0, sh = 0, dw = 0, dh = 0;
    std::vector<ScaleTap> xs, ys;
    uint32_t block_w = 0;        // dw / sw when that is whole, else 0
    std::vector<uint32_t> cols;  // the source column of each output column (xs[x].a)
    std::vector<uint32_t> rows[2];
    uint32_t row_of[2] = {};
    bool row_valid[2] = {};
};

// Scales the sw x sh picture `src` (0x00RRGGBB words, rows sw words apart) to dw x dh at
// `dst`, whose rows are `dst_stride` words apart. Each channel of a mixed pixel is
// (p * (256 - w) + q * w + 128) >> 8, across columns first, then across rows.
void window_scale(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, uint32_t dw,
                  uint32_t dh, size_t dst_stride, ScaleWork& work);

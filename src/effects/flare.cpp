// Flares: a fixed-point walk over the 128 x 128 map, three channel tables, saturating adds.
#include "effects/flare.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/picture.h"

uint8_t* flare_map = nullptr;
uint8_t* flare_red = nullptr;
uint8_t* flare_green = nullptr;
uint8_t* flare_blue = nullptr;

namespace {

constexpr int FLARE_STEPS = 32768;  // 128 texels of 256 steps

// A row has at most 32768 steps (size 1).
constexpr int FLARE_MAX_STEPS = FLARE_STEPS;

// Adds add[i] (r << 16 | g << 8 | b) to out[i] channel by channel, each channel saturating
// at 255; bits 24-31 of the result are 0. Red is p >> 16, so a word with stray bits above 23
// gets red 255.
inline uint32_t add_saturated(uint32_t p, uint32_t a)
{
    if (p > 0x00FFFFFFu)
        p = (p & 0x0000FFFFu) | 0x00FF0000u;
    uint32_t rb = (p & 0x00FF00FFu) + (a & 0x00FF00FFu);
    const uint32_t rb_carry = rb & 0x01000100u;
    rb = (rb | (rb_carry - (rb_carry >> 8))) & 0x00FF00FFu;
    uint32_t g = (p & 0x0000FF00u) + (a & 0x0000FF00u);
    const uint32_t g_carry = g & 0x00010000u;
    g = (g | (g_carry - (g_carry >> 8))) & 0x0000FF00u;
    return rb | g;
}

// One row of the walk: out[i] gets amount[map_row[column[i]]] added, for i below n.
void add_row(uint32_t* out, const uint8_t* map_row, const uint8_t* column, const uint32_t* amount, int n)
{
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at once with packed saturating byte adds; the amounts' top bytes are 0, so
    // only a word with stray top bits needs the scalar path.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i a = _mm_setr_epi32(int(amount[map_row[column[i]]]), int(amount[map_row[column[i + 1]]]),
                                         int(amount[map_row[column[i + 2]]]), int(amount[map_row[column[i + 3]]]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(p, 24), zero)) != 0xFFFF) {
            for (int k = i; k < i + 4; ++k)
                out[k] = add_saturated(out[k], amount[map_row[column[k]]]);
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epu8(p, a));
    }
#endif
    for (; i < n; ++i)
        out[i] = add_saturated(out[i], amount[map_row[column[i]]]);
}

} // namespace

void flare_init()
{
    flare_free();
    flare_map = static_cast<uint8_t*>(std::calloc(FLARE_MAP_BYTES, 1));
    flare_red = static_cast<uint8_t*>(std::malloc(256));
    flare_green = static_cast<uint8_t*>(std::malloc(256));
    flare_blue = static_cast<uint8_t*>(std::malloc(256));
    if (!flare_map || !flare_red || !flare_green || !flare_blue) {
        flare_free();
        return;
    }
    for (int i = 0; i < 256; ++i) {
        flare_red[i] = uint8_t(i);
        flare_green[i] = uint8_t(i);
        // The upper half doubles and wraps: blue drops to 0 at 128 and climbs again.
        flare_blue[i] = i < 128 ? uint8_t(i) : uint8_t(2 * i);
    }
}

void flare_free()
{
    std::free(flare_map);
    std::free(flare_red);
    std::free(flare_green);
    std::free(flare_blue);
    flare_map = flare_red = flare_green = flare_blue = nullptr;
}

void flare_draw(float x, float y, float size, int w, int h, uint32_t* frame)
{
    if (!flare_map || !frame || w <= 0 || h <= 0)
        return;
    if (!(size >= 1.0f) || !std::isfinite(x) || !std::isfinite(y))
        return;
    // The step must fit an int. Steps above 32768 give a flare of width 0 whose sub-pixel
    // start can still land one step inside the map: at most one pixel, when x has a fraction.
    if (size >= 2147483648.0f)
        return;
    const int s = int(size);
    const int d = FLARE_STEPS / s;
    float left = x - float(d >> 1);
    float top = y - float(d >> 1);
    if ((left < 0 && left + float(d) < 0) || (top < 0 && top + float(d) < 0) || left >= float(w)
        || top >= float(h))
        return;

    const float sf = float(s);
    int u_start = 0, v_start = 0;
    int cw = d, ch = d;
    int u_end = FLARE_STEPS, v_end = FLARE_STEPS;
    if (left < 0) {
        u_start = int(-left * sf);
        cw = int(float(d) + left);
        left = 0;
    }
    if (top < 0) {
        v_start = int(-top * sf);
        ch = int(float(d) + top);
        top = 0;
    }
    if (left + float(cw) >= float(w))
        u_end = int(float(FLARE_STEPS) - (left + float(cw) - float(w - 2)) * sf);
    if (top + float(ch) >= float(h))
        v_end = int(float(FLARE_STEPS) - (top + float(ch) - float(h - 2)) * sf);
    // Sub-pixel start on u only; a whole-number left adds a full step.
    const int left_px = int(left);
    const int top_px = int(top);
    u_start = int((float(left_px + 1) - left) * sf + float(u_start));

    // The walk in fixed point, 8 fractional bits. Steps that land outside the frame are
    // skipped: the column range is cut once, the rows one by one.
    if (u_start >= u_end || v_start >= v_end)
        return;
    int first = 0;
    int count = int((int64_t(u_end) - u_start + s - 1) / s);
    if (left_px < 0)
        first = -left_px;
    if (left_px + count > w)
        count = w - left_px;
    if (first >= count)
        return;

    // One packed amount per map intensity (red, green and blue from their tables), and the
    // map column of every step, the same on every row.
    uint32_t amount[256];
    for (int m = 0; m < 256; ++m)
        amount[m] = uint32_t(flare_red[m]) << 16 | uint32_t(flare_green[m]) << 8 | flare_blue[m];
    uint8_t column[FLARE_MAX_STEPS];
    const int n = count - first;
    for (int i = 0; i < n; ++i)
        column[i] = uint8_t((u_start + (first + i) * s) >> 8);

    int row = top_px;
    for (int64_t v = v_start; v < v_end; v += s, ++row) {
        if (row < 0 || row >= h)
            continue;
        const uint8_t* map_row = flare_map + (v >> 8) * FLARE_MAP_SIDE;
        uint32_t* out = frame + ptrdiff_t(row) * w + left_px + first;
        add_row(out, map_row, column, amount, n);
    }
}

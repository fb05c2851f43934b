// Flares: a fixed-point walk over the 128 x 128 map, three channel tables, saturating adds.
#include "effects/flare.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "effects/picture.h"

uint8_t* flare_map = nullptr;
uint8_t* flare_red = nullptr;
uint8_t* flare_green = nullptr;
uint8_t* flare_blue = nullptr;

namespace {

constexpr int FLARE_STEPS = 32768;  // 128 texels of 256 steps

inline uint32_t add_saturated(uint32_t channel, uint8_t amount)
{
    const uint32_t v = channel + amount;
    return v > 255 ? 255 : v;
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
    // A step above 32768 leaves no column of the map to draw (u_start >= S > u_end).
    if (size >= 32769.0f)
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

    int row = top_px;
    for (int v = v_start; v < v_end; v += s, ++row) {
        if (row < 0 || row >= h)
            continue;
        const uint8_t* map_row = flare_map + (v >> 8) * FLARE_MAP_SIDE;
        uint32_t* out = frame + ptrdiff_t(row) * w;
        int col = left_px;
        for (int u = u_start; u < u_end; u += s, ++col) {
            if (col < 0 || col >= w)
                continue;
            const uint8_t m = map_row[u >> 8];
            const uint32_t p = out[col];
            const uint32_t r = add_saturated(p >> 16 & 255, flare_red[m]);
            const uint32_t g = add_saturated(p >> 8 & 255, flare_green[m]);
            const uint32_t b = add_saturated(p & 255, flare_blue[m]);
            out[col] = r << 16 | g << 8 | b;
        }
    }
}

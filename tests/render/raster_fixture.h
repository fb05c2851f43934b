// A target (a frame image four images high, tables and the show's clip window) for the
// set-up and filler tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/raster.h"

struct RasterFixture {
    std::vector<uint8_t> image = std::vector<uint8_t>(320 * 800, 0);
    std::vector<uint8_t> shade = std::vector<uint8_t>(16384);
    std::vector<uint8_t> fog = std::vector<uint8_t>(16384);
    RasterTarget target{};

    RasterFixture()
    {
        // Entry [k][j] of both tables encodes the row and column it came from, so a test
        // can read back which row and texel a pixel used (rows stay below 64).
        for (int k = 0; k < 64; ++k)
            for (int j = 0; j < 256; ++j) {
                shade[k * 256 + j] = static_cast<uint8_t>(k * 4 + (j & 3));
                fog[k * 256 + j] = static_cast<uint8_t>(k * 4 + (j & 3));
            }
        target = {image.data(), 320, 800, shade.data(), fog.data(), {0.0f, 320.0f, 15.0f, 165.0f}};
    }

    uint8_t at(int x, int y) const { return image[y * 320 + x]; }
    void clear() { std::fill(image.begin(), image.end(), 0); }
    int count_nonzero() const
    {
        int n = 0;
        for (uint8_t b : image)
            n += b != 0;
        return n;
    }
};

inline SpanVertex span(double x, double y, double u = 0, double v = 0, double i = 0, double f = 0)
{
    return {fixed_round(x * 65536), fixed_round(y * 65536), fixed_round(u * 65536),
            fixed_round(v * 65536), fixed_round(i * 65536), fixed_round(f * 65536)};
}

inline SetupVertex corner(float x, float y, float u = 0, float v = 0, float i = 0, float f = 0)
{
    return {x, y, u, v, i, f, 0};
}

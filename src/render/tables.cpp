// Palette, nearest-colour search, material ramps, shade and fog tables.

#include "render/tables.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The angle step of the brightness levels (a quarter turn in 64 steps).
constexpr double LEVEL_STEP = 0.015625;
constexpr double HALF_PI = 1.570796326795;
constexpr double ONE_63RD = 0.015873015873015876;

inline int component(int value)
{
    int c = static_cast<uint8_t>(value);
    return c > 63 ? 63 : c;
}

// Brightness of level k: the cosine of (63 - k) steps short of the full level.
inline double level_cos(int k) { return std::cos((63 - k) * LEVEL_STEP * HALF_PI); }

// A colour component truncated toward zero. A value that does not fit 32 bits (or NaN, from
// a material colour or shininess a file made huge) gives the "integer indefinite" 80000000h
// of the x87 store, which nearest_color takes as byte 0.
inline int truncate_component(double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    return static_cast<int>(value);
}

}  // namespace

void render_read_palette(const char* file_name, uint8_t* palette)
{
    // A file shorter than a palette: the seek before its start fails and leaves the file at
    // its first byte, so the whole file lands in the palette's first bytes (as the runtime's
    // own read of it for the colour table).
    if (FILE* f = std::fopen(file_name, "rb")) {
        if (std::fseek(f, -768, SEEK_END) != 0)
            std::rewind(f);
        uint8_t buffer[768];
        const size_t got = std::fread(buffer, 1, 768, f);
        std::memcpy(palette, buffer, got);
        std::fclose(f);
    }
    for (int k = 0; k < 768; ++k)
        palette[k] = static_cast<uint8_t>(palette[k] >> 2);
}

namespace {

// The palette as three arrays, for searches of many colours in one palette: the distances
// to all 256 entries are worked out first and their least found after, loops the compiler
// runs several entries at a time. The distances are whole numbers below 2^24, so float
// holds them and their sums exactly.
struct PaletteSearch {
    float red[256], green[256], blue[256];

    explicit PaletteSearch(const uint8_t* palette)
    {
        for (int e = 0; e < 256; ++e) {
            red[e] = palette[e * 3];
            green[e] = palette[e * 3 + 1];
            blue[e] = palette[e * 3 + 2];
        }
    }

    // The first entry with the least weighted distance below 1,000,000; entry 0 when none
    // is that near.
    int nearest(int r_in, int g_in, int b_in) const
    {
        const float r = static_cast<float>(component(r_in));
        const float g = static_cast<float>(component(g_in));
        const float b = static_cast<float>(component(b_in));
        float distance[256];
        for (int e = 0; e < 256; ++e) {
            const float dr = r - red[e], dg = g - green[e], db = b - blue[e];
            distance[e] = 77 * dr * dr + 150 * dg * dg + 29 * db * db;
        }
        float best = 1000000;
        for (int e = 0; e < 256; ++e)
            best = distance[e] < best ? distance[e] : best;
        if (best == 1000000)
            return 0;
        int e = 0;
        while (distance[e] != best)
            ++e;
        return e;
    }
};

}  // namespace

int nearest_color(const uint8_t* palette, int red, int green, int blue)
{
    return PaletteSearch(palette).nearest(red, green, blue);
}

void render_build_ramp(const uint8_t* palette, Material& m)
{
    const PaletteSearch search(palette);
    for (int i = 0; i < 64; ++i) {
        const double c = level_cos(i);
        const double s = std::pow(c, m.shininess * 200) * m.shininess_strength;
        const int r =
            truncate_component(63 * (c * m.diffuse.r + 0.25 * m.ambient.r + s * m.specular.r));
        const int g =
            truncate_component(63 * (c * m.diffuse.g + 0.25 * m.ambient.g + s * m.specular.g));
        const int b =
            truncate_component(63 * (c * m.diffuse.b + 0.25 * m.ambient.b + s * m.specular.b));
        m.ramp[i] = static_cast<uint8_t>(search.nearest(r, g, b));
    }
}

void render_build_shade_table(const uint8_t* palette, uint8_t* table)
{
    const PaletteSearch search(palette);
    for (int k = 0; k < 64; ++k) {
        const double c = level_cos(k);
        for (int j = 0; j < 256; ++j) {
            const int r = truncate_component(c * palette[j * 3]);
            const int g = truncate_component(c * palette[j * 3 + 1]);
            const int b = truncate_component(c * palette[j * 3 + 2]);
            table[k * 256 + j] = static_cast<uint8_t>(search.nearest(r, g, b));
        }
    }
}

void render_build_fog_table(const uint8_t* palette, const float fog_color[3], uint8_t* table)
{
    const PaletteSearch search(palette);
    const float fr = 63 * fog_color[0], fg = 63 * fog_color[1], fb = 63 * fog_color[2];
    for (int k = 0; k < 64; ++k) {
        const double e = k * ONE_63RD;
        for (int j = 0; j < 256; ++j) {
            const int r = truncate_component((1 - e) * palette[j * 3] + e * fr);
            const int g = truncate_component((1 - e) * palette[j * 3 + 1] + e * fg);
            const int b = truncate_component((1 - e) * palette[j * 3 + 2] + e * fb);
            table[k * 256 + j] = static_cast<uint8_t>(search.nearest(r, g, b));
        }
    }
}

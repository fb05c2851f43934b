// Palette, nearest-colour search, material ramps, shade and fog tables, textures.

#include "render/tables.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.h"
#include "render/render.h"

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

namespace {

// Opens a file named by a scene. The scenes were made where file names ignore case (3D
// Studio often stores them in capitals), so when the name as stored does not open, the one
// file of that directory whose name differs only in the case of A to Z is taken (the first
// in byte order when there are several).
FILE* open_scene_file(const char* file_name)
{
    if (FILE* f = std::fopen(file_name, "rb"))
        return f;
    namespace fs = std::filesystem;
    const fs::path path(file_name);
    const std::string leaf = path.filename().string();
    if (leaf.empty())
        return nullptr;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    std::string best;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (base_same_name(name.c_str(), leaf.c_str()) && (best.empty() || name < best))
            best = name;
    }
    if (best.empty())
        return nullptr;
    return std::fopen((dir / best).string().c_str(), "rb");
}

}  // namespace

uint32_t render_load_texture(const char* file_name, uint8_t* slot)
{
    FILE* f = file_name ? open_scene_file(file_name) : nullptr;
    if (f == nullptr)
        return ERR_CORRUPTED;
    // No texture file is longer than its header, the longest image ID, the longest colour
    // map and the pixels: what lies beyond is never read (nor waited for, from a device).
    std::vector<uint8_t> bytes;
    const bool read = base_read_stream(f, bytes, RENDER_TGA_MAX_BYTES);
    std::fclose(f);
    return read ? render_load_texture_bytes(bytes.data(), bytes.size(), slot) : ERR_CORRUPTED;
}

uint32_t render_load_texture_bytes(const uint8_t* data, size_t size, uint8_t* slot)
{
    if (size < 18)
        return ERR_CORRUPTED;
    const uint8_t* h = data;
    const unsigned id_length = h[0];
    const unsigned map_type = h[1];
    const unsigned map_length = h[5] | h[6] << 8;
    const unsigned map_bits = h[7];
    const unsigned width = h[12] | h[13] << 8;
    const unsigned height = h[14] | h[15] << 8;
    const unsigned depth = h[16];
    if (map_type != 1 || depth != 8 || width != 256 || height != 256 || map_bits != 24)
        return ERR_FORMAT;
    // The image ID and the colour map are skipped: the indices refer to the scene palette.
    // Pixels short of the whole image are copied as far as they go, and it is ERR_CORRUPTED.
    const size_t start = 18 + size_t(id_length) + 3 * size_t(map_length);
    const size_t have = size > start ? size - start : 0;
    const size_t whole = RENDER_TEXTURE_SIZE;
    const size_t got = have < whole ? have : whole;
    if (got)
        std::memcpy(slot, data + start, got);
    return got == whole ? 0 : ERR_CORRUPTED;
}

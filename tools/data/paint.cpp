/*
 * Paints in floating point, on canvases and coverage masks, and turns the result into bytes at the
 * very end. Shapes and text first go into a mask, which can be blurred or grown, and then
 * paint_blend or paint_add lays a colour through it onto the canvas. Canvas and mask are walked by
 * one shared index, so both must have the same size. Colour channels may pass 255 on the way;
 * paint_bytes brings them back into range.
 */
#include "paint.h"

#include "noise.h"

#include <algorithm>
#include <cmath>

Rgb rgb_mix(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb rgb_scale(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }

float paint_hash(int x, int y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    h *= 0x27D4EB2Du;
    h ^= h >> 16;
    // 24 bits fit a float exactly, so the largest result stays below 1; dividing all 32 bits could
    // round up to 1.
    return float(h & 0xFFFFFF) / float(0x1000000);
}

float paint_value_noise(float x, float y, uint32_t seed, int px, int py)
{
    return noise_value<paint_hash>(x, y, seed, px, py);
}

float paint_fbm(float x, float y, uint32_t seed, int octaves, int px, int py)
{
    // Needs at least one octave: with none, the mean is 0 / 0.
    return noise_fbm<paint_hash>(x, y, seed, octaves, px, py);
}

void paint_blend(Canvas& c, const Mask& m, Rgb colour, float alpha)
{
    for (size_t i = 0; i < c.px.size(); ++i) {
        float a = std::clamp(m.a[i] * alpha, 0.0f, 1.0f);
        if (a > 0)
            c.px[i] = rgb_mix(c.px[i], colour, a);
    }
}

void paint_add(Canvas& c, const Mask& m, Rgb colour)
{
    for (size_t i = 0; i < c.px.size(); ++i) {
        float a = m.a[i];
        c.px[i].r += colour.r * a;
        c.px[i].g += colour.g * a;
        c.px[i].b += colour.b * a;
    }
}

// Each pass averages along rows into tmp, then down columns back into the mask, so the cost grows
// with the radius, not its square. Three passes spread coverage up to 3 * radius pixels: 12 for
// radius 4.
void paint_blur(Mask& m, int radius)
{
    if (radius <= 0)
        return;
    std::vector<float> tmp(m.a.size());
    float n = float(2 * radius + 1);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k)
                    s += m.get(x + k, y);
                // Pixels outside count as 0 but n stays the same, so coverage fades near the
                // borders: with radius 1, a full mask's corner drops to 4/9 after one pass.
                tmp[size_t(y) * m.w + x] = s / n;
            }
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k) {
                    int yy = y + k;
                    if (yy >= 0 && yy < m.h)
                        s += tmp[size_t(yy) * m.w + x];
                }
                m.at(x, y) = s / n;
            }
    }
}

void paint_disc(Mask& m, float cx, float cy, float r, float soft)
{
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            float dx = float(x) + 0.5f - cx, dy = (float(y) + 0.5f - cy) * PAINT_PIXEL_ASPECT;
            float d = std::sqrt(dx * dx + dy * dy);
            // With r = 12 and soft = 1.2, coverage is 1 at d = 11.4, one half at 12 and 0 at 12.6.
            // soft must be above 0.
            float a = std::clamp((r - d) / soft + 0.5f, 0.0f, 1.0f);
            // The maximum joins overlapping shapes without adding their coverage past 1.
            m.at(x, y) = std::max(m.at(x, y), a);
        }
}

namespace {

// Code points of a UTF-8 text (broken bytes become '?').
std::vector<uint32_t> code_points(const std::string& s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = uint8_t(s[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : -1;
        // A sequence cut off by the end of the text also counts as broken. Only one byte is
        // skipped, so a four-byte character gives four '?'.
        if (extra < 0 || i + size_t(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
            out.push_back('?');
            ++i;
            continue;
        }
        // The bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9.
        uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : (c & 0x0F);
        for (int k = 1; k <= extra; ++k)
            code = (code << 6) | (uint8_t(s[i + size_t(k)]) & 0x3F);
        out.push_back(code);
        i += size_t(extra) + 1;
    }
    return out;
}

}  // namespace

int paint_text_width(const PsfFont& font, const std::string& text, int sx)
{
    // Counts code points, not bytes, to match how far paint_text moves its pen.
    return int(code_points(text).size()) * font.width * sx;
}

void paint_text(Mask& m, const PsfFont& font, const std::string& text, int x, int y, int sx, int sy)
{
    int pen = x;
    for (uint32_t cp : code_points(text)) {
        int g = psf_glyph(font, cp);
        for (int gy = 0; gy < font.height; ++gy)
            for (int gx = 0; gx < font.width; ++gx) {
                if (!psf_pixel(font, g, gx, gy))
                    continue;
                for (int yy = 0; yy < sy; ++yy)
                    for (int xx = 0; xx < sx; ++xx) {
                        int px = pen + gx * sx + xx, py = y + gy * sy + yy;
                        // Clipping each pixel lets text run partly off the mask.
                        if (px >= 0 && py >= 0 && px < m.w && py < m.h)
                            m.at(px, py) = 1.0f;
                    }
            }
        pen += font.width * sx;
    }
}

Mask paint_grow(const Mask& m, int steps)
{
    Mask out = m;
    for (int s = 0; s < steps; ++s) {
        // Reading from a copy limits each step to one pixel; in place, coverage would run on along
        // the scan. Two steps turn one pixel into a 5 x 5 square.
        Mask src = out;
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                float v = src.get(x, y);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        v = std::max(v, src.get(x + dx, y + dy));
                out.at(x, y) = v;
            }
    }
    return out;
}

std::vector<uint8_t> paint_bytes(const Canvas& c, int cut)
{
    std::vector<uint8_t> out(c.px.size() * 3);
    auto byte = [cut](float v) {
        int b = int(std::lround(std::clamp(v, 0.0f, 255.0f)));
        // The cut follows rounding and acts on each channel alone: with cut 6, 5.6 becomes 6 and
        // stays, 5.4 becomes 0.
        return uint8_t(b < cut ? 0 : b);
    };
    for (size_t i = 0; i < c.px.size(); ++i) {
        out[3 * i] = byte(c.px[i].r);
        out[3 * i + 1] = byte(c.px[i].g);
        out[3 * i + 2] = byte(c.px[i].b);
    }
    return out;
}

// The show's 2D data: palette, raw pictures, flare map, tunnel texture and their archive.
// Every picture is painted here by code; the text uses Debian's console fonts.
#include "build.h"

#include "archive_writer.h"
#include "paint.h"
#include "pictures.h"
#include "scene_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

// The palette spends its 256 entries on the two bytes the display shows, byte 0 (blue) and
// byte 1 (green); byte 2, never shown, stays 0. Entry 0 is black, the cleared background.
// The others are eight ramps from near-black to full brightness, one per hue the scenes'
// materials and textures use (from deep blue through the greys of rock, marble and chrome to
// the green of the glowing crystals), 32 levels each, closer together in the dark where the
// shading spends most of its levels: a lit surface gets a smooth run of shades, not 16 steps.
namespace {
constexpr float PALETTE_HUES[8] = {8, 22, 35, 42, 47, 53, 63, 78};  // degrees from blue to green
constexpr int PALETTE_LEVELS = 32;
constexpr float PALETTE_GAMMA = 1.5f;
}  // namespace

std::vector<uint8_t> data_palette()
{
    std::vector<uint8_t> palette(768, 0);
    int i = 1;
    for (int h = 0; h < 8 && i < 256; ++h) {
        float a = PALETTE_HUES[h] * 3.14159265f / 180.0f;
        float b = std::cos(a), g = std::sin(a), top = std::max(b, g);
        for (int l = 1; l <= PALETTE_LEVELS && i < 256; ++l, ++i) {
            float v = 255.0f * std::pow(float(l) / PALETTE_LEVELS, PALETTE_GAMMA) / top;
            palette[3 * i] = uint8_t(std::lround(std::min(255.0f, v * b)));
            palette[3 * i + 1] = uint8_t(std::lround(std::min(255.0f, v * g)));
        }
    }
    return palette;
}

uint8_t data_palette_nearest(int first, int second)
{
    static const std::vector<uint8_t> palette = data_palette();
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < 256; ++i) {
        long d0 = first - palette[3 * i], d1 = second - palette[3 * i + 1];
        long d = 77 * d0 * d0 + 150 * d1 * d1;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return uint8_t(best);
}

namespace {

constexpr int W = 320;
constexpr int H = 200;
constexpr float PI = 3.14159265f;

struct Fonts {
    PsfFont text;   // 8 x 16
    PsfFont small;  // 8 x 8
    PsfFont title;  // 16 x 32
};

// Colour stops down a column: (y, colour) pairs in increasing y.
Rgb gradient(const std::vector<std::pair<float, Rgb>>& stops, float y)
{
    if (y <= stops.front().first)
        return stops.front().second;
    for (size_t i = 1; i < stops.size(); ++i)
        if (y <= stops[i].first) {
            float t = (y - stops[i - 1].first) / (stops[i].first - stops[i - 1].first);
            return rgb_mix(stops[i - 1].second, stops[i].second, t);
        }
    return stops.back().second;
}

// Text with a dark rim and a shadow, coloured by a vertical gradient from top to bottom.
void draw_label(Canvas& c, const PsfFont& font, const std::string& text, int x, int y, int sx,
                int sy, Rgb top, Rgb bottom, Rgb rim, float glow = 0.0f, Rgb glow_colour = {},
                bool bold = false)
{
    Mask m(c.w, c.h);
    paint_text(m, font, text, x, y, sx, sy);
    if (bold)
        paint_text(m, font, text, x + 1, y, sx, sy);
    if (glow > 0) {
        Mask g = m;
        paint_blur(g, 4);
        for (float& a : g.a)
            a *= glow;
        paint_add(c, g, glow_colour);
    }
    Mask shadow(c.w, c.h);
    paint_text(shadow, font, text, x + sx, y + sy, sx, sy);
    if (bold)
        paint_text(shadow, font, text, x + sx + 1, y + sy, sx, sy);
    Mask r = paint_grow(m, 1);
    paint_blend(c, shadow, rim, 0.85f);
    paint_blend(c, r, rim, 1.0f);
    float span = float(font.height * sy);
    for (int yy = std::max(0, y); yy < std::min(c.h, y + font.height * sy); ++yy) {
        Rgb col = rgb_mix(top, bottom, (float(yy - y) + 0.5f) / span);
        for (int xx = 0; xx < c.w; ++xx) {
            float a = m.at(xx, yy);
            if (a > 0)
                c.at(xx, yy) = rgb_mix(c.at(xx, yy), col, a);
        }
    }
}

int centred(const PsfFont& font, const std::string& text, int sx, int left, int width)
{
    return left + (width - paint_text_width(font, text, sx)) / 2;
}

// ---- calc.raw: the loading picture ----
Canvas paint_calc(const Fonts& f)
{
    Canvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb col =
                gradient({{0, {6, 6, 28}}, {120, {28, 10, 54}}, {200, {60, 12, 50}}}, float(y));
            float n = paint_fbm(float(x) / 40.0f, float(y) / 25.0f, 11, 4);
            col = rgb_scale(col, 0.75f + 0.5f * n);
            float s = paint_hash(x, y, 7);
            if (s > 0.9965f)
                col = rgb_mix(col, {200, 210, 255}, (s - 0.9965f) / 0.0035f);
            c.at(x, y) = col;
        }
    // Copper bars behind the title.
    for (int y = 40; y < 118; ++y) {
        float t = float(y - 40) / 78.0f;
        float bar = std::pow(std::sin(t * PI), 3.0f);
        float stripe = 0.5f + 0.5f * std::cos(float(y) * 0.8f);
        for (int x = 0; x < W; ++x)
            c.at(x, y) = rgb_mix(c.at(x, y), rgb_mix(Rgb{40, 10, 80}, Rgb{120, 40, 140}, stripe),
                                 0.6f * bar);
    }
    std::string title = "RETRACE";
    int tx = centred(f.title, title, 2, 0, W);
    draw_label(c, f.title, title, tx, 46, 2, 2, {255, 245, 190}, {235, 95, 25}, {20, 4, 10}, 0.9f,
               {255, 120, 40});
    // A highlight across the letters.
    Mask hl(W, H);
    paint_text(hl, f.title, title, tx, 46, 2, 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (y < 56 || y > 60)
                hl.at(x, y) = 0;
    paint_blend(c, hl, {255, 255, 235}, 0.7f);

    std::string line = "a real-time show in 320 x 200";
    draw_label(c, f.text, line, centred(f.text, line, 1, 0, W), 132, 1, 1, {170, 235, 255},
               {90, 160, 230}, {4, 4, 16});
    std::string wait = "loading, please wait...";
    draw_label(c, f.small, wait, centred(f.small, wait, 1, 0, W), 170, 1, 1, {150, 120, 190},
               {110, 80, 150}, {4, 4, 16});
    return c;
}

// Height of a ridge line at column x: base plus fractal relief.
float ridge(float x, float base, float amp, float scale, uint32_t seed)
{
    return base - amp * paint_fbm(x / scale, 0.5f, seed, 5);
}

// Peaks: folded noise gives sharp crests and rounder valleys.
float peaks(float x, float base, float amp, float scale, uint32_t seed)
{
    float sum = 0, a = 0.5f, norm = 0, f = 1.0f / scale;
    for (int o = 0; o < 5; ++o) {
        float n =
            1.0f -
            std::fabs(2.0f * paint_value_noise(x * f, 0.5f + float(o), seed + uint32_t(o)) - 1.0f);
        sum += a * n * n;
        norm += a;
        a *= 0.5f;
        f *= 2.0f;
    }
    return base - amp * sum / norm;
}

// ---- pic1.raw: sunset over mountains and a lake ----
// The last scene is drawn in blue and green over this picture's red, rows 0-159: the red
// channel alone is that scene's sky, behind chrome balls and a marble floor. It is therefore
// smooth (no mountain, cloud or shore may show through the balls) and dark: a deep dusk that
// is nearly black at the top, a restrained glow low in the sky and round the sun, fading to 0
// at row 159, where the copied rows end. Everything else in the picture lives in green and
// blue over that red.
float pic1_sky_red(float x, float y)
{
    constexpr float SUN_X = 206, SUN_Y = 66, FADE_END = 159;
    float rise = 8 + 52 * gen_smooth(0, 96, y);
    float fall = 1 - gen_smooth(100, FADE_END, y);
    float dy = (y - SUN_Y) * PAINT_PIXEL_ASPECT;
    float d = std::sqrt((x - SUN_X) * (x - SUN_X) + dy * dy);
    float glow = 62 * std::exp(-d * d / (2 * 38.0f * 38.0f));
    float sun = 100 * std::exp(-d * d / (2 * 14.0f * 14.0f));  // warms the disc, a small spot
    return std::min(255.0f, (rise + glow + sun) * fall);
}

Canvas paint_pic1()
{
    Canvas c(W, H);
    const float horizon = 118;
    const float sun_x = 206, sun_y = 66, sun_r = 14;
    // Green and blue of the sky: violet overhead, gold toward the horizon.
    auto sky = [&](float x, float y, float sun = 1.0f) {
        Rgb col = gradient(
            {{0, {0, 4, 70}}, {45, {0, 40, 92}}, {85, {0, 110, 60}}, {horizon, {0, 200, 96}}}, y);
        // Streaks of cloud, darker in green, lit at their lower edge.
        float n = paint_fbm(x / 70.0f, y / 7.0f, 21, 5);
        float cloud =
            std::clamp((n - 0.52f) * 4.0f, 0.0f, 1.0f) * std::clamp((104 - y) / 30.0f, 0.0f, 1.0f);
        Rgb cloud_col =
            rgb_mix(Rgb{0, 14, 70}, Rgb{0, 150, 110}, std::clamp((y - 30) / 70.0f, 0.0f, 1.0f));
        col = rgb_mix(col, cloud_col, cloud * 0.75f);
        float dy = (y - sun_y) * PAINT_PIXEL_ASPECT;
        float d = std::sqrt((x - sun_x) * (x - sun_x) + dy * dy);
        float glow = std::exp(-d / 34.0f);
        col.g += 90 * glow * sun;
        col.b += 50 * glow * sun;
        float disc = std::clamp(sun_r - d + 0.5f, 0.0f, 1.0f) * sun;
        col = rgb_mix(col, {0, 205, 110}, disc);  // with the red of the sky: a pale gold
        return col;
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            if (fy < horizon) {
                c.at(x, y) = sky(fx, fy);
            } else {
                // The lake mirrors the sky, rippled and darkened with depth; the red fades out
                // over it, so the sun's mirror image fades with it (green alone would glare).
                float depth = fy - horizon;
                float ripple =
                    3.0f * (paint_value_noise(fx / 9.0f, fy / 1.5f, 31) - 0.5f) * (1 + depth / 10);
                float my = horizon - depth * 1.4f - 1;
                float sun = 1 - gen_smooth(horizon, horizon + 26, fy);
                Rgb col = sky(std::clamp(fx + ripple, 0.0f, float(W - 1)), std::max(0.0f, my),
                              0.6f * sun);
                // Gentle swell: brightness that wanders with the ripples, no regular stripes.
                float band = 0.92f + 0.08f * paint_value_noise(fx / 24.0f, fy / 3.0f, 33);
                c.at(x, y) = rgb_scale(col, (0.95f - depth * 0.004f) * band);
            }
        }
    // Mountains: far, then near, each with haze toward the horizon.
    struct Layer {
        float base, amp, scale;
        uint32_t seed;
        Rgb top, foot;
    };
    const Layer layers[] = {
        {horizon + 4, 66, 70, 41, {0, 40, 120}, {0, 80, 120}},
        {horizon + 2, 38, 38, 43, {0, 26, 74}, {0, 34, 62}},
    };
    for (const Layer& l : layers)
        for (int x = 0; x < W; ++x) {
            float top = peaks(float(x) + 0.5f, l.base, l.amp, l.scale, l.seed);
            for (int y = 0; y < int(horizon); ++y) {
                float cover = std::clamp(float(y) + 1.0f - top, 0.0f, 1.0f);
                if (cover <= 0)
                    continue;
                float t = std::clamp((float(y) - top) / (horizon - top + 1), 0.0f, 1.0f);
                Rgb col = rgb_mix(l.top, l.foot, t);
                // Snow-lit ridges catch the sun.
                float rim = std::exp(-(float(y) - top) / 2.0f) * 0.4f;
                col = rgb_mix(col, {0, 170, 130}, rim);
                c.at(x, y) = rgb_mix(c.at(x, y), col, cover);
                // Their reflection in the lake.
                int my = int(2 * horizon - float(y)) - 1;
                if (my >= int(horizon) && my < H)
                    c.at(x, my) = rgb_mix(c.at(x, my), rgb_scale(col, 0.55f), cover * 0.8f);
            }
        }
    // The near shore with trees, below the rows the last scene keeps.
    for (int x = 0; x < W; ++x) {
        float top = ridge(float(x) + 0.5f, 190, 20, 40, 47);
        // Pines in clumps: a narrow spire each, tiers notched into its sides.
        float tree = 0;
        for (int k = -1; k <= 1; ++k) {
            int cell = x / 9 + k;
            if (paint_hash(cell, 0, 49) < 0.35f)
                continue;
            float cx = float(cell * 9) + 2 + 5 * paint_hash(cell, 2, 49);
            float height = 12 + 16 * paint_hash(cell, 1, 49);
            float dx = std::fabs(float(x) + 0.5f - cx);
            float h = height * (1 - dx / 5.0f) - 2.5f * std::fmod(dx * 1.7f, 1.0f);
            tree = std::max(tree, h);
        }
        top -= tree;
        for (int y = 0; y < H; ++y) {
            float cover = std::clamp(float(y) + 1.0f - top, 0.0f, 1.0f);
            if (cover > 0)
                c.at(x, y) = rgb_mix(c.at(x, y),
                                     rgb_mix(Rgb{0, 2, 6}, Rgb{0, 0, 0},
                                             std::clamp((float(y) - top) / 20, 0.0f, 1.0f)),
                                     cover);
        }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            c.at(x, y).r = pic1_sky_red(float(x) + 0.5f, float(y) + 0.5f);
    return c;
}

// ---- ilva2.raw: a cold night with an aurora over snow ----
Canvas paint_ilva2()
{
    Canvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            Rgb col = gradient({{0, {2, 4, 18}}, {110, {8, 26, 58}}, {150, {20, 50, 84}}}, fy);
            float s = paint_hash(x, y, 61);
            if (s > 0.993f)
                col = rgb_mix(col, {220, 230, 255}, std::min(1.0f, (s - 0.993f) / 0.004f));
            // Aurora: curtains hanging from a wavy line, bright at their lower edge.
            float base =
                80 + 16 * std::sin(fx / 41.0f) + 40 * (paint_fbm(fx / 50.0f, 0.3f, 63, 3) - 0.5f);
            float above = base - fy;
            if (above > -40) {
                float rays = 0.35f + 0.65f * paint_fbm(fx / 2.5f, fy / 60.0f, 65, 2);
                float fall = above < 0 ? std::exp(above / 7.0f) * 0.8f
                                       : (0.8f + 0.2f * std::min(1.0f, above / 6.0f)) *
                                             std::exp(-above / 30.0f);
                float a = fall * rays * (0.6f + 0.4f * std::sin(fx / 23.0f + 1.0f));
                Rgb aur = rgb_mix(Rgb{40, 255, 150}, Rgb{190, 70, 210},
                                  std::clamp(above / 55.0f, 0.0f, 1.0f));
                col.r += aur.r * a * 0.9f;
                col.g += aur.g * a * 0.9f;
                col.b += aur.b * a * 0.9f;
            }
            c.at(x, y) = col;
        }
    // A crescent moon with a halo.
    Mask moon(W, H), bite(W, H), halo(W, H);
    paint_disc(moon, 58, 38, 12, 1.2f);
    paint_disc(bite, 64, 34, 11, 1.2f);
    for (size_t i = 0; i < moon.a.size(); ++i)
        moon.a[i] = std::max(0.0f, moon.a[i] - bite.a[i]);
    paint_disc(halo, 58, 38, 14, 1);
    paint_blur(halo, 8);
    for (float& a : halo.a)
        a *= 0.45f;
    paint_add(c, halo, {120, 150, 220});
    paint_blend(c, moon, {235, 240, 255});
    // Snowy hills and pines.
    struct Hill {
        float base, amp, scale;
        uint32_t seed;
        Rgb lit, shade;
    };
    const Hill hills[] = {{168, 30, 70, 67, {96, 120, 170}, {40, 56, 100}},
                          {196, 26, 45, 69, {150, 172, 215}, {60, 80, 130}}};
    for (const Hill& h : hills)
        for (int x = 0; x < W; ++x) {
            float top = ridge(float(x) + 0.5f, h.base, h.amp, h.scale, h.seed);
            float slope = ridge(float(x) + 1.5f, h.base, h.amp, h.scale, h.seed) - top;
            for (int y = 0; y < H; ++y) {
                float cover = std::clamp(float(y) + 1.0f - top, 0.0f, 1.0f);
                if (cover <= 0)
                    continue;
                Rgb col =
                    rgb_mix(h.lit, h.shade,
                            std::clamp(0.5f + slope * 0.8f + (float(y) - top) / 60.0f, 0.0f, 1.0f));
                col = rgb_scale(col,
                                0.92f + 0.16f * paint_value_noise(float(x) / 3, float(y) / 3, 71));
                c.at(x, y) = rgb_mix(c.at(x, y), col, cover);
            }
            // Pines along the front ridge.
            if (&h == &hills[1] && paint_hash(x, 3, 73) > 0.93f) {
                float height = 14 + 16 * paint_hash(x, 4, 73);
                for (int y = int(top - height); y < int(top) + 2; ++y) {
                    if (y < 0 || y >= H)
                        continue;
                    float t = (float(y) - (top - height)) / height;
                    float half =
                        0.5f + t * height * 0.28f * (0.8f + 0.2f * std::sin(float(y) * 1.3f));
                    for (int xx = int(float(x) - half); xx <= int(float(x) + half); ++xx)
                        if (xx >= 0 && xx < W)
                            c.at(xx, y) = rgb_mix(c.at(xx, y), {6, 14, 24}, 0.95f);
                }
            }
        }
    return c;
}

// ---- sieni.raw: the emblem laid over the tunnel ----
// A solid mark: a gold disc with a dark rim and a bevelled edge, a bold R struck into it, and
// the name beside it in solid letters with a dark outline. Every byte of the mark is non-zero,
// so none of the tunnel shows through it; everything around it is 0, where the tunnel runs.
Canvas paint_sieni(const Fonts& f)
{
    Canvas c(W, H);
    const float cx = 86, cy = 92, radius = 60;
    Mask outer(W, H), disc(W, H), inner(W, H);
    paint_disc(outer, cx, cy, radius, 1.2f);
    paint_disc(disc, cx, cy, radius - 4, 1.2f);
    paint_disc(inner, cx, cy, radius - 10, 1.2f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            size_t i = size_t(y) * W + x;
            if (outer.a[i] <= 0)
                continue;
            float fy = (float(y) + 0.5f - (cy - radius)) / (2 * radius);
            float fx = (float(x) + 0.5f - (cx - radius)) / (2 * radius);
            // Lit from the top left: the face runs from pale gold to amber, the bevel ring
            // the other way round, so the disc reads as a raised coin.
            Rgb face = rgb_mix(Rgb{255, 236, 140}, Rgb{214, 104, 24}, std::clamp(0.6f * fy + 0.4f * fx, 0.0f, 1.0f));
            Rgb bevel = rgb_mix(Rgb{150, 60, 12}, Rgb{255, 214, 110}, std::clamp(0.6f * fy + 0.4f * fx, 0.0f, 1.0f));
            Rgb col = rgb_mix(Rgb{36, 14, 8}, bevel, disc.a[i]);
            col = rgb_mix(col, face, inner.a[i]);
            c.at(x, y) = rgb_mix(Rgb{}, col, outer.a[i]);
        }
    // The R, struck in: dark, with a highlight on its lower right edge.
    Mask letter(W, H);
    int lx = int(cx) - f.title.width * 3 / 2, ly = int(cy) - f.title.height * 3 / 2 + 2;
    paint_text(letter, f.title, "R", lx, ly, 3, 3);
    Mask lit(W, H);
    paint_text(lit, f.title, "R", lx + 1, ly + 1, 3, 3);
    for (size_t i = 0; i < lit.a.size(); ++i)
        lit.a[i] = std::max(0.0f, lit.a[i] - letter.a[i]);
    paint_blend(c, lit, {255, 246, 200});
    paint_blend(c, letter, {92, 26, 10});
    // The name beside it: bold, solid, with a dark outline two pixels wide.
    std::string name = "RETRACE";
    const int nx = 162, ny = 60;
    Mask text(W, H);
    paint_text(text, f.title, name, nx, ny, 1, 1);
    paint_text(text, f.title, name, nx + 1, ny, 1, 1);
    Mask text_rim = paint_grow(text, 2);
    paint_blend(c, text_rim, {40, 14, 8});
    for (int y = ny; y < ny + 32; ++y)
        for (int x = 0; x < W; ++x)
            c.at(x, y) = rgb_mix(c.at(x, y),
                                 rgb_mix(Rgb{255, 248, 170}, Rgb{255, 120, 20}, float(y - ny) / 32.0f),
                                 text.at(x, y));
    std::string sub = "into the tunnel";
    int sub_x = nx + (paint_text_width(f.title, name) + 1 - paint_text_width(f.text, sub)) / 2;
    Mask sub_rim(W, H);
    paint_text(sub_rim, f.text, sub, sub_x, 100, 1, 1);
    paint_text(sub_rim, f.text, sub, sub_x + 1, 100, 1, 1);
    paint_blend(c, paint_grow(sub_rim, 2), {40, 14, 8});
    draw_label(c, f.text, sub, sub_x, 100, 1, 1, {255, 226, 150}, {255, 150, 50}, {40, 14, 8}, 0.0f, {},
               true);
    return c;
}

// ---- cred1.raw, cred2.raw: two blocks of credits each, in columns 60-319 ----
// Each block lies on a dark panel of its own: the overlay leaves only zero bytes transparent,
// so the near-black panel hides the tunnel behind the words, and the bold type stands on it.
struct CreditBlock {
    std::string heading;
    std::vector<std::string> lines;
};

Canvas paint_credits(const Fonts& f, const CreditBlock& top, const CreditBlock& bottom)
{
    Canvas c(W, H);
    const int left = 60, width = W - 60;
    const CreditBlock* blocks[2] = {&top, &bottom};
    for (int b = 0; b < 2; ++b) {
        int y0 = b * 100;
        // The panel: rows 1-78 of the block, a rounded rectangle with a lit rim.
        const int px0 = left + 4, px1 = W - 4, py0 = y0 + 1, py1 = y0 + 78, round = 8;
        for (int y = py0; y <= py1; ++y)
            for (int x = px0; x <= px1; ++x) {
                float dx = float(std::max({0, px0 + round - x, x - (px1 - round)}));
                float dy = float(std::max({0, py0 + round - y, y - (py1 - round)}));
                float d = std::sqrt(dx * dx + dy * dy);
                if (d > float(round))
                    continue;
                float depth = float(y - py0) / float(py1 - py0);
                Rgb fill = rgb_mix(Rgb{16, 14, 44}, Rgb{8, 8, 24}, depth);
                bool rim = d > float(round) - 1.5f || (d == 0 && (x == px0 || x == px1 || y == py0 || y == py1));
                c.at(x, y) = rim ? Rgb{96, 84, 170} : fill;
            }
        int y = y0 + 6;
        const CreditBlock& blk = *blocks[b];
        draw_label(c, f.text, blk.heading, centred(f.text, blk.heading, 2, left, width) - 1, y, 2, 1,
                   {255, 232, 120}, {250, 150, 40}, {24, 12, 8}, 0.0f, {}, true);
        // A rule under the heading.
        int rule = paint_text_width(f.text, blk.heading, 2) + 16;
        int rx = left + (width - rule) / 2;
        for (int x = rx; x < rx + rule; ++x) {
            float a = 1.0f - std::fabs(float(x - rx) / float(rule) * 2 - 1);
            c.at(x, y + 18) = rgb_mix(c.at(x, y + 18), Rgb{250, 170, 60}, a);
        }
        int ly = y + 22;
        for (const std::string& line : blk.lines) {
            draw_label(c, f.text, line, centred(f.text, line, 1, left, width) - 1, ly, 1, 1,
                       {255, 255, 255}, {200, 222, 255}, {8, 8, 24}, 0.0f, {}, true);
            ly += 17;
        }
    }
    // Columns 0-59 would land at the screen's edges: keep them black.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < left; ++x)
            c.at(x, y) = {};
    return c;
}

// ---- ilva.raw, kalv.raw: titles in the bars outside the 3D window, mostly black ----
Canvas paint_ilva(const Fonts& f)
{
    Canvas c(W, H);
    std::string top = "R E T R A C E";
    draw_label(c, f.small, top, centred(f.small, top, 1, 0, W), 3, 1, 1, {255, 236, 150},
               {255, 170, 60}, {20, 12, 8});
    for (int x = 8; x < W - 8; ++x) {
        float a = std::min(1.0f, std::min(float(x - 8), float(W - 9 - x)) / 40.0f);
        c.at(x, 13) = rgb_scale({255, 180, 70}, a);
        c.at(x, 167) = rgb_scale({255, 180, 70}, a);
    }
    std::string bottom = "real-time 3D in 320 x 200";
    draw_label(c, f.text, bottom, centred(f.text, bottom, 1, 0, W), 174, 1, 1, {255, 250, 220},
               {255, 190, 90}, {20, 12, 8}, 0.5f, {120, 60, 20});
    return c;
}

Canvas paint_kalv(const Fonts& f)
{
    Canvas c(W, H);
    // Corner brackets round the 3D window.
    auto bracket = [&](int x, int y, int dx, int dy) {
        for (int k = 0; k < 22; ++k) {
            for (int t = 0; t < 2; ++t) {
                int px = x + dx * k, py = y + dy * t;
                if (px >= 0 && px < W && py >= 0 && py < H)
                    c.at(px, py) = {120, 220, 255};
                px = x + dx * t;
                py = y + dy * k;
                if (px >= 0 && px < W && py >= 0 && py < H)
                    c.at(px, py) = {120, 220, 255};
            }
        }
    };
    bracket(6, 16, 1, 1);
    bracket(W - 7, 16, -1, 1);
    bracket(6, 163, 1, -1);
    bracket(W - 7, 163, -1, -1);
    std::string top = "THE LAST SCENE";
    draw_label(c, f.small, top, centred(f.small, top, 2, 0, W), 3, 2, 1, {200, 245, 255},
               {90, 190, 255}, {6, 14, 24});
    std::string bottom = "thanks for watching";
    draw_label(c, f.text, bottom, centred(f.text, bottom, 1, 0, W), 175, 1, 1, {220, 250, 255},
               {100, 200, 255}, {6, 14, 24}, 0.6f, {30, 90, 140});
    return c;
}

// ---- t2.raw: the flare map, 128 x 128 intensities (the third byte of each triple) ----
// Every intensity stays below 128, where the blue table would wrap and ring the core with
// gold. A small hot core, a halo that falls off smoothly and four thin rays:
// 35 of them together light the picture under them by a few dozen levels, and only the cores
// reach white, where they sit on the picture's brightest parts.
std::vector<uint8_t> paint_flare_map()
{
    std::vector<uint8_t> map(PICTURES_FLARE_SIDE * PICTURES_FLARE_SIDE);
    const float c = 63.5f;
    for (int y = 0; y < PICTURES_FLARE_SIDE; ++y)
        for (int x = 0; x < PICTURES_FLARE_SIDE; ++x) {
            // The flare covers a square of screen pixels: squeezed in y, it shows round.
            float dx = float(x) - c, dy = (float(y) - c) * PAINT_PIXEL_ASPECT;
            float r = std::sqrt(dx * dx + dy * dy);
            float core = 84.0f * std::exp(-(r * r) / (2 * 3.2f * 3.2f));
            float halo = 36.0f * std::exp(-r / 7.5f) + 7.0f * std::exp(-r / 22.0f);
            // Rays a texel or two wide along the axes, fading out toward the map's edge.
            float rays = 0;
            const float axes[2][2] = {{std::fabs(dx), std::fabs(dy)}, {std::fabs(dy), std::fabs(dx)}};
            for (const auto& a : axes)  // along, across
                rays += 26.0f * std::exp(-a[1] * a[1] / 1.6f) * std::exp(-a[0] / 16.0f);
            float edge = std::clamp((61.0f - r) / 12.0f, 0.0f, 1.0f);  // nothing reaches the border
            // Summed, they would pass 127 at the middle: a soft knee keeps the top rounded.
            float v = 127.0f * std::tanh((core + halo + rays) / 127.0f) * edge;
            map[size_t(y) * PICTURES_FLARE_SIDE + x] = uint8_t(std::lround(std::clamp(v, 0.0f, 127.0f)));
        }
    return map;
}

// ---- vemo.raw: the tunnel texture, 256 x 256, tiling both ways ----
// Row u is a depth (the distance of a pixel from the screen's top-left corner) and column v
// an angle round the point where the tunnel's spokes meet; the tunnel shifts both by 4 texels
// on three frames out of five, so rings run out of the top-left corner and the whole turns
// round that point. The texture is made for that motion: broad rings with soft shoulders
// every 64 rows (nothing finer along the travel, so a step reads as movement rather than a
// flicker), eight soft ribs round the angle, and a shading that depends on u - v alone, which
// the shift leaves in place: the tunnel stays dark toward its far end, the corner the rings
// come out of, and grows lighter toward the viewer. A pixel takes three neighbouring texels
// as blue, green and red, so the slow changes along v give it a gentle tint, not fringes.
std::vector<uint8_t> paint_tunnel_texture()
{
    const int n = PICTURES_TEXTURE_SIDE;
    constexpr float CORNER = 107;  // u - v at the top-left corner (depth 0, angle 149)
    std::vector<uint8_t> tex(size_t(n) * n);
    for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
            float fu = float(u), fv = float(v);
            // Dark at the corner, lighter with the distance from it; the wrap of u - v, a
            // curve from the spokes' meeting point down to the bottom edge, is a soft shadow.
            float t = float((u - v - int(CORNER) + 3 * n) % n);
            float shade = 0.1f + 0.9f * gen_smooth(0, 190, t) * (1 - gen_smooth(215, 256, t));
            // A ring: a lit band with soft shoulders, every 64 rows.
            float ring = 0.5f + 0.5f * std::cos((fu - 10.0f) * 2 * PI / 64.0f);
            ring = ring * ring * (3 - 2 * ring);
            // Ribs round the angle, eight of them, also soft.
            float rib = 0.5f + 0.5f * std::cos(fv * 2 * PI / 32.0f);
            // A slow cloud over the plates keeps the surface from looking drawn by a ruler.
            float grain = paint_fbm(fu / 32.0f, fv / 32.0f, 93, 2, 8, 8);
            float value = 0.18f + 0.4f * ring + 0.14f * rib + 0.14f * grain;
            tex[size_t(u) * n + v] =
                uint8_t(std::lround(std::clamp(255.0f * value * shade, 0.0f, 255.0f)));
        }
    return tex;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "retrace-data: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Single-channel maps travel as raw triples with the value in every byte.
std::vector<uint8_t> triples(const std::vector<uint8_t>& values)
{
    std::vector<uint8_t> out(values.size() * 3);
    for (size_t i = 0; i < values.size(); ++i)
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = values[i];
    return out;
}

bool load_fonts(Fonts& f)
{
    struct Want {
        PsfFont* font;
        const char* name;
    };
    const Want wants[] = {
        {&f.text, "Lat15-VGA16"}, {&f.small, "Lat15-VGA8"}, {&f.title, "Lat15-TerminusBold32x16"}};
    for (const Want& w : wants) {
        std::string path = std::string(PICTURES_FONT_DIR) + "/" + w.name + ".psf.gz";
        std::string error;
        if (!psf_load(path, *w.font, &error)) {
            std::fprintf(
                stderr,
                "retrace-data: %s (the console fonts come with Debian's console-setup-linux)\n",
                error.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool pictures_paint(std::vector<ArchiveMember>& members)
{
    Fonts f;
    if (!load_fonts(f))
        return false;
    members.clear();
    members.push_back({"calc.raw", paint_bytes(paint_calc(f))});
    members.push_back({"pic1.raw", paint_bytes(paint_pic1())});
    members.push_back({"ilva2.raw", paint_bytes(paint_ilva2())});
    members.push_back({"sieni.raw", paint_bytes(paint_sieni(f), 6)});
    // Four pages for the audience: what the show is, who made it, its music, and greetings.
    members.push_back(
        {"cred1.raw",
         paint_bytes(paint_credits(f,
                                   {"RETRACE",
                                    {"flares, a tunnel, two worlds", "in 3D and a tune of its own,",
                                     "all drawn as you watch"}},
                                   {"MADE BY",
                                    {"the retrace project:", "code, pictures, scenes and",
                                     "music, all from its own tools"}}),
                     6)});
    members.push_back(
        {"cred2.raw",
         paint_bytes(paint_credits(f,
                                   {"THE MUSIC",
                                    {"a tracker tune in 20 voices,", "every instrument synthesized",
                                     "and every cut in step with it"}},
                                   {"GREETINGS",
                                    {"to every group that ever", "made a tunnel spin in 320x200,",
                                     "and to you, for watching!"}}),
                     6)});
    members.push_back({"ilva.raw", paint_bytes(paint_ilva(f), 6)});
    members.push_back({"kalv.raw", paint_bytes(paint_kalv(f), 6)});
    members.push_back({"t2.raw", triples(paint_flare_map())});
    members.push_back({"vemo.raw", triples(paint_tunnel_texture())});
    return true;
}

bool data_build_pictures(const std::string& dir)
{
    std::vector<ArchiveMember> members;
    if (!pictures_paint(members))
        return false;
    std::vector<uint8_t> colour = data_palette();
    if (!write_file(dir + "/color.dat", colour))
        return false;
    for (const ArchiveMember& m : members)
        if (!write_file(dir + "/" + m.name, m.bytes))
            return false;
    std::string error;
    if (!archive_write(dir + "/ilvano.dat", members, &error)) {
        std::fprintf(stderr, "retrace-data: %s\n", error.c_str());
        return false;
    }
    std::printf("retrace-data: wrote color.dat, %zu pictures and maps, and ilvano.dat in %s\n",
                members.size(), dir.c_str());
    return true;
}

// A small painter for the show's pictures: a floating-point RGB canvas, hashed noise, soft
// shapes, glows and text from a console font. Everything is deterministic: the same calls
// give the same bytes.
#pragma once

#include "psf_font.h"

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    float r = 0, g = 0, b = 0;
};

Rgb rgb_mix(Rgb a, Rgb b, float t);
Rgb rgb_scale(Rgb a, float s);

struct Canvas {
    int w = 0, h = 0;
    std::vector<Rgb> px;
    Canvas(int width, int height) : w(width), h(height), px(size_t(width) * height) {}
    Rgb& at(int x, int y) { return px[size_t(y) * w + x]; }
    const Rgb& at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// A coverage mask (0..1) of the canvas's size.
struct Mask {
    int w = 0, h = 0;
    std::vector<float> a;
    Mask(int width, int height) : w(width), h(height), a(size_t(width) * height, 0.0f) {}
    float& at(int x, int y) { return a[size_t(y) * w + x]; }
    float get(int x, int y) const
    {
        return (x < 0 || y < 0 || x >= w || y >= h) ? 0.0f : a[size_t(y) * w + x];
    }
};

// Hashed noise in 0..1: per lattice point, smooth value noise, fractal sums. A period of 0
// means none; otherwise the lattice wraps every period cells (tileable textures).
float paint_hash(int x, int y, uint32_t seed);
float paint_value_noise(float x, float y, uint32_t seed, int period_x = 0, int period_y = 0);
float paint_fbm(float x, float y, uint32_t seed, int octaves, int period_x = 0, int period_y = 0);

// Blends colour over every pixel by the mask (times alpha).
void paint_blend(Canvas& c, const Mask& m, Rgb colour, float alpha = 1.0f);
// Adds colour x mask.
void paint_add(Canvas& c, const Mask& m, Rgb colour);
// Blurs a mask in place: three box passes of the radius (close to a gaussian).
void paint_blur(Mask& m, int radius);
// A 320 x 200 picture fills a 4:3 screen: its pixels are 1.2 times as tall as wide. Round
// shapes are painted with their height divided by it, so that they show round.
inline constexpr float PAINT_PIXEL_ASPECT = 1.2f;

// Soft disc into a mask, round on screen (r in pixel widths): 1 inside r - soft/2, 0 outside
// r + soft/2.
void paint_disc(Mask& m, float cx, float cy, float r, float soft = 1.0f);
// Text into a mask at (x, y), each font pixel drawn as sx x sy canvas pixels.
void paint_text(Mask& m, const PsfFont& font, const std::string& text, int x, int y, int sx = 1,
                int sy = 1);
int paint_text_width(const PsfFont& font, const std::string& text, int sx = 1);
// The mask grown by one pixel in the eight directions (outlines).
Mask paint_grow(const Mask& m, int steps = 1);

// 8-bit red, green, blue bytes of the canvas (rounded, clamped). For overlay pictures,
// channel bytes below cut become 0, so that faint tails stay transparent.
std::vector<uint8_t> paint_bytes(const Canvas& c, int cut = 0);

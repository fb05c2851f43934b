#include "icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int ICON_SAMPLES = 4;  // 4 x 4 samples a pixel smooth the edges

struct IconColour {
    double r, g, b, a;
};

// One sample at (x, y) in the unit square, y down.
IconColour icon_sample(double x, double y)
{
    // A rounded square: the corners' radius is 18 % of the side.
    const double radius = 0.18;
    double qx = std::max(std::fabs(x - 0.5) - (0.5 - radius), 0.0);
    double qy = std::max(std::fabs(y - 0.5) - (0.5 - radius), 0.0);
    if (qx * qx + qy * qy > radius * radius)
        return {0, 0, 0, 0};

    // The tunnel: depth grows as one over the distance from its end, a little above the
    // middle; the walls are bands of depth and angle in the blues and greens of the 3D scenes,
    // darker towards the end.
    double dx = x - 0.5, dy = y - 0.46;
    double dist = std::sqrt(dx * dx + dy * dy) + 1e-6;
    double depth = 0.22 / dist;
    double angle = std::atan2(dy, dx) / (2 * M_PI) + 0.5;
    int band = (int(std::floor(depth * 4.0)) + int(std::floor(angle * 16.0))) & 1;
    double shade = std::clamp(1.6 / (1.0 + depth * depth * 0.35), 0.0, 1.0);
    IconColour c;
    c.r = 0.03 * shade;
    c.g = (band ? 0.55 : 0.30) * shade;
    c.b = (band ? 0.95 : 0.60) * shade;
    c.a = 1.0;

    // The flare at the end: a white core, an orange halo and four rays, added as the show adds
    // its flares.
    double glow = std::exp(-dist * dist / 0.004) + 0.45 * std::exp(-dist / 0.09);
    double rays = std::exp(-std::fabs(dx) / 0.012) * std::exp(-std::fabs(dy) / 0.30) +
                  std::exp(-std::fabs(dy) / 0.012) * std::exp(-std::fabs(dx) / 0.30);
    double light = glow + 0.5 * rays;
    c.r = std::min(1.0, c.r + light * 1.00);
    c.g = std::min(1.0, c.g + light * 0.80);
    c.b = std::min(1.0, c.b + light * 0.55);
    return c;
}

}  // namespace

std::vector<uint8_t> icon_draw(int size)
{
    std::vector<uint8_t> rgba;
    if (size <= 0)
        return rgba;
    rgba.resize(size_t(size) * size * 4);
    const int n = ICON_SAMPLES;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    IconColour c = icon_sample((px + (sx + 0.5) / n) / size,
                                               (py + (sy + 0.5) / n) / size);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            uint8_t* out = &rgba[(size_t(py) * size + px) * 4];
            // Colours are stored unassociated: divided by the coverage.
            double cover = a / (n * n);
            out[0] = uint8_t(std::lround(a > 0 ? 255.0 * r / a : 0));
            out[1] = uint8_t(std::lround(a > 0 ? 255.0 * g / a : 0));
            out[2] = uint8_t(std::lround(a > 0 ? 255.0 * b / a : 0));
            out[3] = uint8_t(std::lround(255.0 * cover));
        }
    }
    return rgba;
}

bool icon_write_png(const std::string& path, int size, std::string* error)
{
    std::vector<uint8_t> rgba = icon_draw(size);
    if (rgba.empty()) {
        if (error)
            *error = "an icon of " + std::to_string(size) + " pixels cannot be drawn";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size);
    image.height = png_uint_32(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), size * 4, nullptr)) {
        if (error)
            *error = path + ": " + image.message;
        return false;
    }
    return true;
}

// The scenes' textures. Each pixel is a palette index chosen by tex_index from two levels:
// the show draws 3D in the two channels its palette carries (seen as blue and green), so
// every texture is designed in those two alone.
#include <algorithm>
#include <cmath>

#include "scene_gen.h"

namespace {

constexpr int SIZE = 256;
constexpr float PI = 3.14159265358979f;

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

template <typename F>
GenTexture make(const std::string& file, F pixel)
{
    GenTexture t;
    t.file = file;
    t.pixels.resize(SIZE * SIZE);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            float first = 0, second = 0;
            pixel(x, y, first, second);
            t.pixels[y * SIZE + x] = tex_index(clamp01(first), clamp01(second));
        }
    return t;
}

// Distance to the nearest of a tiling set of random points (cells of `cells` per side).
float cell_distance(float x, float y, int cells, uint32_t seed, float* second_out = nullptr)
{
    float cx = x * cells / SIZE, cy = y * cells / SIZE;
    int ix = static_cast<int>(std::floor(cx)), iy = static_cast<int>(std::floor(cy));
    float best = 10, second = 10;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int gx = ix + dx, gy = iy + dy;
            int wx = ((gx % cells) + cells) % cells, wy = ((gy % cells) + cells) % cells;
            float px = gx + gen_hash(wx, wy, seed), py = gy + gen_hash(wx, wy, seed + 7);
            float d = std::hypot(px - cx, py - cy);
            if (d < best) {
                second = best;
                best = d;
            } else if (d < second) {
                second = d;
            }
        }
    if (second_out)
        *second_out = second;
    return best;
}

}  // namespace

GenTexture tex_rock(const std::string& file)
{
    // The walls are seen from brushing distance to far down the tube, where one screen pixel
    // covers several texels: nothing here is finer than a few texels, or it sparkles as the
    // camera moves. The cracks between the plates are broad, soft-shouldered grooves, lit on
    // one side.
    return make(file, [](int x, int y, float& b, float& g) {
        float n = gen_fbm(x / 32.0f, y / 32.0f, 8, 8, 3, 11);
        float m = gen_fbm(x / 64.0f, y / 64.0f, 4, 4, 3, 23);
        // Strata running along u, bent by the noise.
        float strata = 0.5f + 0.5f * std::sin((y / 256.0f) * 2 * PI * 5 + n * 6);
        float f2;
        float fx = static_cast<float>(x), fy = static_cast<float>(y);
        float f1 = cell_distance(fx, fy, 7, 5, &f2);
        float groove = gen_smooth(0.0f, 0.24f, f2 - f1);  // 0 in the middle of a crack
        // The shoulder facing the light: brighter where the groove deepens toward +x.
        float f2_next;
        float f1_next = cell_distance(fx + 3, fy + 2, 7, 5, &f2_next);
        float rim = std::max(0.0f, gen_smooth(0.0f, 0.24f, f2_next - f1_next) - groove) * 0.6f;
        float light =
            (0.5f + 0.5f * n) * (0.78f + 0.22f * strata) * (0.3f + 0.7f * groove) + 0.25f * rim;
        b = light * (0.65f + 0.45f * m);
        g = light * (0.95f - 0.35f * m) * (0.85f + 0.15f * strata);
    });
}

GenTexture tex_crystal_env(const std::string& file)
{
    return make(file, [](int x, int y, float& b, float& g) {
        // Indexed by the surface normal seen from the camera: the middle is a surface facing
        // away, the rim one seen edge-on. Bright facets and a few glints over a deep glow.
        float nx = x / 127.5f - 1, ny = y / 127.5f - 1;
        float r = std::sqrt(nx * nx + ny * ny);
        float angle = std::atan2(ny, nx);
        float facets = 0.5f + 0.5f * std::cos(angle * 6 + r * 9);
        float glow = 1 - gen_smooth(0.0f, 1.1f, r);
        float glint = 0;
        const float spots[4][2] = {{-0.45f, -0.5f}, {0.35f, -0.25f}, {0.1f, 0.55f}, {-0.6f, 0.3f}};
        for (const auto& s : spots) {
            float d = std::hypot(nx - s[0], ny - s[1]);
            glint = std::max(glint, 1 - gen_smooth(0.0f, 0.22f, d));
        }
        float n = gen_fbm(x / 32.0f, y / 32.0f, 8, 8, 3, 77);
        // Two tints that alternate with the facets: ice blue and a green sheen.
        float sheen = 0.5f + 0.5f * std::sin(angle * 3 + r * 5 + n * 4);
        b = 0.3f + 0.35f * glow + 0.3f * facets * n * (1 - sheen) + 0.6f * glint;
        g = 0.2f + 0.3f * glow + 0.55f * facets * sheen + 0.5f * glint + 0.1f * n;
    });
}

GenTexture tex_glow(const std::string& file)
{
    return make(file, [](int x, int y, float& b, float& g) {
        float f2;
        float f1 = cell_distance(static_cast<float>(x), static_cast<float>(y), 8, 31, &f2);
        float core = 1 - gen_smooth(0.0f, 0.45f, f1);
        float rim = 1 - gen_smooth(0.0f, 0.06f, f2 - f1);
        float n = gen_fbm(x / 16.0f, y / 16.0f, 16, 16, 3, 41);
        g = 0.15f + 0.85f * core + 0.4f * rim * n;
        b = 0.1f + 0.5f * core * core + 0.6f * rim;
    });
}

GenTexture tex_floor(const std::string& file)
{
    // The floor stretches to the horizon, where a texel is far below a pixel: broad veins
    // and a grout that fades in over several texels, so that the distant tiles stay calm.
    return make(file, [](int x, int y, float& b, float& g) {
        // Four by four marble tiles with dark grout; the tiles alternate in tint.
        int tx = x / 64, ty = y / 64;
        float lx = static_cast<float>(x % 64) + 0.5f, ly = static_cast<float>(y % 64) + 0.5f;
        bool odd = (tx + ty) & 1;
        float vein = gen_fbm(x / 64.0f, y / 64.0f, 4, 4, 3, odd ? 3u : 9u);
        float marble = 0.5f + 0.5f * std::sin((x + y) / 256.0f * 2 * PI * 2 + vein * 6);
        marble = marble * marble;
        float edge = std::min(std::min(lx, 64 - lx), std::min(ly, 64 - ly));
        float grout = 0.45f + 0.55f * gen_smooth(0.5f, 5.0f, edge);
        float base = odd ? 0.32f : 0.7f;
        float light = (base + (odd ? 0.35f : -0.3f) * marble) * grout;
        b = light * (odd ? 1.0f : 0.75f);
        g = light * (odd ? 0.55f : 0.95f);
    });
}

GenTexture tex_chrome_env(const std::string& file)
{
    return make(file, [](int x, int y, float& b, float& g) {
        // Row 0 is what a surface facing down reflects... in camera space the top of the map
        // lands on the top of a ball: sky above a bright horizon, the tiled floor below.
        float nx = x / 127.5f - 1, ny = y / 127.5f - 1;
        float r = std::sqrt(nx * nx + ny * ny);
        if (ny < 0.1f) {
            float sky = clamp01((0.1f - ny) / 1.1f);
            float cloud = gen_fbm(x / 32.0f, y / 16.0f, 8, 16, 4, 55);
            b = 1.0f - 0.45f * sky + 0.15f * cloud;
            g = 0.95f - 0.7f * sky + 0.2f * cloud * sky;
        } else {
            // The floor, squeezed toward the rim like the lower half of a mirror ball.
            float depth = (ny - 0.1f) / 0.9f;
            float fx = nx / (0.25f + depth), fy = 1.0f / (0.08f + depth);
            bool check =
                (static_cast<int>(std::floor(fx * 4)) + static_cast<int>(std::floor(fy * 2))) & 1;
            float fade = 0.35f + 0.65f * depth;
            b = (check ? 0.75f : 0.25f) * fade;
            g = (check ? 0.55f : 0.35f) * fade;
        }
        float horizon = 1 - gen_smooth(0.0f, 0.06f, std::fabs(ny - 0.1f));
        b += 0.5f * horizon;
        g += 0.5f * horizon;
        float rim = gen_smooth(0.8f, 1.0f, r);
        b *= 1 - 0.5f * rim;
        g *= 1 - 0.5f * rim;
    });
}

GenTexture tex_ball(const std::string& file)
{
    return make(file, [](int x, int y, float& b, float& g) {
        // Mapped u around and v pole to pole: bands, with stars on the wide band.
        float v = y / 256.0f;
        int band = static_cast<int>(v * 6);
        float star = 0;
        float cx = std::fmod(x + 16.0f, 32.0f) - 16, cy = std::fmod(y + 21.0f, 42.667f) - 21;
        float a = std::atan2(cy, cx), rr = std::hypot(cx, cy);
        float edge = 9 + 5 * std::cos(a * 5);
        if (band == 2 || band == 3)
            star = 1 - gen_smooth(edge - 1.5f, edge + 1.5f, rr);
        float n = gen_fbm(x / 32.0f, y / 32.0f, 8, 8, 3, 99);
        bool light_band = band % 2 == 0;
        b = (light_band ? 0.9f : 0.35f) + 0.1f * n;
        g = (light_band ? 0.45f : 0.8f) + 0.1f * n;
        b = b * (1 - star) + 1.0f * star;
        g = g * (1 - star) + 0.95f * star;
    });
}

GenTexture tex_panel(const std::string& file)
{
    // The columns are narrow and mostly far: two soft bands across and four glowing pulses up
    // the height, no finer.
    return make(file, [](int x, int y, float& b, float& g) {
        float pulse = 0.5f + 0.5f * std::sin(y / 256.0f * 2 * PI * 4);
        float stripe = std::fabs(std::fmod(x / 128.0f, 1.0f) - 0.5f) * 2;
        float n = gen_fbm(x / 64.0f, y / 32.0f, 4, 8, 2, 61);
        b = 0.2f + 0.7f * pulse * (1 - stripe) + 0.2f * n;
        g = 0.1f + 0.5f * pulse * pulse + 0.5f * (1 - stripe) * n;
    });
}

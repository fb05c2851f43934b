// The fixed set of triangles the filler benchmarks draw: 400 of them, 10 to 60 pixels across
// (the sizes of a show frame's faces), inside the 320 x 150 window, each corner with a
// texture position (0..256), an intensity and a fog value (0..62.5).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct BenchCorner {
    float x, y, u, v, i, f;
};

inline std::vector<BenchCorner> bench_triangles()
{
    std::vector<BenchCorner> corners;
    uint32_t seed = 7;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
    };
    for (int t = 0; t < 400; ++t) {
        const float cx = next(40, 280), cy = next(45, 135), r = next(5, 30);
        for (int k = 0; k < 3; ++k) {
            const float ang = -static_cast<float>(k) * 2.0944f + next(-0.3f, 0.3f);
            BenchCorner c;
            c.x = cx + r * std::sin(ang);
            c.y = cy - r * std::cos(ang);
            c.u = next(0, 256);
            c.v = next(0, 256);
            c.i = next(0, 62.5f);
            c.f = next(0, 62.5f);
            corners.push_back(c);
        }
    }
    return corners;
}

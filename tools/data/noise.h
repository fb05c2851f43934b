// Value noise and its fractal sums, written once for the painter (paint.cpp) and the scene
// generators (scene_mesh.cpp), each over a lattice hash of its own.
#pragma once

#include <cmath>
#include <cstdint>

// A lattice hash: three integers to a value in [0, 1).
using NoiseHash = float (*)(int x, int y, uint32_t seed);

namespace noise_detail {

// v on a lattice that repeats every period cells (0 or less: no repeat).
inline int wrap(int v, int period)
{
    if (period <= 0)
        return v;
    v %= period;
    return v < 0 ? v + period : v;
}

inline float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace noise_detail

// Smooth value noise in [0, 1): the hash at the four lattice points around (x, y), blended.
template <NoiseHash hash>
float noise_value(float x, float y, uint32_t seed, int period_x, int period_y)
{
    using noise_detail::smooth;
    using noise_detail::wrap;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const int x0 = int(fx0), y0 = int(fy0);
    const float fx = smooth(x - fx0), fy = smooth(y - fy0);
    const float a = hash(wrap(x0, period_x), wrap(y0, period_y), seed);
    const float b = hash(wrap(x0 + 1, period_x), wrap(y0, period_y), seed);
    const float c = hash(wrap(x0, period_x), wrap(y0 + 1, period_y), seed);
    const float d = hash(wrap(x0 + 1, period_x), wrap(y0 + 1, period_y), seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Octaves of noise_value, each at twice the frequency (and period) and half the weight of the
// one before, with seeds 101 apart; the weighted mean, in [0, 1).
template <NoiseHash hash>
float noise_fbm(float x, float y, uint32_t seed, int octaves, int period_x, int period_y)
{
    float sum = 0, weight = 1, total = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += weight * noise_value<hash>(x, y, seed + uint32_t(o) * 101u, period_x, period_y);
        total += weight;
        x *= 2;
        y *= 2;
        period_x *= 2;
        period_y *= 2;
        weight *= 0.5f;
    }
    return sum / total;
}

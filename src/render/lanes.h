// The renderer's vector paths: lanes of four (SSE2) or eight (AVX2) floats and of their bit
// patterns as integers, and the choice of path.
//
// A kernel is written once with the compilers' vector operators only (no helper taking or
// giving a vector by value), as a template over the lane types, and inlined into one
// function per instruction set (target attributes), so that it is compiled for each. Each
// lane does the same operations in the same order as plain C++ does for one vertex, masks
// standing in for its branches; vector additions, multiplications and divisions are the same
// IEEE operations as scalar ones, so every path gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scene3d/lib.h"

#if defined(__x86_64__) || defined(__i386__)
#define RENDER_LANES 1

typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));

// Every lane of v set to s.
template <typename V, typename S>
inline void lanes_splat(V& v, S s)
{
    for (size_t k = 0; k < sizeof v / sizeof s; ++k)
        v[k] = s;
}

// Lanes x, y and z from a Vector member of each of the vertices, one vertex a lane.
template <typename F>
__attribute__((always_inline)) inline void lanes_load(Vertex* const* vertices,
                                                      Vector Vertex::*member, F& x, F& y, F& z)
{
    for (size_t k = 0; k < sizeof x / sizeof(float); ++k) {
        const Vector& p = vertices[k]->*member;
        x[k] = p.x;
        y[k] = p.y;
        z[k] = p.z;
    }
}

// Whether any lane of a mask is set.
template <typename I>
inline bool lanes_any(const I& m)
{
    uint64_t q[sizeof m / 8];
    std::memcpy(q, &m, sizeof m);
    uint64_t any = 0;
    for (uint64_t w : q)
        any |= w;
    return any != 0;
}

#endif

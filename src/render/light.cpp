// Vertex lighting: per-vertex intensity from the lights (brightness only), distance fade
// and fog; per-face fade and fog flags. Depth comparisons use the bit patterns of the
// floats as integers, as the renderer's depth keys do.
//
// transform_and_cull lists the vertices to light. Plain C++ lights them one at a time; the
// vector paths (render/lanes.h) light four (SSE2) or eight (AVX2) in lanes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "render/lanes.h"
#include "render/state.h"

namespace {

inline uint32_t ubits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline int32_t sbits(float f) { return static_cast<int32_t>(ubits(f)); }

// Sign bit set and not negative zero.
inline bool negative(float f) { return ubits(f) > 0x80000000u; }

constexpr float UNLIT_INTENSITY = 0.7f;

// What every vertex of a frame is lit with besides its lights.
struct LightFrame {
    float far_distance;
    int32_t far_bits, fade_bits, fog_bits;  // far_distance, fade_start, fog_start as integers
    float k_fade, k_fog;
    const LightTerm* terms;
    int32_t count;
    // Per light: the least top half (b >> 16) of a squared distance's bits from which fast_sqrt
    // is beyond an attenuated light's outer range for every larger finite value (0x10000: none).
    const uint32_t* beyond;
};

// The least normal top half from which fast_sqrt exceeds `outer` (as the depth comparisons
// compare, on the bit patterns): fast_sqrt depends on the top half alone and grows with it
// over the normal floats.
uint32_t beyond_range(float outer)
{
    constexpr uint32_t LOWEST = 0x0080, HIGHEST = 0x7F7F;  // normal, finite
    auto beyond = [outer](uint32_t top) {
        return sbits(fast_sqrt(std::bit_cast<float>(top << 16))) > sbits(outer);
    };
    if (!beyond(HIGHEST))
        return 0x10000;
    uint32_t lo = LOWEST, hi = HIGHEST;  // the answer lies in [lo, hi]
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (beyond(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

LightFrame light_frame()
{
    const RenderSettings& rs = render_settings;
    static std::vector<uint32_t> beyond;
    beyond.resize(static_cast<size_t>(render_state.light_count > 0 ? render_state.light_count : 0));
    for (size_t n = 0; n < beyond.size(); ++n)
        beyond[n] = beyond_range(render_state.light_terms[n].outer_range);
    return {rs.far_distance,
            sbits(rs.far_distance),
            sbits(rs.fade_start),
            sbits(rs.fog_start),
            1.0f / (rs.far_distance - rs.fade_start),
            1.0f / (rs.far_distance - rs.fog_start),
            render_state.light_terms,
            render_state.light_count,
            beyond.data()};
}

void light_vertex(Vertex& v, bool unlit, const LightFrame& fr)
{
    const float z = v.cam_pos.z;
    v.flags &= ~VERT_PENDING;
    if (sbits(z) >= fr.far_bits) {
        v.intensity = 0.0f;
        v.fog = 1.0f;
        v.flags |= VERT_FAR;
        return;
    }
    if (unlit) {
        v.fog = 0.0f;
        v.intensity = UNLIT_INTENSITY;
    } else {
        v.fog = 0.0f;
        float intensity = 0.0f;
        for (int32_t n = 0; n < fr.count; ++n) {
            const LightTerm& l = fr.terms[n];
            // The vector arithmetic of vec_sub, vec_length_fast, vec_scale and vec_dot,
            // written out so that it is inlined (the same operations in the same order).
            const Vector to_vertex = {v.cam_pos.x - l.cam_pos.x, v.cam_pos.y - l.cam_pos.y,
                                      v.cam_pos.z - l.cam_pos.z};
            const float d = fast_sqrt(to_vertex.x * to_vertex.x + to_vertex.y * to_vertex.y +
                                      to_vertex.z * to_vertex.z);
            const bool attenuate = (l.type & LIGHT_ATTENUATE) != 0;
            if (attenuate && sbits(d) > sbits(l.outer_range))
                continue;
            const float s = 1.0f / d;
            const Vector u = {to_vertex.x * s, to_vertex.y * s, to_vertex.z * s};
            float dot = u.x * v.cam_normal.x + u.y * v.cam_normal.y + u.z * v.cam_normal.z;
            if (attenuate && d > l.inner_range)
                dot = dot * (l.outer_range - d) / l.range_width;
            if (negative(dot))
                continue;
            const float contribution = dot * l.luminance;
            if (l.type & LIGHT_SPOT) {
                const float c = u.x * l.cam_dir.x + u.y * l.cam_dir.y + u.z * l.cam_dir.z;
                if (sbits(c) <= sbits(l.falloff))
                    continue;
                if (c >= l.hotspot) {
                    intensity += contribution;
                } else {
                    intensity += (l.falloff - c) * l.cone_factor * contribution;
                }
            } else {
                intensity += contribution;
            }
        }
        v.intensity = intensity;
    }
    if ((v.flags & VERT_FADE) && sbits(z) > fr.fade_bits)
        v.intensity = (fr.far_distance - z) * fr.k_fade * v.intensity;
    if ((v.flags & VERT_FOG) && sbits(z) > fr.fog_bits)
        v.fog = 1.0f - (fr.far_distance - z) * fr.k_fog;
    if (!unlit && v.intensity > 1.0f)
        v.intensity = 1.0f;
}

void light_portable(Vertex* const* vertices, const uint8_t* unlit, int32_t n, const LightFrame& fr)
{
    for (int32_t k = 0; k < n; ++k)
        light_vertex(*vertices[k], unlit[k] != 0, fr);
}

#if RENDER_LANES

// Lights vertices[0 .. W - 1]: light_vertex in lanes.
template <typename F, typename I, typename U>
__attribute__((always_inline)) inline void light_lanes(Vertex* const* vertices,
                                                       const uint8_t* unlit, const LightFrame& fr)
{
    constexpr int W = sizeof(F) / 4;
    F x, y, z, nx, ny, nz;
    lanes_load(vertices, &Vertex::cam_pos, x, y, z);
    lanes_load(vertices, &Vertex::cam_normal, nx, ny, nz);
    I flags, dark;
    for (int k = 0; k < W; ++k) {
        flags[k] = static_cast<int32_t>(vertices[k]->flags);
        dark[k] = unlit[k] ? -1 : 0;
    }
    const I zb = __builtin_bit_cast(I, z);
    const I far = zb >= fr.far_bits;
    const I lit = ~dark & ~far;
    F intensity = {};
    for (int32_t n = 0; n < fr.count && lanes_any(lit); ++n) {
        const LightTerm& l = fr.terms[n];
        const F tx = x - l.cam_pos.x;
        const F ty = y - l.cam_pos.y;
        const F tz = z - l.cam_pos.z;
        const F sq = tx * tx + ty * ty + tz * tz;
        const U b = __builtin_bit_cast(U, sq);
        const bool attenuate = (l.type & LIGHT_ATTENUATE) != 0;
        if (attenuate) {
            // A group wholly beyond the light's range, told from the squared distances.
            const U top = b >> 16;
            const I undecided = (top < fr.beyond[n]) | (top > 0x7F7Fu);
            if (!lanes_any(lit & undecided))
                continue;
        }
        // fast_sqrt
        const U e = b - 0x3F800000u;
        const U key = ((e >> 23) & 1u) * 128u + ((b >> 16) & 0x7Fu);
        const I ei = __builtin_bit_cast(I, e);
        const U exponent = __builtin_bit_cast(U, (ei & static_cast<int32_t>(0xFF000000u)) >> 1);
        U root;
        for (int k = 0; k < W; ++k)
            root[k] = sqrt_table[key[k]];
        root = root + exponent + 0x3F800000u;
        const F d = __builtin_bit_cast(F, root);

        I on = lit;
        if (attenuate) {
            on &= ~(__builtin_bit_cast(I, root) > sbits(l.outer_range));
            if (!lanes_any(on))
                continue;
        }
        const F s = 1.0f / d;
        const F ux = tx * s, uy = ty * s, uz = tz * s;
        F dot = ux * nx + uy * ny + uz * nz;
        if (attenuate)
            dot = d > l.inner_range ? dot * (l.outer_range - d) / l.range_width : dot;
        on &= ~(__builtin_bit_cast(U, dot) > 0x80000000u);
        const F contribution = dot * l.luminance;
        F add = contribution;
        if (l.type & LIGHT_SPOT) {
            const F c = ux * l.cam_dir.x + uy * l.cam_dir.y + uz * l.cam_dir.z;
            on &= __builtin_bit_cast(I, c) > sbits(l.falloff);
            add = c >= l.hotspot ? contribution : (l.falloff - c) * l.cone_factor * contribution;
        }
        intensity = on ? intensity + add : intensity;
    }
    F unlit_level, one;
    lanes_splat(unlit_level, UNLIT_INTENSITY);
    lanes_splat(one, 1.0f);
    F fog = {};
    intensity = dark ? unlit_level : intensity;
    const I fade = ((flags & static_cast<int32_t>(VERT_FADE)) != 0) & (zb > fr.fade_bits);
    intensity = fade ? (fr.far_distance - z) * fr.k_fade * intensity : intensity;
    const I fogged = ((flags & static_cast<int32_t>(VERT_FOG)) != 0) & (zb > fr.fog_bits);
    fog = fogged ? 1.0f - (fr.far_distance - z) * fr.k_fog : fog;
    intensity = (~dark & (intensity > 1.0f)) ? one : intensity;
    intensity = far ? F{} : intensity;
    fog = far ? one : fog;
    for (int k = 0; k < W; ++k) {
        Vertex& v = *vertices[k];
        v.intensity = intensity[k];
        v.fog = fog[k];
        v.flags = (v.flags & ~VERT_PENDING) | (far[k] ? VERT_FAR : 0);
    }
}

__attribute__((target("sse2"))) void light_sse2(Vertex* const* vertices, const uint8_t* unlit,
                                                int32_t n, const LightFrame& fr)
{
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        light_lanes<f32x4, i32x4, u32x4>(vertices + k, unlit + k, fr);
    light_portable(vertices + k, unlit + k, n - k, fr);
}

__attribute__((target("avx2"))) void light_avx2(Vertex* const* vertices, const uint8_t* unlit,
                                                int32_t n, const LightFrame& fr)
{
    int32_t k = 0;
    for (; k + 8 <= n; k += 8)
        light_lanes<f32x8, i32x8, u32x8>(vertices + k, unlit + k, fr);
    // The compiler leaves the upper halves of the vector registers in use here (it emits no
    // vzeroupper before the tail call), and every SSE instruction after that, the rest of the
    // frame's float arithmetic included, runs two to three times slower on some AMD cores.
    _mm256_zeroupper();
    light_portable(vertices + k, unlit + k, n - k, fr);
}

#endif

}  // namespace

void light_vertex_list(Vertex* const* vertices, const uint8_t* unlit, int32_t n)
{
    const LightFrame fr = light_frame();
    switch (render_path()) {
#if RENDER_LANES
    case RENDER_PATH_AVX2:
        light_avx2(vertices, unlit, n, fr);
        break;
    case RENDER_PATH_SSE2:
        light_sse2(vertices, unlit, n, fr);
        break;
#endif
    default:
        light_portable(vertices, unlit, n, fr);
        break;
    }
}

void light_vertices()
{
    RenderState& st = render_state;
    const RenderSettings& rs = render_settings;
    const uint32_t fade_bits = ubits(rs.fade_start);
    const uint32_t fog_bits = ubits(rs.fog_start);
    // What the lights contribute, gathered once a frame instead of read once a vertex.
    for (int32_t n = 0; n < st.light_count; ++n) {
        const Light& l = *st.light_list[n];
        LightTerm& t = st.light_terms[n];
        t.cam_pos = l.cam_pos;
        t.cam_dir = l.cam_dir;
        t.luminance = 0.301f * l.color.r + 0.586f * l.color.g + 0.113f * l.color.b;
        t.inner_range = l.inner_range;
        t.outer_range = l.outer_range;
        t.range_width = l.outer_range - l.inner_range;
        t.hotspot = l.hotspot;
        t.falloff = l.falloff;
        t.cone_factor = l.cone_factor;
        t.type = l.type;
    }
    for (int32_t e = 0; e < st.face_count; ++e) {
        Face& f = *st.face_list[e].face;
        const uint32_t key = st.face_list[e].key;
        if (key <= fade_bits)
            f.flags &= ~FACE_FADE;
        if (key <= fog_bits)
            f.flags &= ~FACE_FOG;
    }
    light_vertex_list(st.pending, st.pending_unlit, st.pending_count);
}

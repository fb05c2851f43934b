// Vertex lighting: per-vertex intensity from the lights (brightness only), distance fade
// and fog; per-face fade and fog flags. Depth comparisons use the bit patterns of the
// floats as integers, as the renderer's depth keys do.
//
// transform_and_cull lists the vertices to light. Plain C++ lights them one at a time; the
// vector paths (render/lanes.h) light four (SSE2) or eight (AVX2) in lanes; in the browser,
// SIMD128 lights four, written with WebAssembly's own operations.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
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

#if defined(__wasm_simd128__)

// A light's terms in every lane, splatted once a call rather than once a group.
struct LightLanes {
    v128_t x, y, z, dir_x, dir_y, dir_z;
    v128_t luminance, inner, outer, outer_bits, width, hotspot, falloff, falloff_bits, cone;
    v128_t beyond;
    bool attenuate, spot;
};

// Lights vertices[0 .. 3]: light_vertex in four lanes. The positions and normals are read
// as one vector a vertex and turned into lanes of x, y and z by shuffles (the lanes of the
// other paths, filled a float at a time, cost more than the lighting in WebAssembly).
__attribute__((always_inline)) inline void light_group_simd128(Vertex* const* vertices,
                                                               const uint8_t* unlit,
                                                               const LightFrame& fr,
                                                               const LightLanes* lights)
{
    Vertex& v0 = *vertices[0];
    Vertex& v1 = *vertices[1];
    Vertex& v2 = *vertices[2];
    Vertex& v3 = *vertices[3];
    // Four floats from p: a vertex's Vector and the float after it (Vertex has more after
    // both of the members read).
    static_assert(offsetof(Vertex, cam_pos) + 16 <= sizeof(Vertex) &&
                  offsetof(Vertex, cam_normal) + 16 <= sizeof(Vertex));
    auto transpose = [](const Vector& a, const Vector& b, const Vector& c, const Vector& d,
                        v128_t& x, v128_t& y, v128_t& z) {
        const v128_t pa = wasm_v128_load(&a), pb = wasm_v128_load(&b);
        const v128_t pc = wasm_v128_load(&c), pd = wasm_v128_load(&d);
        const v128_t ab_lo = wasm_i32x4_shuffle(pa, pb, 0, 4, 1, 5);  // xa xb ya yb
        const v128_t cd_lo = wasm_i32x4_shuffle(pc, pd, 0, 4, 1, 5);
        const v128_t ab_hi = wasm_i32x4_shuffle(pa, pb, 2, 6, 3, 7);  // za zb . .
        const v128_t cd_hi = wasm_i32x4_shuffle(pc, pd, 2, 6, 3, 7);
        x = wasm_i32x4_shuffle(ab_lo, cd_lo, 0, 1, 4, 5);
        y = wasm_i32x4_shuffle(ab_lo, cd_lo, 2, 3, 6, 7);
        z = wasm_i32x4_shuffle(ab_hi, cd_hi, 0, 1, 4, 5);
    };
    v128_t x, y, z, nx, ny, nz;
    transpose(v0.cam_pos, v1.cam_pos, v2.cam_pos, v3.cam_pos, x, y, z);
    transpose(v0.cam_normal, v1.cam_normal, v2.cam_normal, v3.cam_normal, nx, ny, nz);
    const v128_t flags = wasm_i32x4_make(int32_t(v0.flags), int32_t(v1.flags), int32_t(v2.flags),
                                         int32_t(v3.flags));
    const v128_t zero = wasm_i32x4_splat(0);
    const v128_t dark = wasm_i32x4_ne(
        wasm_i32x4_make(unlit[0], unlit[1], unlit[2], unlit[3]), zero);
    const v128_t far = wasm_i32x4_ge(z, wasm_i32x4_splat(fr.far_bits));
    const v128_t lit = wasm_v128_not(wasm_v128_or(dark, far));
    v128_t intensity = zero;  // 0.0f in every lane
    for (int32_t n = 0; n < fr.count && wasm_v128_any_true(lit); ++n) {
        const LightLanes& l = lights[n];
        const v128_t tx = wasm_f32x4_sub(x, l.x);
        const v128_t ty = wasm_f32x4_sub(y, l.y);
        const v128_t tz = wasm_f32x4_sub(z, l.z);
        const v128_t sq = wasm_f32x4_add(
            wasm_f32x4_add(wasm_f32x4_mul(tx, tx), wasm_f32x4_mul(ty, ty)), wasm_f32x4_mul(tz, tz));
        if (l.attenuate) {
            // A group wholly beyond the light's range, told from the squared distances.
            const v128_t top = wasm_u32x4_shr(sq, 16);
            const v128_t undecided = wasm_v128_or(wasm_u32x4_lt(top, l.beyond),
                                                  wasm_u32x4_gt(top, wasm_i32x4_splat(0x7F7F)));
            if (!wasm_v128_any_true(wasm_v128_and(lit, undecided)))
                continue;
        }
        // fast_sqrt
        const v128_t e = wasm_i32x4_sub(sq, wasm_i32x4_splat(0x3F800000));
        const v128_t key = wasm_i32x4_add(
            wasm_i32x4_shl(wasm_v128_and(wasm_u32x4_shr(e, 23), wasm_i32x4_splat(1)), 7),
            wasm_v128_and(wasm_u32x4_shr(sq, 16), wasm_i32x4_splat(0x7F)));
        const v128_t half =
            wasm_i32x4_shr(wasm_v128_and(e, wasm_i32x4_splat(int32_t(0xFF000000u))), 1);
        const v128_t table = wasm_i32x4_make(
            int32_t(sqrt_table[wasm_i32x4_extract_lane(key, 0)]),
            int32_t(sqrt_table[wasm_i32x4_extract_lane(key, 1)]),
            int32_t(sqrt_table[wasm_i32x4_extract_lane(key, 2)]),
            int32_t(sqrt_table[wasm_i32x4_extract_lane(key, 3)]));
        const v128_t d =
            wasm_i32x4_add(wasm_i32x4_add(table, half), wasm_i32x4_splat(0x3F800000));

        v128_t on = lit;
        if (l.attenuate) {
            on = wasm_v128_andnot(on, wasm_i32x4_gt(d, l.outer_bits));
            if (!wasm_v128_any_true(on))
                continue;
        }
        const v128_t s = wasm_f32x4_div(wasm_f32x4_splat(1.0f), d);
        const v128_t ux = wasm_f32x4_mul(tx, s), uy = wasm_f32x4_mul(ty, s),
                     uz = wasm_f32x4_mul(tz, s);
        v128_t dot = wasm_f32x4_add(wasm_f32x4_add(wasm_f32x4_mul(ux, nx), wasm_f32x4_mul(uy, ny)),
                                    wasm_f32x4_mul(uz, nz));
        if (l.attenuate)
            dot = wasm_v128_bitselect(
                wasm_f32x4_div(wasm_f32x4_mul(dot, wasm_f32x4_sub(l.outer, d)), l.width), dot,
                wasm_f32x4_gt(d, l.inner));
        // negative(): the sign bit set and not negative zero.
        on = wasm_v128_andnot(on, wasm_u32x4_gt(dot, wasm_i32x4_splat(int32_t(0x80000000u))));
        const v128_t contribution = wasm_f32x4_mul(dot, l.luminance);
        v128_t add = contribution;
        if (l.spot) {
            const v128_t c =
                wasm_f32x4_add(wasm_f32x4_add(wasm_f32x4_mul(ux, l.dir_x), wasm_f32x4_mul(uy, l.dir_y)),
                               wasm_f32x4_mul(uz, l.dir_z));
            on = wasm_v128_and(on, wasm_i32x4_gt(c, l.falloff_bits));
            add = wasm_v128_bitselect(
                contribution,
                wasm_f32x4_mul(wasm_f32x4_mul(wasm_f32x4_sub(l.falloff, c), l.cone), contribution),
                wasm_f32x4_ge(c, l.hotspot));
        }
        intensity = wasm_v128_bitselect(wasm_f32x4_add(intensity, add), intensity, on);
    }
    const v128_t one = wasm_f32x4_splat(1.0f);
    intensity = wasm_v128_bitselect(wasm_f32x4_splat(UNLIT_INTENSITY), intensity, dark);
    const v128_t to_far = wasm_f32x4_sub(wasm_f32x4_splat(fr.far_distance), z);
    const v128_t fade = wasm_v128_and(
        wasm_i32x4_ne(wasm_v128_and(flags, wasm_i32x4_splat(int32_t(VERT_FADE))), zero),
        wasm_i32x4_gt(z, wasm_i32x4_splat(fr.fade_bits)));
    intensity = wasm_v128_bitselect(
        wasm_f32x4_mul(wasm_f32x4_mul(to_far, wasm_f32x4_splat(fr.k_fade)), intensity), intensity,
        fade);
    const v128_t fogged = wasm_v128_and(
        wasm_i32x4_ne(wasm_v128_and(flags, wasm_i32x4_splat(int32_t(VERT_FOG))), zero),
        wasm_i32x4_gt(z, wasm_i32x4_splat(fr.fog_bits)));
    v128_t fog = wasm_v128_and(
        wasm_f32x4_sub(one, wasm_f32x4_mul(to_far, wasm_f32x4_splat(fr.k_fog))), fogged);
    intensity = wasm_v128_bitselect(one, intensity,
                                    wasm_v128_andnot(wasm_f32x4_gt(intensity, one), dark));
    intensity = wasm_v128_andnot(intensity, far);
    fog = wasm_v128_bitselect(one, fog, far);
    const int far_lanes = wasm_i32x4_bitmask(far);
    auto store = [&](Vertex& v, float i, float f, int lane) {
        v.intensity = i;
        v.fog = f;
        v.flags = (v.flags & ~VERT_PENDING) | ((far_lanes >> lane & 1) ? VERT_FAR : 0);
    };
    store(v0, wasm_f32x4_extract_lane(intensity, 0), wasm_f32x4_extract_lane(fog, 0), 0);
    store(v1, wasm_f32x4_extract_lane(intensity, 1), wasm_f32x4_extract_lane(fog, 1), 1);
    store(v2, wasm_f32x4_extract_lane(intensity, 2), wasm_f32x4_extract_lane(fog, 2), 2);
    store(v3, wasm_f32x4_extract_lane(intensity, 3), wasm_f32x4_extract_lane(fog, 3), 3);
}

void light_simd128(Vertex* const* vertices, const uint8_t* unlit, int32_t n, const LightFrame& fr)
{
    static std::vector<LightLanes> lights;
    lights.resize(static_cast<size_t>(fr.count > 0 ? fr.count : 0));
    for (size_t k = 0; k < lights.size(); ++k) {
        const LightTerm& t = fr.terms[k];
        lights[k] = {wasm_f32x4_splat(t.cam_pos.x),   wasm_f32x4_splat(t.cam_pos.y),
                     wasm_f32x4_splat(t.cam_pos.z),   wasm_f32x4_splat(t.cam_dir.x),
                     wasm_f32x4_splat(t.cam_dir.y),   wasm_f32x4_splat(t.cam_dir.z),
                     wasm_f32x4_splat(t.luminance),   wasm_f32x4_splat(t.inner_range),
                     wasm_f32x4_splat(t.outer_range), wasm_i32x4_splat(sbits(t.outer_range)),
                     wasm_f32x4_splat(t.range_width), wasm_f32x4_splat(t.hotspot),
                     wasm_f32x4_splat(t.falloff),     wasm_i32x4_splat(sbits(t.falloff)),
                     wasm_f32x4_splat(t.cone_factor), wasm_i32x4_splat(int32_t(fr.beyond[k])),
                     (t.type & LIGHT_ATTENUATE) != 0, (t.type & LIGHT_SPOT) != 0};
    }
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        light_group_simd128(vertices + k, unlit + k, fr, lights.data());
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
#if defined(__wasm_simd128__)
    case RENDER_PATH_SIMD128:
        light_simd128(vertices, unlit, n, fr);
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

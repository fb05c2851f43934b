// Triangle set-up: outcodes against the clip window, rejection of triangles wholly beyond
// one edge or without area, horizontal gradients from the unclipped corners, clipping of
// triangles that cross an edge, conversion to 16.16 and the call of the filler.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/raster.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define SETUP_SSE2 1
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#define SETUP_SIMD128 1
#include <wasm_simd128.h>
#endif

int32_t fixed_round(double value)
{
    // The x87 integer store: round to nearest even, "integer indefinite" when out of range.
#ifdef SETUP_SSE2
    // The SSE2 conversion is that store: it rounds in the current mode and gives INT32_MIN
    // (its own "indefinite") for NaN and for what does not fit.
    return _mm_cvtsd_si32(_mm_set_sd(value));
#else
    if (!(value >= -2147483648.5 && value < 2147483647.5))
        return INT32_MIN;
    // Inside that range the nearest integer fits 32 bits. Adding and taking away 1.5 x 2^52
    // rounds it in the current rounding mode, as nearbyint does (the sum's unit in the last
    // place is 1 for any |value| below 2^51), without a call into the maths library.
    constexpr double ROUNDER = 6755399441055744.0;
    const double r = (value + ROUNDER) - ROUNDER;
    return static_cast<int32_t>(r);
#endif
}

namespace {

int32_t outcode_of(float x, float y, const ClipWindow& w)
{
    int32_t code = 0;
    if (y < w.top)
        code |= CLIP_ABOVE;
    if (y > w.bottom)
        code |= CLIP_BELOW;
    if (x < w.left)
        code |= CLIP_LEFT;
    if (x > w.right)
        code |= CLIP_RIGHT;
    return code;
}

int32_t outcode_y(float y, const ClipWindow& w)
{
    int32_t code = 0;
    if (y < w.top)
        code |= CLIP_ABOVE;
    if (y > w.bottom)
        code |= CLIP_BELOW;
    return code;
}

int32_t outcode_x(float x, const ClipWindow& w)
{
    int32_t code = 0;
    if (x < w.left)
        code |= CLIP_LEFT;
    if (x > w.right)
        code |= CLIP_RIGHT;
    return code;
}

inline float mix(float p, float q, float t) { return p * (1.0f - t) + q * t; }

// The crossing of edge p-q with a vertical window edge at x = e.
void cross_vertical(const SetupVertex& p, const SetupVertex& q, float e, const ClipWindow& w,
                    SetupVertex& out)
{
    float t = (e - p.x) / (q.x - p.x);
    out.x = e;
    out.y = mix(p.y, q.y, t);
    out.u = mix(p.u, q.u, t);
    out.v = mix(p.v, q.v, t);
    out.i = mix(p.i, q.i, t);
    out.f = mix(p.f, q.f, t);
    out.outcode = outcode_y(out.y, w);
}

// The crossing with a horizontal window edge at y = e.
void cross_horizontal(const SetupVertex& p, const SetupVertex& q, float e, SetupVertex& out)
{
    float t = (e - p.y) / (q.y - p.y);
    out.y = e;
    out.x = mix(p.x, q.x, t);
    out.u = mix(p.u, q.u, t);
    out.v = mix(p.v, q.v, t);
    out.i = mix(p.i, q.i, t);
    out.f = mix(p.f, q.f, t);
    out.outcode = 0;
}

// The window edges in clipping order.
struct ClipEdge {
    int32_t bit;
    bool vertical;
    float ClipWindow::*value;
};
constexpr ClipEdge CLIP_EDGES[4] = {
    {CLIP_LEFT, true, &ClipWindow::left},
    {CLIP_RIGHT, true, &ClipWindow::right},
    {CLIP_ABOVE, false, &ClipWindow::top},
    {CLIP_BELOW, false, &ClipWindow::bottom},
};

}  // namespace

int clip_polygon(const ClipWindow& w, SetupVertex* store, SetupVertex** out)
{
    SetupVertex* lists[2][CLIP_MAX_OUT + 2];
    int n = 3;
    lists[0][0] = &store[0];
    lists[0][1] = &store[1];
    lists[0][2] = &store[2];
    int created = 3;
    int src = 0;
    for (const ClipEdge& edge : CLIP_EDGES) {
        SetupVertex** in = lists[src];
        SetupVertex** res = lists[src ^ 1];
        in[n] = in[0];  // the list is closed by repeating its first corner
        int m = 0;
        float e = w.*edge.value;
        for (int k = 0; k < n; ++k) {
            SetupVertex* p = in[k];
            SetupVertex* q = in[k + 1];
            bool p_out = (p->outcode & edge.bit) != 0;
            bool q_out = (q->outcode & edge.bit) != 0;
            if (!p_out)
                res[m++] = p;
            if (p_out != q_out) {
                // A convex polygon crosses each edge at most twice, so the store and the
                // lists never overflow; the guard only keeps odd input inside them.
                if (created >= CLIP_STORE || m > CLIP_MAX_OUT)
                    return 0;
                SetupVertex* c = &store[created++];
                if (edge.vertical) {
                    cross_vertical(*p, *q, e, w, *c);
                } else {
                    cross_horizontal(*p, *q, e, *c);
                    if (edge.bit == CLIP_ABOVE)
                        c->outcode = outcode_x(c->x, w);
                }
                res[m++] = c;
            }
            if (m > CLIP_MAX_OUT)
                return 0;
        }
        n = m;
        src ^= 1;
        if (n == 0)
            break;
    }
    for (int k = 0; k < n; ++k)
        out[k] = lists[src][k];
    return n;
}

namespace {

#ifdef SETUP_SIMD128
// fixed_round in lanes: nearest, ties to even, and INT32_MIN for NaN and for what does not fit
// (fits: all ones in the lanes whose value does).
inline v128_t round_lanes(v128_t nearest, v128_t fits)
{
    return wasm_v128_bitselect(nearest, wasm_i32x4_splat(INT32_MIN), fits);
}
#endif

// Change per pixel step in x of a value with corner values a0, a1, a2, in 16.16.
[[maybe_unused]] inline int32_t gradient(double a0, double a1, double a2, double y0, double y1,
                                         double y2, double area)
{
    return fixed_round(((a0 - a2) * (y1 - y2) - (a1 - a2) * (y0 - y2)) / area * 65536.0);
}

// The gradients a kind uses (the others 0).
template <RasterKind K>
void gradients(const SetupVertex* c, double area, int32_t& gu, int32_t& gv, int32_t& gi,
               int32_t& gf)
{
    constexpr RasterUses uses = RASTER_USES[K];
    const double y0 = c[0].y, y1 = c[1].y, y2 = c[2].y;
#ifdef SETUP_SSE2
    // Two values at a time, each lane exactly the scalar formula; the conversion rounds as
    // fixed_round does.
    const __m128d d1 = _mm_set1_pd(y1 - y2), d0 = _mm_set1_pd(y0 - y2);
    const __m128d divisor = _mm_set1_pd(area), scale = _mm_set1_pd(65536.0);
    auto pair = [&](const float* a0, const float* a1, const float* a2) {
        auto load = [](const float* a) {
            return _mm_cvtps_pd(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))));
        };
        const __m128d p2 = load(a2);
        const __m128d num = _mm_sub_pd(_mm_mul_pd(_mm_sub_pd(load(a0), p2), d1),
                                       _mm_mul_pd(_mm_sub_pd(load(a1), p2), d0));
        return _mm_cvtpd_epi32(_mm_mul_pd(_mm_div_pd(num, divisor), scale));
    };
    if constexpr (uses.uv) {
        const __m128i g = pair(&c[0].u, &c[1].u, &c[2].u);
        gu = _mm_cvtsi128_si32(g);
        gv = _mm_cvtsi128_si32(_mm_srli_si128(g, 4));
    }
    if constexpr (uses.i || uses.f) {
        // (A kind without fog computes a fog gradient it drops.)
        const __m128i g = pair(&c[0].i, &c[1].i, &c[2].i);
        if constexpr (uses.i)
            gi = _mm_cvtsi128_si32(g);
        if constexpr (uses.f)
            gf = _mm_cvtsi128_si32(_mm_srli_si128(g, 4));
    }
#elif defined(SETUP_SIMD128)
    // As the SSE2 lanes: two values at a time, each exactly the scalar formula.
    const v128_t d1 = wasm_f64x2_splat(y1 - y2), d0 = wasm_f64x2_splat(y0 - y2);
    const v128_t divisor = wasm_f64x2_splat(area), scale = wasm_f64x2_splat(65536.0);
    auto pair = [&](const float* a0, const float* a1, const float* a2) {
        auto load = [](const float* a) { return wasm_f64x2_make(a[0], a[1]); };
        const v128_t p2 = load(a2);
        const v128_t num = wasm_f64x2_sub(wasm_f64x2_mul(wasm_f64x2_sub(load(a0), p2), d1),
                                          wasm_f64x2_mul(wasm_f64x2_sub(load(a1), p2), d0));
        const v128_t g = wasm_f64x2_mul(wasm_f64x2_div(num, divisor), scale);
        const v128_t fits = wasm_v128_and(wasm_f64x2_ge(g, wasm_f64x2_splat(-2147483648.5)),
                                          wasm_f64x2_lt(g, wasm_f64x2_splat(2147483647.5)));
        return round_lanes(wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_nearest(g)),
                           wasm_i32x4_shuffle(fits, fits, 0, 2, 0, 2));
    };
    if constexpr (uses.uv) {
        const v128_t g = pair(&c[0].u, &c[1].u, &c[2].u);
        gu = wasm_i32x4_extract_lane(g, 0);
        gv = wasm_i32x4_extract_lane(g, 1);
    }
    if constexpr (uses.i || uses.f) {
        const v128_t g = pair(&c[0].i, &c[1].i, &c[2].i);
        if constexpr (uses.i)
            gi = wasm_i32x4_extract_lane(g, 0);
        if constexpr (uses.f)
            gf = wasm_i32x4_extract_lane(g, 1);
    }
#else
    if constexpr (uses.uv) {
        gu = gradient(c[0].u, c[1].u, c[2].u, y0, y1, y2, area);
        gv = gradient(c[0].v, c[1].v, c[2].v, y0, y1, y2, area);
    }
    if constexpr (uses.i)
        gi = gradient(c[0].i, c[1].i, c[2].i, y0, y1, y2, area);
    if constexpr (uses.f)
        gf = gradient(c[0].f, c[1].f, c[2].f, y0, y1, y2, area);
#endif
}

template <RasterKind K>
void to_span(const SetupVertex& c, SpanVertex& s)
{
    constexpr RasterUses uses = RASTER_USES[K];
#ifdef SETUP_SSE2
    // Four values at a time: the conversion rounds as fixed_round does, and the products
    // (by a power of two) are the same floats.
    const __m128 scale = _mm_set1_ps(65536.0f);
    __m128i xyuv = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(&c.x), scale));
    if constexpr (!uses.uv)
        xyuv = _mm_and_si128(xyuv, _mm_setr_epi32(-1, -1, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&s.x), xyuv);
    const __m128 if_ = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.i)));
    const __m128i mask = _mm_setr_epi32(uses.i ? -1 : 0, uses.f ? -1 : 0, 0, 0);
    const __m128i fi = _mm_and_si128(_mm_cvtps_epi32(_mm_mul_ps(if_, scale)), mask);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&s.i), fi);
#elif defined(SETUP_SIMD128)
    // Four values at a time; a float fits when it lies in -2^31 .. 2^31 (the nearest floats
    // to the scalar bounds), and the products are the same floats.
    const v128_t scale = wasm_f32x4_splat(65536.0f);
    auto convert = [](v128_t v) {
        const v128_t fits = wasm_v128_and(wasm_f32x4_ge(v, wasm_f32x4_splat(-2147483648.0f)),
                                          wasm_f32x4_lt(v, wasm_f32x4_splat(2147483648.0f)));
        return round_lanes(wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest(v)), fits);
    };
    v128_t xyuv = convert(wasm_f32x4_mul(wasm_v128_load(&c.x), scale));
    if constexpr (!uses.uv)
        xyuv = wasm_v128_and(xyuv, wasm_i32x4_make(-1, -1, 0, 0));
    wasm_v128_store(&s.x, xyuv);
    const v128_t fi = convert(wasm_f32x4_mul(wasm_f32x4_make(c.i, c.f, 0.0f, 0.0f), scale));
    s.i = uses.i ? wasm_i32x4_extract_lane(fi, 0) : 0;
    s.f = uses.f ? wasm_i32x4_extract_lane(fi, 1) : 0;
#else
    s.x = fixed_round(c.x * 65536.0f);
    s.y = fixed_round(c.y * 65536.0f);
    if constexpr (uses.uv) {
        s.u = fixed_round(c.u * 65536.0f);
        s.v = fixed_round(c.v * 65536.0f);
    } else {
        s.u = s.v = 0;
    }
    s.i = uses.i ? fixed_round(c.i * 65536.0f) : 0;
    s.f = uses.f ? fixed_round(c.f * 65536.0f) : 0;
#endif
}

template <RasterKind K>
void call_filler(const RasterTarget& t, const SpanVertex* s, int n, const uint8_t* source,
                 int32_t gu, int32_t gv, int32_t gi, int32_t gf)
{
    if constexpr (K == RASTER_GOURAUD)
        fill_gouraud(t, s, n, source, gi);
    if constexpr (K == RASTER_GOURAUD_FOG)
        fill_gouraud_fog(t, s, n, source, gi, gf);
    if constexpr (K == RASTER_TEXTURE)
        fill_texture(t, s, n, source, gu, gv);
    if constexpr (K == RASTER_TEXTURE_FOG)
        fill_texture_fog(t, s, n, source, gu, gv, gf);
    if constexpr (K == RASTER_TEXTURE_SHADE)
        fill_texture_shade(t, s, n, source, gu, gv, gi);
    if constexpr (K == RASTER_TEXTURE_SHADE_FOG)
        fill_texture_shade_fog(t, s, n, source, gu, gv, gi, gf);
}

template <RasterKind K>
void setup_triangle(const RasterTarget& target, SetupVertex* c, const uint8_t* source)
{
    const ClipWindow& w = target.clip_window;
    for (int k = 0; k < 3; ++k)
        c[k].outcode = outcode_of(c[k].x, c[k].y, w);
    if ((c[0].outcode & c[1].outcode & c[2].outcode) != 0)
        return;

    const double x0 = c[0].x, y0 = c[0].y, x1 = c[1].x, y1 = c[1].y, x2 = c[2].x, y2 = c[2].y;
    const double area = (x0 - x2) * (y1 - y2) - (x1 - x2) * (y0 - y2);
    if (area == 0.0)
        return;  // collinear corners (either sign of zero)

    int32_t gu = 0, gv = 0, gi = 0, gf = 0;
    SpanVertex span[CLIP_MAX_OUT];
    if (((c[0].outcode | c[1].outcode | c[2].outcode) & 15) == 0) {
        for (int k = 0; k < 3; ++k)
            to_span<K>(c[k], span[k]);
        // The filler draws the rows from ceil(top) below ceil(bottom): none, for the many
        // far-away triangles between two scan lines, which need no gradients then.
        // Picked with masks: which corner is highest is anyone's guess, and a branch on it is
        // mispredicted about half the time.
        auto lower = [](int32_t a, int32_t b) {
            const int64_t d = int64_t(a) - b;
            return int32_t(b + (d & (d >> 63)));
        };
        auto higher = [](int32_t a, int32_t b) {
            const int64_t d = int64_t(a) - b;
            return int32_t(a - (d & (d >> 63)));
        };
        const int32_t top = lower(lower(span[0].y, span[1].y), span[2].y);
        const int32_t bottom = higher(higher(span[0].y, span[1].y), span[2].y);
        if (fixed_ceil(top) >= fixed_ceil(bottom))
            return;
        gradients<K>(c, area, gu, gv, gi, gf);
        call_filler<K>(target, span, 3, source, gu, gv, gi, gf);
        return;
    }
    gradients<K>(c, area, gu, gv, gi, gf);
    SetupVertex store[CLIP_STORE];
    store[0] = c[0];
    store[1] = c[1];
    store[2] = c[2];
    SetupVertex* out[CLIP_MAX_OUT + 1];
    int n = clip_polygon(w, store, out);
    if (n < 3)
        return;
    for (int k = 0; k < n; ++k)
        to_span<K>(*out[k], span[k]);
    call_filler<K>(target, span, n, source, gu, gv, gi, gf);
}

}  // namespace

void setup_gouraud(const RasterTarget& target, SetupVertex* corners, const uint8_t* ramp)
{
    setup_triangle<RASTER_GOURAUD>(target, corners, ramp);
}
void setup_gouraud_fog(const RasterTarget& target, SetupVertex* corners, const uint8_t* ramp)
{
    setup_triangle<RASTER_GOURAUD_FOG>(target, corners, ramp);
}
void setup_texture(const RasterTarget& target, SetupVertex* corners, const uint8_t* texture)
{
    setup_triangle<RASTER_TEXTURE>(target, corners, texture);
}
void setup_texture_fog(const RasterTarget& target, SetupVertex* corners, const uint8_t* texture)
{
    setup_triangle<RASTER_TEXTURE_FOG>(target, corners, texture);
}
void setup_texture_shade(const RasterTarget& target, SetupVertex* corners, const uint8_t* texture)
{
    setup_triangle<RASTER_TEXTURE_SHADE>(target, corners, texture);
}
void setup_texture_shade_fog(const RasterTarget& target, SetupVertex* corners,
                             const uint8_t* texture)
{
    setup_triangle<RASTER_TEXTURE_SHADE_FOG>(target, corners, texture);
}

// The span fillers: one convex polygon (3 to 7 corners in 16.16 fixed point) scan line by
// scan line into the frame image. All six walk the edges the same way and differ only in
// the values carried down the left side and the lookups of the inner loop, so they are one
// template over the filler kind.
//
// Edge walking: the top corner is the first with the smallest y, the bottom the first with
// the largest. Chain A walks the corners backwards from the top, chain B forwards; spans run
// from B (left) to A (right), so a polygon wound the other way draws nothing. A row r is
// drawn when ceil(top.y) <= r < ceil(bottom.y); pixel column c when x_B <= c < x_A.

#include <cstdint>

#include "base/cpu.h"
#include "render/raster.h"

namespace {

// 32-bit arithmetic that wraps like the machine's instead of being undefined.
inline int32_t wadd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A shade, fog or ramp level from a 16.16 value. The tables have 64 rows; prestep and
// gradient rounding can carry a value one step past the corner range at the ends of a span,
// and such a level is clamped instead of reading outside the table.
inline int level(int32_t value)
{
    int k = value >> 16;
    return k < 0 ? 0 : (k > 63 ? 63 : k);
}

// A level times 256 (the offset of its table row) when the value is known to lie in
// 0 .. 64 x 65536 - 1: then it equals level(value) * 256 without the clamp.
inline uint32_t row_of(int32_t value) { return static_cast<uint32_t>(value) >> 8 & 0x3F00; }

// True when every value a span of n pixels steps through, start + k x gradient for k < n,
// lies in 0 .. 64 x 65536 - 1. The values are linear in k, so the two ends decide; inside
// that range the 32-bit sums cannot wrap, and the levels need no clamp.
inline bool in_range(int32_t start, int32_t gradient, int n)
{
    const int64_t last = start + static_cast<int64_t>(gradient) * (n - 1);
    constexpr int64_t LIMIT = int64_t{64} << 16;
    return start >= 0 && start < LIMIT && last >= 0 && last < LIMIT;
}

#if defined(__x86_64__)
#define FILL_PEXT 1
// The bits of value under mask, packed to the bottom (BMI2's pext). Inline assembly, so that
// nothing else in the fillers needs a target of its own; run only where the CPU has the
// instruction and makes it quick (fill_use_path).
inline uint64_t pext64(uint64_t value, uint64_t mask)
{
    uint64_t bits;
    asm("pextq %2, %1, %0" : "=r"(bits) : "r"(value), "rm"(mask));
    return bits;
}
#else
inline uint64_t pext64(uint64_t, uint64_t) { return 0; }
#endif

template <RasterKind K>
bool levels_in_range(int32_t i, int32_t gi, int32_t f, int32_t gf, int n)
{
    constexpr RasterUses uses = RASTER_USES[K];
    if constexpr (uses.i) {
        if (!in_range(i, gi, n))
            return false;
    }
    if constexpr (uses.f) {
        if (!in_range(f, gf, n))
            return false;
    }
    return true;
}

// The texel position as one 64-bit value stepped by one addition: one coordinate's low 24
// bits (all the texel row or column depends on) in bits 0-23, the other's in bits 40-63. A
// span is shorter than 2^16 pixels (a row is at most 65,535 wide), so the carries out of the
// low one pile up in bits 24-39 and never reach the high one; those out of the high one drop
// off the top, as in 24-bit arithmetic. Plain code takes v low and u high: the texel offset
// is then bits 16-23 (row) above bits 56-63 (column), two shifts fewer than the other way
// round. With pext, u low and v high, and the offset is bits 16-23 and 56-63 packed together
// by one instruction.
template <bool pext>
inline uint64_t pack_uv(int32_t u, int32_t v)
{
    const uint32_t low = static_cast<uint32_t>(pext ? u : v) & 0xFFFFFFu;
    return static_cast<uint64_t>(static_cast<uint32_t>(pext ? v : u)) << 40 | low;
}

// One span of n > 0 pixels from dst on, from the packed texel position uv (stepped by guv)
// and the levels i and f. With `clamp` the levels are clamped to the tables; without, the
// caller has made sure that they stay inside them (levels_in_range).
//
// The pixels go four at a time, and the last four end at the span's end, overlapping the
// round before: a pixel depends on its place in the span alone, so one written twice gets
// the same byte twice. A span of one to three pixels writes its first, second and last
// (some of them the same). There is no loop for the remainder: which remainder a span has
// changes from each scan line to the next and defeats the branch predictor, whereas the
// number of rounds changes every fourth line or so. In a show frame drawn after the frame
// before it (and not the same frame over again) this is about a tenth quicker.
template <RasterKind K, bool clamp, bool pext>
void fill_span(uint8_t* dst, int n, const uint8_t* source, const uint8_t* shade, const uint8_t* fog,
               uint64_t uv, int32_t i, int32_t f, uint64_t guv, int32_t gi, int32_t gf)
{
    constexpr RasterUses uses = RASTER_USES[K];
    auto row = [](int32_t value) -> uint32_t {
        if constexpr (clamp)
            return static_cast<uint32_t>(level(value)) << 8;
        else
            return row_of(value);
    };
    auto pixel = [&](uint64_t at, int32_t li, int32_t lf) -> uint8_t {
        if constexpr (K == RASTER_GOURAUD) {
            return source[row(li) >> 8];
        } else if constexpr (K == RASTER_GOURAUD_FOG) {
            return fog[row(lf) + source[row(li) >> 8]];
        } else {
            const uint8_t t = pext ? source[pext64(at, 0xFF000000'00FF0000u)]
                                   : source[(at >> 8 & 0xFF00) | at >> 56];
            if constexpr (K == RASTER_TEXTURE) {
                return t;
            } else if constexpr (K == RASTER_TEXTURE_FOG) {
                return fog[row(lf) + t];
            } else if constexpr (K == RASTER_TEXTURE_SHADE) {
                return shade[row(li) + t];
            } else {
                return fog[row(lf) + shade[row(li) + t]];
            }
        }
    };
    // The values at pixel k: k steps taken at once, with the same wrapping as k single ones
    // (a value the kind does not carry is 0, and so is its step).
    auto uv_at = [&](int k) -> uint64_t { return uv + static_cast<uint64_t>(k) * guv; };
    auto level_at = [](int32_t start, int32_t gradient, int k) -> int32_t {
        return static_cast<int32_t>(static_cast<uint32_t>(start) +
                                    static_cast<uint32_t>(k) * static_cast<uint32_t>(gradient));
    };
    if (n >= 4) {
        uint64_t at = uv;
        int32_t li = i, lf = f;
        // Always inlined: clang leaves it out of line in the browser's build, a call with every
        // value it uses read back from memory for each four pixels (half the filler's time).
        auto four = [&](int from) __attribute__((always_inline)) {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                dst[from + k] = pixel(at, li, lf);
                if constexpr (uses.uv)
                    at += guv;
                if constexpr (uses.i)
                    li = wadd(li, gi);
                if constexpr (uses.f)
                    lf = wadd(lf, gf);
            }
        };
        for (int c = 0; c + 4 < n; c += 4)
            four(c);
        const int last = n - 4;
        at = uv_at(last);
        li = level_at(i, gi, last);
        lf = level_at(f, gf, last);
        four(last);
    } else {
        const int m = n - 1;
        const int second = m > 0 ? 1 : 0;
        dst[0] = pixel(uv, i, f);
        dst[second] = pixel(uv_at(second), level_at(i, gi, second), level_at(f, gf, second));
        dst[m] = pixel(uv_at(m), level_at(i, gi, m), level_at(f, gf, m));
    }
}

// Values carried along an edge (only chain B uses the ones after x).
struct Chain {
    int cur;    // the corner the current edge ends at
    int dir;    // -1 for chain A, +1 for chain B
    int lines;  // scan lines left on the current edge
    int32_t x, dx;
    int32_t u, du, v, dv, i, di, f, df;
};

// n / d rounded toward zero, as the integer division gives it, for d > 0 and |n| <= 2^47,
// with inv the double nearest 1 / d: |n| times inv is within 2^-52 of the quotient relative
// to it (two roundings), so within 2^-5 of it, and its integer part within one of the integer
// quotient; the remainder puts it right. One division an edge instead of one a value, and
// much quicker than a 64-bit integer division, without branches on the sign (which is as
// often one as the other).
inline int64_t quotient(int64_t n, int32_t d, double inv)
{
    const int64_t sign = n >> 63;  // 0 or -1
    const int64_t a = (n ^ sign) - sign;
    int64_t q = static_cast<int64_t>(static_cast<double>(a) * inv);
    const int64_t r = a - q * d;
    q += static_cast<int64_t>(r >= d) - static_cast<int64_t>(r < 0);
    return (q ^ sign) - sign;
}

// The slope of a value from p to q per scan line. For an edge crossing more than one scan
// line a 64-bit division (inv = 1 / dy); for one crossing exactly one the reciprocal form,
// since q.y - p.y may then be below one pixel and the quotient of the first form could
// overflow.
inline int32_t edge_slope(int32_t pa, int32_t qa, int32_t dy, double inv, int h)
{
    int32_t da = wsub(qa, pa);
    if (h > 1)
        return static_cast<int32_t>(quotient(static_cast<int64_t>(da) * 65536, dy, inv));
    int32_t r = 0x40000000 / dy;
    return static_cast<int32_t>((static_cast<int64_t>(da) * r) >> 14);
}

// Starts the next edge of a chain that crosses a scan line. False when the chain has
// reached the bottom corner (or the corners are out of any sensible range).
template <RasterKind K, bool carry>
[[gnu::always_inline]] inline bool start_edge(Chain& c, const SpanVertex* v, int count, int bottom)
{
    constexpr RasterUses uses = RASTER_USES[K];
    for (;;) {
        if (c.cur == bottom)
            return false;
        // The corner after, wrapping at both ends of the list, without branches.
        int next = c.cur + c.dir;
        next += count & -static_cast<int>(next < 0);
        next &= -static_cast<int>(next < count);
        const SpanVertex& p = v[c.cur];
        const SpanVertex& q = v[next];
        int top_row = fixed_ceil(p.y);
        int h = fixed_ceil(q.y) - top_row;
        c.cur = next;
        if (h <= 0)
            continue;
        int64_t dy64 = static_cast<int64_t>(q.y) - p.y;
        if (dy64 <= 0 || dy64 > INT32_MAX)
            return false;
        int32_t dy = static_cast<int32_t>(dy64);
        // Prestep to the first scan line's centre: d = ceil(p.y) - p.y.
        int32_t d = wsub(static_cast<int32_t>(static_cast<uint32_t>(top_row) << 16), p.y);
        const double inv = h > 1 ? 1.0 / static_cast<double>(dy) : 0.0;
        c.dx = edge_slope(p.x, q.x, dy, inv, h);
        c.x = wadd(p.x, fixed_mul(d, c.dx));
        if constexpr (carry) {
            if constexpr (uses.uv) {
                c.du = edge_slope(p.u, q.u, dy, inv, h);
                c.u = wadd(p.u, fixed_mul(d, c.du));
                c.dv = edge_slope(p.v, q.v, dy, inv, h);
                c.v = wadd(p.v, fixed_mul(d, c.dv));
            }
            if constexpr (uses.i) {
                c.di = edge_slope(p.i, q.i, dy, inv, h);
                c.i = wadd(p.i, fixed_mul(d, c.di));
            }
            if constexpr (uses.f) {
                c.df = edge_slope(p.f, q.f, dy, inv, h);
                c.f = wadd(p.f, fixed_mul(d, c.df));
            }
        }
        c.lines = h;
        return true;
    }
}

template <RasterKind K, bool carry>
[[gnu::always_inline]] inline bool step_chain(Chain& c, const SpanVertex* v, int count, int bottom)
{
    constexpr RasterUses uses = RASTER_USES[K];
    if (--c.lines > 0) {
        c.x = wadd(c.x, c.dx);
        if constexpr (carry) {
            if constexpr (uses.uv) {
                c.u = wadd(c.u, c.du);
                c.v = wadd(c.v, c.dv);
            }
            if constexpr (uses.i)
                c.i = wadd(c.i, c.di);
            if constexpr (uses.f)
                c.f = wadd(c.f, c.df);
        }
        return true;
    }
    return start_edge<K, carry>(c, v, count, bottom);
}

template <RasterKind K, bool pext>
void fill_polygon(const RasterTarget& target, const SpanVertex* v, int count, const uint8_t* source,
                  int32_t gu, int32_t gv, int32_t gi, int32_t gf)
{
    constexpr RasterUses uses = RASTER_USES[K];
    uint8_t* image = target.image;
    const int pitch = target.pitch;
    const int rows = target.rows;
    if (image == nullptr || source == nullptr || count < 3)
        return;
    const uint8_t* shade = target.shade_table;
    const uint8_t* fog = target.fog_table;
    if constexpr (uses.uv && uses.i) {  // a shaded texel
        if (shade == nullptr)
            return;
    }
    if constexpr (uses.f) {
        if (fog == nullptr)
            return;
    }

    // The highest and lowest corners, chosen with masks rather than branches (which corner
    // it is changes from one polygon to the next).
    int top = 0, bottom = 0;
    for (int k = 1; k < count; ++k) {
        const int above = -static_cast<int>(v[k].y < v[top].y);
        const int below = -static_cast<int>(v[k].y > v[bottom].y);
        top = (k & above) | (top & ~above);
        bottom = (k & below) | (bottom & ~below);
    }
    if (top == bottom)
        return;

    Chain a{}, b{};
    a.cur = top;
    a.dir = -1;
    b.cur = top;
    b.dir = 1;
    if (!start_edge<K, false>(a, v, count, bottom))
        return;
    if (!start_edge<K, true>(b, v, count, bottom))
        return;

    const uint64_t guv = uses.uv ? pack_uv<pext>(gu, gv) : 0;
    int row = fixed_ceil(v[top].y);
    for (;;) {
        int xs = fixed_ceil(b.x);
        int xe = fixed_ceil(a.x);
        if (xe > xs && row >= 0 && row < rows) {
            // Columns outside the row are never written: a corner the clipper makes on the
            // top or bottom edge can land 2/65536 right of 320, ending the span at 321.
            int cs = xs < 0 ? 0 : xs;
            int ce = xe > pitch ? pitch : xe;
            if (ce > cs) {
                int32_t pre = wsub(static_cast<int32_t>(static_cast<uint32_t>(cs) << 16), b.x);
                int32_t i = 0, f = 0;
                uint64_t uv = 0;
                if constexpr (uses.uv)
                    uv =
                        pack_uv<pext>(wadd(b.u, fixed_mul(pre, gu)), wadd(b.v, fixed_mul(pre, gv)));
                if constexpr (uses.i)
                    i = wadd(b.i, fixed_mul(pre, gi));
                if constexpr (uses.f)
                    f = wadd(b.f, fixed_mul(pre, gf));
                uint8_t* line = image + static_cast<long>(row) * pitch;
                const int n = ce - cs;
                if (levels_in_range<K>(i, gi, f, gf, n))
                    fill_span<K, false, pext>(line + cs, n, source, shade, fog, uv, i, f, guv, gi,
                                              gf);
                else
                    fill_span<K, true, pext>(line + cs, n, source, shade, fog, uv, i, f, guv, gi,
                                             gf);
            }
        }
        ++row;
        if (!step_chain<K, false>(a, v, count, bottom))
            return;
        if (!step_chain<K, true>(b, v, count, bottom))
            return;
    }
}

#ifdef FILL_PEXT
constexpr bool PEXT_BUILT = true;
#else
constexpr bool PEXT_BUILT = false;
#endif

// AMD's cores before Zen 3 run pext as a long microcode loop: the path is not taken there
// unless asked for.
constexpr BasePath fill_paths[] = {
    {0, true, 0},                                     // FILL_PATH_PORTABLE
    {BASE_CPU_BMI2, PEXT_BUILT, BASE_CPU_SLOW_PEXT},  // FILL_PATH_PEXT
};
static_assert(std::size(fill_paths) == FILL_PATHS);

BasePathChoice fill_choice = base_path_choice(fill_paths);

// The polygon on the chosen path.
template <RasterKind K>
void fill(const RasterTarget& target, const SpanVertex* v, int count, const uint8_t* source,
          int32_t gu, int32_t gv, int32_t gi, int32_t gf)
{
    if (fill_choice.chosen == FILL_PATH_PEXT)
        fill_polygon<K, true>(target, v, count, source, gu, gv, gi, gf);
    else
        fill_polygon<K, false>(target, v, count, source, gu, gv, gi, gf);
}

}  // namespace

bool fill_use_path(FillPath path) { return base_path_use(fill_choice, path); }

FillPath fill_path() { return FillPath(fill_choice.chosen); }

void fill_gouraud(const RasterTarget& target, const SpanVertex* v, int count, const uint8_t* ramp,
                  int32_t gi)
{
    fill<RASTER_GOURAUD>(target, v, count, ramp, 0, 0, gi, 0);
}

void fill_gouraud_fog(const RasterTarget& target, const SpanVertex* v, int count,
                      const uint8_t* ramp, int32_t gi, int32_t gf)
{
    fill<RASTER_GOURAUD_FOG>(target, v, count, ramp, 0, 0, gi, gf);
}

void fill_texture(const RasterTarget& target, const SpanVertex* v, int count,
                  const uint8_t* texture, int32_t gu, int32_t gv)
{
    fill<RASTER_TEXTURE>(target, v, count, texture, gu, gv, 0, 0);
}

void fill_texture_fog(const RasterTarget& target, const SpanVertex* v, int count,
                      const uint8_t* texture, int32_t gu, int32_t gv, int32_t gf)
{
    fill<RASTER_TEXTURE_FOG>(target, v, count, texture, gu, gv, 0, gf);
}

void fill_texture_shade(const RasterTarget& target, const SpanVertex* v, int count,
                        const uint8_t* texture, int32_t gu, int32_t gv, int32_t gi)
{
    fill<RASTER_TEXTURE_SHADE>(target, v, count, texture, gu, gv, gi, 0);
}

void fill_texture_shade_fog(const RasterTarget& target, const SpanVertex* v, int count,
                            const uint8_t* texture, int32_t gu, int32_t gv, int32_t gi, int32_t gf)
{
    fill<RASTER_TEXTURE_SHADE_FOG>(target, v, count, texture, gu, gv, gi, gf);
}

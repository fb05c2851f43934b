// Flares: a fixed-point walk over the 128 x 128 map, three channel tables, saturating adds.
#include "effects/flare.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FLARE_X86 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define FLARE_SIMD128 1
#endif

#include "base/cpu.h"
#include "effects/picture.h"

uint8_t* flare_map = nullptr;
uint8_t* flare_red = nullptr;
uint8_t* flare_green = nullptr;
uint8_t* flare_blue = nullptr;

namespace {

constexpr int FLARE_STEPS = 32768;  // 128 texels of 256 steps

// A row has at most 32768 steps (size 1).
constexpr int FLARE_MAX_STEPS = FLARE_STEPS;

// The map is followed by zeros that the vector loads may read past its last row.
constexpr int FLARE_MAP_SLACK = 32;

// Adds add[i] (r << 16 | g << 8 | b) to out[i] channel by channel, each channel saturating
// at 255; bits 24-31 of the result are 0. Red is p >> 16, so a word with stray bits above 23
// gets red 255.
inline uint32_t add_saturated(uint32_t p, uint32_t a)
{
    if (p > 0x00FFFFFFu)
        p = (p & 0x0000FFFFu) | 0x00FF0000u;
    uint32_t rb = (p & 0x00FF00FFu) + (a & 0x00FF00FFu);
    const uint32_t rb_carry = rb & 0x01000100u;
    rb = (rb | (rb_carry - (rb_carry >> 8))) & 0x00FF00FFu;
    uint32_t g = (p & 0x0000FF00u) + (a & 0x0000FF00u);
    const uint32_t g_carry = g & 0x00010000u;
    g = (g | (g_carry - (g_carry >> 8))) & 0x0000FF00u;
    return rb | g;
}

uint8_t standard_blue(int i)
{
    // The upper half doubles and wraps: blue drops to 0 at 128 and climbs again.
    return i < 128 ? uint8_t(i) : uint8_t(2 * i);
}

// True when the channel tables hold what flare_init puts there: the vector paths compute
// the amounts from the intensities instead of looking them up.
bool standard_tables()
{
    static const struct Standard {
        uint8_t level[256], blue[256];
        Standard()
        {
            for (int i = 0; i < 256; ++i) {
                level[i] = uint8_t(i);
                blue[i] = standard_blue(i);
            }
        }
    } standard;
    return std::memcmp(flare_red, standard.level, 256) == 0 &&
           std::memcmp(flare_green, standard.level, 256) == 0 &&
           std::memcmp(flare_blue, standard.blue, 256) == 0;
}

// One flare cut to the frame: n pixels per row from out_first on every row, the map column of
// each in column[], rows at map steps v_start, v_start + s, ... below v_end.
struct FlareWalk {
    uint32_t* frame;
    int w, h;
    int left;  // first frame column drawn
    int n;
    const uint8_t* column;
    int64_t v_start, v_end;
    int s;
    int top_row;  // frame row of v_start
};

// Calls row(out, map_row) for every row of the walk inside the frame (the AVX2 path has its
// own copy of this loop: a lambda there would not be compiled for AVX2).
template <typename Row>
inline void walk_rows(const FlareWalk& f, Row row)
{
    int y = f.top_row;
    for (int64_t v = f.v_start; v < f.v_end; v += f.s, ++y) {
        if (y < 0 || y >= f.h)
            continue;
        row(f.frame + ptrdiff_t(y) * f.w + f.left, flare_map + (v >> 8) * FLARE_MAP_SIDE);
    }
}

void draw_portable(const FlareWalk& f)
{
    // One packed amount per map intensity, from whatever the tables hold.
    uint32_t amount[256];
    for (int m = 0; m < 256; ++m)
        amount[m] = uint32_t(flare_red[m]) << 16 | uint32_t(flare_green[m]) << 8 | flare_blue[m];
    walk_rows(f, [&](uint32_t* out, const uint8_t* map_row) {
        for (int i = 0; i < f.n; ++i)
            out[i] = add_saturated(out[i], amount[map_row[f.column[i]]]);
    });
}

#if FLARE_X86

// The amount flare_init's tables give intensity m.
inline uint32_t standard_amount(uint32_t m) { return m << 16 | m << 8 | standard_blue(int(m)); }

// Eight pixels, SSE2: the intensities gathered one by one, the amounts made and added
// four at a time. Words: the high word of a pixel (stray bits, red) saturates to 0x00FF by an
// add and a subtract of 0xFF00, which leaves red 255 and clears the stray bits.
__attribute__((target("sse2"))) inline void add8_sse2(uint32_t* out, const uint8_t* map_row,
                                                      const uint8_t* column)
{
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= uint64_t(map_row[column[k]]) << (8 * k);
    const __m128i m = _mm_cvtsi64_si128(int64_t(bits));
    const __m128i pairs = _mm_unpacklo_epi8(m, m);
    const __m128i level = _mm_set1_epi32(0x00FFFFFF);
    const __m128i blue = _mm_set1_epi32(0x000000FF);
    const __m128i top = _mm_set1_epi32(int(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    __m128i a[2] = {_mm_and_si128(_mm_unpacklo_epi16(pairs, pairs), level),
                    _mm_and_si128(_mm_unpackhi_epi16(pairs, pairs), level)};
    for (int h = 0; h < 2; ++h) {
        // Blue above 127 doubles and wraps: add it once more.
        const __m128i upper = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(zero, a[h]), a[h]), blue);
        a[h] = _mm_add_epi8(a[h], upper);
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 4 * h));
        p = _mm_subs_epu16(_mm_adds_epu16(p, top), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * h), _mm_adds_epu8(p, a[h]));
    }
}

// A row of at least eight pixels, eight at a time; a row whose length is not a multiple of eight ends with a
// group that overlaps the one before, computed from the pixels as they were.
template <typename Add8>
inline void add_row_by_eight(uint32_t* out, int n, Add8 add8)
{
    const int tail = n & 7;
    uint32_t last[8];
    if (tail) {
        std::memcpy(last, out + n - 8, sizeof last);
        add8(last, n - 8);
    }
    for (int i = 0; i + 8 <= n; i += 8)
        add8(out + i, i);
    if (tail)
        std::memcpy(out + n - 8, last, sizeof last);
}

__attribute__((target("sse2"))) void draw_sse2(const FlareWalk& f)
{
    walk_rows(f, [&](uint32_t* out, const uint8_t* map_row) {
        if (f.n < 8) {
            for (int i = 0; i < f.n; ++i)
                out[i] = add_saturated(out[i], standard_amount(map_row[f.column[i]]));
            return;
        }
        add_row_by_eight(out, f.n,
                         [&](uint32_t* at, int i) { add8_sse2(at, map_row, f.column + i); });
    });
}

#endif

#if FLARE_X86 || FLARE_SIMD128

// AVX2 and SIMD128: eight pixels per step, each half of four pixels reading its intensities with one byte
// shuffle from the 16 map bytes that start at its first column. The shuffle controls and the
// start columns are the same on every row and made once per flare.
struct FlareGroups {
    std::vector<uint8_t> control;  // 32 bytes per group of eight pixels
    std::vector<int32_t> base;     // 2 start columns per group
};

// Makes the groups for columns [i, i + 8) at every multiple of eight and, for a row length not
// a multiple of eight, the group at n - 8 last. False when four consecutive steps span more
// than 16 map columns (sizes above 1280).
bool make_groups(const uint8_t* column, int n, FlareGroups& g)
{
    const int count = n / 8 + ((n & 7) != 0);
    g.control.resize(size_t(count) * 32);
    g.base.resize(size_t(count) * 2);
    for (int c = 0; c < count; ++c) {
        const int at = c < n / 8 ? 8 * c : n - 8;
        for (int half = 0; half < 2; ++half) {
            const int b = column[at + 4 * half];
            g.base[size_t(2 * c + half)] = b;
            for (int k = 0; k < 4; ++k) {
                const int offset = column[at + 4 * half + k] - b;
                if (offset > 15)
                    return false;
                uint8_t* ctl = &g.control[size_t(32 * c + 16 * half + 4 * k)];
                ctl[0] = ctl[1] = ctl[2] = uint8_t(offset);
                ctl[3] = 0x80;  // the top byte of the amount is 0
            }
        }
    }
    return true;
}

#endif

#if FLARE_X86

__attribute__((target("avx2"))) inline __m256i
add8_avx2(__m256i p, const uint8_t* map_row, const uint8_t* control, const int32_t* base)
{
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(map_row + base[0]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(map_row + base[1])), 1);
    __m256i a =
        _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(control)));
    // Blue above 127 doubles and wraps: as a signed byte it is m - 256, added once more.
    a = _mm256_add_epi8(
        a, _mm256_and_si256(_mm256_min_epi8(a, _mm256_setzero_si256()), _mm256_set1_epi32(0xFF)));
    // The high word of a pixel (stray bits, red) saturates to 0x00FF: red 255, no stray bits.
    p = _mm256_min_epu16(p, _mm256_set1_epi32(0x00FFFFFF));
    return _mm256_adds_epu8(p, a);
}

__attribute__((target("avx2"))) void draw_avx2_groups(const FlareWalk& f, const FlareGroups& g)
{
    const int whole = f.n / 8;
    const bool tail = (f.n & 7) != 0;
    const uint8_t* control = g.control.data();
    const int32_t* base = g.base.data();
    int y = f.top_row;
    for (int64_t v = f.v_start; v < f.v_end; v += f.s, ++y) {
        if (y < 0 || y >= f.h)
            continue;
        uint32_t* out = f.frame + ptrdiff_t(y) * f.w + f.left;
        const uint8_t* map_row = flare_map + (v >> 8) * FLARE_MAP_SIDE;
        __m256i last = _mm256_setzero_si256();
        if (tail)
            last = add8_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + f.n - 8)),
                             map_row, control + 32 * whole, base + 2 * whole);
        for (int c = 0; c < whole; ++c) {
            __m256i* at = reinterpret_cast<__m256i*>(out + 8 * c);
            _mm256_storeu_si256(
                at, add8_avx2(_mm256_loadu_si256(at), map_row, control + 32 * c, base + 2 * c));
        }
        if (tail)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + f.n - 8), last);
    }
}

void draw_avx2(const FlareWalk& f)
{
    thread_local FlareGroups groups;
    if (f.n < 8 || !make_groups(f.column, f.n, groups))
        return draw_sse2(f);
    draw_avx2_groups(f, groups);
}

#elif FLARE_SIMD128

// Four pixels, SIMD128: add8_avx2's steps on one half (i8x16.swizzle gives 0 for the control
// byte 0x80, as the x86 shuffle does).
inline v128_t add4_simd128(v128_t p, const uint8_t* map_row, const uint8_t* control, int32_t base)
{
    v128_t a = wasm_i8x16_swizzle(wasm_v128_load(map_row + base), wasm_v128_load(control));
    a = wasm_i8x16_add(a, wasm_v128_and(wasm_i8x16_min(a, wasm_i8x16_splat(0)),
                                        wasm_i32x4_splat(0xFF)));
    p = wasm_u16x8_min(p, wasm_i32x4_splat(0x00FFFFFF));
    return wasm_u8x16_add_sat(p, a);
}

// Eight pixels: the two halves of a group.
inline void add8_simd128(uint32_t* at, const uint32_t* from, const uint8_t* map_row,
                         const uint8_t* control, const int32_t* base)
{
    const v128_t low = add4_simd128(wasm_v128_load(from), map_row, control, base[0]);
    const v128_t high = add4_simd128(wasm_v128_load(from + 4), map_row, control + 16, base[1]);
    wasm_v128_store(at, low);
    wasm_v128_store(at + 4, high);
}

void draw_simd128(const FlareWalk& f)
{
    thread_local FlareGroups groups;
    if (f.n < 8 || !make_groups(f.column, f.n, groups))
        return draw_portable(f);
    const int whole = f.n / 8;
    const bool tail = (f.n & 7) != 0;
    const uint8_t* control = groups.control.data();
    const int32_t* base = groups.base.data();
    int y = f.top_row;
    for (int64_t v = f.v_start; v < f.v_end; v += f.s, ++y) {
        if (y < 0 || y >= f.h)
            continue;
        uint32_t* out = f.frame + ptrdiff_t(y) * f.w + f.left;
        const uint8_t* map_row = flare_map + (v >> 8) * FLARE_MAP_SIDE;
        // The overlapping last group from the pixels as they were.
        uint32_t last[8];
        if (tail)
            add8_simd128(last, out + f.n - 8, map_row, control + 32 * whole, base + 2 * whole);
        for (int c = 0; c < whole; ++c)
            add8_simd128(out + 8 * c, out + 8 * c, map_row, control + 32 * c, base + 2 * c);
        if (tail)
            std::memcpy(out + f.n - 8, last, sizeof last);
    }
}

#endif

constexpr BasePath flare_paths[] = {
    {0, true, 0},                               // FLARE_PATH_PORTABLE
    {BASE_CPU_SSE2, BASE_BUILD_X86, 0},         // FLARE_PATH_SSE2
    {BASE_CPU_AVX2, BASE_BUILD_X86, 0},         // FLARE_PATH_AVX2
    {BASE_CPU_SIMD128, BASE_BUILD_SIMD128, 0},  // FLARE_PATH_SIMD128
};
static_assert(std::size(flare_paths) == FLARE_PATHS);

BasePathChoice flare_choice = base_path_choice(flare_paths);

}  // namespace

bool flare_use_path(FlarePath path) { return base_path_use(flare_choice, path); }

FlarePath flare_path() { return FlarePath(flare_choice.chosen); }

void flare_init()
{
    flare_free();
    flare_map = static_cast<uint8_t*>(std::calloc(FLARE_MAP_BYTES + FLARE_MAP_SLACK, 1));
    flare_red = static_cast<uint8_t*>(std::malloc(256));
    flare_green = static_cast<uint8_t*>(std::malloc(256));
    flare_blue = static_cast<uint8_t*>(std::malloc(256));
    if (!flare_map || !flare_red || !flare_green || !flare_blue) {
        flare_free();
        return;
    }
    for (int i = 0; i < 256; ++i) {
        flare_red[i] = uint8_t(i);
        flare_green[i] = uint8_t(i);
        flare_blue[i] = standard_blue(i);
    }
}

void flare_free()
{
    std::free(flare_map);
    std::free(flare_red);
    std::free(flare_green);
    std::free(flare_blue);
    flare_map = flare_red = flare_green = flare_blue = nullptr;
}

void flare_draw(float x, float y, float size, int w, int h, uint32_t* frame)
{
    if (!flare_map || !frame || w <= 0 || h <= 0)
        return;
    if (!(size >= 1.0f) || !std::isfinite(x) || !std::isfinite(y))
        return;
    // The step must fit an int. Steps above 32768 give a flare of width 0 whose sub-pixel
    // start can still land one step inside the map: at most one pixel, when x has a fraction.
    if (size >= 2147483648.0f)
        return;
    const int s = int(size);
    const int d = FLARE_STEPS / s;
    float left = x - float(d >> 1);
    float top = y - float(d >> 1);
    if ((left < 0 && left + float(d) < 0) || (top < 0 && top + float(d) < 0) || left >= float(w) ||
        top >= float(h))
        return;

    const float sf = float(s);
    int u_start = 0, v_start = 0;
    int cw = d, ch = d;
    int u_end = FLARE_STEPS, v_end = FLARE_STEPS;
    if (left < 0) {
        u_start = int(-left * sf);
        cw = int(float(d) + left);
        left = 0;
    }
    if (top < 0) {
        v_start = int(-top * sf);
        ch = int(float(d) + top);
        top = 0;
    }
    if (left + float(cw) >= float(w))
        u_end = int(float(FLARE_STEPS) - (left + float(cw) - float(w - 2)) * sf);
    if (top + float(ch) >= float(h))
        v_end = int(float(FLARE_STEPS) - (top + float(ch) - float(h - 2)) * sf);
    // Sub-pixel start on u only; a whole-number left adds a full step.
    const int left_px = int(left);
    const int top_px = int(top);
    u_start = int((float(left_px + 1) - left) * sf + float(u_start));

    // The walk in fixed point, 8 fractional bits. Steps that land outside the frame are
    // skipped: the column range is cut once, the rows one by one.
    if (u_start >= u_end || v_start >= v_end)
        return;
    int first = 0;
    int count = int((int64_t(u_end) - u_start + s - 1) / s);
    if (left_px < 0)
        first = -left_px;
    if (left_px + count > w)
        count = w - left_px;
    if (first >= count)
        return;

    // The map column of every step, the same on every row.
    uint8_t column[FLARE_MAX_STEPS];
    const int n = count - first;
    for (int i = 0; i < n; ++i)
        column[i] = uint8_t((u_start + (first + i) * s) >> 8);

    const FlareWalk walk = {frame, w, h, left_px + first, n, column, v_start, v_end, s, top_px};
    FlarePath path = FlarePath(flare_choice.chosen);
    if (path != FLARE_PATH_PORTABLE && !standard_tables())
        path = FLARE_PATH_PORTABLE;
    switch (path) {
#if FLARE_X86
    case FLARE_PATH_AVX2:
        draw_avx2(walk);
        break;
    case FLARE_PATH_SSE2:
        draw_sse2(walk);
        break;
#elif FLARE_SIMD128
    case FLARE_PATH_SIMD128:
        draw_simd128(walk);
        break;
#endif
    default:
        draw_portable(walk);
        break;
    }
}

// The texture tunnel: two byte tables built once, one texture, a phase that only grows.
#include "effects/tunnel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <bit>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "base/cpu.h"
#include "effects/picture.h"
#include "kernel/krnl.h"

uint8_t depth_table[TUNNEL_PIXELS];
uint8_t angle_table[TUNNEL_PIXELS];
uint8_t* tunnel_texture = nullptr;
uint32_t* tunnel_frame = nullptr;
float tunnel_accumulator = 0.0f;
uint8_t tunnel_phase = 0;

namespace {

constexpr int TUNNEL_WIDTH = 320;
constexpr int TUNNEL_HEIGHT = 200;
constexpr int CENTRE_ROW = 130;
constexpr int CENTRE_COLUMN = 230;
constexpr double TUNNEL_PI = 3.142;  // the constant the angle scale uses for pi

void build_tables()
{
    for (int r = 0; r < TUNNEL_HEIGHT; ++r) {
        for (int c = 0; c < TUNNEL_WIDTH; ++c) {
            const int i = r * TUNNEL_WIDTH + c;
            // Distance from the top-left corner, low 8 bits (256 to 375 wrap).
            depth_table[i] = uint8_t(int(std::sqrt(double(r * r + c * c))));
            // Angle around (230, 130), truncated toward zero, two's complement modulo 256.
            const double a = std::atan2(double(r - CENTRE_ROW), double(c - CENTRE_COLUMN));
            angle_table[i] = uint8_t(int(a * 128.0 / TUNNEL_PI));
        }
    }
}

// The whole frame, one pixel at a time: the three texels k, k + 1, k + 2 are the low three
// bytes of the little-endian word at k (the texture has three bytes of slack).
void tunnel_render_portable(uint8_t a, uint8_t b)
{
    const uint8_t* tex = tunnel_texture;
    for (int i = 0; i < TUNNEL_PIXELS; ++i) {
        const unsigned u = uint8_t(a + depth_table[i]);
        const unsigned v = uint8_t(b + angle_table[i]);
        const unsigned k = u << 8 | v;
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t t;
            std::memcpy(&t, tex + k, 4);
            tunnel_frame[i] = t & 0x00FFFFFFu;
        } else {
            tunnel_frame[i] = uint32_t(tex[k + 2]) << 16 | uint32_t(tex[k + 1]) << 8 | tex[k];
        }
    }
}

// Where most pixels can be copied from: the tables repeat. Of the 64,000 (depth, angle) pairs
// only 17,472 differ, and most pixels find their pair in the row above, within a column or two.
// The plan says, for each run of 16 pixels, which 32 pixels of the row above to look at, which
// of them each pixel copies, and which pixels need a fetch of their own. A pair that recurs
// inside the run is fetched once. Only about 29 % of the pixels fetch.
constexpr int RUN = 16;
constexpr int RUNS = TUNNEL_PIXELS / RUN;
static_assert(TUNNEL_WIDTH % RUN == 0);

struct TunnelRun {
    uint8_t lane[RUN];  // lane j takes word lane[j] of the window, or of the run's fetches
    int32_t window;     // first pixel of the 32 in the row above (0 in row 0, never taken)
    uint16_t fetched;   // lanes taken from the fetches
    uint16_t first;     // the run's first fetch
};

TunnelRun tunnel_runs[RUNS];
// The pairs u << 8 | v to fetch, in the order of the pixels. The slack lets them be read in
// whole groups of 32.
uint16_t fetch_pairs[TUNNEL_PIXELS + 32];
int fetch_count;

void build_plan()
{
    auto pair_at = [](int i) { return uint16_t(depth_table[i] << 8 | angle_table[i]); };
    std::vector<uint16_t> lanes_of(65536);  // the lanes of the run being planned with each pair
    int fetches = 0;
    for (int run = 0; run < RUNS; ++run) {
        const int start = run * RUN;
        const int row = start / TUNNEL_WIDTH;
        uint16_t pair[RUN];
        for (int j = 0; j < RUN; ++j)
            pair[j] = pair_at(start + j);
        // The windows tried: the 32 pixels of the row above from 16 columns left (0), from
        // straight above (1) or from 16 columns right (2), each kept inside that row. Bit q
        // of seen[j] says the pixel 16 columns left of straight above, plus q, has lane j's
        // pair.
        const int left = start - TUNNEL_WIDTH - RUN;
        const int row_above = (row - 1) * TUNNEL_WIDTH;
        uint64_t seen[RUN] = {};
        bool tried[3] = {};
        if (row > 0) {
            for (int t = 0; t < 3; ++t)
                tried[t] = left + t * RUN >= row_above &&
                           left + t * RUN + 2 * RUN <= row_above + TUNNEL_WIDTH;
            for (int j = 0; j < RUN; ++j)
                lanes_of[pair[j]] = uint16_t(lanes_of[pair[j]] | 1u << j);
            for (int q = 0; q < 4 * RUN; ++q) {
                const int i = left + q;
                if (i < row_above || i >= row_above + TUNNEL_WIDTH)
                    continue;
                for (unsigned m = lanes_of[pair_at(i)]; m != 0; m &= m - 1)
                    seen[std::countr_zero(m)] |= uint64_t(1) << q;
            }
            for (int j = 0; j < RUN; ++j)
                lanes_of[pair[j]] = 0;
        }
        auto in_window = [&](int t, int j) { return uint32_t(seen[j] >> (t * RUN)); };
        auto fetches_with = [&](int t) {
            uint16_t own[RUN];
            int n = 0;
            for (int j = 0; j < RUN; ++j)
                if (in_window(t, j) == 0 && std::find(own, own + n, pair[j]) == own + n)
                    own[n++] = pair[j];
            return n;
        };
        int window = -1;  // none in row 0
        int best = RUN + 1;
        for (const int t : {1, 0, 2}) {  // straight above first when it does as well
            if (!tried[t])
                continue;
            const int n = fetches_with(t);
            if (n < best) {
                best = n;
                window = t;
            }
        }
        TunnelRun& r = tunnel_runs[run];
        r.window = window < 0 ? 0 : left + window * RUN;
        r.fetched = 0;
        r.first = uint16_t(fetches);
        int own = 0;
        for (int j = 0; j < RUN; ++j) {
            const uint32_t hits = window < 0 ? 0 : in_window(window, j);
            if (hits != 0) {
                r.lane[j] = uint8_t(std::countr_zero(hits));
                continue;
            }
            int f = 0;
            while (f < own && fetch_pairs[fetches - own + f] != pair[j])
                ++f;
            if (f == own) {
                fetch_pairs[fetches++] = pair[j];
                ++own;
            }
            r.lane[j] = uint8_t(f);
            r.fetched = uint16_t(r.fetched | 1u << j);
        }
    }
    fetch_count = fetches;
}

#if defined(__x86_64__) || defined(__i386__)

// Four texels' words straight into a vector register: loads are cheap here, moves from
// vector registers to general ones and reads of a vector just stored are not.
__attribute__((target("avx2"), always_inline)) inline __m128i fetch_four(const uint8_t* tex,
                                                                         const uint16_t* k)
{
    int t0, t1, t2, t3;
    std::memcpy(&t0, tex + k[0], 4);
    std::memcpy(&t1, tex + k[1], 4);
    std::memcpy(&t2, tex + k[2], 4);
    std::memcpy(&t3, tex + k[3], 4);
    __m128i r = _mm_cvtsi32_si128(t0);
    r = _mm_insert_epi32(r, t1, 1);
    r = _mm_insert_epi32(r, t2, 2);
    return _mm_insert_epi32(r, t3, 3);
}

// Fetches the words for the indices k[0..n), n a multiple of 8, into out.
__attribute__((target("avx2"), always_inline)) inline void
fetch_words(const uint8_t* tex, const uint16_t* k, int n, uint32_t* out)
{
    const __m256i low3 = _mm256_set1_epi32(0x00FFFFFF);
    for (int c = 0; c < n; c += 8) {
        const __m256i w = _mm256_set_m128i(fetch_four(tex, k + c + 4), fetch_four(tex, k + c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm256_and_si256(w, low3));
    }
}

// Row by row, in two passes: the row's indices u << 8 | v from byte adds and an interleave
// into a small buffer, then the words fetched from it.
__attribute__((target("avx2"))) void tunnel_render_avx2(uint8_t a, uint8_t b)
{
    static_assert(TUNNEL_WIDTH % 16 == 0 && TUNNEL_PIXELS % TUNNEL_WIDTH == 0);
    const __m128i va = _mm_set1_epi8(char(a));
    const __m128i vb = _mm_set1_epi8(char(b));
    alignas(32) uint16_t k[TUNNEL_WIDTH];
    for (int row = 0; row < TUNNEL_PIXELS; row += TUNNEL_WIDTH) {
        for (int c = 0; c < TUNNEL_WIDTH; c += 16) {
            const __m128i u = _mm_add_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth_table + row + c)), va);
            const __m128i v = _mm_add_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(angle_table + row + c)), vb);
            _mm_store_si128(reinterpret_cast<__m128i*>(k + c), _mm_unpacklo_epi8(v, u));
            _mm_store_si128(reinterpret_cast<__m128i*>(k + c + 8), _mm_unpackhi_epi8(v, u));
        }
        fetch_words(tunnel_texture, k, TUNNEL_WIDTH, tunnel_frame + row);
    }
}

// Through the plan, in two passes over the frame: every pixel of its own fetched, then each
// run of 16 built from the row above and those fetches with two permutes. Long loops: their
// branches are taken the same way nearly every time.
__attribute__((target("avx2,avx512f,avx512bw"))) void tunnel_render_avx512(uint8_t a, uint8_t b)
{
    static uint16_t k[TUNNEL_PIXELS + 32];
    // Words past the fetches are read but never taken.
    alignas(64) static uint32_t fetched[TUNNEL_PIXELS + 16];
    const __m512i ab = _mm512_set1_epi16(short(uint16_t(a << 8 | b)));
    const int fetches = fetch_count;
    // Byte adds on u << 8 | v: no carry crosses from v into u.
    for (int f = 0; f < fetches; f += 32)
        _mm512_storeu_si512(k + f, _mm512_add_epi8(_mm512_loadu_si512(fetch_pairs + f), ab));
    fetch_words(tunnel_texture, k, (fetches + 7) & ~7, fetched);
    uint32_t* out = tunnel_frame;
    for (const TunnelRun& run : tunnel_runs) {
        // The zero-masked form: the plain one trips a warning in the compiler's header.
        const __m512i lane = _mm512_maskz_cvtepu8_epi32(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.lane)));
        const __m512i copied =
            _mm512_permutex2var_epi32(_mm512_loadu_si512(tunnel_frame + run.window), lane,
                                      _mm512_loadu_si512(tunnel_frame + run.window + RUN));
        _mm512_storeu_si512(out,
                            _mm512_mask_permutexvar_epi32(copied, run.fetched, lane,
                                                          _mm512_loadu_si512(fetched + run.first)));
        out += RUN;
    }
}

#elif defined(__wasm_simd128__)

// As the AVX2 path, four words a vector: a row's indices u << 8 | v from byte adds and an
// interleave, then the words loaded lane by lane.
void tunnel_render_simd128(uint8_t a, uint8_t b)
{
    static_assert(TUNNEL_WIDTH % 16 == 0 && TUNNEL_PIXELS % TUNNEL_WIDTH == 0);
    const v128_t va = wasm_i8x16_splat(int8_t(a));
    const v128_t vb = wasm_i8x16_splat(int8_t(b));
    const v128_t low3 = wasm_i32x4_splat(0x00FFFFFF);
    const uint8_t* tex = tunnel_texture;
    alignas(16) uint16_t k[TUNNEL_WIDTH];
    for (int row = 0; row < TUNNEL_PIXELS; row += TUNNEL_WIDTH) {
        for (int c = 0; c < TUNNEL_WIDTH; c += 16) {
            const v128_t u = wasm_i8x16_add(wasm_v128_load(depth_table + row + c), va);
            const v128_t v = wasm_i8x16_add(wasm_v128_load(angle_table + row + c), vb);
            wasm_v128_store(k + c, wasm_i8x16_shuffle(v, u, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                                      21, 6, 22, 7, 23));
            wasm_v128_store(k + c + 8, wasm_i8x16_shuffle(v, u, 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                          28, 13, 29, 14, 30, 15, 31));
        }
        uint32_t* out = tunnel_frame + row;
        for (int c = 0; c < TUNNEL_WIDTH; c += 4) {
            v128_t w = wasm_v128_load32_zero(tex + k[c]);
            w = wasm_v128_load32_lane(tex + k[c + 1], w, 1);
            w = wasm_v128_load32_lane(tex + k[c + 2], w, 2);
            w = wasm_v128_load32_lane(tex + k[c + 3], w, 3);
            wasm_v128_store(out + c, wasm_v128_and(w, low3));
        }
    }
}

void tunnel_render_avx2(uint8_t a, uint8_t b) { tunnel_render_portable(a, b); }
void tunnel_render_avx512(uint8_t a, uint8_t b) { tunnel_render_portable(a, b); }

#else

void tunnel_render_avx2(uint8_t a, uint8_t b) { tunnel_render_portable(a, b); }
void tunnel_render_avx512(uint8_t a, uint8_t b) { tunnel_render_portable(a, b); }

#endif

// The AVX-512 path also runs AVX2 code.
constexpr uint32_t AVX512_NEEDS = BASE_CPU_AVX2 | BASE_CPU_AVX512F | BASE_CPU_AVX512BW;

constexpr BasePath tunnel_paths[] = {
    {0, true, 0},                               // TUNNEL_PATH_PORTABLE
    {BASE_CPU_AVX2, BASE_BUILD_X86, 0},         // TUNNEL_PATH_AVX2
    {AVX512_NEEDS, BASE_BUILD_X86, 0},          // TUNNEL_PATH_AVX512
    {BASE_CPU_SIMD128, BASE_BUILD_SIMD128, 0},  // TUNNEL_PATH_SIMD128
};
static_assert(std::size(tunnel_paths) == TUNNEL_PATHS);

BasePathChoice tunnel_choice = base_path_choice(tunnel_paths);

void step_phase()
{
    tunnel_accumulator += TUNNEL_STEP;
    tunnel_phase = uint8_t(int64_t(tunnel_accumulator));
}

}  // namespace

void tunnel_init()
{
    tunnel_free();
    // On a line boundary: the runs of 16 words are read and written as whole lines.
    tunnel_frame =
        static_cast<uint32_t*>(std::aligned_alloc(64, KRNL_FRAME_WORDS * sizeof(uint32_t)));
    if (tunnel_frame)
        std::memset(tunnel_frame, 0, KRNL_FRAME_WORDS * sizeof(uint32_t));
    // The 2 bytes after the texels are read by the last two columns of row 255; they stay 0.
    tunnel_texture = static_cast<uint8_t*>(std::calloc(TEXTURE_BYTES + 3, 1));
    if (!tunnel_frame || !tunnel_texture) {
        tunnel_free();
        return;
    }
    build_tables();
    if (base_path_has(tunnel_choice, TUNNEL_PATH_AVX512))  // the only path that reads the plan
        build_plan();
    load_texture("vemo.raw", tunnel_texture);
    tunnel_accumulator = 0.0f;
    tunnel_phase = 0;
}

void tunnel_render(uint8_t a, uint8_t b)
{
    if (!tunnel_frame || !tunnel_texture)
        return;
    switch (tunnel_choice.chosen) {
    case TUNNEL_PATH_AVX512:
        tunnel_render_avx512(a, b);
        break;
    case TUNNEL_PATH_AVX2:
        tunnel_render_avx2(a, b);
        break;
#if defined(__wasm_simd128__)
    case TUNNEL_PATH_SIMD128:
        tunnel_render_simd128(a, b);
        break;
#endif
    default:
        tunnel_render_portable(a, b);
        break;
    }
}

void tunnel_forward()
{
    const uint8_t a = uint8_t(-4 * int(tunnel_phase));
    tunnel_render(a, a);
    step_phase();
}

void tunnel_backward()
{
    const uint8_t a = uint8_t(4 * int(tunnel_phase));
    tunnel_render(a, a);
    step_phase();
}

bool tunnel_use_path(TunnelPath path) { return base_path_use(tunnel_choice, path); }

TunnelPath tunnel_path() { return TunnelPath(tunnel_choice.chosen); }

void tunnel_free()
{
    std::free(tunnel_texture);
    std::free(tunnel_frame);
    tunnel_texture = nullptr;
    tunnel_frame = nullptr;
}

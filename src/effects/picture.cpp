// Raw picture loaders and the byte overlay.
#include "effects/picture.h"

#include <cstddef>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "archive/archive.h"
#include "base/cpu.h"

namespace {

constexpr int CHUNK_TRIPLES = 1024;

// Reads count triples of the member name through the archive and hands each chunk to keep.
// A missing member gives triples of zeros, so the destination ends up black.
template <typename Keep>
void read_triples(const char* name, int count, Keep keep)
{
    archive_open_member(name);
    uint8_t chunk[CHUNK_TRIPLES * 3];
    for (int done = 0; done < count;) {
        const int n = count - done < CHUNK_TRIPLES ? count - done : CHUNK_TRIPLES;
        archive_read(chunk, size_t(n) * 3);
        keep(done, n, chunk);
        done += n;
    }
}

}  // namespace

void load_picture(const char* name, uint32_t* frame, int pixel_count)
{
    read_triples(name, pixel_count, [frame](int at, int n, const uint8_t* t) {
        for (int i = 0; i < n; ++i, t += 3)
            frame[at + i] = uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | uint32_t(t[2]);
    });
}

void load_flare_map(const char* name, uint8_t* map)
{
    read_triples(name, FLARE_MAP_BYTES, [map](int at, int n, const uint8_t* t) {
        for (int i = 0; i < n; ++i, t += 3)
            map[at + i] = t[2];
    });
}

void load_texture(const char* name, uint8_t* texture)
{
    read_triples(name, TEXTURE_BYTES, [texture](int at, int n, const uint8_t* t) {
        for (int i = 0; i < n; ++i, t += 3)
            texture[at + i] = t[0];
    });
}

namespace {

// Lays the n bytes of s over d: each non-zero byte of s replaces d's. Returns the bytes done.
size_t lay_portable(const uint8_t* s, uint8_t* d, size_t n)
{
    // Eight bytes at once: the top bit of each byte set where the source byte is not zero,
    // then a full mask.
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    size_t c = 0;
    for (; c + 8 <= n; c += 8) {
        uint64_t sv, dv;
        std::memcpy(&sv, s + c, 8);
        std::memcpy(&dv, d + c, 8);
        const uint64_t nonzero = (((sv & LOW7) + LOW7) | sv) & ~LOW7;
        const uint64_t mask = (nonzero >> 7) * 0xFF;
        dv = (dv & ~mask) | (sv & mask);
        std::memcpy(d + c, &dv, 8);
    }
    for (; c < n; ++c)
        if (s[c] != 0)
            d[c] = s[c];
    return n;
}

#if defined(__x86_64__) || defined(__i386__)

// Where the source byte is zero the destination's shows: d & (s == 0) | s.
__attribute__((target("sse2"))) size_t lay_sse2(const uint8_t* s, uint8_t* d, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    size_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + c));
        const __m128i keep = _mm_and_si128(_mm_cmpeq_epi8(sv, zero), dv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), _mm_or_si128(keep, sv));
    }
    return c;
}

__attribute__((target("avx2"))) size_t lay_avx2(const uint8_t* s, uint8_t* d, size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    size_t c = 0;
    for (; c + 32 <= n; c += 32) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + c));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + c));
        const __m256i keep = _mm256_and_si256(_mm256_cmpeq_epi8(sv, zero), dv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + c), _mm256_or_si256(keep, sv));
    }
    return c;
}

#elif defined(__wasm_simd128__)

size_t lay_simd128(const uint8_t* s, uint8_t* d, size_t n)
{
    const v128_t zero = wasm_i8x16_splat(0);
    size_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const v128_t sv = wasm_v128_load(s + c);
        const v128_t dv = wasm_v128_load(d + c);
        const v128_t keep = wasm_v128_and(wasm_i8x16_eq(sv, zero), dv);
        wasm_v128_store(d + c, wasm_v128_or(keep, sv));
    }
    return c;
}

#endif

constexpr BasePath overlay_paths[] = {
    {0, true, 0},                               // OVERLAY_PATH_PORTABLE
    {BASE_CPU_SSE2, BASE_BUILD_X86, 0},         // OVERLAY_PATH_SSE2
    {BASE_CPU_AVX2, BASE_BUILD_X86, 0},         // OVERLAY_PATH_AVX2
    {BASE_CPU_SIMD128, BASE_BUILD_SIMD128, 0},  // OVERLAY_PATH_SIMD128
};
static_assert(std::size(overlay_paths) == OVERLAY_PATHS);

BasePathChoice overlay_choice = base_path_choice(overlay_paths);

void lay(const uint8_t* s, uint8_t* d, size_t n)
{
    size_t c = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (overlay_choice.chosen == OVERLAY_PATH_AVX2)
        c = lay_avx2(s, d, n);
    else if (overlay_choice.chosen == OVERLAY_PATH_SSE2)
        c = lay_sse2(s, d, n);
#elif defined(__wasm_simd128__)
    if (overlay_choice.chosen == OVERLAY_PATH_SIMD128)
        c = lay_simd128(s, d, n);
#endif
    lay_portable(s + c, d + c, n - c);
}

}  // namespace

bool overlay_use_path(OverlayPath path) { return base_path_use(overlay_choice, path); }

OverlayPath overlay_path() { return OverlayPath(overlay_choice.chosen); }

void overlay_bytes(const void* source, void* destination, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination) + (ptrdiff_t(y) * PICTURE_WIDTH + x);
    const int rows = 4 * h;
    const size_t bytes = size_t(4) * size_t(w);
    // Each byte stands alone, whatever the pixel format: zero is transparent. Rows go in
    // order (with w above 80 they overlap on the destination, and the later row wins).
    // A source as wide as the destination's rows steps as the destination does, so every
    // row that reaches a destination byte brings it the same source byte: one pass over
    // the span of the rows gives what the rows in order give, when the two do not overlap.
    const size_t span = size_t(rows - 1) * PICTURE_WIDTH + bytes;
    const auto s0 = reinterpret_cast<uintptr_t>(src), d0 = reinterpret_cast<uintptr_t>(dst);
    if (w == PICTURE_WIDTH && (s0 + span <= d0 || d0 + span <= s0)) {
        lay(src, dst, span);
        return;
    }
    for (int r = 0; r < rows; ++r)
        lay(src + ptrdiff_t(r) * w, dst + ptrdiff_t(r) * PICTURE_WIDTH, bytes);
}

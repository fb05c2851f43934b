// Frame presentation: colour tables, expansion of indexed frames, clearing, and conversion of
// true-colour frames to the screen format. Pixel counts come from the mode that was set;
// every loop also stops at the end of the buffers it was given.
#include "kernel/krnl.h"

#include "base/cpu.h"
#include "platform/display.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

void krnl_copy(void* to, const void* from, size_t bytes)
{
    auto* d = static_cast<uint8_t*>(to);
    const auto* s = static_cast<const uint8_t*>(from);
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
#endif
    if (i < bytes)
        std::memcpy(d + i, s + i, bytes - i);
}

namespace {

size_t mode_pixels()
{
    const VbeCurrentMode& m = vbe_current();
    return size_t(m.width) * m.height;
}

}  // namespace

void krnl_palette_to_table(Kernel*, const uint8_t palette[768], uint32_t table[256])
{
    for (int i = 0; i < 256; ++i)
        table[i] = (uint32_t(palette[3 * i + 2]) << 16) | (uint32_t(palette[3 * i + 1]) << 8) |
                   palette[3 * i];
}

namespace {

void expand_portable(const uint8_t* indexed, uint32_t* frame, size_t n, const uint32_t table[256])
{
    for (size_t i = 0; i < n; ++i)
        frame[i] = (frame[i] & 0xFFFF0000u) | (table[indexed[i]] & 0x0000FFFFu);
}

#if defined(__SSE2__)
// Eight pixels a step: the table's low halves inserted word by word into one register (the
// insertion keeps a word's low 16 bits), then laid over the frame's high halves. On the AMD
// cores measured this is 1.6 times as fast as AVX2's gather of the whole words, and an AVX2
// version of it gains nothing. Returns the pixels done.
size_t expand_sse2(const uint8_t* indexed, uint32_t* frame, size_t n, const uint32_t table[256])
{
    const __m128i high = _mm_set1_epi32(int(0xFFFF0000u));
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t k;
        std::memcpy(&k, indexed + i, 8);
        __m128i low = _mm_cvtsi32_si128(int(table[k & 0xFF]));
        low = _mm_insert_epi16(low, int(table[(k >> 8) & 0xFF]), 1);
        low = _mm_insert_epi16(low, int(table[(k >> 16) & 0xFF]), 2);
        low = _mm_insert_epi16(low, int(table[(k >> 24) & 0xFF]), 3);
        low = _mm_insert_epi16(low, int(table[(k >> 32) & 0xFF]), 4);
        low = _mm_insert_epi16(low, int(table[(k >> 40) & 0xFF]), 5);
        low = _mm_insert_epi16(low, int(table[(k >> 48) & 0xFF]), 6);
        low = _mm_insert_epi16(low, int(table[k >> 56]), 7);
        auto* at = reinterpret_cast<__m128i*>(frame + i);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(at), high);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(at + 1), high);
        _mm_storeu_si128(at, _mm_or_si128(a, _mm_unpacklo_epi16(low, zero)));
        _mm_storeu_si128(at + 1, _mm_or_si128(b, _mm_unpackhi_epi16(low, zero)));
    }
    return i;
}
#endif

#if defined(__x86_64__)
#define KRNL_VBMI 1
// The k-th 64 bytes from p (aligned to 64).
__attribute__((target("avx512f"))) inline __m512i row(const uint8_t* p, int k)
{
    return _mm512_load_si512(reinterpret_cast<const __m512i*>(p + 64 * k));
}

// The byte permutes' controls: pixel 16g + q of a step is byte 4q of the g-th output, taken
// from the low bytes (0-63), and byte 4q + 1, from the second bytes (64-127); bytes 4q + 2 and
// 4q + 3 are not stored.
struct alignas(64) VbmiLay {
    uint8_t bytes[4][64];
};
constexpr VbmiLay vbmi_lay = [] {
    VbmiLay lay{};
    for (int g = 0; g < 4; ++g)
        for (int q = 0; q < 16; ++q) {
            lay.bytes[g][4 * q] = uint8_t(16 * g + q);
            lay.bytes[g][4 * q + 1] = uint8_t(64 + 16 * g + q);
        }
    return lay;
}();

// Sixty-four pixels a step, the table held in registers: its low bytes and its second bytes as
// four 64-byte rows each, looked up by the index's low seven bits in two halves (vpermi2b) and
// chosen between by the eighth. A byte permute then lays each pixel's two bytes into the low
// half of its word, and a masked store writes the low halves only, so the frame's high halves
// stay as they were without being read. Returns the pixels done.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t
expand_vbmi(const uint8_t* indexed, uint32_t* frame, size_t n, const uint32_t table[256])
{
    alignas(64) uint8_t low[256];
    alignas(64) uint8_t second[256];
    for (int c = 0; c < 256; ++c) {
        low[c] = uint8_t(table[c]);
        second[c] = uint8_t(table[c] >> 8);
    }
    const __m512i l0 = row(low, 0), l1 = row(low, 1), l2 = row(low, 2), l3 = row(low, 3);
    const __m512i s0 = row(second, 0), s1 = row(second, 1), s2 = row(second, 2),
                  s3 = row(second, 3);
    const uint8_t* lay = vbmi_lay.bytes[0];
    const __m512i lay0 = row(lay, 0), lay1 = row(lay, 1), lay2 = row(lay, 2), lay3 = row(lay, 3);
    const __mmask32 low_words = 0x55555555u;  // the low half of every word
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i k = _mm512_loadu_si512(indexed + i);
        const __mmask64 top = _mm512_movepi8_mask(k);  // index 128 to 255
        const __m512i lb = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(l0, k, l1),
                                                  _mm512_permutex2var_epi8(l2, k, l3));
        const __m512i sb = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(s0, k, s1),
                                                  _mm512_permutex2var_epi8(s2, k, s3));
        uint32_t* at = frame + i;
        _mm512_mask_storeu_epi16(at, low_words, _mm512_permutex2var_epi8(lb, lay0, sb));
        _mm512_mask_storeu_epi16(at + 16, low_words, _mm512_permutex2var_epi8(lb, lay1, sb));
        _mm512_mask_storeu_epi16(at + 32, low_words, _mm512_permutex2var_epi8(lb, lay2, sb));
        _mm512_mask_storeu_epi16(at + 48, low_words, _mm512_permutex2var_epi8(lb, lay3, sb));
    }
    return i;  // the compiler clears the upper halves on the way out (the tests check it)
}

#endif

#if defined(__wasm_simd128__)
// Eight pixels a step, as the SSE2 path: the table's low halves loaded into the lanes of one
// vector, widened and laid over the frame's high halves. Returns the pixels done.
size_t expand_simd128(const uint8_t* indexed, uint32_t* frame, size_t n, const uint32_t table[256])
{
    const v128_t high = wasm_i32x4_splat(int32_t(0xFFFF0000u));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* k = indexed + i;
        // The low half of a little-endian word is its first two bytes.
        v128_t low = wasm_v128_load16_splat(table + k[0]);
        low = wasm_v128_load16_lane(table + k[1], low, 1);
        low = wasm_v128_load16_lane(table + k[2], low, 2);
        low = wasm_v128_load16_lane(table + k[3], low, 3);
        low = wasm_v128_load16_lane(table + k[4], low, 4);
        low = wasm_v128_load16_lane(table + k[5], low, 5);
        low = wasm_v128_load16_lane(table + k[6], low, 6);
        low = wasm_v128_load16_lane(table + k[7], low, 7);
        uint32_t* at = frame + i;
        const v128_t a = wasm_v128_and(wasm_v128_load(at), high);
        const v128_t b = wasm_v128_and(wasm_v128_load(at + 4), high);
        wasm_v128_store(at, wasm_v128_or(a, wasm_u32x4_extend_low_u16x8(low)));
        wasm_v128_store(at + 4, wasm_v128_or(b, wasm_u32x4_extend_high_u16x8(low)));
    }
    return i;
}
#endif

#ifdef KRNL_VBMI
constexpr bool VBMI_BUILT = true;
#else
constexpr bool VBMI_BUILT = false;
#endif
#if defined(__SSE2__)
constexpr bool SSE2_BUILT = true;
#else
constexpr bool SSE2_BUILT = false;
#endif

constexpr BasePath krnl_paths[] = {
    {0, true, 0},                                              // KRNL_PATH_PORTABLE
    {BASE_CPU_SSE2, SSE2_BUILT, 0},                            // KRNL_PATH_SSE2
    {BASE_CPU_AVX512BW | BASE_CPU_AVX512VBMI, VBMI_BUILT, 0},  // KRNL_PATH_VBMI
    {BASE_CPU_SIMD128, BASE_BUILD_SIMD128, 0},                 // KRNL_PATH_SIMD128
};
static_assert(std::size(krnl_paths) == KRNL_PATHS);

BasePathChoice krnl_choice = base_path_choice(krnl_paths);

}  // namespace

bool krnl_use_path(KrnlPath path) { return base_path_use(krnl_choice, path); }

KrnlPath krnl_path() { return KrnlPath(krnl_choice.chosen); }

void krnl_expand_indexed(Kernel*, const uint8_t* indexed, size_t indexed_bytes, uint32_t* frame,
                         size_t frame_pixels, const uint32_t table[256])
{
    const size_t n = std::min({mode_pixels(), indexed_bytes, frame_pixels});
    size_t i = 0;
#ifdef KRNL_VBMI
    if (krnl_choice.chosen == KRNL_PATH_VBMI)
        i = expand_vbmi(indexed, frame, n, table);
#endif
#if defined(__SSE2__)
    if (krnl_choice.chosen >= KRNL_PATH_SSE2)
        i += expand_sse2(indexed + i, frame + i, n - i, table);
#elif defined(__wasm_simd128__)
    if (krnl_choice.chosen == KRNL_PATH_SIMD128)
        i = expand_simd128(indexed, frame, n, table);
#endif
    expand_portable(indexed + i, frame + i, n - i, table);
}

void krnl_clear(Kernel*, void* buffer, size_t size_bytes)
{
    size_t k;
    switch (vbe_current().depth) {
    case 8:
        k = 1;
        break;
    case 15:
    case 16:
        k = 2;
        break;
    case 24:
    case 32:
        k = 4;
        break;
    default:
        return;
    }
    std::memset(buffer, 0, std::min(mode_pixels() * k, size_bytes));
}

namespace {

// The 15- and 16-bit modes: one little-endian word a pixel.
template <typename Convert>
void present_words(uint8_t* screen, const uint32_t* frame, size_t n, Convert convert)
{
    for (size_t i = 0; i < n; ++i) {
        uint16_t w = convert(frame[i]);
        screen[2 * i] = uint8_t(w);
        screen[2 * i + 1] = uint8_t(w >> 8);
    }
}

// Packed blue, green, red: the true-colour word's three low bytes in memory order.
void present_triples(uint8_t* screen, const uint32_t* frame, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = frame[i];
        screen[3 * i] = uint8_t(p);
        screen[3 * i + 1] = uint8_t(p >> 8);
        screen[3 * i + 2] = uint8_t(p >> 16);
    }
}

#if defined(__SSE2__)
// Eight pixels a step: the fields shifted into place in the 32-bit lanes, then the lanes'
// low words packed (sign-extended first, so that the signed pack keeps them as they are).
// shift_red is 8 with a 6-bit green (5:6:5), 9 with a 5-bit one (5:5:5). Returns the pixels
// done.
size_t present_words_sse2(uint8_t* screen, const uint32_t* frame, size_t n, int shift_red)
{
    const __m128i red_mask = _mm_set1_epi32(shift_red == 8 ? 0xF800 : 0x7C00);
    const __m128i green_mask = _mm_set1_epi32(shift_red == 8 ? 0x07E0 : 0x03E0);
    const __m128i blue_mask = _mm_set1_epi32(0x001F);
    const __m128i red_shift = _mm_cvtsi32_si128(shift_red);
    const __m128i green_shift = _mm_cvtsi32_si128(shift_red - 3);
    auto convert = [&](__m128i p) {
        const __m128i r = _mm_and_si128(_mm_srl_epi32(p, red_shift), red_mask);
        const __m128i g = _mm_and_si128(_mm_srl_epi32(p, green_shift), green_mask);
        const __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), blue_mask);
        const __m128i w = _mm_or_si128(_mm_or_si128(r, g), b);
        return _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = convert(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i)));
        const __m128i b = convert(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(screen + 2 * i), _mm_packs_epi32(a, b));
    }
    return i;
}
#endif

}  // namespace

void krnl_present(Kernel* kernel, const uint32_t* frame, size_t frame_pixels)
{
    const VbeCurrentMode& m = vbe_current();
    if (!m.screen)
        return;
    size_t n = std::min(mode_pixels(), frame_pixels);
    uint8_t* screen = m.screen;
    switch (m.depth) {
    case 15:
    case 16: {
        n = std::min(n, m.screen_bytes / 2);
        size_t i = 0;
#if defined(__SSE2__)
        if (krnl_choice.chosen >= KRNL_PATH_SSE2)  // the VBMI path presents as SSE2 does
            i = present_words_sse2(screen, frame, n, m.depth == 16 ? 8 : 9);
#endif
        if (m.depth == 16)
            present_words(screen + 2 * i, frame + i, n - i, krnl_pixel_16);
        else
            present_words(screen + 2 * i, frame + i, n - i, krnl_pixel_15);
        break;
    }
    case 24:
        present_triples(screen, frame, std::min(n, m.screen_bytes / 3));
        break;
    case 32:
        // The screen's XRGB8888 is the frame's own layout: a block copy.
        static_assert(std::endian::native == std::endian::little);
        n = std::min(n, m.screen_bytes / 4);
        krnl_copy(screen, frame, n * 4);
        break;
    case 8:
        // Through the colour cube into the VGA window; without a table nothing is written.
        if (kernel->index_table.size() < KRNL_INDEX_TABLE_BYTES || !m.vga_window)
            break;
        n = std::min(n, m.vga_window_bytes);
        for (size_t i = 0; i < n; ++i) {
            uint32_t p = frame[i];
            uint32_t key = ((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F);
            m.vga_window[i] = kernel->index_table[key];
        }
        break;
    default:
        break;
    }
    display_present();
}

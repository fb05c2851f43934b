// The texture tunnel: two byte tables built once, one texture, a phase that only grows.
#include "effects/tunnel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <bit>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// Pixels from `from` on: the three texels k, k + 1, k + 2 are the low three bytes of the
// little-endian word at k (the texture has three bytes of slack).
void tunnel_render_portable(uint8_t a, uint8_t b, int from)
{
    const uint8_t* tex = tunnel_texture;
    for (int i = from; i < TUNNEL_PIXELS; ++i) {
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

#if defined(__x86_64__) || defined(__i386__)

bool cpu_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Sixteen pixels per step: the indices u << 8 | v from byte adds and an interleave, then the
// texels' words one by one (faster here than the gather instruction).
__attribute__((target("avx2"))) void tunnel_render_avx2(uint8_t a, uint8_t b)
{
    const uint8_t* tex = tunnel_texture;
    const __m128i va = _mm_set1_epi8(char(a));
    const __m128i vb = _mm_set1_epi8(char(b));
    int i = 0;
    for (; i + 16 <= TUNNEL_PIXELS; i += 16) {
        const __m128i u =
            _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth_table + i)), va);
        const __m128i v =
            _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(angle_table + i)), vb);
        const __m256i k0 = _mm256_cvtepu16_epi32(_mm_unpacklo_epi8(v, u));
        const __m256i k1 = _mm256_cvtepu16_epi32(_mm_unpackhi_epi8(v, u));
        alignas(32) uint32_t k[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(k), k0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(k + 8), k1);
        for (int j = 0; j < 16; ++j) {
            uint32_t t;
            std::memcpy(&t, tex + k[j], 4);
            tunnel_frame[i + j] = t & 0x00FFFFFFu;
        }
    }
    tunnel_render_portable(a, b, i);
}

#else

bool cpu_has_avx2() { return false; }

void tunnel_render_avx2(uint8_t a, uint8_t b) { tunnel_render_portable(a, b, 0); }

#endif

bool tunnel_avx2 = cpu_has_avx2();

void step_phase()
{
    tunnel_accumulator += TUNNEL_STEP;
    tunnel_phase = uint8_t(int64_t(tunnel_accumulator));
}

}  // namespace

void tunnel_init()
{
    tunnel_free();
    tunnel_frame = static_cast<uint32_t*>(std::calloc(KRNL_FRAME_WORDS, sizeof(uint32_t)));
    // The 2 bytes after the texels are read by the last two columns of row 255; they stay 0.
    tunnel_texture = static_cast<uint8_t*>(std::calloc(TEXTURE_BYTES + 3, 1));
    if (!tunnel_frame || !tunnel_texture) {
        tunnel_free();
        return;
    }
    build_tables();
    load_texture("vemo.raw", tunnel_texture);
    tunnel_accumulator = 0.0f;
    tunnel_phase = 0;
}

void tunnel_render(uint8_t a, uint8_t b)
{
    if (!tunnel_frame || !tunnel_texture)
        return;
    if (tunnel_avx2)
        tunnel_render_avx2(a, b);
    else
        tunnel_render_portable(a, b, 0);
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

bool tunnel_use_vector(bool on)
{
    if (on && !cpu_has_avx2())
        return false;
    tunnel_avx2 = on;
    return true;
}

void tunnel_free()
{
    std::free(tunnel_texture);
    std::free(tunnel_frame);
    tunnel_texture = nullptr;
    tunnel_frame = nullptr;
}

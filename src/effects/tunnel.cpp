// The texture tunnel: two byte tables built once, one texture, a phase that only grows.
#include "effects/tunnel.h"

#include <cmath>
#include <cstdlib>

#include "effects/picture.h"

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

void step_phase()
{
    tunnel_accumulator += TUNNEL_STEP;
    tunnel_phase = uint8_t(int64_t(tunnel_accumulator));
}

} // namespace

void tunnel_init()
{
    tunnel_free();
    tunnel_frame = static_cast<uint32_t*>(std::calloc(TUNNEL_FRAME_WORDS, sizeof(uint32_t)));
    // The 2 bytes after the texels are read by the last two columns of row 255; they stay 0.
    tunnel_texture = static_cast<uint8_t*>(std::calloc(TEXTURE_BYTES + 2, 1));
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
    const uint8_t* tex = tunnel_texture;
    for (int i = 0; i < TUNNEL_PIXELS; ++i) {
        const unsigned u = uint8_t(a + depth_table[i]);
        const unsigned v = uint8_t(b + angle_table[i]);
        const unsigned k = u << 8 | v;
        tunnel_frame[i] = uint32_t(tex[k + 2]) << 16 | uint32_t(tex[k + 1]) << 8 | tex[k];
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

void tunnel_free()
{
    std::free(tunnel_texture);
    std::free(tunnel_frame);
    tunnel_texture = nullptr;
    tunnel_frame = nullptr;
}

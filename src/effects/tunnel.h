// The texture tunnel: every pixel of a 320 x 200 true-colour frame looks up a 256 x 256
// single-channel texture through a depth (row) and an angle (column) table; one phase offset
// added to both moves the picture.
#pragma once

#include <cstdint>

inline constexpr int TUNNEL_PIXELS = 64000;
inline constexpr float TUNNEL_STEP = 0.6f;

extern uint8_t depth_table[TUNNEL_PIXELS];  // trunc(sqrt(r*r + c*c)) mod 256
extern uint8_t angle_table[TUNNEL_PIXELS];  // trunc(atan2(r - 130, c - 230) * 128 / 3.142) mod 256
extern uint8_t* tunnel_texture;             // 65536 texels and 3 readable zero bytes after them
extern uint32_t* tunnel_frame;              // the tunnel's output, 256000 words, 64000 used
extern float tunnel_accumulator;            // single precision, never reset during the run
extern uint8_t tunnel_phase;                // trunc(tunnel_accumulator) mod 256

// Allocates tunnel_frame and the texture, builds both tables, loads "vemo.raw", phase 0.
void tunnel_init();
// One pass: pixel i = texel[k + 2] << 16 | texel[k + 1] << 8 | texel[k] with
// k = ((a + depth[i]) mod 256) x 256 + (b + angle[i]) mod 256. Nothing before tunnel_init.
void tunnel_render(uint8_t a, uint8_t b);
// Render with offset -4 x phase (forward) or +4 x phase (backward), then advance the phase.
void tunnel_forward();
void tunnel_backward();
// The ways of rendering, each giving the same bytes: plain C++; AVX2, fetching every pixel;
// AVX-512, fetching only the pixels whose (depth, angle) pair the row above lacks and copying
// the rest (this needs the tables as tunnel_init builds them); WebAssembly's SIMD128, fetching
// every pixel. tunnel_render takes the fastest this CPU has unless tunnel_use_path picks another.
enum TunnelPath {
    TUNNEL_PATH_PORTABLE,
    TUNNEL_PATH_AVX2,
    TUNNEL_PATH_AVX512,
    TUNNEL_PATH_SIMD128,
    TUNNEL_PATHS
};
// False, and no change, when this CPU or build lacks the path.
bool tunnel_use_path(TunnelPath path);
TunnelPath tunnel_path();
// Releases the texture and tunnel_frame. The tables stay.
void tunnel_free();

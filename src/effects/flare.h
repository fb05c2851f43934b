// Flares: a glowing 128 x 128 sprite added, saturating per channel, onto a true-colour frame.
#pragma once

#include <cstdint>

// Resources made by flare_init and released by flare_free.
extern uint8_t* flare_map;    // 16384 intensities, row v, column u at v x 128 + u ("t2.raw")
extern uint8_t* flare_red;    // 256 entries: i
extern uint8_t* flare_green;  // 256 entries: i
extern uint8_t* flare_blue;   // 256 entries: i below 128, 2 x i modulo 256 from 128 on

// Allocates the map (zeroed) and the three channel tables. The runtime then loads "t2.raw"
// with load_flare_map(name, flare_map).
void flare_init();

// Adds one flare centred at (x, y) onto frame, w pixels wide and h high. size is the map step
// per screen pixel in 1/256 of a texel: the flare covers 32768 / trunc(size) pixels. Sizes
// below 1 draw nothing; so does a call before flare_init.
void flare_draw(float x, float y, float size, int w, int h, uint32_t* frame);

// Releases the map and the tables.
void flare_free();

// The ways of adding a flare, each giving the same bytes: plain C++, SSE2, AVX2, WebAssembly's
// SIMD128. flare_draw
// takes the fastest this CPU has unless flare_use_path picks another; the vector paths need
// the tables as flare_init makes them and use plain C++ otherwise.
enum FlarePath {
    FLARE_PATH_PORTABLE,
    FLARE_PATH_SSE2,
    FLARE_PATH_AVX2,
    FLARE_PATH_SIMD128,
    FLARE_PATHS
};

// False, and no change, when this CPU or build lacks the path.
bool flare_use_path(FlarePath path);
FlarePath flare_path();

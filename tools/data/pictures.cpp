// The show's 2D data: palette, raw pictures, flare map, tunnel texture and their archive.
#include "build.h"

#include <cstdio>

// The palette is a 16 x 16 grid over the two bytes the display shows: byte 0 (blue) and
// byte 1 (green) in 17 levels apart; byte 2, never shown, stays 0. Every material ramp and
// texture level of the 3D scenes finds a close entry in it.
std::vector<uint8_t> data_palette()
{
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(17 * (i & 15));
        palette[3 * i + 1] = uint8_t(17 * (i >> 4));
        palette[3 * i + 2] = 0;
    }
    return palette;
}

bool data_build_pictures(const std::string& dir)
{
    std::printf("retrace-data: no pictures generator yet, nothing written to %s\n", dir.c_str());
    return true;
}

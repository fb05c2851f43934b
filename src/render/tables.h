// The palette and the tables that turn brightness, texture colour and fog into palette
// indices ahead of time.
#pragma once

#include <cstdint>

#include "scene3d/lib.h"

inline constexpr int RENDER_TABLE_SIZE = 16384;  // 64 rows of 256 indices

// Reads the last 768 bytes of the named file into `palette` and shifts every byte right by
// two (8-bit to 6-bit components). The shift is applied whether or not the file could be
// read; a missing file, or one shorter than 768 bytes, leaves the buffer's bytes as they were.
void render_read_palette(const char* file_name, uint8_t* palette);

// Index of the palette entry nearest to (red, green, blue) in 0..63 units, weights 77, 150
// and 29; the lowest index on ties. Each component is taken as an unsigned byte and values
// above 63 count as 63.
int nearest_color(const uint8_t* palette, int red, int green, int blue);

// The material's 64-entry ramp from its colours and shininess.
void render_build_ramp(const uint8_t* palette, Material& material);
// Palette colour j at brightness level k, 64 rows of 256.
void render_build_shade_table(const uint8_t* palette, uint8_t* table);
// Palette colour j blended toward fog_color (0..1 each) by k / 63.
void render_build_fog_table(const uint8_t* palette, const float fog_color[3], uint8_t* table);

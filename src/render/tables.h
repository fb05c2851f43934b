// The palette and the tables that turn brightness, texture colour and fog into palette
// indices ahead of time, and the scene's textures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene3d/lib.h"

inline constexpr int RENDER_TEXTURE_SIZE = 65536;  // 256 x 256 indices, row = v, column = u
inline constexpr int RENDER_TABLE_SIZE = 16384;    // 64 rows of 256 indices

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

// Reads a 256 x 256, 8 bits per pixel, colour-mapped TGA file (24-bit map entries) into
// `slot` (65536 bytes; the first stored row becomes row 0). 0, ERR_CORRUPTED (3) when the
// file cannot be opened, its header cannot be read or it ends before the 65536 pixels,
// ERR_FORMAT (5) for any other kind of TGA file.
uint32_t render_load_texture(const char* file_name, uint8_t* slot);
// The same over a texture file's bytes (render_load_texture reads the file and calls this).
uint32_t render_load_texture_bytes(const uint8_t* data, size_t size, uint8_t* slot);
// The longest texture file worth reading: the header, a 255-byte image ID, a colour map of
// 65535 entries and the pixels.
inline constexpr std::size_t RENDER_TGA_MAX_BYTES = 18 + 255 + 3 * 65535 + RENDER_TEXTURE_SIZE;

// A texture a scene names that render_load_texture cannot load, and why: the system's reason
// when the file cannot be opened, else "not a 256 x 256 colour-mapped TGA file".
struct RenderTextureProblem {
    const char* name;  // as the first material naming it spells it (the scene owns the text)
    std::string reason;
};
// Each texture name of the scene (as render_load_textures collects them, once per name) that
// cannot be loaded from the current directory.
std::vector<RenderTextureProblem> render_texture_problems(Scene* scene);

// Collects the scene's texture names (each material's texture map, else its reflection map;
// equal names ignoring the case of A to Z share one), allocates the 64 KB-aligned block,
// loads every texture and points the materials' maps at them; then builds every material's
// ramp. ERR_NO_MEMORY (1) when the block or the slot array cannot be had. Writes the block
// into render_state.
uint32_t render_load_textures(Scene* scene, const uint8_t* palette);
// Frees the texture block and the slot array of render_state.
void render_free_textures();

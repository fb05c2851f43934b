// The scene's textures: the TGA reader and the texture block the materials' maps point into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene3d/lib.h"

inline constexpr int RENDER_TEXTURE_SIZE = 65536;  // 256 x 256 indices, row = v, column = u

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

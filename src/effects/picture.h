// Raw pictures and the byte overlay.
//
// A raw picture file has no header: pixels of three bytes (red, green, blue), rows of 320
// pixels, top row first. The same container carries the single-channel flare map and tunnel
// texture, of which one byte per triple is kept. Files are read through the data archive
// (archive/archive.h): the loaders open the member and read it in file order. When the member
// cannot be found the destination is filled with zeros (a black picture); bytes past the end
// of the file are zeros as well.
#pragma once

#include <cstdint>

inline constexpr int PICTURE_WIDTH = 320;
inline constexpr int PICTURE_HEIGHT = 200;
inline constexpr int PICTURE_PIXELS = PICTURE_WIDTH * PICTURE_HEIGHT;  // 64000
inline constexpr int FLARE_MAP_SIDE = 128;
inline constexpr int FLARE_MAP_BYTES = FLARE_MAP_SIDE * FLARE_MAP_SIDE;  // 16384
inline constexpr int TEXTURE_SIDE = 256;
inline constexpr int TEXTURE_BYTES = TEXTURE_SIDE * TEXTURE_SIDE;  // 65536

// Reads pixel_count triples into consecutive frame words (r << 16) | (g << 8) | b.
void load_picture(const char* name, uint32_t* frame, int pixel_count);
// Reads 16384 triples and keeps the third byte of each: 128 x 128 flare intensities.
void load_flare_map(const char* name, uint8_t* map);
// Reads 65536 triples and keeps the first byte of each: a 256 x 256 texture.
void load_texture(const char* name, uint8_t* texture);

// Lays the non-zero bytes of source over destination, both taken as byte arrays on a grid of
// 320-byte rows: for r < 4h and c < 4w, source[r x w + c] goes to
// destination[y x 320 + x + r x 320 + c] unless it is 0. Callers pass the true-colour frames
// of 1024000 bytes; the runtime's uses stay inside them.
void overlay_bytes(const void* source, void* destination, int x, int y, int w, int h);

// The ways of laying the bytes over, each giving the same bytes: plain C++, SSE2, AVX2,
// WebAssembly's SIMD128. The fastest this CPU has is taken unless overlay_use_path picks
// another; false, and no change, when this CPU or build lacks the path.
enum OverlayPath {
    OVERLAY_PATH_PORTABLE,
    OVERLAY_PATH_SSE2,
    OVERLAY_PATH_AVX2,
    OVERLAY_PATH_SIMD128,
    OVERLAY_PATHS
};
bool overlay_use_path(OverlayPath path);
OverlayPath overlay_path();

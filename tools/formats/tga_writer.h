// TGA writer for the scenes' textures: colour-mapped, 8 bits per pixel, uncompressed, with a
// 256-entry colour map of 24-bit entries, first stored row at the top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file: 18-byte header, the colour map made from the 768-byte palette (each triple
// (red, green, blue) stored as blue, green, red), then width x height palette indices, row 0
// first. The palette must hold 768 bytes and the pixels width x height indices.
std::vector<uint8_t> tga_write_indexed(int width, int height, const std::vector<uint8_t>& pixels,
                                       const std::vector<uint8_t>& palette);
// Writes the file; false after a message on standard error.
bool tga_save_indexed(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& palette);

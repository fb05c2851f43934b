// A minimal PNG writer for 8-bit RGB images (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// rgb: width x height x 3 bytes, top row first. False (with a message in `error`) on failure.
bool png_write_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                   std::string& error);

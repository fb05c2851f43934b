// The data builder's steps. Each writes its files into an existing directory, says on
// standard output what it wrote, and returns false after a message on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Palette, raw pictures, flare map, tunnel texture and the archive of the pictures.
bool data_build_pictures(const std::string& dir);
// The music module "ilvano.xm".
bool data_build_music(const std::string& dir);
// The two 3D scenes and their TGA textures.
bool data_build_scenes(const std::string& dir);

// The show's 768-byte palette, the one written at the end of "color.dat". Textures and
// material colours are chosen against it.
std::vector<uint8_t> data_palette();
// The entry of that palette nearest to a colour given by its bytes 0 and 1 (0-255), by the
// renderer's own weighting of the two.
uint8_t data_palette_nearest(int first, int second);

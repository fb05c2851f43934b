// retrace-data preview DIR: a PNG beside every picture and map of a data set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes an 8-bit RGB PNG (width x height x 3 bytes). False with a message in *error.
bool preview_write_png(const std::string& path, int width, int height,
                       const std::vector<uint8_t>& rgb, std::string* error);
// For each .raw file of DIR: NAME.png (pictures as they are; the flare map as the flare adds
// onto black through the show's channel tables; the tunnel texture in grey and, as
// vemo_tunnel.png, in the colours the tunnel gives it). Gives the program's exit code.
int preview_command(const std::string& dir);

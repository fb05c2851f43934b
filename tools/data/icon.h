// The program's icon: the tunnel seen down its axis with a flare at its end, drawn from code
// like the rest of the data set, as RGBA pixels and as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// SIZE x SIZE pixels, four bytes each (red, green, blue, alpha), rows top first. The same bytes
// for the same size on every machine.
std::vector<uint8_t> icon_draw(int size);
// Draws the icon at SIZE and writes it as a PNG; false with a message in *error.
bool icon_write_png(const std::string& path, int size, std::string* error);

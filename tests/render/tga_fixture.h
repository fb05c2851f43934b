// A small writer of colour-mapped 8-bit TGA files for the texture tests and scenes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Makes colour-mapped TGA files for tests, first as bytes in memory and then on disk. The defaults
// describe a 256 by 256 image with 256 colours, and a test changes just the fields it cares about.
// tga_bytes does not compare the fields with the pixels it is given, so a header can disagree with
// the data after it.
struct TgaLayout {
    int id_length = 0;
    int map_type = 1;
    int map_first = 0;
    int map_length = 256;
    int map_bits = 24;
    int width = 256;
    int height = 256;
    int depth = 8;
    int image_type = 1;
    // Bit 0x20 puts the origin at the top left, so the first row stored is the top one.
    int descriptor = 0x20;
};

// Header, image ID (bytes 'I'), colour map (grey ramp), then `pixels` as given.
inline std::vector<uint8_t> tga_bytes(const TgaLayout& s, const std::vector<uint8_t>& pixels)
{
    // Two-byte fields go low byte first: a width of 256 becomes 0, 1.
    std::vector<uint8_t> b = {static_cast<uint8_t>(s.id_length),
                              static_cast<uint8_t>(s.map_type),
                              static_cast<uint8_t>(s.image_type),
                              static_cast<uint8_t>(s.map_first & 255),
                              static_cast<uint8_t>(s.map_first >> 8),
                              static_cast<uint8_t>(s.map_length & 255),
                              static_cast<uint8_t>(s.map_length >> 8),
                              static_cast<uint8_t>(s.map_bits),
                              0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(s.width & 255),
                              static_cast<uint8_t>(s.width >> 8),
                              static_cast<uint8_t>(s.height & 255),
                              static_cast<uint8_t>(s.height >> 8),
                              static_cast<uint8_t>(s.depth),
                              static_cast<uint8_t>(s.descriptor)};
    b.reserve(18 + s.id_length + 3 * s.map_length + pixels.size());
    for (int k = 0; k < s.id_length; ++k)
        b.push_back('I');
    // Three equal bytes per entry make a grey, so channel order cannot matter.
    for (int k = 0; k < s.map_length; ++k)
        for (int n = 0; n < 3; ++n)
            b.push_back(static_cast<uint8_t>(k));
    for (uint8_t p : pixels)
        b.push_back(p);
    return b;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed first, even after a short write, and a failed close counts as failure
    // too.
    return std::fclose(f) == 0 && ok;
}

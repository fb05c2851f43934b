/*
 * Builds a colour-mapped TGA image in memory and saves it to disk. tga_write_indexed checks its
 * input and lays out header, colour map and pixels; tga_save_indexed calls it and takes an empty
 * result as refusal, so bad input creates no file.
 */
#include "tga_writer.h"

#include <cstdio>

namespace {

void put16(std::vector<uint8_t>& out, int v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

std::vector<uint8_t> tga_write_indexed(int width, int height, const std::vector<uint8_t>& pixels,
                                       const std::vector<uint8_t>& palette)
{
    std::vector<uint8_t> out;
    // The size fields hold 16 bits, hence the 65535 limit. Widening before the multiplication
    // avoids int overflow for large images.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || palette.size() != 768 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return out;
    out.reserve(18 + 768 + pixels.size());
    out.push_back(0);   // no image ID
    out.push_back(1);   // colour map present
    out.push_back(1);   // uncompressed, colour-mapped
    put16(out, 0);      // first colour-map entry
    put16(out, 256);    // colour-map length
    out.push_back(24);  // bits per colour-map entry
    put16(out, 0);      // x origin
    put16(out, 0);      // y origin
    put16(out, width);
    put16(out, height);
    out.push_back(8);     // bits per pixel
    out.push_back(0x20);  // the first stored row is the top row
    for (int i = 0; i < 256; i++) {
        // A palette triple 10, 20, 30 is stored as 30, 20, 10.
        out.push_back(palette[i * 3 + 2]);
        out.push_back(palette[i * 3 + 1]);
        out.push_back(palette[i * 3 + 0]);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

bool tga_save_indexed(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& palette)
{
    std::vector<uint8_t> bytes = tga_write_indexed(width, height, pixels, palette);
    if (bytes.empty()) {
        std::fprintf(stderr, "retrace-data: bad texture for %s\n", path.c_str());
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failing close counts as failure because
    // buffered data may be flushed only then.
    if (f)
        ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "retrace-data: cannot write %s\n", path.c_str());
    return ok;
}

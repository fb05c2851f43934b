/*
 * Encodes a packed RGB buffer as a PNG into a file or, for the path "-", standard output, turning
 * size, open, libpng and flush failures into false plus a message.
 */
#include "png_out.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool png_write_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                   std::string& error)
{
    // Checked before opening, so a mismatch leaves an existing file untouched; 320 x 200 needs
    // exactly 192000 bytes.
    if (rgb.size() != static_cast<size_t>(width) * height * 3) {
        error = "image size does not match";
        return false;
    }
    const bool to_stdout = path == "-";
    std::FILE* f = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        if (!to_stdout)
            std::fclose(f);
        error = "out of memory";
        return false;
    }
    // libpng errors in the calls below jump back here, so this must be set before them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (!to_stdout)
            std::fclose(f);
        error = "cannot write the PNG data";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: at width 320, row 2 starts at byte 1920.
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail only now; stdout is flushed but stays open.
    if (to_stdout ? std::fflush(f) != 0 || std::ferror(f) : std::fclose(f) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

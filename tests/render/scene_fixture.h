// Helpers of the scene-level tests: a scratch working directory with "color.dat", the
// picture of an indexed frame as the show displays it, and the frame hash.
#pragma once

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tga_fixture.h"

// The show's palette as "color.dat" holds it: entry i is (17 (i & 15), 17 (i >> 4), 0).
inline std::vector<uint8_t> file_palette()
{
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[i * 3] = static_cast<uint8_t>(17 * (i & 15));
        p[i * 3 + 1] = static_cast<uint8_t>(17 * (i >> 4));
        p[i * 3 + 2] = 0;
    }
    return p;
}

// Runs a test inside a fresh directory (the renderer reads "color.dat" and the textures
// from the working directory) and goes back afterwards.
struct ScratchDir {
    std::filesystem::path dir;
    std::filesystem::path previous = std::filesystem::current_path();
    explicit ScratchDir(const std::string& name)
    {
        // One directory per process: ctest runs the tests of this program side by side.
        dir = std::filesystem::path(testing::TempDir()) /
              ("render_" + name + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        std::vector<uint8_t> dat(100, 0);  // something before the palette
        std::vector<uint8_t> pal = file_palette();
        dat.insert(dat.end(), pal.begin(), pal.end());
        write_file("color.dat", dat);
    }
    ~ScratchDir()
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    // Copies a file of the built data set into the directory.
    static void copy_data(const std::string& name)
    {
        std::filesystem::copy_file(std::filesystem::path(RETRACE_BUILD_DIR) / "data" / name, name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

// FNV-1a over the 320 x 200 bytes of the image.
inline uint64_t image_hash(const uint8_t* image)
{
    uint64_t h = 1469598103934665603ull;
    for (int k = 0; k < 64000; ++k) {
        h ^= image[k];
        h *= 1099511628211ull;
    }
    return h;
}

// The picture as the screen shows it: the colour table takes byte 0 of a palette triple as
// blue and byte 1 as green, and the indexed image is expanded into blue and green only.
inline bool write_png(const std::string& path, const uint8_t* image)
{
    std::vector<uint8_t> pal = file_palette();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(320 * 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint8_t* c = &pal[image[y * 320 + x] * 3];
            row[x * 3] = 0;         // red: not written by the expansion
            row[x * 3 + 1] = c[1];  // green
            row[x * 3 + 2] = c[0];  // blue
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

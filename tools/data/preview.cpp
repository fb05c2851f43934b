/*
 * Turns the headerless .raw files of a directory into PNGs beside them. preview_command lists and
 * sorts the files, picks size and colour mapping from the file name alone, fills an RGB buffer and
 * hands it to preview_write_png, which encodes it in memory and then replaces the target. Bytes
 * beyond the end of a short file count as zero, so the PNG still has its full size. A file that
 * fails is reported and counted, and the loop goes on.
 */
#include "preview.h"

#include "pictures.h"
#include "tool_files.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

bool preview_write_png(const std::string& path, int width, int height,
                       const std::vector<uint8_t>& rgb, std::string* error)
{
    // The sign tests come first because a negative int turned into size_t becomes huge; the cast
    // also makes the product run in size_t rather than int.
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * height * 3) {
        if (error)
            *error = path + ": picture size does not match its bytes";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    std::vector<uint8_t> bytes;
    // The first call has no buffer and only computes the encoded size; the second encodes into
    // memory. Rows are packed, so the stride is width * 3.
    if (png_image_write_get_memory_size(image, size, 0, rgb.data(), width * 3, nullptr)) {
        bytes.resize(size);
        if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), width * 3,
                                       nullptr))
            bytes.clear();
    }
    // An empty vector marks failure of either call, and libpng has left its reason in
    // image.message.
    if (bytes.empty()) {
        if (error)
            *error = path + ": " + image.message;
        return false;
    }
    // A new file renamed beside the picture: a link of that name is replaced, never followed.
    std::string reason;
    if (!tool_replace_file(path, bytes.data(), size, &reason)) {
        if (error)
            *error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

namespace {

std::vector<uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

// Byte k of triple i, 0 past the end of the file (as the show's loaders read).
uint8_t triple_byte(const std::vector<uint8_t>& b, size_t i, int k)
{
    size_t at = 3 * i + size_t(k);
    return at < b.size() ? b[at] : 0;
}

}  // namespace

int preview_command(const std::string& dir)
{
    std::error_code ec;
    std::vector<std::filesystem::path> raws;
    // With ec a directory that cannot be opened gives an empty range instead of an exception, so
    // ec is tested after the loop.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".raw")
            raws.push_back(e.path());
    if (ec) {
        std::fprintf(stderr, "retrace-data: cannot read %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    if (raws.empty()) {
        std::fprintf(stderr, "retrace-data: %s holds no pictures (.raw files) to preview\n",
                     dir.c_str());
        return 1;
    }
    // Directory order is unspecified; sorting keeps the output order repeatable.
    std::sort(raws.begin(), raws.end());
    int failures = 0;
    for (const auto& path : raws) {
        std::vector<uint8_t> b = read_bytes(path);
        std::string name = path.filename().string();
        std::filesystem::path png = path;
        png.replace_extension(".png");
        std::vector<uint8_t> rgb;
        int w, h;
        std::string error;
        bool ok;
        if (name == "t2.raw") {
            // The flare over black: red and green add the intensity, blue wraps above 127.
            w = h = PICTURES_FLARE_SIDE;
            rgb.resize(size_t(w) * h * 3);
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                uint8_t m = triple_byte(b, i, 2);
                rgb[3 * i] = m;
                rgb[3 * i + 1] = m;
                // For example 127 stays 127, 128 becomes 0 and 200 becomes 400 - 256 = 144.
                rgb[3 * i + 2] = m < 128 ? m : uint8_t(2 * m);
            }
            ok = preview_write_png(png.string(), w, h, rgb, &error);
        } else if (name == "vemo.raw") {
            w = h = PICTURES_TEXTURE_SIDE;
            size_t n = size_t(w) * h;
            // Two spare zero texels let the tunnel loop read tex[i + 2] at the last texel, i =
            // 65535, without leaving the vector.
            std::vector<uint8_t> tex(n + 2, 0);
            for (size_t i = 0; i < n; ++i)
                tex[i] = triple_byte(b, i, 0);
            rgb.resize(n * 3);
            for (size_t i = 0; i < n; ++i)
                rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = tex[i];
            ok = preview_write_png(png.string(), w, h, rgb, &error);
            // As the tunnel shows it: texels k + 2, k + 1, k as red, green, blue.
            for (size_t i = 0; i < n; ++i) {
                rgb[3 * i] = tex[i + 2];
                rgb[3 * i + 1] = tex[i + 1];
                rgb[3 * i + 2] = tex[i];
            }
            std::filesystem::path tunnel = path.parent_path() / "vemo_tunnel.png";
            // If the grey picture failed, this one is skipped and error keeps the first message.
            ok = ok && preview_write_png(tunnel.string(), w, h, rgb, &error);
        } else {
            w = 320;
            h = 200;
            rgb.resize(size_t(w) * h * 3);
            // Bytes past the 192000th are ignored.
            for (size_t i = 0; i < rgb.size(); ++i)
                rgb[i] = i < b.size() ? b[i] : 0;
            ok = preview_write_png(png.string(), w, h, rgb, &error);
        }
        if (!ok) {
            std::fprintf(stderr, "retrace-data: %s\n", error.c_str());
            ++failures;
            continue;
        }
        // The limits are the full sizes: 128 * 128 * 3, 256 * 256 * 3 and 320 * 200 * 3 bytes.
        std::printf("%s -> %s%s\n", name.c_str(), png.filename().string().c_str(),
                    b.size() < (name == "t2.raw"     ? 49152u
                                : name == "vemo.raw" ? 196608u
                                                     : 192000u)
                        ? " (file short: zeros added)"
                        : "");
    }
    return failures ? 1 : 0;
}

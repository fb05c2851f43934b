// PNG through libpng, WAV by hand, ffmpeg through the shell.
#include "capture_out.h"

#include <png.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

bool capture_write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                       std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *error = "out of memory for " + path;
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *error = "cannot write " + path;
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

void put_le(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void wav_header(uint8_t h[44], int rate, int channels, uint64_t frames)
{
    const uint32_t data = uint32_t(frames * uint64_t(channels) * 2);
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + data, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, uint32_t(channels), 2);
    put_le(h + 24, uint32_t(rate), 4);
    put_le(h + 28, uint32_t(rate * channels * 2), 4);
    put_le(h + 32, uint32_t(channels * 2), 2);
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data, 4);
}

} // namespace

bool wav_open(WavWriter& w, const std::string& path, int rate, int channels)
{
    w = WavWriter{};
    w.rate = rate;
    w.channels = channels;
    w.file = std::fopen(path.c_str(), "wb");
    if (!w.file)
        return false;
    uint8_t h[44];
    wav_header(h, rate, channels, 0);
    w.failed = std::fwrite(h, 1, 44, w.file) != 44;
    return !w.failed;
}

void wav_append(WavWriter& w, const int16_t* samples, size_t frames)
{
    if (!w.file || w.failed)
        return;
    const size_t n = frames * size_t(w.channels);
    std::vector<uint8_t> bytes(n * 2);
    for (size_t i = 0; i < n; ++i)
        put_le(&bytes[2 * i], uint16_t(samples[i]), 2);
    if (std::fwrite(bytes.data(), 1, bytes.size(), w.file) != bytes.size())
        w.failed = true;
    w.frames += frames;
}

bool wav_close(WavWriter& w)
{
    if (!w.file)
        return false;
    uint8_t h[44];
    wav_header(h, w.rate, w.channels, w.frames);
    bool ok = !w.failed && std::fseek(w.file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, w.file) == 44;
    ok = std::fclose(w.file) == 0 && ok;
    w.file = nullptr;
    return ok;
}

void capture_scale(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t out_width,
                   uint32_t out_height, std::vector<uint8_t>& out)
{
    out.resize(size_t(out_width) * out_height * 3);
    for (uint32_t y = 0; y < out_height; ++y) {
        const uint8_t* row = rgb + size_t(uint64_t(y) * height / out_height) * width * 3;
        uint8_t* o = &out[size_t(y) * out_width * 3];
        for (uint32_t x = 0; x < out_width; ++x) {
            const uint8_t* p = row + size_t(uint64_t(x) * width / out_width) * 3;
            o[3 * x] = p[0];
            o[3 * x + 1] = p[1];
            o[3 * x + 2] = p[2];
        }
    }
}

std::string capture_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

int capture_run(const std::vector<std::string>& args, bool quiet)
{
    std::string cmd;
    for (const std::string& a : args)
        cmd += capture_quote(a) + " ";
    if (quiet)
        cmd += ">/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool capture_have_ffmpeg()
{
    return capture_run({"ffmpeg", "-version"}, true) == 0;
}

// The capture tool's writers: PNG frames, a 16-bit PCM WAV, and the ffmpeg program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An RGB picture (8 bits a channel) as PNG. False with a message in *error.
bool capture_write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                       std::string* error);

// A WAV file written as the samples come; the header is completed by wav_close.
struct WavWriter {
    FILE* file = nullptr;
    int rate = 44100;
    int channels = 2;
    uint64_t frames = 0;
    bool failed = false;
};
bool wav_open(WavWriter& w, const std::string& path, int rate, int channels);
void wav_append(WavWriter& w, const int16_t* samples, size_t frames);
bool wav_close(WavWriter& w);

// Nearest-neighbour scaling of an RGB picture.
void capture_scale(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t out_width,
                   uint32_t out_height, std::vector<uint8_t>& out);

// True when the ffmpeg program can be run.
bool capture_have_ffmpeg();
// Runs a shell command quoting each argument; the exit status.
int capture_run(const std::vector<std::string>& args, bool quiet);
std::string capture_quote(const std::string& s);

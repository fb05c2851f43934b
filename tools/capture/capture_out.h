// The capture tool's writers: PNG frames, a 16-bit PCM WAV, and the ffmpeg program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An RGB picture (8 bits a channel) as PNG bytes (out is replaced). False when libpng gave up
// (out of memory); libpng prints nothing.
bool capture_encode_png(const uint8_t* rgb, uint32_t width, uint32_t height,
                        std::vector<uint8_t>& out);
// Writes n bytes as the whole file. False with the system's reason (an errno value) in
// *error_number.
bool capture_write_file(const std::string& path, const uint8_t* bytes, size_t n, int* error_number);

// A WAV file written as the samples come; the header is completed by wav_close.
struct WavWriter {
    FILE* file = nullptr;
    int rate = 44100;
    int channels = 2;
    uint64_t frames = 0;
    bool failed = false;
    int error_number = 0;  // errno of the first failure
};
// Each gives false once a write has failed; error_number then holds the system's reason.
bool wav_open(WavWriter& w, const std::string& path, int rate, int channels);
bool wav_append(WavWriter& w, const int16_t* samples, size_t frames);
bool wav_close(WavWriter& w);

// Nearest-neighbour scaling of an RGB picture.
void capture_scale(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t out_width,
                   uint32_t out_height, std::vector<uint8_t>& out);

// A program run by the capture (ffmpeg): in a process group of its own, so that a Ctrl+C at
// the terminal reaches the capture only, which then stops it; standard output discarded,
// standard error kept in memory for the capture to read.
struct CaptureChild {
    int pid = -1;
    int input = -1;   // the write end of its standard input, when it reads one
    int errors = -1;  // what it wrote on standard error (a memory file)
};
// Starts args[0] (searched in PATH). with_input: its standard input is a pipe (child.input),
// otherwise /dev/null. False with errno set when it cannot be started.
bool capture_spawn(const std::vector<std::string>& args, bool with_input, CaptureChild& child);
// Closes its input and waits for it: its exit status, or 128 + the signal that ended it.
int capture_wait(CaptureChild& child);
// Ends it at once (SIGKILL) and waits for it; nothing happens when none runs.
void capture_stop(CaptureChild& child);
// What it wrote on standard error; then closes that.
std::string capture_child_errors(CaptureChild& child);
// For a signal handler: the child running now is ended at once (SIGKILL), and so is any child
// started from now on, as soon as it starts (a signal that comes while one is being started
// would otherwise find no child to stop, and the capture would wait for it). Async-signal-safe.
void capture_stop_children();
// Writes all of n bytes to fd (retrying after EINTR); false with errno set.
bool capture_write_all(int fd, const void* bytes, size_t n);
// The reason a program gave for failing: the system's error text (strerror) of a failed write
// when its messages hold one, else "ffmpeg: " and their last line.
std::string capture_failure_reason(const std::string& program, const std::string& messages);

// True when the ffmpeg program can be run.
bool capture_have_ffmpeg();

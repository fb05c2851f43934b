// Helpers shared by the fuzz targets: a private scratch directory (in memory when /dev/shm
// exists) for the readers that open fixed names, and the show's module entry played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Inputs above this are ignored: the readers' files are far smaller.
inline constexpr size_t FUZZ_MAX_INPUT = 1 << 20;

// The process's scratch directory, made on first use and removed at exit.
const std::string& fuzz_dir();
// Writes bytes to fuzz_dir()/name and gives the full path.
std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size);
// Makes the scratch directory the working directory (for readers that open fixed names).
void fuzz_enter_dir();
// Copies a file of the data set (RETRACE_FUZZ_DATA, default build/fuzz/data) into the
// scratch directory; false when there is none.
bool fuzz_copy_data_file(const std::string& name);

// The module entry of the show's player (libxmp behind the XM guard) over the bytes, as the
// show loads "ilvano.xm": loaded, played looping for `frames` sample frames at 8 kHz mono with
// the first channel's instrument asked for at each 70 Hz refresh, and freed. False, with the
// entry's error text in *why, when it is not loaded.
bool fuzz_play_module(const uint8_t* data, size_t size, size_t frames, std::string* why);

// Helpers shared by the fuzz targets: a private scratch directory (in memory when /dev/shm
// exists) and writing an input there, for the readers that take only file names.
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

// The ground floor under the platform and the core: what every area needs and none owns.
// Plain C++ only (no SDL, no libxmp), so both the core and the platform may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The file's bytes, at most max_bytes of them (a device or a huge file is read no further):
// false, and out empty, when it cannot be opened or a read fails (a folder opens but fails).
bool base_read_file(const char* path, std::vector<uint8_t>& out, size_t max_bytes = SIZE_MAX);
// The same over a file already open, from its current position; the file stays open.
bool base_read_stream(std::FILE* file, std::vector<uint8_t>& out, size_t max_bytes = SIZE_MAX);

// Two names equal but for the case of the letters A to Z (every other byte as it stands): how
// the show's names compare, since its files were made where names ignore case.
bool base_same_name(const char* a, const char* b);

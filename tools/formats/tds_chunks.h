// A small 3D Studio chunk writer: nested chunks whose lengths are filled in when they are
// closed, and the little-endian values that go into them. The scene writer and the test
// fixtures build whole files with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TdsWriter {
    std::vector<uint8_t> bytes;
    std::vector<size_t> open;  // start offsets of the chunks not yet closed
};

// Opens a chunk: writes the id and a length placeholder.
void tds_begin(TdsWriter& w, uint16_t id);
// Closes the innermost open chunk and writes its length (header included).
void tds_end(TdsWriter& w);
// A chunk without children: begin, the caller writes the data, then end. For convenience:
void tds_empty(TdsWriter& w, uint16_t id);

void tds_u8(TdsWriter& w, uint8_t v);
void tds_u16(TdsWriter& w, uint16_t v);
void tds_i16(TdsWriter& w, int16_t v);
void tds_u32(TdsWriter& w, uint32_t v);
void tds_float(TdsWriter& w, float v);
// Three floats in file order (the file's x, y, z; the reader swaps y and z).
void tds_vector(TdsWriter& w, float x, float y, float z);
// The bytes of the text and a NUL.
void tds_string(TdsWriter& w, const std::string& text);
void tds_bytes(TdsWriter& w, const void* data, size_t n);

// Overwrites bytes already written (to build broken files on purpose).
void tds_patch_u8(TdsWriter& w, size_t offset, uint8_t v);
void tds_patch_u32(TdsWriter& w, size_t offset, uint32_t v);

// The usual head of a file: CHUNK_MAIN, CHUNK_VERSION (u32), CHUNK_EDITOR with the
// CHUNK_MESH_VERSION (u32) whose low byte lands at offset 28. Leaves CHUNK_MAIN and
// CHUNK_EDITOR open; close them with tds_end twice (or close CHUNK_EDITOR and add a
// CHUNK_KEYFRAMER section first). The ids are those of scene3d/chunk_ids.h.
void tds_begin_file(TdsWriter& w, uint32_t version = 3);

// Writes all bytes to a file; false on failure.
bool tds_save(const TdsWriter& w, const std::string& path);

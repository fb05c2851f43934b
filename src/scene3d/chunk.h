// The 3D Studio chunk reader shared by the world pass and the keyframer pass.
//
// A chunk is a 16-bit id, a 32-bit length counting the whole chunk with its 6 header bytes,
// the chunk's own data and, for a container, its child chunks up to the chunk's end. The
// file is held in memory and read through a bounded little-endian reader: no read goes past
// the end of the chunk being handled (`limit`) or of the file; a failed read marks the file
// failed and the pass gives ERR_CORRUPTED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scene3d/lib.h"

struct ChunkFile {
    uint8_t* data;  // the whole file
    size_t size;    // file length
    size_t pos;     // current position
    size_t limit;   // reads stop here: the end of the chunk being handled
    bool failed;    // a read went past the limit
    int depth;      // nesting depth of chunk_reader
};

// Nesting deeper than this is refused as a corrupted file.
inline constexpr int CHUNK_MAX_DEPTH = 64;
// Names are cut to this many characters (the rest is skipped up to the NUL).
inline constexpr size_t CHUNK_NAME_MAX = 63;

// Reads the whole file: 0, ERR_NO_FILE when it cannot be opened or read, ERR_NO_MEMORY.
uint32_t chunk_open(const char* path, ChunkFile& file);
// A copy of the bytes, read as a file's: 0 or ERR_NO_MEMORY.
uint32_t chunk_open_bytes(const uint8_t* data, size_t size, ChunkFile& file);
void chunk_close(ChunkFile& file);

// Bounded little-endian reads; false (and file.failed) when the bytes are not there.
bool chunk_u8(ChunkFile& file, uint8_t& out);
bool chunk_u16(ChunkFile& file, uint16_t& out);
bool chunk_i16(ChunkFile& file, int16_t& out);
bool chunk_u32(ChunkFile& file, uint32_t& out);
bool chunk_float(ChunkFile& file, float& out);
// Three floats x, y, z as stored.
bool chunk_vector(ChunkFile& file, Vector& out);
// Three floats stored as (x, y, z), returned as (x, z, y): the library's coordinates.
bool chunk_vector_swapped(ChunkFile& file, Vector& out);
// Moves n bytes on; false when they are not there.
bool chunk_skip(ChunkFile& file, size_t n);
// Bytes left before the limit.
size_t chunk_remaining(const ChunkFile& file);
// Reads a NUL-terminated name into lib_loader.name_buffer (cut to 63 characters);
// ERR_CORRUPTED when the NUL is not reached before the limit.
uint32_t chunk_name(ChunkFile& file);

// The version byte at offset 28: ERR_CORRUPTED when the file is shorter, ERR_VERSION below 2.
uint32_t chunk_check_version(ChunkFile& file);

// One entry of a pass's chunk table, searched in table order. The handler runs with the
// position after the chunk header and the limit at the chunk's end.
struct ChunkEntry {
    uint16_t id;
    bool container;
    uint32_t (*handler)(ChunkFile& file);
};

// Walks the chunks from the current position up to `end`, running the handlers of the known
// ones, descending into containers and skipping the rest whole. enclosing_id is set to
// container_id and not restored; previous_id is the last known chunk finished.
uint32_t chunk_reader(ChunkFile& file, size_t end, uint16_t container_id, const ChunkEntry* table,
                      size_t table_size);

// The loader variables shared by both passes.
struct LoaderVars {
    char name_buffer[CHUNK_NAME_MAX + 1];  // the last name read
    void* current_record;                  // the record colour, map, flag and pivot chunks apply to
    uint32_t current_type;  // its WORLD_ type (0: none); chunks for another kind are dropped
    Material* default_material;
    int32_t next_id;
    uint16_t enclosing_id;
    uint16_t previous_id;
};
extern LoaderVars lib_loader;

// Opens the file and runs a pass over it with `scene` active. When the pass fails, `undo`
// frees what it made; when it succeeds, `finish` completes the scene while it is still
// active. Either way the scene that was active before is active again afterwards, when
// there was one (without one, `scene` stays active).
uint32_t chunk_run_pass(const char* file_name, Scene* scene, uint32_t (*pass)(ChunkFile& file),
                        void (*finish)(Scene* scene), uint32_t (*undo)(Scene* scene));
// The same over a file's bytes.
uint32_t chunk_run_pass_bytes(const uint8_t* data, size_t size, Scene* scene,
                              uint32_t (*pass)(ChunkFile& file), void (*finish)(Scene* scene),
                              uint32_t (*undo)(Scene* scene));

// The world pass over an open file (the active scene receives the records).
uint32_t tds_world_pass(ChunkFile& file);
// The keyframer pass over an open file (load_motion.cpp); the world tree must be loaded.
uint32_t tds_motion_pass(ChunkFile& file);

// The chunk reader of the 3DS loader and its bounded little-endian reads.
#include "scene3d/chunk.h"

#include <cstdio>
#include <cstring>

LoaderVars lib_loader = {};

// --- the file in memory ---------------------------------------------------------------

uint32_t chunk_open(const char* path, ChunkFile& file)
{
    file = ChunkFile{nullptr, 0, 0, 0, false, 0};
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return ERR_NO_FILE;
    // A folder opens too, and its end lies at some huge offset: try one byte first, so that
    // it gives 2 rather than a failed allocation of that size.
    if (std::fgetc(f) == EOF && std::ferror(f)) {
        std::fclose(f);
        return ERR_NO_FILE;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return ERR_NO_FILE;
    }
    uint8_t* data = static_cast<uint8_t*>(lib_alloc(static_cast<size_t>(size)));
    if (!data) {
        std::fclose(f);
        return ERR_NO_MEMORY;
    }
    size_t got = std::fread(data, 1, static_cast<size_t>(size), f);
    bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        // Opened but not readable (a directory, say): nothing of it can be used.
        lib_release(data);
        return ERR_NO_FILE;
    }
    file.data = data;
    file.size = got;  // a file that shrank while read is taken as far as it was read
    file.limit = got;
    return 0;
}

uint32_t chunk_open_bytes(const uint8_t* data, size_t size, ChunkFile& file)
{
    file = ChunkFile{nullptr, 0, 0, 0, false, 0};
    uint8_t* copy = static_cast<uint8_t*>(lib_alloc(size));
    if (!copy)
        return ERR_NO_MEMORY;
    if (size)
        std::memcpy(copy, data, size);
    file.data = copy;
    file.size = size;
    file.limit = size;
    return 0;
}

void chunk_close(ChunkFile& file)
{
    lib_release(file.data);
    file = ChunkFile{nullptr, 0, 0, 0, false, 0};
}

// --- bounded reads --------------------------------------------------------------------

namespace {

// The n bytes at the position, or null (and the file failed) when they pass the limit.
const uint8_t* take(ChunkFile& file, size_t n)
{
    size_t limit = file.limit < file.size ? file.limit : file.size;
    if (file.pos > limit || limit - file.pos < n) {
        file.failed = true;
        return nullptr;
    }
    const uint8_t* p = file.data + file.pos;
    file.pos += n;
    return p;
}

}  // namespace

bool chunk_u8(ChunkFile& file, uint8_t& out)
{
    const uint8_t* p = take(file, 1);
    if (!p)
        return false;
    out = p[0];
    return true;
}

bool chunk_u16(ChunkFile& file, uint16_t& out)
{
    const uint8_t* p = take(file, 2);
    if (!p)
        return false;
    out = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

bool chunk_i16(ChunkFile& file, int16_t& out)
{
    uint16_t v;
    if (!chunk_u16(file, v))
        return false;
    out = static_cast<int16_t>(v);
    return true;
}

bool chunk_u32(ChunkFile& file, uint32_t& out)
{
    const uint8_t* p = take(file, 4);
    if (!p)
        return false;
    out = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

bool chunk_float(ChunkFile& file, float& out)
{
    uint32_t bits;
    if (!chunk_u32(file, bits))
        return false;
    std::memcpy(&out, &bits, 4);
    return true;
}

bool chunk_vector(ChunkFile& file, Vector& out)
{
    return chunk_float(file, out.x) && chunk_float(file, out.y) && chunk_float(file, out.z);
}

bool chunk_vector_swapped(ChunkFile& file, Vector& out)
{
    return chunk_float(file, out.x) && chunk_float(file, out.z) && chunk_float(file, out.y);
}

bool chunk_skip(ChunkFile& file, size_t n) { return take(file, n) != nullptr; }

size_t chunk_remaining(const ChunkFile& file)
{
    size_t limit = file.limit < file.size ? file.limit : file.size;
    return file.pos < limit ? limit - file.pos : 0;
}

uint32_t chunk_name(ChunkFile& file)
{
    size_t n = 0;
    for (;;) {
        uint8_t ch;
        if (!chunk_u8(file, ch))
            return ERR_CORRUPTED;
        if (ch == 0)
            break;
        // A longer name is cut to what the buffer holds; the rest is skipped.
        if (n < CHUNK_NAME_MAX)
            lib_loader.name_buffer[n++] = static_cast<char>(ch);
    }
    lib_loader.name_buffer[n] = '\0';
    return 0;
}

namespace {

// Runs the pass over the open file and closes it.
uint32_t run_pass(ChunkFile& file, Scene* scene, uint32_t (*pass)(ChunkFile& file),
                  void (*finish)(Scene* scene), uint32_t (*undo)(Scene* scene))
{
    Scene* remembered = lib_state.active_scene;
    lib_state.active_scene = scene;
    const uint32_t code = pass(file);
    chunk_close(file);
    if (code) {
        if (remembered)
            lib_state.active_scene = remembered;
        undo(scene);
        return code;
    }
    finish(scene);
    if (remembered)
        lib_state.active_scene = remembered;
    return 0;
}

}  // namespace

uint32_t chunk_run_pass(const char* file_name, Scene* scene, uint32_t (*pass)(ChunkFile& file),
                        void (*finish)(Scene* scene), uint32_t (*undo)(Scene* scene))
{
    ChunkFile file{};
    if (uint32_t code = chunk_open(file_name, file))
        return code;
    return run_pass(file, scene, pass, finish, undo);
}

uint32_t chunk_run_pass_bytes(const uint8_t* data, size_t size, Scene* scene,
                              uint32_t (*pass)(ChunkFile& file), void (*finish)(Scene* scene),
                              uint32_t (*undo)(Scene* scene))
{
    ChunkFile file{};
    if (uint32_t code = chunk_open_bytes(data, size, file))
        return code;
    return run_pass(file, scene, pass, finish, undo);
}

uint32_t chunk_check_version(ChunkFile& file)
{
    if (file.size < 29)
        return ERR_CORRUPTED;
    return file.data[28] < 2 ? ERR_VERSION : 0;
}

// --- the reader -----------------------------------------------------------------------

namespace {

const ChunkEntry* find_entry(uint16_t id, const ChunkEntry* table, size_t table_size)
{
    for (size_t i = 0; i < table_size; ++i)
        if (table[i].id == id)
            return &table[i];
    return nullptr;
}

uint32_t walk(ChunkFile& file, size_t end, uint16_t container_id, const ChunkEntry* table,
              size_t table_size)
{
    lib_loader.enclosing_id = container_id;  // not restored when a nested walk returns
    for (;;) {
        size_t pos = file.pos;
        if (pos >= end)
            return 0;
        file.limit = end;
        uint16_t id;
        uint32_t length;
        if (!chunk_u16(file, id) || !chunk_u32(file, length))
            return ERR_CORRUPTED;
        // A length below the header would bring the walk back to the same place; one that
        // runs past its container (or the file) would read someone else's bytes.
        if (length < 6 || length > end - pos)
            return ERR_CORRUPTED;
        size_t chunk_end = pos + length;
        const ChunkEntry* entry = find_entry(id, table, table_size);
        if (entry) {
            file.limit = chunk_end;
            uint32_t code = entry->handler ? entry->handler(file) : 0;
            if (code)
                return code;
            if (file.failed)
                return ERR_CORRUPTED;
            if (entry->container) {
                code = chunk_reader(file, chunk_end, id, table, table_size);
                if (code)
                    return code;
            }
            lib_loader.previous_id = id;
        }
        file.pos = chunk_end;
        file.limit = end;
        if (file.failed)
            return ERR_CORRUPTED;
    }
}

}  // namespace

uint32_t chunk_reader(ChunkFile& file, size_t end, uint16_t container_id, const ChunkEntry* table,
                      size_t table_size)
{
    if (end > file.size)
        return ERR_CORRUPTED;
    // The format cannot nest this deep in earnest; refusing keeps the stack small.
    if (file.depth >= CHUNK_MAX_DEPTH)
        return ERR_CORRUPTED;
    ++file.depth;
    uint32_t code = walk(file, end, container_id, table, table_size);
    --file.depth;
    return code;
}

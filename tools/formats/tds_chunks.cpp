/*
 * Builds a file of nested chunks in memory and saves it in one go. Opening a chunk appends its
 * header and remembers where it starts; the value writers then append to the same bytes, and
 * closing fills in the length of the innermost open chunk. Each begin therefore needs its own end,
 * made before saving, or that chunk's length stays zero.
 */
#include "tds_chunks.h"

#include <cstdio>
#include <cstring>

#include "scene3d/chunk_ids.h"

void tds_begin(TdsWriter& w, uint16_t id)
{
    w.open.push_back(w.bytes.size());
    tds_u16(w, id);
    tds_u32(w, 0);
}

void tds_end(TdsWriter& w)
{
    if (w.open.empty())
        return;
    // The length counts the chunk's own 6-byte header and the chunks inside it: an empty chunk
    // gets 6, one holding a single u32 gets 10. It sits 2 bytes in, after the id.
    size_t start = w.open.back();
    w.open.pop_back();
    tds_patch_u32(w, start + 2, static_cast<uint32_t>(w.bytes.size() - start));
}

void tds_empty(TdsWriter& w, uint16_t id)
{
    tds_begin(w, id);
    tds_end(w);
}

void tds_u8(TdsWriter& w, uint8_t v) { w.bytes.push_back(v); }

void tds_u16(TdsWriter& w, uint16_t v)
{
    w.bytes.push_back(static_cast<uint8_t>(v));
    w.bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void tds_i16(TdsWriter& w, int16_t v) { tds_u16(w, static_cast<uint16_t>(v)); }

void tds_u32(TdsWriter& w, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        w.bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void tds_float(TdsWriter& w, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    tds_u32(w, bits);
}

void tds_vector(TdsWriter& w, float x, float y, float z)
{
    tds_float(w, x);
    tds_float(w, y);
    tds_float(w, z);
}

void tds_string(TdsWriter& w, const std::string& text)
{
    tds_bytes(w, text.data(), text.size());
    tds_u8(w, 0);
}

void tds_bytes(TdsWriter& w, const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    w.bytes.insert(w.bytes.end(), p, p + n);
}

void tds_patch_u8(TdsWriter& w, size_t offset, uint8_t v)
{
    if (offset < w.bytes.size())
        w.bytes[offset] = v;
}

void tds_patch_u32(TdsWriter& w, size_t offset, uint32_t v)
{
    // Bytes past the end are dropped one by one, so a patch never grows the buffer.
    for (int i = 0; i < 4; ++i)
        tds_patch_u8(w, offset + i, static_cast<uint8_t>(v >> (8 * i)));
}

// Leaves the main and editor chunks open for the caller to fill and end. The noted offset holds
// only when the writer starts out empty.
void tds_begin_file(TdsWriter& w, uint32_t version)
{
    tds_begin(w, CHUNK_MAIN);
    tds_begin(w, CHUNK_VERSION);
    tds_u32(w, version);
    tds_end(w);
    tds_begin(w, CHUNK_EDITOR);
    tds_begin(w, CHUNK_MESH_VERSION);
    tds_u32(w, version);  // offset 28
    tds_end(w);
}

bool tds_save(const TdsWriter& w, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok =
        w.bytes.empty() || std::fwrite(w.bytes.data(), 1, w.bytes.size(), f) == w.bytes.size();
    // fclose stands first so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

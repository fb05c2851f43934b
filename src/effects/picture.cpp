// Raw picture loaders and the byte overlay.
#include "effects/picture.h"

#include <cstddef>
#include <cstring>

#include "archive/archive.h"

namespace {

constexpr int CHUNK_TRIPLES = 1024;

// Reads count triples of the member name through the archive and hands each chunk to keep.
// A missing member gives triples of zeros, so the destination ends up black.
template <typename Keep>
void read_triples(const char* name, int count, Keep keep)
{
    archive_open_member(name);
    uint8_t chunk[CHUNK_TRIPLES * 3];
    for (int done = 0; done < count;) {
        const int n = count - done < CHUNK_TRIPLES ? count - done : CHUNK_TRIPLES;
        archive_read(chunk, size_t(n) * 3);
        keep(done, n, chunk);
        done += n;
    }
}

}  // namespace

void load_picture(const char* name, uint32_t* frame, int pixel_count)
{
    read_triples(name, pixel_count, [frame](int at, int n, const uint8_t* t) {
        for (int i = 0; i < n; ++i, t += 3)
            frame[at + i] = uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | uint32_t(t[2]);
    });
}

void load_flare_map(const char* name, uint8_t* map)
{
    read_triples(name, FLARE_MAP_BYTES, [map](int at, int n, const uint8_t* t) {
        for (int i = 0; i < n; ++i, t += 3)
            map[at + i] = t[2];
    });
}

void load_texture(const char* name, uint8_t* texture)
{
    read_triples(name, TEXTURE_BYTES, [texture](int at, int n, const uint8_t* t) {
        for (int i = 0; i < n; ++i, t += 3)
            texture[at + i] = t[0];
    });
}

void overlay_bytes(const void* source, void* destination, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination) + (ptrdiff_t(y) * PICTURE_WIDTH + x);
    const int rows = 4 * h;
    const size_t bytes = size_t(4) * size_t(w);
    // Each byte stands alone, whatever the pixel format: zero is transparent. Rows go in
    // order (with w above 80 they overlap on the destination, and the later row wins); within
    // a row eight bytes are blended at once.
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + ptrdiff_t(r) * w;
        uint8_t* d = dst + ptrdiff_t(r) * PICTURE_WIDTH;
        size_t c = 0;
        for (; c + 8 <= bytes; c += 8) {
            uint64_t sv, dv;
            std::memcpy(&sv, s + c, 8);
            std::memcpy(&dv, d + c, 8);
            // Top bit of each byte set where the source byte is not zero, then a full mask.
            const uint64_t nonzero = (((sv & LOW7) + LOW7) | sv) & ~LOW7;
            const uint64_t mask = (nonzero >> 7) * 0xFF;
            dv = (dv & ~mask) | (sv & mask);
            std::memcpy(d + c, &dv, 8);
        }
        for (; c < bytes; ++c)
            if (s[c] != 0)
                d[c] = s[c];
    }
}

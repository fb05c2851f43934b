// PSF1/PSF2 reader over a bounded buffer.
#include "psf_font.h"

#include <zlib.h>

namespace {

// Reads a little-endian 32-bit value without a bounds check: the caller must know that at + 3 lies
// inside b. psf_parse has checked for 32 bytes before its last read, at 28.
uint32_t rd32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

// The result is false in every case, so a caller can report and leave in one return statement. A
// null error just drops the message.
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// The first glyph that claims a code point keeps it. Code points from 65536 up have no slot in the
// table and are dropped.
void map_code(PsfFont& font, uint32_t code, int glyph)
{
    if (code < font.glyph_of.size() && font.glyph_of[code] < 0)
        font.glyph_of[code] = glyph;
}

// Decodes one UTF-8 sequence at b[at] (bounded by end); 0xFFFFFFFF for a broken one.
uint32_t utf8_at(const std::vector<uint8_t>& b, size_t& at, size_t end)
{
    // The caller must make sure that at is below end. at moves past each byte used, so after
    // success it stands on the next sequence.
    uint8_t c = b[at++];
    // The lead byte tells how many continuation bytes follow; a stray continuation byte (0x80 to
    // 0xBF) matches no case and gives -1.
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0)
        return 0xFFFFFFFF;
    uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int i = 0; i < extra; ++i) {
        if (at >= end || (b[at] & 0xC0) != 0x80)
            return 0xFFFFFFFF;
        // Each continuation byte adds six bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
        // is 0xE9.
        code = (code << 6) | (b[at++] & 0x3F);
    }
    return code;
}

}  // namespace

bool psf_parse(const std::vector<uint8_t>& b, PsfFont& font, std::string* error)
{
    // The font is reset first and filled on the way, so after a false return it may be partly set
    // and must not be used.
    font = PsfFont{};
    font.glyph_of.assign(65536, -1);
    size_t glyph_start;
    bool unicode;
    bool psf2 = false;
    // PSF1 has a four-byte header and a fixed width of 8, so a glyph row is one byte.
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        font.glyph_count = (b[2] & 1) ? 512 : 256;
        unicode = (b[2] & 2) != 0;
        font.height = b[3];
        font.width = 8;
        font.row_bytes = 1;
        glyph_start = 4;
    } else if (b.size() >= 32 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86) {
        psf2 = true;
        uint32_t header = rd32(b, 8), flags = rd32(b, 12), count = rd32(b, 16),
                 per_glyph = rd32(b, 20);
        uint32_t height = rd32(b, 24), width = rd32(b, 28);
        // These limits also keep the glyph data at or below 65536 x 64 x 8 bytes, so the int
        // conversions below cannot overflow.
        if (header < 32 || count == 0 || count > 65536 || width == 0 || width > 64 || height == 0 ||
            height > 64)
            return fail(error, "PSF2 header out of range");
        // Rows are padded to whole bytes: width 12 gives 19 / 8 = 2, and with height 24 the header
        // must then state 48 bytes per glyph.
        font.row_bytes = int((width + 7) / 8);
        if (per_glyph != uint32_t(font.row_bytes) * height)
            return fail(error, "PSF2 glyph size does not match its width and height");
        font.glyph_count = int(count);
        font.width = int(width);
        font.height = int(height);
        unicode = (flags & 1) != 0;
        // The glyphs start where the header says it ends, which may be beyond byte 32.
        glyph_start = header;
    } else {
        return fail(error, "not a PSF1 or PSF2 font");
    }
    // Only PSF1 can get here with height 0, since the PSF2 branch has already refused it.
    if (font.height == 0)
        return fail(error, "glyph height 0");
    size_t glyph_bytes = size_t(font.glyph_count) * font.height * font.row_bytes;
    // The first test keeps the subtraction from wrapping below zero.
    if (glyph_start > b.size() || glyph_bytes > b.size() - glyph_start)
        return fail(error, "font file shorter than its glyphs");
    font.glyphs.assign(b.begin() + long(glyph_start), b.begin() + long(glyph_start + glyph_bytes));

    size_t at = glyph_start + glyph_bytes;
    if (!unicode) {
        for (int g = 0; g < font.glyph_count && g < 65536; ++g)
            font.glyph_of[size_t(g)] = g;
        return true;
    }
    // The Unicode table: per glyph its code points, then sequences, then a terminator.
    for (int g = 0; g < font.glyph_count; ++g) {
        // Once set, this holds until the glyph's terminator: later code points are still read, to
        // keep the position right, but not mapped, as a sequence does not stand for a single
        // character.
        bool in_sequence = false;
        for (;;) {
            if (psf2) {
                if (at >= b.size())
                    return fail(error, "Unicode table cut short");
                uint8_t c = b[at];
                // 0xFF and 0xFE never occur in UTF-8, so they can be tested before decoding.
                if (c == 0xFF) {
                    ++at;
                    break;
                }
                if (c == 0xFE) {
                    ++at;
                    in_sequence = true;
                    continue;
                }
                uint32_t code = utf8_at(b, at, b.size());
                if (code == 0xFFFFFFFF)
                    return fail(error, "broken UTF-8 in the Unicode table");
                if (!in_sequence)
                    map_code(font, code, g);
            } else {
                // PSF1 stores 16-bit little-endian units, with 0xFFFF as terminator and 0xFFFE as
                // the start of a sequence.
                if (at + 2 > b.size())
                    return fail(error, "Unicode table cut short");
                uint32_t code = uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8);
                at += 2;
                if (code == 0xFFFF)
                    break;
                if (code == 0xFFFE) {
                    in_sequence = true;
                    continue;
                }
                if (!in_sequence)
                    map_code(font, code, g);
            }
        }
    }
    return true;
}

bool psf_load(const std::string& path, PsfFont& font, std::string* error)
{
    // gzread reads plain files as they are, so .psf and .psf.gz both work.
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return fail(error, "cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    int got;
    while ((got = gzread(f, chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Tested after every chunk, so a small compressed file cannot unpack without limit in
        // memory.
        if (bytes.size() > (16u << 20)) {
            gzclose(f);
            return fail(error, path + ": larger than any console font");
        }
    }
    bool broken = got < 0;
    gzclose(f);
    if (broken)
        return fail(error, path + ": broken compressed data");
    // The parser's message is caught here so that the path can go in front of it.
    std::string why;
    if (!psf_parse(bytes, font, &why))
        return fail(error, path + ": " + why);
    return true;
}

int psf_glyph(const PsfFont& font, uint32_t code_point)
{
    if (code_point < font.glyph_of.size() && font.glyph_of[code_point] >= 0)
        return font.glyph_of[code_point];
    // The size test also covers a font that was never parsed, whose table is empty; glyph 0 is the
    // last resort.
    if (font.glyph_of.size() > '?' && font.glyph_of['?'] >= 0)
        return font.glyph_of['?'];
    return 0;
}

bool psf_pixel(const PsfFont& font, int glyph, int x, int y)
{
    if (glyph < 0 || glyph >= font.glyph_count || x < 0 || x >= font.width || y < 0 ||
        y >= font.height)
        return false;
    // With width 12, height 24 and two bytes per row, glyph 3 at y = 5 starts at (72 + 5) * 2 =
    // 154; x = 10 then reads byte 155, shifted right by 5.
    size_t row = (size_t(glyph) * font.height + size_t(y)) * font.row_bytes;
    return (font.glyphs[row + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

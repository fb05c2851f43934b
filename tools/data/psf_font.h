// Console fonts in the PSF1 and PSF2 formats (Debian's .psf.gz files), read at build time to
// draw the pictures' text. Glyphs are found through the font's Unicode table when it has one,
// by code otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PsfFont {
    int width = 0;  // glyph cell, pixels
    int height = 0;
    int glyph_count = 0;
    int row_bytes = 0;              // bytes per glyph row
    std::vector<uint8_t> glyphs;    // glyph_count x height x row_bytes, bit 7 of a byte leftmost
    std::vector<int32_t> glyph_of;  // code point (below 65536) -> glyph, -1 when none
};

// Parses a font from its bytes (already decompressed). False with a message in *error when
// the bytes are not a complete PSF1 or PSF2 font.
bool psf_parse(const std::vector<uint8_t>& bytes, PsfFont& font, std::string* error);
// Reads a .psf or .psf.gz file and parses it.
bool psf_load(const std::string& path, PsfFont& font, std::string* error);
// The glyph for a code point: its table entry, or '?' when it has none.
int psf_glyph(const PsfFont& font, uint32_t code_point);
// Whether pixel (x, y) of a glyph is set.
bool psf_pixel(const PsfFont& font, int glyph, int x, int y);

// The pictures and maps of the data set, painted in memory.
#pragma once

#include "archive_writer.h"

#include <vector>

inline constexpr const char* PICTURES_FONT_DIR = "/usr/share/consolefonts";
inline constexpr int PICTURES_PICTURE_BYTES = 320 * 200 * 3;  // a raw picture
inline constexpr int PICTURES_FLARE_SIDE = 128;
inline constexpr int PICTURES_TEXTURE_SIDE = 256;

// Every .raw member of the archive, in archive order: the pictures (64000 triples), "t2.raw"
// (16384 triples) and "vemo.raw" (65536 triples). False after a message when a font is missing.
bool pictures_paint(std::vector<ArchiveMember>& members);

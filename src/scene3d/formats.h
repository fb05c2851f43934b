// The scene file formats the library knows, chosen by a file name's extension: each with its
// world and keyframer passes over a file in memory (chunk.h) and its writer, if any.
#pragma once

#include <cstdint>

struct ChunkFile;
struct Scene;

// Format selection: the text after the first '.' of the file name against each entry's
// extension, ignoring case. A name without '.' has no extension.
struct FormatEntry {
    const char* extension;
    uint32_t (*world_pass)(ChunkFile& file);
    uint32_t (*motion_pass)(ChunkFile& file);
    uint32_t (*save)(const char* file_name, Scene* scene);
};
uint32_t lib_select_format(const char* file_name, const FormatEntry*& out);

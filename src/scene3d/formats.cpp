// The format table and the choice among its rows.
#include "scene3d/formats.h"

#include <cstring>

#include "base/base.h"
#include "scene3d/chunk.h"

namespace {

// The one format.
const FormatEntry format_table[] = {
    {"3DS", tds_world_pass, tds_motion_pass, nullptr},
};

}  // namespace

uint32_t lib_select_format(const char* file_name, const FormatEntry*& out)
{
    out = nullptr;
    if (!file_name)
        return ERR_FORMAT;
    // The extension is the text after the first '.' of the file's own name; the folders
    // of a path take no part, so that "../scenes/cave.3ds" is a 3DS file too.
    const char* base = std::strrchr(file_name, '/');
    base = base ? base + 1 : file_name;
    const char* dot = std::strchr(base, '.');
    if (!dot)
        return ERR_FORMAT;
    for (const FormatEntry& entry : format_table) {
        if (base_same_name(dot + 1, entry.extension)) {
            out = &entry;
            return 0;
        }
    }
    return ERR_FORMAT;
}

// The archive: open (under a plain name and under a ".exe" name), every member, reads past
// the end, and the picture loaders over every member.
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "effects/picture.h"
#include "kernel/krnl.h"
#include "common.h"
#include "retrace_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > FUZZ_MAX_INPUT)
        return 0;
    static std::vector<uint32_t> frame(KRNL_FRAME_WORDS);
    static std::vector<uint8_t> bytes(65536 * 3 + 64);
    for (const char* name : {"ilvano.dat", "ilvano.exe"}) {
        const std::string path = fuzz_write(name, data, size);
        if (archive_open(path.c_str(), RETRACE_ARCHIVE_PASSWORD) != ARCHIVE_OK)
            continue;
        const std::vector<ArchiveEntry> entries(archive_directory,
                                                archive_directory + archive_entry_count);
        for (const ArchiveEntry& e : entries) {
            archive_open_member(e.name);
            // The member's first bytes, and past the end of the file when it is short.
            const size_t n = e.size < 4096 ? e.size : 4096;
            archive_read(bytes.data(), n + 16);
        }
        // The loaders over the first member, reading on past the end of a short file (the
        // picture loader with enough pixels for that; the texture loader, 192 KB a call, only
        // for members big enough to be one) and over a missing member.
        if (!entries.empty() && std::strcmp(name, "ilvano.dat") == 0) {
            const int pixels = size / 3 + 64 < 64000 ? int(size / 3 + 64) : 64000;
            load_picture(entries[0].name, frame.data(), pixels);
            load_flare_map(entries[0].name, bytes.data());
            if (entries[0].size >= 3u * 16384)
                load_texture(entries[0].name, bytes.data());
            load_picture("absent.raw", frame.data(), 64);
        }
        archive_close();
    }
    return 0;
}

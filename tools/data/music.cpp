// The music step of the data builder: composes "ilvano.xm" and writes it.
#include "build.h"

#include "music_song.h"
#include "xm_writer.h"

#include <cstdio>

bool data_build_music(const std::string& dir)
{
    std::string path = dir + "/ilvano.xm";
    std::string error;
    if (!xm_write_file(song_module(), path, &error)) {
        std::fprintf(stderr, "retrace-data: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::printf("retrace-data: wrote %s\n", path.c_str());
    return true;
}

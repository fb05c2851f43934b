// Placeholder until the music generator lands.
#include "build.h"

#include <cstdio>

bool data_build_music(const std::string& dir)
{
    std::printf("retrace-data: no music generator yet, nothing written to %s\n", dir.c_str());
    return true;
}

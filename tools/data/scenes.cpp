// Placeholder until the scenes generator lands.
#include "build.h"

#include <cstdio>

bool data_build_scenes(const std::string& dir)
{
    std::printf("retrace-data: no scenes generator yet, nothing written to %s\n", dir.c_str());
    return true;
}

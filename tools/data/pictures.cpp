// Placeholder until the pictures generator lands.
#include "build.h"

#include <cstdio>

bool data_build_pictures(const std::string& dir)
{
    std::printf("retrace-data: no pictures generator yet, nothing written to %s\n", dir.c_str());
    return true;
}

std::vector<uint8_t> data_palette()
{
    return std::vector<uint8_t>(768, 0);
}

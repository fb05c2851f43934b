// retrace-icon SIZE OUT.png: the program's icon for the desktop entry (build time only).
#include "icon.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: retrace-icon SIZE OUT.png\n", stderr);
        return 2;
    }
    char* end = nullptr;
    long size = std::strtol(argv[1], &end, 10);
    // An empty argument leaves end on its terminator, so it needs its own test; "64px" stops at
    // the p and is refused. Overflowing numbers clamp to long's limits and fail the bounds, which
    // also keep the int cast lossless.
    if (*argv[1] == '\0' || *end != '\0' || size < 16 || size > 1024) {
        std::fprintf(stderr, "retrace-icon: SIZE is a number of pixels from 16 to 1024, not \"%s\"\n",
                     argv[1]);
        return 2;
    }
    std::string error;
    if (!icon_write_png(argv[2], int(size), &error)) {
        std::fprintf(stderr, "retrace-icon: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The platform variants, one row each, and the choice among them.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

const PlatformVariant PLATFORM_VARIANTS[] = {
    // An SDL2 window, the SDL2 audio device (or a silent real-time output), a timer thread.
    {"real", &display_window, &clock_real, &input_window, &console_terminal, &music_out_sdl,
     &music_out_silent, &music_module_xmp},
    // An in-memory screen, a virtual clock that advances one tick per wait, the music rendered
    // in lockstep with it, Esc from RETRACE_ESC_AT. Tests, benchmarks and the capture tool.
    {"headless", &display_memory, &clock_virtual, &input_scripted, &console_terminal,
     &music_out_lockstep, &music_out_lockstep, &music_module_xmp},
};

} // namespace

// The first row is the default.
const PlatformVariant& platform_choose(const char* name)
{
    if (name)
        for (const PlatformVariant& v : PLATFORM_VARIANTS)
            if (std::strcmp(v.name, name) == 0)
                return v;
    return PLATFORM_VARIANTS[0];
}

std::span<const PlatformVariant> platform_variants() { return PLATFORM_VARIANTS; }

const PlatformVariant& platform()
{
    static const PlatformVariant& chosen = platform_choose(std::getenv("RETRACE_PLATFORM"));
    return chosen;
}

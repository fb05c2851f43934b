// The platform variants, one row each, and the choice among them.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

const PlatformVariant PLATFORM_VARIANTS[] = {
#ifdef __EMSCRIPTEN__
    // A page in a browser (platform/web/): the canvas, the page's keys, the music as the build
    // rendered it on the headless platform, played through Web Audio after the visitor's click,
    // with its instrument marks; the clock follows the music heard.
    {"web", &display_canvas, &clock_audio, &input_page, &console_page, &music_out_page,
     &music_out_page, &music_module_recording},
    // index.html?frame=N: the virtual clock's one tick per wait, no sound (the marks alone, read
    // at the lockstep position), only the frame asked for drawn.
    {"web-frame", &display_canvas_frame, &clock_stepped, &input_page, &console_page,
     &music_out_stepped, &music_out_stepped, &music_module_marks},
#else
    // An SDL2 window, the SDL2 audio device (or a silent real-time output), a timer thread.
    {"real", &display_window, &clock_real, &input_window, &console_terminal, &music_out_sdl,
     &music_out_silent, &music_module_xmp},
    // An in-memory screen, a virtual clock that advances one tick per wait, the music rendered
    // in lockstep with it, Esc from RETRACE_ESC_AT. Tests, benchmarks and the capture tool.
    {"headless", &display_memory, &clock_virtual, &input_scripted, &console_terminal,
     &music_out_lockstep, &music_out_lockstep, &music_module_xmp},
#endif
};

}  // namespace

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

// The platform variants, one row each, and the choice among them.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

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

void platform_warn_env(const char* name, const char* value, const char* what)
{
    static std::mutex lock;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> guard(lock);
    if (!warned.insert(name).second)
        return;
#if defined(__GLIBC__)
    const char* program = program_invocation_short_name;
#else
    const char* program = "retrace";
#endif
    std::fprintf(stderr, "%s: %s=%s is not %s; ignored\n", program, name, value, what);
}

namespace {

const PlatformVariant& platform_from_env()
{
    const char* name = std::getenv("RETRACE_PLATFORM");
    const PlatformVariant& v = platform_choose(name);
    if (name && *name && std::strcmp(name, v.name) != 0)
        platform_warn_env("RETRACE_PLATFORM", name, "a platform's name (headless)");
    return v;
}

}  // namespace

namespace {

const PlatformVariant* selected = nullptr;  // platform_select's row
bool chosen_once = false;                   // platform() has made its choice

}  // namespace

const PlatformVariant& platform()
{
    static const PlatformVariant& chosen = []() -> const PlatformVariant& {
        chosen_once = true;
        return selected ? *selected : platform_from_env();
    }();
    return chosen;
}

bool platform_select(const char* name)
{
    const PlatformVariant* row = nullptr;
    for (const PlatformVariant& v : PLATFORM_VARIANTS)
        if (name && std::strcmp(v.name, name) == 0)
            row = &v;
    if (!row)
        return false;
    if (chosen_once)
        return &platform() == row;
    selected = row;
    return true;
}

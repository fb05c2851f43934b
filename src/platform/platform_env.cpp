// Which platform implementation runs: the real one (SDL2 window, audio, timer thread) or the
// headless one (in-memory screen, virtual clock, offline music), chosen at start.
#include "platform/platform_env.h"

#include <cstdlib>
#include <cstring>

bool platform_is_headless()
{
    const char* v = std::getenv("RETRACE_PLATFORM");
    return v && std::strcmp(v, "headless") == 0;
}

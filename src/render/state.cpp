// The renderer's module-wide settings and state.

#include "render/render.h"

RenderSettings render_settings = {{0.5f, 0.5f, 1.0f}, 1000.0f, 750.0f, 500.0f, 0};
RenderState render_state = {};

namespace {

bool cpu_has(RenderPath path)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // also before the constructors have run
    switch (path) {
    case RENDER_PATH_PORTABLE:
        return true;
    case RENDER_PATH_SSE2:
        return __builtin_cpu_supports("sse2");
    case RENDER_PATH_AVX2:
        return __builtin_cpu_supports("avx2");
    default:
        return false;
    }
#else
    return path == RENDER_PATH_PORTABLE;
#endif
}

RenderPath best_path()
{
    for (int p = RENDER_PATHS - 1; p > RENDER_PATH_PORTABLE; --p)
        if (cpu_has(RenderPath(p)))
            return RenderPath(p);
    return RENDER_PATH_PORTABLE;
}

RenderPath chosen_path = best_path();

}  // namespace

bool render_use_path(RenderPath path)
{
    if (!cpu_has(path))
        return false;
    chosen_path = path;
    return true;
}

RenderPath render_path() { return chosen_path; }

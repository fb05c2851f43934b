// The renderer's module-wide settings and state.

#include "render/render.h"
#include "render/vector_path.h"

RenderSettings render_settings = {{0.5f, 0.5f, 1.0f}, 1000.0f, 750.0f, 500.0f, 0};
RenderState render_state = {};

namespace {

static_assert(int(RENDER_PATH_SSE2) == VECTOR_PATH_SSE2 &&
              int(RENDER_PATH_AVX2) == VECTOR_PATH_AVX2 && int(RENDER_PATH_SIMD128) == VECTOR_PATH_SIMD128 && int(RENDER_PATHS) == VECTOR_PATHS);

// SIMD128 lights vertices with WebAssembly's own operations; moving them keeps plain C++ there
// (render/lanes.h's lanes, filled and emptied one vertex at a time, were twice as slow).
bool cpu_has(int path) { return vector_cpu_has(path); }

RenderPath best_path()
{
    for (int p = RENDER_PATHS - 1; p > RENDER_PATH_PORTABLE; --p)
        if (cpu_has(p))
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

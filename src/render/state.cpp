// The renderer's module-wide settings and state.

#include "render/render.h"
#include "render/vector_path.h"

RenderSettings render_settings = {{0.5f, 0.5f, 1.0f}, 1000.0f, 750.0f, 500.0f, 0};
RenderState render_state = {};

namespace {

static_assert(int(RENDER_PATH_SSE2) == VECTOR_PATH_SSE2 &&
              int(RENDER_PATH_AVX2) == VECTOR_PATH_AVX2 && int(RENDER_PATH_SIMD128) == VECTOR_PATH_SIMD128 && int(RENDER_PATHS) == VECTOR_PATHS);

RenderPath chosen_path = RenderPath(vector_best_path());

}  // namespace

bool render_use_path(RenderPath path)
{
    if (!vector_cpu_has(path))
        return false;
    chosen_path = path;
    return true;
}

RenderPath render_path() { return chosen_path; }

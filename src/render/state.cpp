// The renderer's module-wide settings and state.

#include "render/state.h"
#include "base/cpu.h"

RenderSettings render_settings = {{0.5f, 0.5f, 1.0f}, 1000.0f, 750.0f, 500.0f, 0};
RenderState render_state = {};

namespace {

// No SIMD128 lanes for the renderer: the lanes, filled and emptied one vertex at a time, made
// lighting and moving twice as slow as plain C++ in the browser.
constexpr BasePath render_paths[] = {
    {0, true, 0},                        // RENDER_PATH_PORTABLE
    {BASE_CPU_SSE2, BASE_BUILD_X86, 0},  // RENDER_PATH_SSE2
    {BASE_CPU_AVX2, BASE_BUILD_X86, 0},  // RENDER_PATH_AVX2
    {BASE_CPU_SIMD128, false, 0},        // RENDER_PATH_SIMD128
};
static_assert(std::size(render_paths) == RENDER_PATHS);

BasePathChoice render_choice = base_path_choice(render_paths);

}  // namespace

bool render_use_path(RenderPath path) { return base_path_use(render_choice, path); }

RenderPath render_path() { return RenderPath(render_choice.chosen); }

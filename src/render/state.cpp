// The renderer's module-wide settings and state.

#include "render/state.h"
#include "base/cpu.h"

// Defines the renderer's shared settings and state, and keeps the chosen vector path, which starts
// as the best this CPU has.
RenderSettings render_settings = {{0.5f, 0.5f, 1.0f}, 1000.0f, 750.0f, 500.0f, 0};
RenderState render_state = {};

namespace {

// SIMD128 lights vertices with WebAssembly's own operations; moving them keeps plain C++ there
// (render/lanes.h's lanes, filled and emptied one vertex at a time, were twice as slow).
constexpr BasePath render_paths[] = {
    {0, true, 0},                              // RENDER_PATH_PORTABLE
    {BASE_CPU_SSE2, BASE_BUILD_X86, 0},        // RENDER_PATH_SSE2
    {BASE_CPU_AVX2, BASE_BUILD_X86, 0},        // RENDER_PATH_AVX2
    {BASE_CPU_SIMD128, BASE_BUILD_SIMD128, 0}, // RENDER_PATH_SIMD128
};
static_assert(std::size(render_paths) == RENDER_PATHS);

BasePathChoice render_choice = base_path_choice(render_paths);

}  // namespace

bool render_use_path(RenderPath path) { return base_path_use(render_choice, path); }

RenderPath render_path() { return RenderPath(render_choice.chosen); }

// The renderer's module-wide settings and state.

#include "render/render.h"

RenderSettings render_settings = {{0.5f, 0.5f, 1.0f}, 1000.0f, 750.0f, 500.0f, 0};
RenderState render_state = {};

// The per-frame scene update: every track of the active scene's keyframer tree evaluated at
// its current_frame into the cameras, lights, objects and the ambient; object matrices, the
// animation hierarchy (LIB_HIERARCHY), camera matrices and projection scales; and, with
// LIB_TRANSFORM, the camera-space transform path with morphing (LIB_MORPH) and normals.
#pragma once

#include <cstdint>

// 0, or ERR_NOT_LOADED (9) when there is no active scene or its world tree or keyframer tree
// is empty. The results of the single track evaluations are not reported.
uint32_t scene_update();

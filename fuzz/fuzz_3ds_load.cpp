// The 3D Studio loader alone, fast: world and keyframer passes, then the scene update at a few
// frames with the show's flags and with every flag (the camera-space transform path, morphing
// and normals included). fuzz_3ds adds the renderer's set-up and frames, at a tenth the speed.
#include <cmath>

#include "common.h"
#include "effects/scene_glue.h"
#include "scene3d/lib.h"
#include "scene3d/scene_update.h"

namespace {

void update_at_frames(Scene* scene, uint32_t flags)
{
    lib_init(flags);
    lib_set_active_scene(scene);
    WorldNode* node = nullptr;
    if (lib_find_first(WORLD_CAMERA, node) == 0 && node && node->record) {
        scene_use_camera(static_cast<Camera*>(node->record));
    }
    float start = 0.0f, end = 0.0f;
    lib_get_frames(start, end);
    const float span = std::isfinite(end - start) ? end - start : 0.0f;
    for (float t : {start, start + span * 0.3f, start + span * 0.7f, end - 0.25f}) {
        lib_set_frame(t);
        scene_update();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > FUZZ_MAX_INPUT)
        return 0;
    lib_init(SCENE_LIB_FLAGS);
    Scene* scene = nullptr;
    if (lib_alloc_scene(scene) != 0)
        return 0;
    if (lib_load_world_bytes("scene.3ds", data, size, scene) == 0 &&
        lib_load_motion_bytes("scene.3ds", data, size, scene) == 0) {
        update_at_frames(scene, SCENE_LIB_FLAGS);
        update_at_frames(scene, SCENE_LIB_FLAGS | LIB_TRANSFORM | LIB_SLERP | LIB_REBUILD_NORMALS);
        update_at_frames(scene, LIB_NORMALS | LIB_MORPH | LIB_TRANSFORM | LIB_LERP_NORMALS);
    }
    lib_free_world(scene);
    lib_free_motion(scene);
    lib_release(scene);
    lib_init(0);
    return 0;
}

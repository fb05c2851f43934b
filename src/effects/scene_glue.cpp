// Scene playback: the thin layer between the timeline and the scene library and renderer.

#include "effects/scene_glue.h"

#include <vector>

#include "scene3d/scene_update.h"

namespace {

// The scene the last scene_load created. A later load replaces the reference; the earlier
// scene stays in memory until the program ends (nothing uses it again).
Scene* current_scene = nullptr;

void release_scene(Scene* scene)
{
    lib_free_world(scene);
    lib_free_motion(scene);
    lib_release(scene);
}

struct EarlierScenes {
    std::vector<Scene*> scenes;
    ~EarlierScenes()
    {
        for (Scene* s : scenes)
            release_scene(s);
    }
};
EarlierScenes& earlier_scenes()
{
    static EarlierScenes keeper;
    return keeper;
}

}  // namespace

uint32_t scene_load(const char* file_name, uint8_t*& image, float& frame_span)
{
    render_settings = SCENE_SETTINGS;
    lib_init(SCENE_LIB_FLAGS);

    Scene* scene = nullptr;
    if (uint32_t code = lib_alloc_scene(scene); code != 0)
        return code;
    if (current_scene != nullptr)
        earlier_scenes().scenes.push_back(current_scene);
    current_scene = scene;
    if (uint32_t code = lib_load_world(file_name, scene); code != 0)
        return code;
    if (uint32_t code = lib_load_motion(file_name, scene); code != 0)
        return code;
    lib_set_active_scene(scene);

    Camera* camera = nullptr;
    for (WorldNode* n = scene->world_head; n != nullptr; n = n->next) {
        if (n->type == WORLD_CAMERA && n->record != nullptr) {
            camera = static_cast<Camera*>(n->record);
            break;
        }
    }
    if (camera == nullptr)
        return ERR_INTERNAL;
    scene_use_camera(camera);

    if (uint32_t code = render_setup(); code != 0)
        return code;

    float start = 0.0f, end = 0.0f;
    frame_span = lib_get_frames(start, end) == 0 ? end - start : 0.0f;
    image = render_frame_image();
    return 0;
}

void scene_use_camera(Camera* camera)
{
    camera->width = SCENE_WIDTH;
    camera->height = SCENE_HEIGHT;
    camera->aspect = SCENE_ASPECT;
    lib_set_active_camera(camera);
}

void scene_draw_frame()
{
    // The library's update acts on its active scene; the renderer draws the scene it was
    // last set up for. After a load that failed part-way these differ, and the earlier scene
    // is drawn as it was last updated.
    scene_update();
    if (!render_ready())
        return;  // nothing was ever set up
    transform_and_cull();
    sort_faces();
    light_vertices();
    draw_faces();
}

uint8_t* scene_render(float time)
{
    lib_set_frame(time);
    scene_draw_frame();
    return render_frame_image();
}

void scene_free()
{
    if (current_scene != nullptr) {
        lib_free_world(current_scene);
        lib_free_motion(current_scene);
    }
    render_teardown();
    // The record goes too: the library must not keep pointing at it, or at its camera. A frame
    // asked for afterwards finds no scene (9), as it would find the record's empty lists.
    if (current_scene != nullptr && lib_state.active_scene == current_scene) {
        lib_state.active_scene = nullptr;
        lib_state.active_camera = nullptr;
    }
    lib_release(current_scene);
    current_scene = nullptr;
}

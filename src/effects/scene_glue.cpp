// Scene playback: the thin layer between the timeline and the scene library and renderer.

#include "effects/scene_glue.h"

#include <cstddef>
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

// Where a scene is read from: the file of that name, or bytes held in memory (the name then
// still picks the format).
struct SceneSource {
    const char* file_name;
    const uint8_t* data;  // null: read the file
    size_t size;
};

uint32_t load_scene(const SceneSource& source, uint8_t*& image, float& frame_span)
{
    const char* file_name = source.file_name;
    render_settings = SCENE_SETTINGS;
    lib_init(SCENE_LIB_FLAGS);

    Scene* scene = nullptr;
    if (uint32_t code = lib_alloc_scene(scene); code != 0)
        return code;
    if (current_scene != nullptr)
        earlier_scenes().scenes.push_back(current_scene);
    current_scene = scene;
    if (uint32_t code = source.data
                            ? lib_load_world_bytes(file_name, source.data, source.size, scene)
                            : lib_load_world(file_name, scene);
        code != 0)
        return code;
    if (uint32_t code = source.data
                            ? lib_load_motion_bytes(file_name, source.data, source.size, scene)
                            : lib_load_motion(file_name, scene);
        code != 0)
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

}  // namespace

uint32_t scene_load(const char* file_name, uint8_t*& image, float& frame_span)
{
    return load_scene({file_name, nullptr, 0}, image, frame_span);
}

uint32_t scene_load_bytes(const char* file_name, const uint8_t* data, size_t size, uint8_t*& image,
                          float& frame_span)
{
    // A scene of no bytes is still bytes, not the file of that name.
    static constexpr uint8_t none = 0;
    return load_scene({file_name, data ? data : &none, data ? size : 0}, image, frame_span);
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

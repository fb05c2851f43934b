// The generated scenes through the library: they load as the show loads them.
#include "scene_gen.h"

#include <gtest/gtest.h>

#include "effects/scene_glue.h"
#include "scene3d/lib.h"

namespace {

// Saves each generated scene, loads its world with the show's library flags and compares the
// number of records of each kind with the generator's lists. It then makes sure that each face was
// given a material of its own. The scenes are built once, on the first call, and shared from a
// static.
const std::vector<GenScene>& generated()
{
    static std::vector<GenScene> scenes{cave_scene(), pallot_scene()};
    return scenes;
}

TEST(GeneratedScenesLoad, WorldsLoadWithEveryRecord)
{
    for (const GenScene& g : generated()) {
        std::string path = "load_" + g.file;
        ASSERT_TRUE(tds_save_scene(g.scene, path));
        // The library is started and shut down once per scene, so the second scene does not build
        // on the first.
        lib_init(SCENE_LIB_FLAGS);
        Scene* scene = nullptr;
        ASSERT_EQ(lib_alloc_scene(scene), 0u);
        ASSERT_EQ(lib_load_world(path.c_str(), scene), 0u) << g.file;
        size_t objects = 0, lights = 0, cameras = 0, materials = 0;
        for (WorldNode* n = scene->world_head; n; n = n->next) {
            // Each comparison adds 0 or 1, so one walk of the list counts all four kinds.
            objects += n->type == WORLD_OBJECT;
            lights += n->type == WORLD_LIGHT;
            cameras += n->type == WORLD_CAMERA;
            materials += n->type == WORLD_MATERIAL;
        }
        EXPECT_EQ(objects, g.scene.objects.size()) << g.file;
        EXPECT_EQ(lights, g.scene.lights.size()) << g.file;
        EXPECT_EQ(cameras, 1u) << g.file;
        EXPECT_EQ(materials, g.scene.materials.size() + 1) << g.file;  // and the default one
        // No face is left with the default material.
        for (WorldNode* n = scene->world_head; n; n = n->next)
            if (n->type == WORLD_OBJECT) {
                Object* o = static_cast<Object*>(n->record);
                for (int32_t i = 0; i < o->face_count; i++)
                    ASSERT_NE(o->faces[i].material_id, 0) << g.file << " " << o->name;
            }
        lib_free_world(scene);
        lib_release(scene);
        lib_done();
    }
}

}  // namespace

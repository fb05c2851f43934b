// Texture collection: names, shared slots, the aligned block, failed loads, map choice.

#include <gtest/gtest.h>

#include <cstdint>

#include "effects/scene_glue.h"
#include "render/render.h"
#include "render/tables.h"
#include "scene_fixture.h"
#include "scene3d/lib.h"

namespace {

// Builds small scenes record by record and checks how the renderer turns material map names into
// texture pointers. add_material links each record into the active world, so a scene must be
// allocated and made active first. The first test calls render_load_textures directly; the second
// runs the whole of render_setup under forced allocation failures. Both read the outcome from the
// global render_state, and both free the renderer's memory before the scene and the library.
Material* add_material(const char* texture, const char* reflection)
{
    Material* m = static_cast<Material*>(lib_alloc(sizeof(Material)));
    m->name = lib_strdup("m");
    if (texture)
        m->texture_map.filename = lib_strdup(texture);
    if (reflection)
        m->reflection_map.filename = lib_strdup(reflection);
    lib_add_world(WORLD_MATERIAL, m);
    return m;
}

TEST(Textures, CollectShareAndAssign)
{
    ScratchDir scratch("textures");
    std::vector<uint8_t> a(65536, 1), env(65536, 2);
    ASSERT_TRUE(write_file("a.tga", tga_bytes(TgaLayout{}, a)));
    ASSERT_TRUE(write_file("env.tga", tga_bytes(TgaLayout{}, env)));

    lib_init(SCENE_LIB_FLAGS);
    Scene* scene = nullptr;
    lib_alloc_scene(scene);
    lib_set_active_scene(scene);
    Material* plain = add_material("a.tga", nullptr);
    // Differs from the name before it only in case and must get the same slot, so names are
    // matched without regard to case.
    Material* capitals = add_material("A.TGA", nullptr);
    Material* lost = add_material("missing.tga", "env.tga");
    Material* chrome = add_material(nullptr, "env.tga");
    Material* both = add_material("a.tga", "env.tga");
    Material* none = add_material(nullptr, nullptr);
    none->texture_map.texture = reinterpret_cast<uint8_t*>(1);  // stale: must be cleared

    std::vector<uint8_t> palette(768, 0);
    // The result is 0 although missing.tga cannot be opened: a failed load leaves a null pointer
    // and is not an error.
    ASSERT_EQ(render_load_textures(scene, palette.data()), 0u);
    const RenderState& rs = render_state;
    // Names: "a.tga" (shared with "A.TGA"), "missing.tga", "env.tga".
    EXPECT_EQ(rs.texture_names, 3);
    // One 256 by 256 texture fills 65536 bytes, so with this alignment the low 16 bits of an
    // address are the offset within its texture.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rs.texture_block) % 65536, 0u);
    ASSERT_NE(plain->texture_map.texture, nullptr);
    EXPECT_EQ(plain->texture_map.texture, rs.texture_block);
    EXPECT_EQ(capitals->texture_map.texture, plain->texture_map.texture);
    EXPECT_EQ(lost->texture_map.texture, nullptr);
    EXPECT_EQ(lost->reflection_map.texture, nullptr)
        << "a texture-map name hides the reflection map";
    // The missing file's slot is taken by the next name.
    EXPECT_EQ(chrome->reflection_map.texture, rs.texture_block + 65536);
    // Pixels are all 1 in a.tga and all 2 in env.tga, so the value proves which file filled the
    // slot.
    EXPECT_EQ(chrome->reflection_map.texture[100], 2);
    EXPECT_EQ(both->texture_map.texture, plain->texture_map.texture);
    EXPECT_EQ(both->reflection_map.texture, nullptr);
    EXPECT_EQ(none->texture_map.texture, nullptr);

    render_free_textures();
    lib_free_world(scene);
    lib_release(scene);
    lib_done();
}

TEST(Textures, SetupReportsShortMemoryAndReleasesEverything)
{
    ScratchDir scratch("textures_memory");
    lib_init(SCENE_LIB_FLAGS);
    Scene* scene = nullptr;
    lib_alloc_scene(scene);
    lib_set_active_scene(scene);
    Camera* cam = static_cast<Camera*>(lib_alloc(sizeof(Camera)));
    cam->width = 320;
    cam->height = 200;
    lib_add_world(WORLD_CAMERA, cam);
    lib_set_active_camera(cam);
    add_material("a.tga", nullptr);
    // Let set-up fail at each of its allocations in turn; then let it through.
    int failures = 0;
    // The limit of 20 only stops an endless loop; if set-up never got through, the check of ready
    // below would fail.
    for (long n = 0; n < 20; ++n) {
        lib_fail_allocations_after(n);
        uint32_t code = render_setup();
        // Switched off before any check, so the failure hits set-up alone.
        lib_fail_allocations_after(-1);
        if (code == 0)
            break;
        EXPECT_EQ(code, ERR_NO_MEMORY);
        EXPECT_FALSE(render_state.ready);
        EXPECT_EQ(render_state.face_list, nullptr);
        EXPECT_EQ(render_state.raster.shade_table, nullptr);
        EXPECT_EQ(render_state.texture_memory, nullptr);
        ++failures;
    }
    EXPECT_GE(failures, 6);
    EXPECT_TRUE(render_state.ready);
    render_teardown();
    lib_free_world(scene);
    lib_release(scene);
    lib_done();
}

}  // namespace

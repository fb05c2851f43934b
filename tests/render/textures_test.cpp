// TGA textures, and their collection: names, shared slots, the aligned block, failed loads,
// map choice.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/scene_glue.h"
#include "render/state.h"
#include "render/tables.h"
#include "render/textures.h"
#include "scene_fixture.h"
#include "scene3d/lib.h"

namespace {

// Builds small scenes through the scene library, writes TGA files to disk, and checks what the
// texture loader and the set-up leave in the global render_state and in the materials. The scene
// tests share one order: lib_init, a scene made active, materials added, then the set-up or the
// texture load. Release runs the other way: renderer, world, scene, library. The tests on the
// Texture fixture need no scene; they load one file into a plain buffer and compare bytes and
// return codes.
Material* add_material(const char* texture, const char* reflection)
{
    // A null argument leaves that map's filename as lib_alloc returned it, and the tests count on
    // such a map being treated as absent.
    Material* m = static_cast<Material*>(lib_alloc(sizeof(Material)));
    m->name = lib_strdup("m");
    if (texture)
        m->texture_map.filename = lib_strdup(texture);
    if (reflection)
        m->reflection_map.filename = lib_strdup(reflection);
    lib_add_world(WORLD_MATERIAL, m);
    return m;
}

// An empty active scene seen by a 320 x 200 camera, for render_setup.
Scene* open_scene_with_camera()
{
    lib_init(SCENE_LIB_FLAGS);
    Scene* scene = nullptr;
    lib_alloc_scene(scene);
    // lib_add_world takes no scene argument, so the active scene has to be set before the camera
    // or a material is added.
    lib_set_active_scene(scene);
    Camera* cam = static_cast<Camera*>(lib_alloc(sizeof(Camera)));
    cam->width = 320;
    cam->height = 200;
    lib_add_world(WORLD_CAMERA, cam);
    lib_set_active_camera(cam);
    return scene;
}

TEST(Textures, CollectShareAndAssign)
{
    ScratchDir scratch("textures");
    // The fill values tell the files apart: a slot holding 1 came from a.tga, one holding 2 from
    // env.tga.
    std::vector<uint8_t> a(65536, 1), env(65536, 2);
    ASSERT_TRUE(write_file("a.tga", tga_bytes(TgaLayout{}, a)));
    ASSERT_TRUE(write_file("env.tga", tga_bytes(TgaLayout{}, env)));

    lib_init(SCENE_LIB_FLAGS);
    Scene* scene = nullptr;
    lib_alloc_scene(scene);
    lib_set_active_scene(scene);
    Material* plain = add_material("a.tga", nullptr);
    Material* capitals = add_material("A.TGA", nullptr);
    // Both names are given, but the missing texture map wins. So env.tga enters the collection
    // through the chrome material below, not through this one.
    Material* lost = add_material("missing.tga", "env.tga");
    Material* chrome = add_material(nullptr, "env.tga");
    Material* both = add_material("a.tga", "env.tga");
    Material* none = add_material(nullptr, nullptr);
    none->texture_map.texture = reinterpret_cast<uint8_t*>(1);  // stale: must be cleared

    std::vector<uint8_t> palette(768, 0);
    // A file that cannot be loaded is no error for the whole collection: the call returns 0
    // although missing.tga does not exist, and that material is left with a null texture.
    ASSERT_EQ(render_load_textures(scene, palette.data()), 0u);
    const RenderState& rs = render_state;
    // Names: "a.tga" (shared with "A.TGA"), "missing.tga", "env.tga".
    EXPECT_EQ(rs.texture_names, 3);
    // Slots are 65536 bytes apart, so an aligned block makes each slot start on a 64 KB boundary
    // too: the low 16 bits of a texel's address are then its index within the texture.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rs.texture_block) % 65536, 0u);
    ASSERT_NE(plain->texture_map.texture, nullptr);
    EXPECT_EQ(plain->texture_map.texture, rs.texture_block);
    EXPECT_EQ(capitals->texture_map.texture, plain->texture_map.texture);
    EXPECT_EQ(lost->texture_map.texture, nullptr);
    EXPECT_EQ(lost->reflection_map.texture, nullptr)
        << "a texture-map name hides the reflection map";
    // The missing file's slot is taken by the next name.
    EXPECT_EQ(chrome->reflection_map.texture, rs.texture_block + 65536);
    // The address alone would not show which file was loaded there; the value 2 does.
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
    Scene* scene = open_scene_with_camera();
    // This test writes no a.tga. A failed load still lets the set-up return 0, while the name
    // takes it through the texture allocations.
    add_material("a.tga", nullptr);
    // Let set-up fail at each of its allocations in turn; then let it through.
    int failures = 0;
    // With n = 0 the first allocation fails, with n = 1 the second, and so on. The bound of 20
    // ends the loop if the set-up never gets through; the check of ready below then fails.
    for (long n = 0; n < 20; ++n) {
        lib_fail_allocations_after(n);
        uint32_t code = render_setup();
        // Switched off at once, so that nothing after render_setup runs short of memory.
        lib_fail_allocations_after(-1);
        if (code == 0)
            break;
        EXPECT_EQ(code, ERR_NO_MEMORY);
        // A failed set-up has to hand back what it had already obtained and clear its pointers,
        // because the next turn calls render_setup again without a teardown.
        EXPECT_FALSE(render_state.ready);
        EXPECT_EQ(render_state.face_list, nullptr);
        EXPECT_EQ(render_state.raster.shade_table, nullptr);
        EXPECT_EQ(render_state.texture_memory, nullptr);
        ++failures;
    }
    // Guards against a loop that proves nothing: were the injected failures ignored, the first
    // turn would return 0 and the count would stay at 0.
    EXPECT_GE(failures, 6);
    EXPECT_TRUE(render_state.ready);
    render_teardown();
    lib_free_world(scene);
    lib_release(scene);
    lib_done();
}

TEST(Textures, ASetPaletteGivesWhatASetUpWithThatColorDatGives)
{
    ScratchDir scratch("set_palette");
    // The settings are global; fixing them here gives each set-up in this test the same fog and
    // shading input, so that differences come from the palette alone.
    render_settings = SCENE_SETTINGS;
    Scene* scene = open_scene_with_camera();
    Material* m = add_material(nullptr, nullptr);
    m->diffuse = {0.8f, 0.3f, 0.1f};
    m->ambient = {0.2f, 0.2f, 0.4f};
    m->specular = {1.0f, 1.0f, 1.0f};
    m->shininess = 0.5f;
    m->shininess_strength = 0.7f;

    // Another palette than the scratch folder's "color.dat", with blue in it.
    std::vector<uint8_t> other(768);
    // Components are 8-bit, as in the file, and wrap: entry 100 is (155, 188, 100), since 700 mod
    // 256 = 188.
    for (int e = 0; e < 256; ++e) {
        other[e * 3] = static_cast<uint8_t>(255 - e);
        other[e * 3 + 1] = static_cast<uint8_t>(e * 7);
        other[e * 3 + 2] = static_cast<uint8_t>(e);
    }
    // Holds copies, not pointers: the tables are released by the teardown and rewritten by
    // render_set_palette, yet are compared afterwards.
    struct Made {
        std::vector<uint8_t> palette, shade, fog, ramp;
    };
    auto made = [&] {
        const RenderState& rs = render_state;
        return Made{{rs.render_palette, rs.render_palette + 768},
                    {rs.raster.shade_table, rs.raster.shade_table + RENDER_TABLE_SIZE},
                    {rs.raster.fog_table, rs.raster.fog_table + RENDER_TABLE_SIZE},
                    {m->ramp, m->ramp + 64}};
    };
    auto expect_same = [](const Made& a, const Made& b, const char* what) {
        EXPECT_EQ(a.palette, b.palette) << what;
        EXPECT_EQ(a.shade, b.shade) << what;
        EXPECT_EQ(a.fog, b.fog) << what;
        EXPECT_EQ(a.ramp, b.ramp) << what;
    };

    ASSERT_EQ(render_setup(), 0u);
    const Made from_file = made();
    render_teardown();
    ASSERT_TRUE(write_file("color.dat", other));
    ASSERT_EQ(render_setup(), 0u);
    const Made from_other = made();
    // If both palettes gave equal tables, the comparison at the end would pass even when
    // render_set_palette rebuilt nothing.
    ASSERT_NE(from_other.shade, from_file.shade) << "the two palettes must make other tables";
    ASSERT_NE(from_other.ramp, from_file.ramp);

    // Set up with the first palette's file again, then given the other palette.
    render_teardown();
    // The first palette goes back into the file, so the other one can reach the tables through
    // render_set_palette alone.
    ASSERT_TRUE(write_file("color.dat", file_palette()));
    ASSERT_EQ(render_setup(), 0u);
    expect_same(made(), from_file, "a set-up reads color.dat");
    render_set_palette(other.data());
    expect_same(made(), from_other, "the palette set after the set-up");
    render_teardown();

    render_set_palette(other.data());  // nothing set up: nothing to rebuild, nothing written
    EXPECT_EQ(render_state.render_palette, nullptr);
    lib_free_world(scene);
    lib_release(scene);
    lib_done();
}

class Texture : public testing::Test {
protected:
    // The process id keeps test processes that run side by side from overwriting each other's
    // file.
    std::string path = testing::TempDir() + "texture_test_" + std::to_string(getpid()) + ".tga";
    std::vector<uint8_t> pixels = std::vector<uint8_t>(65536);
    void SetUp() override
    {
        // Row r, column c holds (3r + c) mod 256, so a read that starts a byte or a row off shows
        // up. Pixel 300 is row 1, column 44: 3 + 44 = 47.
        for (int k = 0; k < 65536; ++k)
            pixels[k] = static_cast<uint8_t>((k >> 8) * 3 + k);
    }
    void TearDown() override { std::remove(path.c_str()); }
};

TEST_F(Texture, LoadsTheIndicesAsStored)
{
    TgaLayout s;
    // Neither length is the default, so the pixel offset must be computed from the header: 18 + 5
    // + 200 x 3 = 623, against 18 + 768 = 786 for the plain layout.
    s.id_length = 5;
    s.map_length = 200;
    std::vector<uint8_t> px = pixels;
    px.insert(px.end(), 100, 0xEE);  // trailing bytes are not read
    ASSERT_TRUE(write_file(path, tga_bytes(s, px)));
    std::vector<uint8_t> slot(65536 + 16, 0x55);
    EXPECT_EQ(render_load_texture(path.c_str(), slot.data()), 0u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), slot.begin()));
    for (int k = 65536; k < 65536 + 16; ++k)
        EXPECT_EQ(slot[k], 0x55) << "past the slot";
}

TEST_F(Texture, RefusesOtherFilesWithTheirCodes)
{
    struct Case {
        const char* what;
        void (*change)(TgaLayout&);
        // 17 is one byte less than the header, and 18 + 768 + 65535 one byte less than a whole
        // file, so both cut cases test the exact limit.
        size_t keep;  // bytes of the file kept (0: all)
        bool exists;
        uint32_t code;
    } cases[] = {
        {"missing file", [](TgaLayout&) {}, 0, false, ERR_CORRUPTED},
        {"short header", [](TgaLayout&) {}, 17, true, ERR_CORRUPTED},
        {"no colour map", [](TgaLayout& s) { s.map_type = 0; }, 0, true, ERR_FORMAT},
        {"16 bits per pixel", [](TgaLayout& s) { s.depth = 16; }, 0, true, ERR_FORMAT},
        {"width 128", [](TgaLayout& s) { s.width = 128; }, 0, true, ERR_FORMAT},
        {"height 512", [](TgaLayout& s) { s.height = 512; }, 0, true, ERR_FORMAT},
        {"32-bit map entries", [](TgaLayout& s) { s.map_bits = 32; }, 0, true, ERR_FORMAT},
        {"pixels cut short", [](TgaLayout&) {}, 18 + 768 + 65535, true, ERR_CORRUPTED},
        {"image type and descriptor not examined",
         [](TgaLayout& s) {
             s.image_type = 9;
             s.descriptor = 0;
         },
         0, true, 0},
        {"the longest image ID and colour map",
         [](TgaLayout& s) {
             // The largest offset the header fields allow with 3-byte entries: 18 + 255 + 65535 x
             // 3 = 196878, well beyond 16 bits.
             s.id_length = 255;
             s.map_length = 65535;
         },
         0, true, 0},
        {"the pixels start past the end",
         [](TgaLayout& s) {
             // The file ends after 373 bytes while its header puts the pixels at 196878. A seek
             // past the end can succeed, so the failure has to be noticed when reading.
             s.id_length = 255;
             s.map_length = 65535;
         },
         18 + 255 + 100, true, ERR_CORRUPTED},
    };
    for (const Case& c : cases) {
        // Without this the missing-file case could find a file left by an earlier case.
        std::remove(path.c_str());
        std::vector<uint8_t> b;
        if (c.exists) {
            TgaLayout s;
            c.change(s);
            b = tga_bytes(s, pixels);
            if (c.keep)
                b.resize(c.keep);
            ASSERT_TRUE(write_file(path, b));
        }
        std::vector<uint8_t> slot(65536), from_bytes(65536);
        EXPECT_EQ(render_load_texture(path.c_str(), slot.data()), c.code) << c.what;
        if (!c.exists)
            continue;
        // The entry over bytes answers as the file's, and leaves the slot as it does.
        EXPECT_EQ(render_load_texture_bytes(b.data(), b.size(), from_bytes.data()), c.code)
            << c.what;
        // Both buffers start at zero, so this also covers refused files: whatever part of the
        // pixels one entry stores before failing, the other must store as well.
        EXPECT_EQ(from_bytes, slot) << c.what;
    }
}

TEST_F(Texture, NamesThatDifferInCaseFindTheFile)
{
    // Scene files often name their maps in capitals; the file system here keeps case.
    const std::string dir = testing::TempDir() + "texture_case_" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_file(dir + "rock.tga", tga_bytes(TgaLayout{}, pixels)));
    std::vector<uint8_t> slot(65536);
    EXPECT_EQ(render_load_texture((dir + "ROCK.TGA").c_str(), slot.data()), 0u);
    EXPECT_EQ(slot[300], pixels[300]);
    // One letter more is another name, not another case, so the search must not settle for
    // rock.tga.
    EXPECT_EQ(render_load_texture((dir + "ROCKS.TGA").c_str(), slot.data()), ERR_CORRUPTED);
    std::filesystem::remove_all(dir);
}

}  // namespace

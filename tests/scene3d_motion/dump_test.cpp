// The world and keyframer dumps and the one-line printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kf_writer.h"
#include "motion_fixtures.h"
#include "scene3d/chunk_ids.h"
#include "scene3d/dump.h"
#include "scene3d/lib.h"

namespace {

using namespace kf_test;

// Checks the text of the printers and dumps character for character. captured runs a callable
// while standard output is redirected and returns what it wrote. Most tests build one special case
// by hand, while the last loads a file made by golden_scene and compares both tree dumps with a
// stored text. The tree dumps take no arguments and read the library's active scene, so the scene
// must be set up before the capture starts.
template <typename F>
std::string captured(F f)
{
    // Text still waiting in the stdio buffer would otherwise be flushed into the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    // Pushes the buffered output into the capture before it is read back; without this the end
    // could be missing.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Dump, Printers)
{
    // Each number takes ten columns with three decimals, so 1234.5678 is rounded to 1234.568.
    EXPECT_EQ(captured([] { print_vector(1, -2.5f, 1234.5678f); }),
              "x:     1.000 y:    -2.500 z:  1234.568\n");
    EXPECT_EQ(captured([] { print_quaternion(1, 0, -0.5f, 2); }),
              "w:     1.000 x:     0.000 y:    -0.500 z:     2.000\n");
    // Labels name the row first and the column second, with w for the fourth column.
    Matrix m{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
    EXPECT_EQ(captured([&] { print_matrix(m); }),
              "xx:     1.000 xy:     2.000 xz:     3.000 xw:     4.000\n"
              "yx:     5.000 yy:     6.000 yz:     7.000 yw:     8.000\n"
              "zx:     9.000 zy:    10.000 zz:    11.000 zw:    12.000\n");
}

TEST(Dump, NoSceneAndEmptyTrees)
{
    lib_init(0);
    EXPECT_EQ(captured(dump_world_tree), "error: scene not loaded.\n");
    EXPECT_EQ(captured(dump_keyframer_tree), "error: scene not loaded.\n");
    // Declared only now because the two dumps above need a library without a scene. From here on
    // there is a scene, but its trees are empty, which gives a different message.
    motion_test::SceneBuilder s;
    EXPECT_EQ(captured(dump_world_tree), "error: null world tree.\n");
    // Adds to the world only, so the keyframer tree must still be reported as null.
    s.object("Box", {});
    EXPECT_EQ(captured(dump_keyframer_tree), "error: null keyframer tree.\n");
    std::string world = captured(dump_world_tree);
    EXPECT_EQ(world.rfind("<<start of world tree>>\n\n<<object>> name: Box, id: 0\n", 0), 0u)
        << world;
}

TEST(Dump, ObjectWithOnlyTheUnlitFlag)
{
    motion_test::SceneBuilder s;
    Object* o = s.object("Lamp", {{1, 2, 3}});
    // The dump has no word for this flag, so the flags line is expected to end after its label and
    // padding.
    o->flags = OBJ_UNLIT;
    o->vertices[0].u = 0.25f;
    std::string out = captured(dump_world_tree);
    EXPECT_NE(out.find("  flags:       \n  matrix:\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            "  vertex list:\n    x:     1.000, y:     2.000, z:     3.000, u: 0.250, v: 0.000\n"
            "  face list:\n\n<<end of world tree>>\n"),
        std::string::npos)
        << out;
}

TEST(Dump, OmniLightWithAttenuationPrintsAsSpot)
{
    motion_test::SceneBuilder s;
    Light* omni = s.light({1, 2, 3});
    Light* att = s.light({4, 5, 6});
    // The extra bit alone is enough to move the light from the short omni form to the spot form,
    // with two parents, a target, roll, hotspot and falloff.
    att->type = LIGHT_OMNI | LIGHT_ATTENUATE;
    att->hotspot = 0.5f;
    std::string out = captured(dump_world_tree);
    (void)omni;
    EXPECT_NE(out.find("<<omni light>> name: Light, id: 0\n  parent:      -1\n"
                       "  position:    x:     1.000, y:     2.000, z:     3.000\n"
                       "  color:       r:     0.000, g:     0.000, b:     0.000\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<<spot light>> name: Light, id: 1\n  parents:     -1, -1\n"
                       "  position:    x:     4.000, y:     5.000, z:     6.000\n"
                       "  target:      x:     0.000, y:     0.000, z:     0.000\n"
                       "  color:       r:     0.000, g:     0.000, b:     0.000\n"
                       "  roll:               0.000\n  hotspot:            0.500\n  falloff:       "
                       "     0.000\n\n"),
              std::string::npos)
        << out;
}

TEST(Dump, Tracks)
{
    // A track without keys still gets its header line, with 0 keys and frame 0.000.
    Track empty{};
    empty.flags = TRACK_REPEAT;
    EXPECT_EQ(captured([&] { dump_track(&empty, "  scale keys:   ", DUMP_VECTOR); }),
              "  scale keys:      0, frames:   0.000, flags: repeat\n");
    // A null track prints nothing at all, not even the label.
    EXPECT_EQ(captured([] { dump_track(nullptr, "  fov keys:     ", DUMP_VALUE); }), "");

    motion_test::TrackBuilder hide;
    // The header's frames value is the frame of the last key, here 20. A key value of 1 prints as
    // yes and 0 as no.
    hide.flags(TRACK_LOOP).key_int(10, 1).key_int(20, 0);
    EXPECT_EQ(captured([&] { dump_track(hide.track(), "  hide keys:    ", DUMP_HIDE); }),
              "  hide keys:       2, frames:  20.000, flags: loop\n"
              "    frame:    10.000  || hidden: yes\n"
              "    frame:    20.000  || hidden: no\n");
    motion_test::TrackBuilder rot;
    // The 0.5 stands before the axis in this call but is printed last, as w.
    rot.rotation_key(5, 0.5f, 0, 1, 0);
    EXPECT_EQ(captured([&] { dump_track(rot.track(), "  rotation keys:", DUMP_ROTATION); }),
              "  rotation keys:   1, frames:   5.000, flags: none\n"
              "    frame:     5.000  || x:     0.000, y:     1.000, z:     0.000, w:     0.500\n");
}

TEST(Dump, MapWithoutFileName)
{
    MaterialMap map{};
    map.flags = MAP_MIRROR | MAP_NEGATIVE;
    // The scales are printed as stored, despite the 1/u label: 1 gives 1.000, and the untouched v
    // scale gives 0.000 where a division would give infinity.
    map.u_scale = 1;
    EXPECT_EQ(captured([&] { dump_map(map, "bump map:\n"); }),
              "  bump map:\n    filename:  (none)\n    flags:     mirror negative \n"
              "    1/u scale:     1.000\n    1/v scale:     0.000\n    u offset:      0.000\n"
              "    v offset:      0.000\n    angle:         0.000\n");
}

// A small scene with every record type and every keyframer node type.
TdsWriter golden_scene()
{
    // Chunks nest, so each tds_begin needs its own tds_end, innermost first; a missing one would
    // put the chunks after it inside the wrong parent.
    TdsWriter w;
    tds_begin_file(w);
    // A material with a texture and a reflection map.
    tds_begin(w, CHUNK_MATERIAL);
    tds_begin(w, CHUNK_MATERIAL_NAME);
    tds_string(w, "Stone");
    tds_end(w);
    tds_begin(w, CHUNK_DIFFUSE);
    tds_begin(w, CHUNK_COLOR_BYTES);
    tds_u8(w, 255);
    tds_u8(w, 128);
    tds_u8(w, 0);
    tds_end(w);
    tds_end(w);
    tds_begin(w, CHUNK_SHADING);
    tds_u16(w, 2);
    tds_end(w);
    tds_empty(w, CHUNK_TWO_SIDED);
    tds_begin(w, CHUNK_TEXTURE_MAP);
    tds_begin(w, CHUNK_MAP_FILE);
    tds_string(w, "stone.tga");
    tds_end(w);
    tds_begin(w, CHUNK_MAP_U_SCALE);
    tds_float(w, 2);
    tds_end(w);
    tds_end(w);
    tds_begin(w, CHUNK_REFLECTION_MAP);
    tds_begin(w, CHUNK_MAP_FILE);
    tds_string(w, "env.tga");
    tds_end(w);
    tds_begin(w, CHUNK_MAP_FLAGS);
    tds_u16(w, 2);
    tds_end(w);
    tds_end(w);
    tds_end(w);

    // Box and Blob have three vertices each, so the morph track further down can blend one into
    // the other point by point.
    mesh(w, "Box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    mesh(w, "Blob", {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}});
    light(w, "Sun", {10, 20, 30}, false);
    light(w, "Spot", {0, 5, 0}, true);
    camera(w, "Cam", {0, -10, 2}, {0, 0, 0}, 0, 35);
    // tds_begin_file leaves two chunks open. This closes the inner one, so that the keyframer
    // becomes its neighbour inside CHUNK_MAIN.
    tds_end(w);

    begin_keyframer(w, 0, 60);
    // The last two numbers are the parent's id and the node's own id; -1 means no parent. Ids run
    // from 0 to 8 in file order.
    begin_node(w, 0xB001, "$AMBIENT$", -1, 0);
    begin_track(w, CHUNK_TRACK_COLOR, 0, 1);
    key_header(w, 0);
    tds_vector(w, 0.1f, 0.2f, 0.3f);
    tds_end(w);
    tds_end(w);

    // This name marks a node without a mesh, so the instance name is what identifies it.
    begin_node(w, 0xB002, "$$$DUMMY", -1, 1);
    instance_name(w, "Pivot");
    vector_track(w, 0xB020, {{0, {0, 0, 0}}, {60, {0, 0, 10}}}, 3);
    rotation_track(w, {{0, 0, 0, 0, 1}});
    vector_track(w, 0xB022, {{0, {2, 2, 2}}});
    tds_end(w);

    // Parent 1 is the Pivot node above, and the spot light below hangs on this node in turn, which
    // makes a chain three levels deep.
    begin_node(w, 0xB002, "Box", 1, 2, 0x0800);
    pivot(w, {0.5f, 0, 0});
    vector_track(w, 0xB020, {{0, {1, 2, 3}}});
    // The second key is a quarter turn about z, in radians, at frame 30.
    rotation_track(w, {{0, 0, 0, 0, 1}, {30, 1.5707964f, 0, 0, 1}});
    vector_track(w, 0xB022, {{0, {1, 1, 1}}}, 2);
    // Keys refer to meshes by name, so both names must match the meshes written above.
    morph_track(w, {{0, "Box"}, {40, "Blob"}});
    hide_track(w, {50});
    tds_end(w);

    begin_node(w, 0xB002, "Blob", -1, 3);
    tds_end(w);

    begin_node(w, 0xB005, "Sun", -1, 4);
    vector_track(w, 0xB020, {{0, {10, 20, 30}}});
    begin_track(w, CHUNK_TRACK_COLOR, 0, 2);
    key_header(w, 0);
    tds_vector(w, 1, 1, 1);
    key_header(w, 60);
    tds_vector(w, 0, 0.5f, 1);
    tds_end(w);
    tds_end(w);

    begin_node(w, 0xB007, "Spot", 2, 5);
    vector_track(w, 0xB020, {{0, {0, 5, 0}}});
    scalar_track(w, 0xB024, {{0, 0}, {60, 45}});
    tds_end(w);
    // A spot light has two nodes with the same name, one for the light and this one for its
    // target. The camera below is split the same way, but its target has Pivot as parent.
    begin_node(w, 0xB006, "Spot", -1, 6);
    vector_track(w, 0xB020, {{0, {0, 0, 0}}});
    tds_end(w);

    begin_node(w, 0xB003, "Cam", -1, 7);
    vector_track(w, 0xB020, {{0, {0, -10, 2}}, {60, {5, -10, 2}}});
    // A single field of view key, followed by a roll track that goes from 0 to 90 over the 60
    // frames.
    scalar_track(w, 0xB023, {{0, 63}});
    scalar_track(w, 0xB024, {{0, 0}, {60, 90}});
    tds_end(w);
    begin_node(w, 0xB004, "Cam", 1, 8);
    vector_track(w, 0xB020, {{0, {0, 0, 0}}});
    tds_end(w);
    tds_end(w);  // CHUNK_KEYFRAMER
    tds_end(w);  // CHUNK_MAIN
    return w;
}

TEST(Dump, GoldenScene)
{
    Loaded s(golden_scene(), "golden");
    // World and motion are loaded with separate results, and both must be 0 before the dumps mean
    // anything.
    ASSERT_EQ(s.world, 0u);
    ASSERT_EQ(s.motion, 0u);
    std::string out = captured([] {
        dump_world_tree();
        dump_keyframer_tree();
    });
    std::string path = std::string(RETRACE_SOURCE_DIR) + "/tests/scene3d_motion/golden_dump.txt";
    // An empty variable counts as not set. When it is set, the file is rewritten before it is
    // read, so that run compares the output with itself and the new text has to be checked by eye.
    if (const char* update = std::getenv("RETRACE_UPDATE_GOLDEN"); update && *update) {
        std::ofstream(path, std::ios::binary) << out;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path << " (RETRACE_UPDATE_GOLDEN=1 writes it)";
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(out, want.str());
}

}  // namespace

// The scene writer against the library's loader, world records: a fixture with every world
// chunk the writer makes is written, loaded and compared field by field.
#include "tds_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene3d/lib.h"

namespace {

// Describes materials, objects, lights and cameras in memory, saves them as a .3ds file, loads it
// and checks the records, found by name, against the description. The fixture class owns the scene
// and frees it, while each test calls load itself with its own library flags and file name. Two
// rules run through the expected values: a file vector (x, y, z) is stored as (x, z, y), and ids
// form one sequence across all kinds of record, starting with a default material at 0.
constexpr float BYTE = 0.51f / 255.0f;  // colours written as bytes come back this close

// The order of the lists fixes the ids the tests expect: materials 1 and 2, objects 3 and 4,
// lights 5 and 6, cameras from 7. Inserting a record shifts the ids after it.
TdsScene world_fixture()
{
    TdsScene s;
    TdsMaterial bytes;
    bytes.name = "bytes";
    bytes.ambient = {0.2f, 0.4f, 0.6f};
    bytes.diffuse = {1.0f, 0.5f, 0.0f};
    bytes.specular = {0.1f, 0.2f, 0.3f};
    bytes.shininess = 40;
    bytes.shininess_strength = 75;
    bytes.transparency = 10;
    bytes.trans_falloff = 20;
    bytes.reflection_blur = 30;
    bytes.self_illumination = 100;
    bytes.shading = 4;
    bytes.two_sided = true;
    bytes.additive = true;
    bytes.texture.file = "tex.tga";
    bytes.texture.flags = 2 | 8 | 0x10;
    bytes.texture.u_scale = 2;
    bytes.texture.v_scale = 3;
    bytes.texture.u_offset = 0.25f;
    bytes.texture.v_offset = -0.5f;
    bytes.texture.angle = 45;
    bytes.reflection.file = "env.tga";
    bytes.bump.file = "bump.tga";
    // This material sets the two flags the first one leaves off, and the reverse, so each flag is
    // checked both set and clear.
    TdsMaterial floats;
    floats.name = "floats";
    floats.color_form = TDS_COLOR_FLOATS;
    floats.diffuse = {0.123f, 0.456f, 0.789f};
    floats.shading = 1;
    floats.soften = true;
    floats.wireframe = true;
    s.materials = {bytes, floats};

    // A quad in its own frame: axes turned a quarter about z, origin away from zero.
    TdsObject quad;
    quad.name = "quad";
    quad.vertices = {{10, 20, 30}, {11, 20, 30}, {11, 22, 30}, {10, 22, 33}};
    quad.uv = {0, 0, 1, 0, 1, 1, 0.5f, 2};
    quad.faces = {TdsFace{0, 1, 2, 7 | 8}, TdsFace{0, 2, 3, 7 | 16}};
    // Only face 1 is in a group. Face 0 is left out on purpose, to show that it falls back to the
    // default material.
    quad.groups = {{"bytes", {1}}};
    quad.axis_x = {0, 1, 0};
    quad.axis_y = {-1, 0, 0};
    quad.axis_z = {0, 0, 1};
    quad.origin = {10, 20, 30};
    quad.unlit = true;
    TdsObject plain;
    plain.name = "plain";
    plain.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    plain.faces = {TdsFace{0, 1, 2, 0}};
    plain.groups = {{"floats", {0}}};
    // Without a matrix the vertices are not moved into a mesh frame; they are only swapped.
    plain.has_matrix = false;
    plain.smoothing = false;
    s.objects = {quad, plain};

    TdsLight omni;
    omni.name = "omni";
    omni.position = {1, 2, 3};
    omni.color = {0.25f, 0.5f, 0.75f};
    TdsLight spot;
    spot.name = "spot";
    spot.spot = true;
    spot.position = {4, 5, 6};
    spot.target = {7, 8, 9};
    spot.hotspot = 30;
    spot.falloff = 60;
    spot.color_form = TDS_COLOR_BYTES;
    spot.color = {1, 0, 0.2f};
    spot.attenuate = true;
    spot.ranges = true;
    spot.inner_range = 15;
    spot.outer_range = 150;
    // The names are in the opposite order to the object ids, so the test can tell that the list
    // keeps its file order.
    spot.exclude = {"plain", "quad"};
    s.lights = {omni, spot};

    TdsCamera c50;
    c50.name = "c50";
    c50.position = {1, 2, 3};
    c50.target = {4, 5, 6};
    c50.roll = 12.5f;
    c50.lens = 50;
    TdsCamera c100 = c50;
    c100.name = "c100";
    c100.lens = 100;
    s.cameras = {c50, c100};
    s.has_keyframer = false;
    return s;
}

// Expects x, y, z in the library's order, so callers pass the file's y and z exchanged.
void expect_vec(const Vector& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

// A tolerance of 0 demands exact equality, which suits colours written as floats.
void expect_color(const Color& c, const TdsColor& want, float tol, const char* what)
{
    EXPECT_NEAR(c.r, want.r, tol) << what;
    EXPECT_NEAR(c.g, want.g, tol) << what;
    EXPECT_NEAR(c.b, want.b, tol) << what;
}

// The cast is unchecked, so T must match the named record. A failed lookup is only recorded, and
// callers must test for null.
template <typename T>
T* record(const char* name)
{
    WorldNode* n = nullptr;
    EXPECT_EQ(lib_find_by_name(name, n), 0u);
    return n ? static_cast<T*>(n->record) : nullptr;
}

struct Loaded : ::testing::Test {
    Scene* scene = nullptr;
    // A failed ASSERT here leaves only this function and not the calling test, so the tests check
    // each record for null before they use it.
    void load(const TdsScene& s, uint32_t flags, const char* path)
    {
        ASSERT_TRUE(tds_save_scene(s, path));
        lib_init(flags);
        ASSERT_EQ(lib_alloc_scene(scene), 0u);
        ASSERT_EQ(lib_load_world(path, scene), 0u);
        lib_set_active_scene(scene);
    }
    void TearDown() override
    {
        if (scene) {
            lib_free_world(scene);
            lib_free_motion(scene);
            lib_release(scene);
        }
        lib_done();
    }
};

using WorldRoundTrip = Loaded;

TEST_F(WorldRoundTrip, MaterialsComeBackAsWritten)
{
    TdsScene s = world_fixture();
    load(s, 0, "world_materials.3ds");
    Material* b = record<Material>("bytes");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, 1);  // after the default material
    // Rounding to a byte is off by at most half a step, 0.5 / 255. A channel of 0.5 is the worst
    // case, 127.5, and the extra 0.01 leaves room for float error.
    expect_color(b->ambient, s.materials[0].ambient, BYTE, "ambient");
    expect_color(b->diffuse, s.materials[0].diffuse, BYTE, "diffuse");
    expect_color(b->specular, s.materials[0].specular, BYTE, "specular");
    // The file holds percentages and the library fractions, so 40 comes back as 0.40.
    EXPECT_FLOAT_EQ(b->shininess, 0.40f);
    EXPECT_FLOAT_EQ(b->shininess_strength, 0.75f);
    EXPECT_FLOAT_EQ(b->transparency, 0.10f);
    EXPECT_FLOAT_EQ(b->trans_falloff, 0.20f);
    EXPECT_FLOAT_EQ(b->reflection_blur, 0.30f);
    EXPECT_FLOAT_EQ(b->self_illumination, 1.0f);
    EXPECT_EQ(b->shading, SHADE_METAL);
    EXPECT_EQ(b->flags, MAT_TWOSIDED | MAT_TRANS_ADD);
    ASSERT_NE(b->texture_map.filename, nullptr);
    EXPECT_STREQ(b->texture_map.filename, "tex.tga");
    // The map flags pass through unchanged: 2 + 8 + 16 is 0x1A.
    EXPECT_EQ(b->texture_map.flags, 0x1Au);
    EXPECT_FLOAT_EQ(b->texture_map.u_scale, 2);
    EXPECT_FLOAT_EQ(b->texture_map.v_scale, 3);
    EXPECT_FLOAT_EQ(b->texture_map.u_offset, 0.25f);
    EXPECT_FLOAT_EQ(b->texture_map.v_offset, -0.5f);
    EXPECT_FLOAT_EQ(b->texture_map.angle, 45);
    ASSERT_NE(b->reflection_map.filename, nullptr);
    EXPECT_STREQ(b->reflection_map.filename, "env.tga");
    ASSERT_NE(b->bump_map.filename, nullptr);
    EXPECT_STREQ(b->bump_map.filename, "bump.tga");

    Material* f = record<Material>("floats");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->id, 2);
    expect_color(f->diffuse, s.materials[1].diffuse, 0, "float diffuse");
    EXPECT_EQ(f->shading, SHADE_FLAT);
    EXPECT_EQ(f->flags, MAT_SOFTEN | MAT_WIREFRAME);
    EXPECT_EQ(f->texture_map.filename, nullptr);
}

TEST_F(WorldRoundTrip, ObjectsComeBackInTheirOwnFrame)
{
    TdsScene s = world_fixture();
    load(s, 0, "world_objects.3ds");
    Object* q = record<Object>("quad");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->id, 3);
    ASSERT_EQ(q->vertex_count, 4);
    ASSERT_EQ(q->face_count, 2);
    EXPECT_EQ(q->flags, OBJ_UNLIT);
    // In the mesh frame, file coordinates (X.d, Y.d, Z.d), stored as (x, z, y).
    const TdsObject& w = s.objects[0];
    for (int i = 0; i < 4; i++) {
        TdsVec d{w.vertices[i].x - w.origin.x, w.vertices[i].y - w.origin.y,
                 w.vertices[i].z - w.origin.z};
        // Projects the offset from the origin onto the mesh axes. For vertex 1 the offset is (1,
        // 0, 0), which gives 0 along X, -1 along Y and 0 along Z, stored as (0, 0, -1).
        auto dot = [&](TdsVec a) { return a.x * d.x + a.y * d.y + a.z * d.z; };
        expect_vec(q->vertices[i].position, dot(w.axis_x), dot(w.axis_z), dot(w.axis_y), "vertex");
        EXPECT_FLOAT_EQ(q->vertices[i].u, w.uv[i * 2]);
        EXPECT_FLOAT_EQ(q->vertices[i].v, w.uv[i * 2 + 1]);
    }
    expect_vec(q->pivot, 10, 30, 20, "pivot");
    // Loaded faces point straight into the object's vertex array instead of holding indices.
    EXPECT_EQ(q->faces[0].a, &q->vertices[0]);
    EXPECT_EQ(q->faces[0].b, &q->vertices[1]);
    EXPECT_EQ(q->faces[0].c, &q->vertices[2]);
    EXPECT_EQ(q->faces[0].flags, 1u);       // file bit 3
    EXPECT_EQ(q->faces[1].flags, 2u);       // file bit 4
    EXPECT_EQ(q->faces[0].material_id, 0);  // not grouped: the default material
    EXPECT_STREQ(q->faces[1].material->name, "bytes");
    EXPECT_EQ(q->faces[1].material_id, 1);

    Object* p = record<Object>("plain");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->vertex_count, 3);
    expect_vec(p->vertices[2].position, 0, 0, 1, "no mesh matrix: the file's vertex, swapped");
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->faces[0].flags, 0u);
    EXPECT_EQ(p->faces[0].material_id, 2);
}

TEST_F(WorldRoundTrip, LightsAndCameras)
{
    TdsScene s = world_fixture();
    load(s, 0, "world_lights.3ds");
    Light* o = record<Light>("omni");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->id, 5);
    EXPECT_EQ(o->type, LIGHT_OMNI);
    expect_vec(o->position, 1, 3, 2, "omni position");
    expect_color(o->color, s.lights[0].color, 0, "omni colour");
    EXPECT_EQ(o->exclude_count, 0u);

    Light* sp = record<Light>("spot");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->type, LIGHT_SPOT | LIGHT_ATTENUATE);
    expect_vec(sp->position, 4, 6, 5, "spot position");
    expect_vec(sp->target, 7, 9, 8, "spot target");
    // The file gives full cone angles in degrees; the library keeps the cosine of half the angle.
    // So 30 becomes cos 15 and 60 becomes cos 30, and the wider cone has the smaller value.
    EXPECT_NEAR(sp->hotspot, std::cos(15 * 3.14159265359 / 180), 1e-6);
    EXPECT_NEAR(sp->falloff, std::cos(30 * 3.14159265359 / 180), 1e-6);
    EXPECT_FLOAT_EQ(sp->inner_range, 15);
    EXPECT_FLOAT_EQ(sp->outer_range, 150);
    expect_color(sp->color, s.lights[1].color, BYTE, "spot colour");
    ASSERT_EQ(sp->exclude_count, 2u);
    EXPECT_EQ(sp->exclude[0], 4);  // "plain"
    EXPECT_EQ(sp->exclude[1], 3);  // "quad"

    Camera* c = record<Camera>("c50");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 7);
    expect_vec(c->position, 1, 3, 2, "camera position");
    expect_vec(c->target, 4, 6, 5, "camera target");
    EXPECT_FLOAT_EQ(c->roll, 12.5f);
    // The lens length is turned into an angle, and not in proportion: doubling it from 50 to 100
    // takes 46 down to 24.
    EXPECT_FLOAT_EQ(c->fov, 46);
    Camera* c2 = record<Camera>("c100");
    ASSERT_NE(c2, nullptr);
    EXPECT_FLOAT_EQ(c2->fov, 24);
}

// Faces the writer winds counter-clockwise seen from the visible side get library normals
// pointing away from the viewer: the renderer's back-face test keeps them from that side.
TEST_F(WorldRoundTrip, WindingFacesTheViewer)
{
    TdsScene s = world_fixture();
    // This test needs face normals, so it passes LIB_NORMALS where the others pass 0.
    load(s, LIB_NORMALS, "world_winding.3ds");
    // Swapped, the corners are (0, 0, 0), (1, 0, 0) and (0, 0, 1). The cross product of the two
    // edges from the first corner is (0, -1, 0), because the swap turns the winding round.
    Object* p = record<Object>("plain");
    ASSERT_NE(p, nullptr);
    // The triangle lies in the file's z = 0 plane, counter-clockwise seen from above (file +z,
    // library +y): its normal points down, away from a viewer above it.
    expect_vec(p->faces[0].normal, 0, -1, 0, "face normal");
    Vector eye{0.2f, 5, 0.2f};
    Vector a = p->faces[0].a->position;
    Vector n = p->faces[0].normal;
    // With corner a at the origin and the eye at height 5, this is -1 * (0 - 5) = 5. A positive
    // value means the normal points away from the eye.
    float d = n.x * (a.x - eye.x) + n.y * (a.y - eye.y) + n.z * (a.z - eye.z);
    EXPECT_GE(d, 0.0f) << "seen from above";
}

}  // namespace

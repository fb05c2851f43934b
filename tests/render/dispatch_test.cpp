// Face dispatch: the routine chosen by texture and flags, environment mapping, near-plane
// clipping into one or two triangles, far faces.

#include <gtest/gtest.h>

#include <array>

#include "world_fixture.h"

namespace {

// Tables that tell their rows apart: shade[k][j] = 4k + (j & 3), fog[k][j] = j + 16k.
void encode_tables()
{
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j < 256; ++j) {
            render_state.raster.shade_table[k * 256 + j] = static_cast<uint8_t>(k * 4 + (j & 3));
            render_state.raster.fog_table[k * 256 + j] = static_cast<uint8_t>(j + 16 * k);
        }
}

TEST(Dispatch, RoutineByTextureAndFlags)
{
    World w;
    Material* m = w.material(5);
    Object* o = w.object(tri_at(10), {{0, 1, 2}}, m);
    ASSERT_EQ(render_setup(), 0u);
    encode_tables();
    std::memset(m->ramp, 5, 64);  // set-up builds the ramps; this one is plain
    std::vector<uint8_t> texture(65536, 2);
    // A big triangle; intensity 0.25 (level 15) and fog 0.125 (level 7) at every corner.
    const float xy[3][2] = {{160, 30}, {60, 150}, {260, 150}};
    for (int k = 0; k < 3; ++k) {
        Vertex& v = o->vertices[k];
        v.screen_x = xy[k][0];
        v.screen_y = xy[k][1];
        v.intensity = 0.25f;
        v.fog = 0.125f;
        v.flags = 0;
    }
    struct Case {
        const char* what;
        bool textured;
        uint32_t flags;
        int pixel;
    } cases[] = {
        {"unlit in fog: texture and fog", true, FACE_UNLIT | FACE_FOG | FACE_FADE, 2 + 16 * 7},
        {"unlit in the fade zone: shaded texture", true, FACE_UNLIT | FACE_FADE, 15 * 4 + 2},
        {"unlit: the texture as it is", true, FACE_UNLIT, 2},
        {"fog: shaded texture in fog", true, FACE_FOG, 15 * 4 + 2 + 16 * 7},
        {"lit: shaded texture", true, FACE_FADE, 15 * 4 + 2},
        {"lit, no flags: shaded texture", true, 0, 15 * 4 + 2},
        {"untextured in fog: ramp and fog", false, FACE_FOG | FACE_UNLIT, 5 + 16 * 7},
        {"untextured: ramp", false, FACE_UNLIT | FACE_FADE, 5},
    };
    for (const Case& c : cases) {
        m->texture_map.texture = c.textured ? texture.data() : nullptr;
        o->faces[0].flags = c.flags | FACE_VISIBLE;
        render_state.face_list[0] = {&o->faces[0], 0};
        render_state.face_count = 1;
        std::memset(render_state.raster.image, 0, 64000);
        draw_faces();
        EXPECT_EQ(render_state.raster.image[100 * 320 + 160], c.pixel) << c.what;
    }
    m->texture_map.texture = nullptr;
}

// Runs the frame stages on one face and returns the image.
// Set-up builds the ramps and assigns the textures: the test's own plain ramp (9) and
// reflection texture are put in afterwards.
struct Frame {
    World w;
    Material* m;
    Object* o;
    const uint8_t* reflection = nullptr;
    Frame(const std::vector<Vector>& corners)
    {
        m = w.material(9);
        o = w.object(corners, {{0, 1, 2}}, m);
        o->flags = OBJ_UNLIT;
    }
    const uint8_t* draw()
    {
        EXPECT_EQ(render_setup(), 0u);
        std::memset(m->ramp, 9, 64);
        m->reflection_map.texture = const_cast<uint8_t*>(reflection);
        transform_and_cull();
        sort_faces();
        light_vertices();
        std::memset(render_state.raster.image, 0, 64000);
        draw_faces();
        return render_state.raster.image;
    }
};

int drawn(const uint8_t* image)
{
    int n = 0;
    for (int k = 0; k < 64000; ++k)
        n += image[k] != 0;
    return n;
}

TEST(Dispatch, NearPlaneClipping)
{
    // Camera scales are 100: a point (x, y, z) lands at (160 + 100 x / z, 100 - 100 y / z).
    {
        // Two kept corners at z = 2, one near at z = 0.5: a quadrilateral of two triangles,
        // with corners (110, 75), (210, 75), (193.3, 150) and (126.7, 150).
        Frame f({{-1, 0.5f, 2}, {0, -1, 0.5f}, {1, 0.5f, 2}});
        ASSERT_LT(f.o->faces[0].normal.z, 1.0f);
        const uint8_t* img = f.draw();
        ASSERT_EQ(render_state.face_count, 1);
        EXPECT_EQ(img[90 * 320 + 130], 9) << "first triangle";
        EXPECT_EQ(img[140 * 320 + 190], 9) << "second triangle";
        EXPECT_EQ(img[140 * 320 + 120], 0) << "outside the slanted left edge";
        EXPECT_EQ(img[152 * 320 + 160], 0) << "below the crossing points";
        EXPECT_EQ(img[149 * 320 + 160], 9);
    }
    {
        // One kept corner: a single triangle from (160, 50) down to the two crossings at
        // z = 1, (60, 150) and (260, 150).
        Frame f({{0, 0.5f, 1}, {-2, -1, 0.5f}, {2, -1, 0.5f}});
        f.o->vertices[0].position.z = 1.0f;  // kept: z is not below 1
        f.o->vertices[0].position = {0, 1, 2};
        const uint8_t* img = f.draw();
        ASSERT_EQ(render_state.face_count, 1);
        // Crossing of (0, 1, 2) -> (-2, -1, 0.5) at z = 1: t = 2/3 from the near corner,
        // x = -2 + 2 (2/3) = -0.667, y = -1 + 2 (2/3) = 0.333: (93.3, 66.7).
        EXPECT_EQ(img[60 * 320 + 160], 9);
        EXPECT_EQ(img[65 * 320 + 110], 0) << "above the crossing line";
        EXPECT_EQ(img[66 * 320 + 100], 0);
        EXPECT_GT(drawn(img), 100);
    }
    {
        // All three near: nothing.
        Frame f({{0, 0.1f, 0.5f}, {-0.1f, -0.1f, 0.5f}, {0.1f, -0.1f, 0.6f}});
        f.o->bound_radius = 2;
        EXPECT_EQ(drawn(f.draw()), 0);
    }
}

TEST(Dispatch, ReflectionMapOnlyWhileUnclipped)
{
    std::vector<uint8_t> env(65536, 7);
    {
        Frame f(tri_at(5));
        f.reflection = env.data();
        const uint8_t* img = f.draw();
        EXPECT_EQ(img[100 * 320 + 160], 7) << "environment-mapped";
    }
    {
        Frame f({{-1, 0.5f, 2}, {0, -1, 0.5f}, {1, 0.5f, 2}});
        f.reflection = env.data();
        const uint8_t* img = f.draw();
        EXPECT_EQ(img[90 * 320 + 130], 9) << "clipped: the ramp, no texture map";
    }
}

TEST(Dispatch, EnvironmentCoordinatesFromCameraSpaceNormals)
{
    // Texel (u, v) = u: a normal (x, y) reads column (x + 1) x 127.5.
    std::vector<uint8_t> env(65536);
    for (int k = 0; k < 65536; ++k)
        env[k] = static_cast<uint8_t>(k & 255);
    Frame f(tri_at(5));
    f.reflection = env.data();
    for (int k = 0; k < 3; ++k)
        f.o->vertices[k].normal = {0.5f, 0, 1};
    const uint8_t* img = f.draw();
    EXPECT_EQ(img[100 * 320 + 160], 191);  // (0.5 + 1) x 127.5 = 191.25
}

TEST(Dispatch, FarFaces)
{
    struct Case {
        const char* what;
        float z[3];
        bool drawn;
    } cases[] = {
        {"all three corners far", {1000, 1000, 1001}, false},
        {"two corners far", {990, 1000, 1001}, true},
    };
    for (const Case& c : cases) {
        Frame f({{0, 300, c.z[0]}, {-300, -300, c.z[1]}, {300, -300, c.z[2]}});
        f.o->bound_radius = 1;  // keep the object from the far cull
        f.o->bound_centre = {0, 0, 990};
        EXPECT_EQ(drawn(f.draw()) > 0, c.drawn) << c.what;
    }
}

}  // namespace

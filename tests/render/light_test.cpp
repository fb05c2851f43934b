// Vertex lighting: lights, attenuation, spot cones, fade, fog, unlit faces and the clamp.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "../vector_state.h"
#include "world_fixture.h"

namespace {

// A small triangle around (0, 0, z), lit with the given lights; the intensity of its first
// corner (0, 0.01, z) after the frame's first stages.
struct LitCase {
    const char* what;
    float z;
    bool unlit;
    std::vector<Light> lights;  // position, type, colour, ranges and cones as given
    float intensity;
    float fog;
};

Light omni(Vector p, float r = 1, float g = 1, float b = 1)
{
    Light l{};
    l.type = LIGHT_OMNI;
    l.position = p;
    l.color = {r, g, b};
    return l;
}

Light attenuated(Vector p, float inner, float outer)
{
    Light l = omni(p);
    l.type |= LIGHT_ATTENUATE;
    l.inner_range = inner;
    l.outer_range = outer;
    return l;
}

Light spot(Vector p, Vector target, float hot_deg, float fall_deg)
{
    Light l = omni(p);
    l.type = LIGHT_SPOT;
    l.target = target;
    l.hotspot = std::cos(hot_deg * 3.14159265f / 180);
    l.falloff = std::cos(fall_deg * 3.14159265f / 180);
    l.cone_factor = 1 / (l.falloff - l.hotspot);
    return l;
}

void run(const LitCase& c, float& intensity, float& fog, uint32_t& flags)
{
    World w;
    Material* m = w.material();
    for (const Light& l : c.lights) {
        Light* p = w.light(l.position, l.type, l.color);
        Light keep = *p;
        *p = l;
        p->name = keep.name;
    }
    Object* o = w.object(tri_at(c.z, 0.01f), {{0, 1, 2}}, m);
    if (c.unlit)
        o->flags = OBJ_UNLIT;
    ASSERT_EQ(render_setup(), 0u);
    transform_and_cull();
    sort_faces();
    light_vertices();
    ASSERT_EQ(render_state.face_count, 1) << c.what;
    intensity = o->vertices[0].intensity;
    fog = o->vertices[0].fog;
    flags = o->vertices[0].flags;
}

TEST(Light, IntensityOfAVertex)
{
    // fast_sqrt keeps seven mantissa bits, so lengths are within 0.4 %.
    const LitCase cases[] = {
        {"no lights", 10, false, {}, 0, 0},
        {"no lights, unlit", 10, true, {}, 0.7f, 0},
        {"omni at the camera", 10, false, {omni({0, 0, 0})}, 1, 0},
        {"luminance of a coloured light", 10, false, {omni({0, 0, 0}, 1, 0, 0)}, 0.301f, 0},
        {"light behind the surface", 10, false, {omni({0, 0, 20})}, 0, 0},
        {"light in the surface's plane", 10, false, {omni({5, 0.01f, 10})}, 0, 0},
        {"attenuation: inside the inner range", 10, false, {attenuated({0, 0, 0}, 12, 20)}, 1, 0},
        {"attenuation: halfway", 10, false, {attenuated({0, 0, 0}, 5, 15)}, 0.5f, 0},
        {"attenuation: beyond the outer range", 10, false, {attenuated({0, 0, 0}, 5, 8)}, 0, 0},
        {"spot: inside the hotspot", 10, false, {spot({0, 0, 0}, {0, 0, 10}, 20, 40)}, 1, 0},
        {"spot: outside the falloff", 10, false, {spot({0, 0, 0}, {10, 0, 0}, 20, 40)}, 0, 0},
        {"unlit in the fade zone", 900, true, {}, 0.7f * 100 / 250, 0},
        {"lights ignored by unlit faces", 10, true, {omni({0, 0, 0})}, 0.7f, 0},
        {"sum clamped after the fade",
         800,
         false,
         {omni({0, 0, 0}), omni({0, 0, 0}), omni({0, 0, 0})},
         1,
         0},
        {"fade of one light", 875, false, {omni({0, 0, 0})}, 0.5f, 0},
    };
    for (const LitCase& c : cases) {
        float intensity = -1, fog = -1;
        uint32_t flags = 0;
        run(c, intensity, fog, flags);
        EXPECT_NEAR(intensity, c.intensity, 0.01f) << c.what;
        EXPECT_EQ(fog, c.fog) << c.what;
        EXPECT_EQ(flags & VERT_PENDING, 0u) << c.what << ": lit once, marker cleared";
    }
}

TEST(Light, SpotConeBetweenHotspotAndFalloff)
{
    // The vertex sits 30 degrees off the spot's axis; hotspot 20, falloff 40 degrees.
    float off = std::tan(30 * 3.14159265f / 180) * 10;
    Light s = spot({-off, 0.01f, 0}, {-off, 0.01f, 10}, 20, 40);
    float intensity = -1, fog = -1;
    uint32_t flags = 0;
    run({"spot cone", 10, false, {s}, 0, 0}, intensity, fog, flags);
    // u . normal = cos 30; the cone fraction (falloff - cos 30) / (falloff - hotspot).
    const float c30 = std::cos(30 * 3.14159265f / 180);
    const float expect = c30 * (s.falloff - c30) / (s.falloff - s.hotspot);
    EXPECT_NEAR(intensity, expect, 0.01f);
    EXPECT_GT(intensity, 0.1f);
}

TEST(Light, FarVerticesAndFog)
{
    struct Case {
        const char* what;
        float z;
        int fog_on;
        float fog;
        bool far;
    } cases[] = {
        {"at the far distance", 1000, 0, 1, true},
        {"fog zone with fog on", 750, 1, 1 - 250.0f / 500, false},
        {"fog zone with fog off", 750, 0, 0, false},
    };
    for (const Case& c : cases) {
        render_settings.fog_enabled = c.fog_on;
        World w;
        Material* m = w.material();
        // A face with one corner at depth z and the others nearer, so it stays visible.
        Object* o = w.object({{0, 1, c.z}, {-1, -1, 900}, {1, -1, 900}}, {{0, 1, 2}}, m);
        o->flags = OBJ_UNLIT;
        ASSERT_EQ(render_setup(), 0u);
        transform_and_cull();
        sort_faces();
        light_vertices();
        render_settings.fog_enabled = 0;
        ASSERT_EQ(render_state.face_count, 1) << c.what;
        EXPECT_NEAR(o->vertices[0].fog, c.fog, 1e-5f) << c.what;
        EXPECT_EQ((o->vertices[0].flags & VERT_FAR) != 0, c.far) << c.what;
        if (c.far) {
            EXPECT_EQ(o->vertices[0].intensity, 0.0f) << c.what;
        }
    }
}

// Every way of lighting against plain C++, bit for bit, over a cloud of vertices around lights
// of each kind: far, unlit, beyond an attenuated light's range, between its ranges, outside a
// spot's falloff, inside its hotspot, in its cone, facing away, fade, fog, the clamp at 1, and
// a vertex on a light (a zero distance), vertices just within a range. The count is not a
// multiple of eight, so the lanes' tails run too.
TEST(Light, EveryPathGivesThePortableBits)
{
    auto term = [](Vector p, Vector dir, float lum, uint32_t type, float inner = 0, float outer = 0,
                   float hot = 0, float fall = 0) {
        LightTerm t{};
        t.cam_pos = p;
        t.cam_dir = dir;
        t.luminance = lum;
        t.type = type;
        t.inner_range = inner;
        t.outer_range = outer;
        t.range_width = outer - inner;
        t.hotspot = hot;
        t.falloff = fall;
        t.cone_factor = hot != fall ? 1 / (fall - hot) : 0;
        return t;
    };
    LightTerm terms[] = {
        term({0, 0, 0}, {}, 1.0f, LIGHT_OMNI),
        term({50, 20, 300}, {}, 0.8f, LIGHT_OMNI | LIGHT_ATTENUATE, 100, 250),
        term({0, 0, 0}, {0, 0, 1}, 0.9f, LIGHT_SPOT, 0, 0, 0.94f, 0.766f),
        term({-100, 0, 600}, {0.894f, 0, 0.447f}, 0.7f, LIGHT_SPOT | LIGHT_ATTENUATE, 50, 400, 0.9f,
             0.5f),
        term({0, 0, 900}, {}, 2.5f, LIGHT_OMNI),
        term({10, -30, 40}, {}, -0.3f, LIGHT_OMNI),  // a dark light takes intensity away
        // Ranges at the edges: none (a negative range), unbounded, and a range that the
        // first sixteen vertices reach exactly, unattenuated (their squared distance is 100).
        term({0, 0, 0}, {}, 0.5f, LIGHT_OMNI | LIGHT_ATTENUATE, -10, -5),
        term({0, 0, 0}, {}, 0.2f, LIGHT_OMNI | LIGHT_ATTENUATE, 300, INFINITY),
        term({0, 0, 0}, {}, 0.4f, LIGHT_OMNI | LIGHT_ATTENUATE, fast_sqrt(100), fast_sqrt(100)),
    };

    std::vector<Vertex> cloud;
    std::vector<uint8_t> unlit;
    uint32_t seed = 12345;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * float(seed >> 8) / 16777216.0f;
    };
    auto add = [&](Vector p, Vector n, uint32_t flags, bool dark) {
        Vertex v{};
        v.cam_pos = p;
        v.cam_normal = n;
        v.flags = flags | VERT_PENDING;
        cloud.push_back(v);
        unlit.push_back(dark);
    };
    const Vector edge[] = {{0, 6, 8}, {6, 0, 8}, {0, 8, 6}, {8, 0, 6}, {0, 0, 10}, {6, 8, 0.0f}};
    for (int i = 0; i < 16; ++i)
        add(edge[i % 6], {0.1f, 0.2f, 0.9f}, 0, false);
    const uint32_t zones[] = {0, VERT_FADE, VERT_FOG, VERT_FADE | VERT_FOG};
    for (int i = 0; i < 317; ++i) {
        const Vector p = {next(-400, 400), next(-300, 300), next(-20, 1100)};
        const Vector n = {next(-1, 1), next(-1, 1), next(-0.3f, 1)};
        add(p, n, zones[i % 4], i % 5 == 0);
    }
    // The edges: on a light, a zero normal, the far, fade and fog depths exactly, -0 depth.
    const float edges[] = {0.0f, 1000.0f, 750.0f, 500.0f, -0.0f, 300.0f};
    for (float z : edges) {
        add({0, 0, z}, {0, 0, -1}, VERT_FADE | VERT_FOG, false);
        add({50, 20, z}, {0, 0, 0}, VERT_FADE | VERT_FOG, false);
    }

    const RenderState saved = render_state;
    render_state.light_terms = terms;
    render_state.light_count = int32_t(std::size(terms));
    auto light = [&](RenderPath path) {
        EXPECT_TRUE(render_use_path(path));
        std::vector<Vertex> v = cloud;
        std::vector<Vertex*> list;
        for (Vertex& x : v)
            list.push_back(&x);
        EXPECT_NE(upper_state_after(
                      [&] { light_vertex_list(list.data(), unlit.data(), int32_t(list.size())); }),
                  UPPER_IN_USE)
            << "path " << path << " leaves the upper halves of the vector registers in use";
        return v;
    };
    const RenderPath best = render_path();
    const std::vector<Vertex> expected = light(RENDER_PATH_PORTABLE);

    // The cloud reaches what it is meant to.
    int clamped = 0, far = 0, fogged = 0, dark = 0, shaded = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Vertex& v = expected[i];
        EXPECT_EQ(v.flags & VERT_PENDING, 0u) << i;
        clamped += !unlit[i] && v.intensity == 1.0f;
        far += (v.flags & VERT_FAR) != 0;
        fogged += v.fog > 0 && v.fog < 1;
        dark += !unlit[i] && !(v.flags & VERT_FAR) && v.intensity == 0.0f;
        shaded += !unlit[i] && v.intensity > 0 && v.intensity < 1;
    }
    EXPECT_GT(clamped, 0);
    EXPECT_GT(far, 0);
    EXPECT_GT(fogged, 0);
    EXPECT_GT(dark, 0);
    EXPECT_GT(shaded, 0);

    for (int p = RENDER_PATH_PORTABLE + 1; p < RENDER_PATHS; ++p) {
        if (!render_use_path(RenderPath(p)))
            continue;
        const std::vector<Vertex> got = light(RenderPath(p));
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(Vertex)), 0)
                << "path " << p << ", vertex " << i << ": intensity " << got[i].intensity
                << " against " << expected[i].intensity << ", fog " << got[i].fog << " against "
                << expected[i].fog << ", flags " << got[i].flags << " against "
                << expected[i].flags;
        }
    }
    render_use_path(best);
    render_state = saved;
}

// Whole groups of vertices are found beyond an attenuated light's range from their squared
// distances alone, which holds because fast_sqrt depends on the top half of the bits alone and
// never falls as it grows, over the normal floats.
TEST(Light, FastSqrtGrowsWithTheTopHalfOfTheBits)
{
    auto at = [](uint32_t top, uint32_t low) {
        return std::bit_cast<uint32_t>(fast_sqrt(std::bit_cast<float>(top << 16 | low)));
    };
    for (uint32_t top = 0x0080; top < 0x7F7F; ++top) {
        ASSERT_LE(at(top, 0), at(top + 1, 0)) << std::hex << top;
        ASSERT_EQ(at(top, 0), at(top, 0xFFFF)) << std::hex << top;
    }
}

}  // namespace

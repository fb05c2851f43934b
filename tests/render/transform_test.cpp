// Transform and culling, depth keys and the sort, on scenes built record by record.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "../vector_state.h"
#include "world_fixture.h"

namespace {

// Builds tiny worlds, runs render_setup and transform_and_cull on them, and checks the face list,
// the pending vertices and the flags and coordinates written into the objects themselves. Objects
// are normally complete before render_setup, because it sizes the frame's lists from the scene.
// The sort tests bypass the world: they point the global render_state at lists of their own, call
// sort_faces and put the state back. Depth keys are the bit patterns of floats compared as
// unsigned integers, which is why floats are turned into their bits here.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(Cull, NearPlaneStraddleMarksAndSkipsProjection)
{
    World w;
    Material* m = w.material();
    // One corner at z = 0.5, two at z = 3.
    Object* o = w.object({{0, 1, 0.5f}, {-1, -1, 3}, {1, -1, 3}}, {{0, 1, 2}}, m);
    ASSERT_EQ(render_setup(), 0u);
    // Set after the set-up and before the transform, so an unchanged -7 proves that the projection
    // left the vertex alone.
    for (int k = 0; k < 3; ++k)
        o->vertices[k].screen_x = -7;  // sentinel
    transform_and_cull();
    ASSERT_EQ(render_state.face_count, 1);
    // The face stays in the list although one corner is too near; the flag is what tells later
    // steps about that corner.
    EXPECT_EQ(o->vertices[0].flags, VERT_PENDING | VERT_NEAR);
    EXPECT_EQ(o->vertices[0].screen_x, -7) << "a near vertex is not projected";
    EXPECT_EQ(o->vertices[1].flags, VERT_PENDING);
    // Screen x is 160 + 100 x / z and screen y is 100 - 100 y / z, so the corner (-1, -1, 3) lands
    // at about (126.67, 133.33): y grows downwards on the screen.
    EXPECT_FLOAT_EQ(o->vertices[1].screen_x, 160 - 100.0f / 3);
    EXPECT_FLOAT_EQ(o->vertices[1].screen_y, 100 + 100.0f / 3);
    EXPECT_FLOAT_EQ(o->vertices[1].inv_z, 1.0f / 3);
}

TEST(Cull, ObjectBeyondTheNearPlaneMakesNoZTest)
{
    World w;
    Material* m = w.material();
    Object* o = w.object({{0, 1, 0.5f}, {-1, -1, 3}, {1, -1, 3}}, {{0, 1, 2}}, m);
    // The sphere spans z = 9 to 11, so the object as a whole passes the near plane and its
    // vertices are not tested one by one. A sphere that does not enclose its object therefore lets
    // near vertices through.
    o->bound_centre = {0, 0, 10};  // a sphere that claims the object lies far away
    o->bound_radius = 1;
    ASSERT_EQ(render_setup(), 0u);
    transform_and_cull();
    ASSERT_EQ(render_state.face_count, 1);
    EXPECT_EQ(o->vertices[0].flags & VERT_NEAR, 0u);
    // The corner at z = 0.5 is projected like any other: 1 / 0.5 = 2.
    EXPECT_FLOAT_EQ(o->vertices[0].inv_z, 2.0f);
}

TEST(Cull, FacesAndObjectsThatContributeNothing)
{
    struct Case {
        const char* what;
        uint32_t flags;
        float z;
        bool back;
        int faces;
    } cases[] = {
        {"visible", 0, 10, false, 1},
        {"back face", 0, 10, true, 0},
        {"hidden by its hide track", OBJ_HIDDEN, 10, false, 0},
        {"display-hidden", OBJ_DISPLAY_HIDDEN, 10, false, 0},
        {"behind the camera", 0, -10, false, 0},
        {"beyond the far distance", 0, 1002, false, 0},
        {"outside the view pyramid", 0, 10, false, 0},
    };
    for (const Case& c : cases) {
        World w;
        Material* m = w.material();
        // The case is picked by its text, so renaming it means changing this string too. At z =
        // 10, x = 50 projects to 160 + 500 = 660, far right of a 320-pixel screen.
        float x = std::string(c.what) == "outside the view pyramid" ? 50.0f : 0.0f;
        // Swapping two corners reverses the winding, which turns the face's normal round and makes
        // it a back face.
        std::vector<std::array<int, 3>> tri = {c.back ? std::array<int, 3>{0, 2, 1}
                                                      : std::array<int, 3>{0, 1, 2}};
        Object* o = w.object(tri_at(c.z, 1, x), tri, m);
        o->flags = c.flags;
        ASSERT_EQ(render_setup(), 0u);
        transform_and_cull();
        EXPECT_EQ(render_state.face_count, c.faces) << c.what;
    }
}

TEST(Cull, EdgeOnFaceIsVisible)
{
    World w;
    Material* m = w.material();
    // A face in the plane x = 0 seen from the origin: its normal is (+-1, 0, 0) and the
    // back-face value is exactly zero.
    Object* o = w.object({{0, 1, 5}, {0, -1, 5}, {0, 0, 7}}, {{0, 1, 2}}, m);
    // The normal has to be exact: a tiny rest in y or z would make the back-face value differ from
    // zero, and the limit case would no longer be tested.
    ASSERT_EQ(std::fabs(o->faces[0].normal.x), 1.0f);
    ASSERT_EQ(render_setup(), 0u);
    transform_and_cull();
    // Zero counts as visible, so the culling comparison must reject strictly on one side of zero.
    EXPECT_EQ(render_state.face_count, 1);
}

TEST(Cull, FadeFogAndUnlitFlags)
{
    struct Case {
        const char* what;
        float z;
        int fog_on;
        bool unlit;
        uint32_t face_flags;
        uint32_t vertex_flags;
    } cases[] = {
        {"near", 100, 1, false, FACE_VISIBLE, VERT_PENDING},
        {"fog zone, fog off", 600, 0, false, FACE_VISIBLE, VERT_PENDING},
        {"fog zone, fog on", 600, 1, false, FACE_VISIBLE | FACE_FOG, VERT_PENDING | VERT_FOG},
        {"fade zone, fog off", 800, 0, false, FACE_VISIBLE | FACE_FADE, VERT_PENDING | VERT_FADE},
        {"unlit", 100, 0, true, FACE_VISIBLE | FACE_UNLIT, VERT_PENDING},
    };
    for (const Case& c : cases) {
        World w;
        // Has to precede render_setup and the transform, which work from the global settings.
        render_settings.fog_enabled = c.fog_on;
        Material* m = w.material();
        Object* o = w.object(tri_at(c.z, 5), {{0, 1, 2}}, m);
        if (c.unlit)
            o->flags = OBJ_UNLIT;
        ASSERT_EQ(render_setup(), 0u);
        transform_and_cull();
        ASSERT_EQ(render_state.face_count, 1) << c.what;
        // The whole flag word is compared, not single bits, so a flag set without reason fails the
        // case as well.
        EXPECT_EQ(o->faces[0].flags, c.face_flags) << c.what;
        EXPECT_EQ(o->vertices[0].flags, c.vertex_flags) << c.what;
        // The setting outlives the World, so it is put back for the tests that follow.
        render_settings.fog_enabled = 0;
    }
}

TEST(Cull, DepthKeyIsTheBitPatternOfTheMeanDepth)
{
    // The float sum of the three depths times the double 0.3333333333333333, rounded to
    // float: 14 gives 4.66666651 (a float third, 0.33333334f, would give 4.66666698).
    struct Case {
        float z[3];
        float mean;
    } cases[] = {
        {{4, 5, 7}, 5.33333349f},
        {{2, 5, 7}, 4.66666651f},
        {{3, 3, 4}, 3.33333325f},
    };
    for (const Case& c : cases) {
        World w;
        Material* m = w.material();
        // The three corners get different depths so that the mean depends on each. For 2, 5 and 7
        // the sum is 14 and the key must be the pattern of 4.66666651.
        w.object({{0, 1, c.z[0]}, {-1, -1, c.z[1]}, {1, -1, c.z[2]}}, {{0, 1, 2}}, m);
        ASSERT_EQ(render_setup(), 0u);
        transform_and_cull();
        ASSERT_EQ(render_state.face_count, 1);
        // Comparing bits catches an error of one unit in the last place, which a tolerant float
        // comparison would let pass.
        EXPECT_EQ(render_state.face_list[0].key, bits(c.mean)) << c.mean;
    }
}

TEST(Cull, MorphBlendsPositionsOrFallsBackToTheObject)
{
    struct Case {
        const char* what;
        bool same_size;
        // Halfway between 4 and 8 the blend gives 4 + 0.5 x 4 = 6; when the vertex counts differ
        // the object's own depth of 2 is used.
        float expect_z;
    } cases[] = {{"matching topology", true, 6}, {"target with fewer vertices", false, 2}};
    for (const Case& c : cases) {
        World w;
        Material* m = w.material();
        Object* o = w.object(tri_at(2), {{0, 1, 2}}, m);
        Object* from = w.object(tri_at(4), {{0, 1, 2}}, m);
        Object* to = c.same_size ? w.object(tri_at(8), {{0, 1, 2}}, m)
                                 : w.object({{0, 0, 8}, {1, 0, 8}}, {}, m);
        // The two shapes serve as sources of positions; hidden, they add no faces, so the one face
        // counted below is the morphing object's.
        from->flags = to->flags = OBJ_DISPLAY_HIDDEN;
        o->flags = OBJ_MORPH;
        // Source and target are named by object id, not by pointer; 0.5 is the blend weight.
        o->morph = {from->id, to->id, 0.5f};
        // The wide radius leaves room for the blended corners at z = 6, away from the object's own
        // at z = 2.
        o->bound_radius = 10;
        ASSERT_EQ(render_setup(), 0u);
        transform_and_cull();
        ASSERT_EQ(render_state.face_count, 1) << c.what;
        EXPECT_FLOAT_EQ(o->vertices[0].cam_pos.z, c.expect_z) << c.what;
    }
}

// A morphing object's faces are culled in camera space with the blended face normal, and a
// vertex two visible faces share is listed for lighting once.
TEST(Cull, MorphCullsByTheBlendedNormalAndListsEachVertexOnce)
{
    struct Case {
        const char* what;
        Vector from_normal, to_normal;  // of the second face, in the source and the target
        // Two faces have six corners but four distinct vertices, so listing shared ones twice
        // would give 6 instead of 4. One face alone gives 3.
        int32_t faces, pending;
    } cases[] = {
        {"both faces towards the camera", {0, 0, 1}, {0, 0, 1}, 2, 4},
        {"the second turned away", {0, 0, -1}, {0, 0, -1}, 1, 3},
        {"the second edge-on halfway (a zero normal)", {0, 0, 1}, {0, 0, -1}, 2, 4},
    };
    for (const Case& c : cases) {
        World w;
        Material* m = w.material();
        // A square of two triangles sharing the corners 0 and 2.
        auto square = [](float z) -> std::vector<Vector> {
            return {{-1, 1, z}, {-1, -1, z}, {1, -1, z}, {1, 1, z}};
        };
        // Vertices 1 and 3 belong to one triangle each, 0 and 2 to both.
        const std::vector<std::array<int, 3>> tris = {{0, 1, 2}, {0, 2, 3}};
        Object* o = w.object(square(2), tris, m);
        Object* from = w.object(square(4), tris, m);
        Object* to = w.object(square(8), tris, m);
        from->flags = to->flags = OBJ_DISPLAY_HIDDEN;
        // Written over the normals the object was built with, so that the blend and not the
        // geometry decides. (0, 0, 1) counts as facing the camera here. Half of (0, 0, 1) plus
        // half of (0, 0, -1) is zero, and a zero value stays visible.
        from->faces[1].normal = c.from_normal;
        to->faces[1].normal = c.to_normal;
        o->flags = OBJ_MORPH;
        o->morph = {from->id, to->id, 0.5f};
        o->bound_radius = 10;
        ASSERT_EQ(render_setup(), 0u);
        transform_and_cull();
        ASSERT_EQ(render_state.face_count, c.faces) << c.what;
        ASSERT_EQ(render_state.pending_count, c.pending) << c.what;
        for (int32_t k = 0; k < render_state.pending_count; ++k) {
            const Vertex* v = render_state.pending[k];
            EXPECT_TRUE(v->flags & VERT_PENDING) << c.what;
            for (int32_t e = 0; e < k; ++e)
                EXPECT_NE(render_state.pending[e], v) << c.what << ": listed twice";
        }
        // Vertex 3 is used by the second triangle alone, so its flag shows whether that face was
        // kept.
        EXPECT_EQ((o->vertices[3].flags & VERT_PENDING) != 0, c.faces == 2) << c.what;
        EXPECT_EQ(render_state.face_list[0].face, &o->faces[0]) << c.what;
        EXPECT_TRUE(o->faces[0].flags & FACE_VISIBLE) << c.what;
    }
}

TEST(Sort, AscendingStableWithNegativeDepthsLast)
{
    std::vector<Face> faces(6);
    std::vector<FaceEntry> list(6), scratch(6);
    // The two depths of 5 at places 0 and 3 test stability: they must come out in that order.
    const float depth[6] = {5.0f, -2.0f, 3.0f, 5.0f, 1000.0f, -0.5f};
    for (int k = 0; k < 6; ++k)
        list[k] = {&faces[k], bits(depth[k])};
    // The pointers set below lead into local vectors, so the global state is restored before these
    // go out of scope.
    RenderState saved = render_state;
    render_state.face_list = list.data();
    // The scratch list is as long as the list itself, room enough to move all the entries across
    // in one pass.
    render_state.sort_scratch = scratch.data();
    render_state.face_count = 6;
    sort_faces();
    render_state = saved;
    const int order[6] = {2, 0, 3, 4, 5, 1};  // -0.5 sorts before -2 as unsigned patterns
    // Read from the original vector: whatever the number of passes, the sorted entries must end up
    // there and not in the scratch list.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(list[k].face, &faces[order[k]]) << k;
}

// Lists of keys of every spread against std::stable_sort: one key, equal keys, a few bits, the
// depths of a frame, the whole 32 bits, lengths odd and even.
TEST(Sort, SameOrderAsAStableSort)
{
    struct Case {
        const char* what;
        int n;
        uint32_t base, spread;  // keys base + (random % spread); spread 0: any 32 bits
    } cases[] = {
        {"one entry", 1, 7, 1},
        {"two equal keys", 2, 7, 1},
        {"two keys", 2, 0x41200000u, 3},
        {"equal keys", 301, 0x43000000u, 1},
        {"a few bits", 999, 0x43000000u, 40},
        {"ten bits", 1000, 0x40000000u, 1024},
        {"eleven bits", 1001, 0x40000000u, 2048},
        {"the depths of a frame", 1853, bits(10.0f), bits(1000.0f) - bits(10.0f)},
        {"behind the camera too", 1854, 0, 0},
    };
    // A fixed seed gives the same lists on each run, so a failure can be repeated.
    uint32_t seed = 99;
    for (const Case& c : cases) {
        std::vector<Face> faces(c.n);
        std::vector<FaceEntry> list(c.n), scratch(c.n);
        for (int k = 0; k < c.n; ++k) {
            seed = seed * 1103515245u + 12345u;
            // Multiplication binds before the exclusive or. The low bits of such a generator
            // repeat after short periods, and % 1024 would use just those, so the upper bits are
            // mixed in.
            const uint32_t r = seed ^ (seed >> 15) * 2654435761u;
            list[k] = {&faces[k], c.spread ? c.base + r % c.spread : r};
        }
        std::vector<FaceEntry> expected = list;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const FaceEntry& a, const FaceEntry& b) { return a.key < b.key; });
        RenderState saved = render_state;
        render_state.face_list = list.data();
        render_state.sort_scratch = scratch.data();
        render_state.face_count = c.n;
        sort_faces();
        render_state = saved;
        for (int k = 0; k < c.n; ++k) {
            // Equal keys can be told apart by their face pointer alone; this comparison is the one
            // that checks stability.
            ASSERT_EQ(list[k].face, expected[k].face) << c.what << ", entry " << k;
            ASSERT_EQ(list[k].key, expected[k].key) << c.what << ", entry " << k;
        }
    }
}

// Every way of moving a rigid object's vertices against plain C++, bit for bit: a turned and
// shifted cloud that crosses the near plane, so that some corners are near and others
// projected, with a count that is not a multiple of eight.
TEST(Cull, EveryPathGivesThePortableBits)
{
    World w;
    Material* m = w.material();
    uint32_t seed = 5;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        // The shift leaves 24 bits, which a float holds exactly, and 16777216 is 2^24, so the
        // fraction lies in [0, 1). Cast to int, next(0, 203) gives the indices 0 to 202.
        return lo + (hi - lo) * float(seed >> 8) / 16777216.0f;
    };
    std::vector<Vector> pos;
    // 203 = 25 x 8 + 3, so code that takes eight vertices at a time has three left over. The
    // braces fix the order of the calls, so x, y and z are drawn the same way by any compiler.
    for (int i = 0; i < 203; ++i)
        pos.push_back({next(-6, 6), next(-4, 4), next(-3, 9)});
    std::vector<std::array<int, 3>> tris;
    for (int j = 0; j < 150; ++j)
        tris.push_back({int(next(0, 203)), int(next(0, 203)), int(next(0, 203))});
    Object* o = w.object(pos, tris, m);
    for (int i = 0; i < o->vertex_count; ++i)
        o->vertices[i].normal = {next(-1, 1), next(-1, 1), next(-1, 1)};
    // Turned about a slanted axis and moved 4 further away.
    quat_to_matrix({0.9f, 0.25f, 0.3f, 0.206f}, o->matrix);
    // The shift sits in the last column of the matrix.
    o->matrix.m[0][3] = 0.5f;
    o->matrix.m[1][3] = -0.25f;
    o->matrix.m[2][3] = 4;
    vec_zero(w.cam->position);
    ASSERT_EQ(render_setup(), 0u);

    // Copied before the first run, because transform_and_cull writes flags and coordinates into
    // the vertices; each path must start from the same bytes.
    const std::vector<Vertex> start(o->vertices, o->vertices + o->vertex_count);
    auto move = [&](RenderPath path) {
        EXPECT_TRUE(render_use_path(path));
        std::copy(start.begin(), start.end(), o->vertices);
        // Upper halves left in use slow down later SSE code on some x86 processors, so a path with
        // 256-bit registers has to clear them before it returns.
        EXPECT_NE(upper_state_after([] { transform_and_cull(); }), UPPER_IN_USE)
            << "path " << path << " leaves the upper halves of the vector registers in use";
        std::vector<uint32_t> keys;
        for (int32_t e = 0; e < render_state.face_count; ++e)
            keys.push_back(render_state.face_list[e].key);
        // Returned as copies, since the next run overwrites both the vertices and the face list.
        return std::make_pair(std::vector<Vertex>(o->vertices, o->vertices + o->vertex_count),
                              keys);
    };
    // Remembered before the portable path is forced, and put back at the end so that later tests
    // run on the path chosen at first.
    const RenderPath best = render_path();
    const auto expected = move(RENDER_PATH_PORTABLE);
    int near = 0, projected = 0;
    for (const Vertex& v : expected.first) {
        near += (v.flags & VERT_NEAR) != 0;
        projected += v.flags == VERT_PENDING;
    }
    // If the cloud lay wholly on one side of the near plane, the comparison below would leave one
    // of the two branches untested.
    EXPECT_GT(near, 0);
    EXPECT_GT(projected, 0);
    for (int p = RENDER_PATH_PORTABLE + 1; p < RENDER_PATHS; ++p) {
        // A path that render_use_path refuses is skipped rather than failed, so the paths compared
        // depend on the machine.
        if (!render_use_path(RenderPath(p)))
            continue;
        const auto got = move(RenderPath(p));
        EXPECT_EQ(got.second, expected.second) << "path " << p << ": depth keys";
        // memcmp is stricter than comparing floats: 0 and -0 differ, equal NaN patterns match, and
        // fields the transform does not write must still hold their starting bytes.
        for (size_t i = 0; i < got.first.size(); ++i)
            EXPECT_EQ(std::memcmp(&got.first[i], &expected.first[i], sizeof(Vertex)), 0)
                << "path " << p << ", vertex " << i << ": z " << got.first[i].cam_pos.z
                << " against " << expected.first[i].cam_pos.z << ", screen x "
                << got.first[i].screen_x << " against " << expected.first[i].screen_x;
    }
    render_use_path(best);
}

// An object added after the set-up has no room in the frame's lists: it is left out, and
// nothing is written past them (the sanitizer build checks the second half).
TEST(Cull, ObjectAddedAfterTheSetUpIsLeftOut)
{
    World w;
    Material* m = w.material();
    w.object(tri_at(10), {{0, 1, 2}}, m);
    ASSERT_EQ(render_setup(), 0u);
    std::vector<Vector> many;
    // A 5 x 6 grid with x from -2 to 2 and y from -3 to 2 at z = 12, in front of the camera, so
    // being out of view cannot be why it is left out.
    for (int i = 0; i < 30; ++i)
        many.push_back({float(i % 5) - 2, float(i / 5) - 3, 12});
    Object* late = w.object(many, {{0, 1, 5}, {1, 6, 5}}, m);
    for (int i = 0; i < late->vertex_count; ++i)
        late->vertices[i].flags = VERT_PENDING;  // as a frame without lighting leaves them
    transform_and_cull();
    // Both counts are those of the first object, one face with three corners; the stale flags on
    // the late object's vertices must not bring them into the pending list.
    EXPECT_EQ(render_state.face_count, 1);
    EXPECT_EQ(render_state.pending_count, 3);
}

}  // namespace

// The scene writer against the library's loader, keyframer records: nodes with ids, parents,
// instance names, pivots and the hidden flag; tracks with their header flags and keys with
// tension, continuity, bias and ease, of every kind the writer makes.
#include "tds_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/scene_glue.h"
#include "scene3d/lib.h"
#include "scene3d/scene_update.h"

namespace {

// Builds one animated scene in memory, saves it as a .3ds file, loads it back and compares the
// loaded keyframer nodes, tracks and keys with what was written. The main fixture class does this
// round trip before each test: world first, motion second, then it makes the scene active, since
// lookups by name pass no scene. A derived class runs the same trip with the node ids taken out.
// The last test goes further: it sets frames, updates the scene and reads the results from the
// world records.
TdsObject triangle(const std::string& name, float x)
{
    TdsObject o;
    o.name = name;
    o.vertices = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
    o.faces = {TdsFace{0, 1, 2, 7}};
    // The origin is the first vertex, so relative to it the corners are (0, 0, 0), (1, 0, 0) and
    // (0, 1, 0) whatever x is.
    o.origin = {x, 0, 0};
    return o;
}

// Components left out are zero. A scalar track uses only a; a rotation passes its angle in a and
// its axis in b, c, d.
TdsKey key(uint32_t frame, float a, float b = 0, float c = 0, float d = 0)
{
    return tds_key(frame, a, b, c, d);
}

// The nodes are listed so that each one's id equals its index in s.nodes. The tests rely on this:
// they read nodes[1] as body, and the variant without ids expects the same numbers from file
// order. Parents are node ids, not object ids.
TdsScene motion_fixture()
{
    TdsScene s;
    s.objects = {triangle("body", 0), triangle("shape", 5), triangle("child", 9)};
    TdsLight omni;
    omni.name = "omni";
    TdsLight spot;
    spot.name = "spot";
    spot.spot = true;
    spot.target = {0, 10, 0};
    s.lights = {omni, spot};
    TdsCamera cam;
    cam.name = "cam";
    cam.position = {0, -10, 0};
    s.cameras = {cam};
    s.start_frame = 5;
    s.end_frame = 200;

    TdsNode ambient;
    ambient.chunk = CHUNK_NODE_AMBIENT;
    ambient.id = 0;
    ambient.name = TDS_AMBIENT_NAME;
    ambient.tracks.push_back(tds_track(CHUNK_TRACK_COLOR, {key(0, 0.1f, 0.2f, 0.3f)}));

    TdsNode body;
    body.id = 1;
    body.name = "body";
    body.has_pivot = true;
    body.pivot = {0.5f, 0.25f, 0.125f};
    // The keys set different mixes of spline parameters, so a value read into the wrong field or
    // carried over from the previous key shows up in the comparison.
    TdsKey p0 = key(0, 1, 2, 3), p1 = key(50, 4, 5, 6), p2 = key(100, 7, 8, 9);
    p0.tension = 0.5f;
    p1.continuity = -0.25f;
    p1.bias = 0.75f;
    p1.ease_to = 0.3f;
    p1.ease_from = 0.6f;
    p2.extra_flags = 1u << 7;  // a parameter that readers read and drop
    body.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {p0, p1, p2}, TDS_TRACK_REPEATS));
    // Each angle is a turn from the previous key. The loader adds them up, so 0.5, 1 and 2 are
    // expected back as 0.5, 1.5 and 3.5.
    body.tracks.push_back(tds_track(
        CHUNK_TRACK_ROTATION,
        {key(0, 0.5f, 0, 0, 1), key(40, 1.0f, 1, 0, 0), key(80, 2.0f, 0, 1, 0)}, TDS_TRACK_LOOPS));
    body.tracks.push_back(tds_track(CHUNK_TRACK_SCALE, {key(0, 1, 2, 3), key(60, 3, 2, 1)}));
    // Morph keys name their target object. The loaded keys hold that object's id instead, so both
    // names must exist in s.objects.
    TdsKey m0, m1;
    m0.frame = 10;
    m0.target = "body";
    m1.frame = 30;
    m1.target = "shape";
    m1.ease_to = 0.5f;
    body.tracks.push_back(tds_track(CHUNK_TRACK_MORPH, {m0, m1}));
    // Each hide key flips the visibility and its value plays no part. The key at 300 lies past the
    // end frame 200 and must still be loaded.
    body.tracks.push_back(tds_track(CHUNK_TRACK_HIDE, {key(10, 0), key(20, 0), key(300, 0)}));

    TdsNode shape;
    shape.id = 2;
    shape.name = "shape";
    // This is the node's hidden flag: loading has to turn it into OBJ_DISPLAY_HIDDEN on shape and
    // leave body without it.
    shape.flags1 = 0x0800;
    shape.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {key(0, 0)}));

    TdsNode dummy;
    dummy.id = 3;
    dummy.name = TDS_DUMMY_NAME;
    // The dummy has no mesh in s.objects, so loading has to create its object. The tests find that
    // object by this instance name.
    dummy.instance = "pivotal";
    dummy.parent = 1;
    dummy.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {key(0, 0)}));

    TdsNode child;
    child.id = 4;
    child.name = "child";
    child.parent = 3;
    child.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {key(0, 0)}));

    TdsNode camera;
    camera.chunk = CHUNK_NODE_CAMERA;
    camera.id = 5;
    camera.name = "cam";
    camera.tracks.push_back(
        tds_track(CHUNK_TRACK_POSITION, {key(0, 0, -10, 0), key(100, 0, -20, 5)}));
    camera.tracks.push_back(tds_track(CHUNK_TRACK_FOV, {key(0, 60), key(100, 30)}));
    camera.tracks.push_back(tds_track(CHUNK_TRACK_ROLL, {key(0, 0), key(100, 45)}));
    TdsNode target;
    target.chunk = CHUNK_NODE_CAMERA_TARGET;
    target.id = 6;
    // A target node carries the same name as its camera; the chunk type tells the two apart. The
    // spotlight and its target are paired the same way.
    target.name = "cam";
    target.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {key(0, 0, 0, 0)}));

    TdsNode lamp;
    lamp.chunk = CHUNK_NODE_SPOTLIGHT;
    lamp.id = 7;
    lamp.name = "spot";
    lamp.parent = 5;  // travels with the camera
    // This position is an offset from the parent camera, not a place in the world.
    lamp.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {key(0, 0, 0, -3)}));
    lamp.tracks.push_back(tds_track(CHUNK_TRACK_ROLL, {key(0, 10)}));
    lamp.tracks.push_back(tds_track(CHUNK_TRACK_COLOR, {key(0, 1, 0, 0), key(20, 0, 1, 0)}));
    TdsNode lamp_target;
    lamp_target.chunk = CHUNK_NODE_LIGHT_TARGET;
    lamp_target.id = 8;
    lamp_target.name = "spot";
    lamp_target.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {key(0, 0, 10, 0)}));
    TdsNode light;
    light.chunk = CHUNK_NODE_LIGHT;
    light.id = 9;
    light.name = "omni";
    light.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {key(0, 1, 2, 3)}));

    s.nodes = {ambient, body, shape, dummy, child, camera, target, lamp, lamp_target, light};
    return s;
}

struct MotionRoundTrip : ::testing::Test {
    Scene* scene = nullptr;
    TdsScene written;
    // SetUp calls this virtually, so a derived fixture can change the scene before it is written.
    virtual TdsScene fixture() { return motion_fixture(); }

    void SetUp() override
    {
        written = fixture();
        // The writer's own check comes first, so a malformed fixture is reported here rather than
        // only as a puzzling mismatch after loading.
        EXPECT_TRUE(tds_check_scene(written).empty());
        // One file per test: the tests may run at the same time in one directory.
        std::string path = std::string("motion_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".3ds";
        ASSERT_TRUE(tds_save_scene(written, path));
        lib_init(SCENE_LIB_FLAGS);
        ASSERT_EQ(lib_alloc_scene(scene), 0u);
        // The world must be loaded before the motion, because keyframer nodes are tied by name to
        // the world records they animate.
        ASSERT_EQ(lib_load_world(path.c_str(), scene), 0u);
        ASSERT_EQ(lib_load_motion(path.c_str(), scene), 0u);
        lib_set_active_scene(scene);
    }
    void TearDown() override
    {
        // Google Test runs TearDown even when an ASSERT ended SetUp early, so the scene may still
        // be null here.
        if (scene) {
            lib_free_scene(scene);
            lib_release(scene);
        }
        lib_done();
    }
    // Searches the list from its head by node id. A missing id fails the test and gives null.
    KeyframerNode* node(int32_t id)
    {
        for (KeyframerNode* n = scene->keyframer_head; n; n = n->next)
            if (n->node_id == id)
                return n;
        // ASSERT macros need a function that returns void, so the failure is recorded by hand and
        // null is returned.
        ADD_FAILURE() << "no node " << id;
        return nullptr;
    }
    // The cast is unchecked: T must be the record type that the name belongs to. The result is
    // null when the lookup leaves n null.
    template <typename T>
    T* record(const char* name)
    {
        WorldNode* n = nullptr;
        lib_find_by_name(name, n);
        return n ? static_cast<T*>(n->record) : nullptr;
    }
};

// The same nodes without node-id chunks: readers number them in file order, which is how
// the fixture numbers them, so nothing else changes.
struct MotionWithoutIds : MotionRoundTrip {
    TdsScene fixture() override
    {
        TdsScene s = motion_fixture();
        // An id of -1 makes the writer leave the id chunk out. The parent numbers stay as they are
        // and now refer to file positions.
        for (TdsNode& n : s.nodes)
            n.id = -1;
        return s;
    }
};

TEST_F(MotionWithoutIds, NodesNumberedInFileOrder)
{
    int32_t id = 0;
    for (KeyframerNode* n = scene->keyframer_head; n; n = n->next, id++)
        EXPECT_EQ(n->node_id, id);
    EXPECT_EQ(id, 10);
    ASSERT_NE(node(4), nullptr);
    ASSERT_NE(node(4)->parent, nullptr);
    EXPECT_EQ(node(4)->parent->node_id, 3);
    EXPECT_EQ(node(7)->parent->node_id, 5);
    // The dummy's object id comes from its node id, so it also proves that the number given by
    // position was 3.
    EXPECT_EQ(record<Object>("pivotal")->id, 3 + 1024);
}

TEST_F(MotionRoundTrip, FramesNodesAndHierarchy)
{
    EXPECT_FLOAT_EQ(scene->start_frame, 5);
    EXPECT_FLOAT_EQ(scene->end_frame, 200);
    // One row per node in file order, with -1 standing for no parent.
    const struct {
        int32_t id;
        uint32_t type;
        int32_t parent;
    } want[] = {{0, KF_AMBIENT, -1},       {1, KF_OBJECT, -1},   {2, KF_OBJECT, -1},
                {3, KF_OBJECT, 1},         {4, KF_OBJECT, 3},    {5, KF_CAMERA, -1},
                {6, KF_CAMERA_TARGET, -1}, {7, KF_SPOTLIGHT, 5}, {8, KF_LIGHT_TARGET, -1},
                {9, KF_LIGHT, -1}};
    int count = 0;
    for (KeyframerNode* n = scene->keyframer_head; n; n = n->next, count++) {
        // Stops before want is read past its ten rows if the list is too long or loops back on
        // itself.
        ASSERT_LT(count, 10);
        EXPECT_EQ(n->node_id, want[count].id);
        EXPECT_EQ(n->type, want[count].type) << n->node_id;
        EXPECT_EQ(n->parent ? n->parent->node_id : -1, want[count].parent) << n->node_id;
    }
    EXPECT_EQ(count, 10);

    // The dummy: a new object named by its instance name, id = node id + 1024, a child of
    // body; child hangs under it.
    Object* dummy = record<Object>("pivotal");
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->id, 3 + 1024);
    EXPECT_EQ(dummy->flags & OBJ_DUMMY, OBJ_DUMMY);
    Object* body = record<Object>("body");
    Object* child = record<Object>("child");
    ASSERT_TRUE(body && child);
    EXPECT_EQ(dummy->parent, body->id);
    EXPECT_EQ(child->parent, dummy->id);
    EXPECT_EQ(record<Object>("shape")->flags & OBJ_DISPLAY_HIDDEN, OBJ_DISPLAY_HIDDEN);
    EXPECT_EQ(body->flags & OBJ_DISPLAY_HIDDEN, 0u);

    Light* spot = record<Light>("spot");
    Camera* cam = record<Camera>("cam");
    ASSERT_TRUE(spot && cam);
    // Parents given as node ids become record ids: the lamp's parent node 5 turns into the id of
    // the camera record. The lamp's target node has no parent, hence -1 below.
    EXPECT_EQ(spot->parent, cam->id);
    EXPECT_EQ(spot->target_parent, -1);
}

// Vertex 1 is (1, 0, 0) in the file. Taking off the pivot gives (0.5, -0.25, -0.125), and storing
// it as (x, z, y) gives (0.5, -0.125, -0.25).
TEST_F(MotionRoundTrip, PivotMovesTheVertices)
{
    Object* body = record<Object>("body");
    ASSERT_NE(body, nullptr);
    // Mesh frame at the origin (0, 0, 0), then the pivot (0.5, 0.25, 0.125), swapped.
    EXPECT_FLOAT_EQ(body->vertices[1].position.x, 1 - 0.5f);
    EXPECT_FLOAT_EQ(body->vertices[1].position.y, -0.125f);
    EXPECT_FLOAT_EQ(body->vertices[1].position.z, -0.25f);
    EXPECT_FLOAT_EQ(body->pivot.y, 0.125f);
}

TEST_F(MotionRoundTrip, TracksAndKeys)
{
    KeyframerNode* body = node(1);
    ASSERT_NE(body, nullptr);
    Track* pos = body->tracks->slot[SLOT_OBJECT_POSITION];
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->flags, TRACK_REPEAT);
    ASSERT_EQ(pos->key_count, 3u);
    // The track's length is the frame of its last key.
    EXPECT_FLOAT_EQ(pos->frames, 100);
    // Node 1 is body, and its position track was pushed first, so these are the keys to compare
    // with.
    const TdsTrack& wp = written.nodes[1].tracks[0];
    int i = 0;
    for (Key* k = pos->first; k; k = k->next, i++) {
        const TdsKey& w = wp.keys[i];
        EXPECT_FLOAT_EQ(k->frame, float(w.frame));
        EXPECT_FLOAT_EQ(k->tension, w.tension);
        EXPECT_FLOAT_EQ(k->continuity, w.continuity);
        EXPECT_FLOAT_EQ(k->bias, w.bias);
        EXPECT_FLOAT_EQ(k->ease_to, w.ease_to);
        EXPECT_FLOAT_EQ(k->ease_from, w.ease_from);
        EXPECT_FLOAT_EQ(k->value.f[0], w.value[0]);
        EXPECT_FLOAT_EQ(k->value.f[1], w.value[2]);  // swapped
        EXPECT_FLOAT_EQ(k->value.f[2], w.value[1]);
    }
    EXPECT_EQ(i, 3);

    Track* rot = body->tracks->slot[SLOT_OBJECT_ROTATION];
    ASSERT_NE(rot, nullptr);
    EXPECT_EQ(rot->flags, TRACK_LOOP);
    ASSERT_EQ(rot->key_count, 3u);
    // Cumulative angles; axes swapped.
    const float angles[] = {0.5f, 1.5f, 3.5f};
    // The axes follow the same swap as positions: file z (0, 0, 1) becomes (0, 1, 0), x stays, and
    // file y becomes (0, 0, 1).
    const float axes[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    i = 0;
    for (Key* k = rot->first; k; k = k->next, i++) {
        EXPECT_FLOAT_EQ(k->value.f[0], angles[i]);
        EXPECT_FLOAT_EQ(k->value.f[1], axes[i][0]);
        EXPECT_FLOAT_EQ(k->value.f[2], axes[i][1]);
        EXPECT_FLOAT_EQ(k->value.f[3], axes[i][2]);
    }

    Track* scale = body->tracks->slot[SLOT_OBJECT_SCALE];
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->flags, TRACK_NONE);
    EXPECT_FLOAT_EQ(scale->first->next->value.f[1], 1);  // file z of (3, 2, 1)

    Track* morph = body->tracks->slot[SLOT_OBJECT_MORPH];
    ASSERT_NE(morph, nullptr);
    ASSERT_EQ(morph->key_count, 2u);
    EXPECT_EQ(morph->first->value.i[0], record<Object>("body")->id);
    EXPECT_EQ(morph->first->next->value.i[0], record<Object>("shape")->id);
    EXPECT_FLOAT_EQ(morph->first->next->ease_to, 0.5f);

    Track* hide = body->tracks->slot[SLOT_OBJECT_HIDE];
    ASSERT_NE(hide, nullptr);
    ASSERT_EQ(hide->key_count, 3u);
    // An object starts visible, so the three flips give hidden, shown, hidden.
    const int hidden[] = {1, 0, 1};
    const float frames[] = {10, 20, 300};
    i = 0;
    for (Key* k = hide->first; k; k = k->next, i++) {
        EXPECT_EQ(k->value.i[0], hidden[i]);
        EXPECT_FLOAT_EQ(k->frame, frames[i]);
    }

    KeyframerNode* cam = node(5);
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam->tracks->slot[SLOT_CAMERA_FOV], nullptr);
    ASSERT_NE(cam->tracks->slot[SLOT_CAMERA_ROLL], nullptr);
    EXPECT_FLOAT_EQ(cam->tracks->slot[SLOT_CAMERA_FOV]->first->next->value.f[0], 30);
    EXPECT_FLOAT_EQ(cam->tracks->slot[SLOT_CAMERA_ROLL]->first->next->value.f[0], 45);

    KeyframerNode* lamp = node(7);
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(lamp->tracks->slot[SLOT_SPOT_COLOR], nullptr);
    EXPECT_FLOAT_EQ(lamp->tracks->slot[SLOT_SPOT_COLOR]->first->value.f[0],
                    1);  // r, g, b unswapped
    EXPECT_FLOAT_EQ(lamp->tracks->slot[SLOT_SPOT_COLOR]->first->next->value.f[1], 1);
    ASSERT_NE(lamp->tracks->slot[SLOT_SPOT_ROLL], nullptr);
    EXPECT_FLOAT_EQ(lamp->tracks->slot[SLOT_SPOT_ROLL]->first->value.f[0], 10);

    KeyframerNode* ambient = node(0);
    ASSERT_NE(ambient, nullptr);
    ASSERT_NE(ambient->record, nullptr);
    // The ambient record is numbered like the dummy: node id 0 + 1024.
    EXPECT_EQ(static_cast<Ambient*>(ambient->record)->id, 1024);
}

// The show's evaluation at a frame: the hide track, the morph and the lamp that follows the
// camera.
TEST_F(MotionRoundTrip, EvaluatesAsWritten)
{
    Object* body = record<Object>("body");
    Light* spot = record<Light>("spot");
    Camera* cam = record<Camera>("cam");
    ASSERT_TRUE(body && spot && cam);
    // The flip at frame 10 already counts at 10, while the one at 20 shows only after it: body is
    // still hidden at 20 and visible at 25. Frame 199 comes before the last flip.
    const struct {
        float frame;
        bool hidden;
    } cases[] = {{5, false}, {10, true}, {15, true}, {20, true}, {25, false}, {199, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(lib_set_frame(c.frame), 0u);
        ASSERT_EQ(scene_update(), 0);
        EXPECT_EQ((body->flags & OBJ_HIDDEN) != 0, c.hidden) << c.frame;
    }
    // Frame 30 is the last morph key, so the morph has fully arrived at shape and alpha is 1.
    ASSERT_EQ(lib_set_frame(30), 0u);
    ASSERT_EQ(scene_update(), 0);
    EXPECT_EQ(body->flags & OBJ_MORPH, OBJ_MORPH);
    EXPECT_EQ(body->morph.to_id, record<Object>("shape")->id);
    EXPECT_FLOAT_EQ(body->morph.alpha, 1);
    // The lamp's position is the camera's plus its own offset (0, 0, -3) -> (0, -3, 0).
    EXPECT_NEAR(spot->position.x, cam->position.x, 1e-4);
    // At frame 30 the camera is between its keys at 0 and 100, so the lamp is compared with the
    // camera's evaluated position, not with a fixed number.
    EXPECT_NEAR(spot->position.y, cam->position.y - 3, 1e-4);
    EXPECT_NEAR(spot->position.z, cam->position.z, 1e-4);
}

}  // namespace

// The library's lists, searches, frame operations and the containment test, on scenes
// built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scene3d/lib.h"

namespace {

// Works for any record type with name and id fields. The name is copied to the library's heap
// because it is released along with the record, so a string literal must not be stored directly. A
// null name makes an unnamed record.
template <typename T>
T* record(const char* name, int32_t id)
{
    T* r = static_cast<T*>(lib_alloc(sizeof(T)));
    r->name = name ? lib_strdup(name) : nullptr;
    r->id = id;
    return r;
}

// Gives each test a started library and an empty scene that is already active. lib_add_world and
// lib_add_keyframer take no scene argument and work on the active one.
class Lib : public ::testing::Test {
protected:
    Scene* scene = nullptr;

    void SetUp() override
    {
        lib_init(0);
        ASSERT_EQ(lib_alloc_scene(scene), 0u);
        ASSERT_EQ(lib_set_active_scene(scene), 0u);
    }
    // The results are ignored because a list may already be empty, which the free calls report as
    // ERR_NULL. The scene is passed explicitly, so this still works after a test has called
    // lib_done itself.
    void TearDown() override
    {
        lib_free_world(scene);
        lib_free_motion(scene);
        lib_release(scene);
        lib_done();
    }
    // New records are appended, so the tail is the node just made.
    WorldNode* add(uint32_t type, void* r)
    {
        EXPECT_EQ(lib_add_world(type, r), 0u);
        return scene->world_tail;
    }
    // The node gets an empty track set and no record, which is enough for tests of links and
    // slots. The function returns void because the ASSERT macros need that.
    void add_key_node(uint32_t type, int32_t id, int32_t parent)
    {
        TrackSet* tracks = nullptr;
        ASSERT_EQ(lib_alloc_track_set(tracks), 0u);
        ASSERT_EQ(lib_add_keyframer(type, id, parent, tracks, nullptr), 0u);
    }
};

// Codes 1 to 15 have their own texts and the rest share "internal error". That includes 0, so the
// text cannot be used to tell success. The largest value would be -1 as a signed number, and would
// then index in front of the table.
TEST(ErrorText, Table)
{
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "internal error"},
        {1, "not enough memory"},
        {2, "file not found"},
        {3, "corrupted file"},
        {4, "unsupported version"},
        {5, "unsupported format"},
        {6, "invalid frame number"},
        {7, "invalid object name"},
        {8, "no frames in keyframer"},
        {9, "scene not loaded"},
        {10, "null pointer assignment"},
        {11, "invalid parameter"},
        {12, "less than 2 keys in spline"},
        {13, "cannot inverse singular matrix"},
        {14, "bad object id"},
        {15, "object already exist"},
        {16, "internal error"},
        {256, "internal error"},
        {0xFFFFFFFFu, "internal error"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(lib_error_text(c.code), c.text) << c.code;
}

// Uses no fixture, because starting and stopping the library is the thing under test. The scene
// and camera are on the stack, as the state is handed just their addresses.
TEST(State, InitAndDone)
{
    Scene s{};
    Camera cam{};
    lib_init(7);
    lib_set_active_scene(&s);
    lib_set_active_camera(&cam);
    EXPECT_EQ(lib_state.flags, 7u);
    EXPECT_EQ(lib_set_active_scene(nullptr), ERR_NULL);
    lib_done();
    // Starts as a non-null pointer so that the null read back is known to come from the getter.
    Scene* active = &s;
    lib_get_active_scene(active);
    Camera* camera = nullptr;
    lib_get_active_camera(camera);
    EXPECT_EQ(active, nullptr);
    EXPECT_EQ(camera, &cam);  // done leaves the camera
    EXPECT_EQ(lib_state.flags, 0u);
    // Starting again does clear the camera that lib_done left behind.
    lib_init(0);
    lib_get_active_camera(camera);
    EXPECT_EQ(camera, nullptr);
}

// The checks come in a fixed order: first that there is a keyframer tree, then that the range is
// not empty, then that the frame lies in it. The range includes the start but not the end: with 10
// to 30, frame 29.75 is accepted and 30 is refused.
TEST_F(Lib, FrameOperations)
{
    float start = -1, end = -1, frame = -1;
    EXPECT_EQ(lib_get_frames(start, end), ERR_NOT_LOADED);  // no keyframer tree yet
    EXPECT_EQ(lib_set_frame(0), ERR_NOT_LOADED);
    add_key_node(KF_OBJECT, 0, -1);
    scene->start_frame = 10;
    // Equal start and end make an empty range, so even frame 10 is refused, and with ERR_NO_FRAMES
    // rather than ERR_FRAME.
    scene->end_frame = 10;
    EXPECT_EQ(lib_get_frames(start, end), ERR_NO_FRAMES);
    EXPECT_EQ(lib_set_frame(10), ERR_NO_FRAMES);
    EXPECT_EQ(lib_get_frame(frame), ERR_NO_FRAMES);
    scene->end_frame = 30;
    EXPECT_EQ(lib_get_frames(start, end), 0u);
    EXPECT_EQ(start, 10.0f);
    EXPECT_EQ(end, 30.0f);
    EXPECT_EQ(lib_set_frame(30), ERR_FRAME);
    EXPECT_EQ(lib_set_frame(9.5f), ERR_FRAME);
    EXPECT_EQ(lib_set_frame(10), 0u);
    EXPECT_EQ(lib_set_frame(29.75f), 0u);
    EXPECT_EQ(lib_get_frame(frame), 0u);
    EXPECT_EQ(frame, 29.75f);
    // The keyframer tree still exists, but there is no active scene any more, so the frame cannot
    // be read.
    lib_done();
    EXPECT_EQ(lib_get_frame(frame), ERR_NOT_LOADED);
}

// An empty world is an error, while a search that finds nothing in a filled world sets out to
// null. Callers have to test both the code and the pointer.
TEST_F(Lib, Searches)
{
    WorldNode* out = nullptr;
    EXPECT_EQ(lib_find_by_name("x", out), ERR_NOT_LOADED);
    EXPECT_EQ(lib_find_first(WORLD_ALL, out), ERR_NOT_LOADED);
    // The order of adding matters from here on, because searches run from the head of the list and
    // return the first match.
    WorldNode* def = add(WORLD_MATERIAL, record<Material>("$$DEFAULT$$", 0));
    WorldNode* box = add(WORLD_OBJECT, record<Object>("box", 1));
    WorldNode* lamp = add(WORLD_LIGHT, record<Light>("lamp", 2));
    WorldNode* lamp_mat = add(WORLD_MATERIAL, record<Material>("lamp", 9));
    WorldNode* twin = add(WORLD_OBJECT, record<Object>("box", 3));
    WorldNode* cam = add(WORLD_CAMERA, record<Camera>("cam", 4));
    WorldNode* unnamed = add(WORLD_AMBIENT, record<Ambient>(nullptr, 1025));

    EXPECT_EQ(lib_find_by_name("box", out), 0u);
    EXPECT_EQ(out, box);  // the earlier of two equal names
    lib_find_by_name("$$DEFAULT$$", out);
    EXPECT_EQ(out, def);
    lib_find_by_name("BOX", out);
    EXPECT_EQ(out, nullptr);  // case matters
    lib_find_by_name("", out);
    EXPECT_EQ(out, nullptr);  // a record without a name never matches

    lib_find_by_name("lamp", out);
    EXPECT_EQ(out, lamp);
    lib_find_by_name_type("lamp", WORLD_MATERIAL, out);
    EXPECT_EQ(out, lamp_mat);  // a material and a light may share a name
    // The type argument is a mask, so several types can be searched at once. Both boxes are
    // objects, so neither matches.
    lib_find_by_name_type("box", WORLD_MATERIAL | WORLD_LIGHT, out);
    EXPECT_EQ(out, nullptr);

    lib_find_by_id(3, out);
    EXPECT_EQ(out, twin);
    lib_find_by_id(1025, out);
    EXPECT_EQ(out, unnamed);
    lib_find_by_id(77, out);
    EXPECT_EQ(out, nullptr);

    // The mask 6 covers objects and lights here, so the walk gives box, lamp, twin and then null,
    // passing over the material named "lamp" that lies between.
    EXPECT_EQ(lib_find_first(6, out), 0u);
    EXPECT_EQ(out, box);
    // The search goes on from the node in out, so the caller must leave out unchanged between
    // calls and pass the same mask.
    lib_find_next(6, out);
    EXPECT_EQ(out, lamp);
    lib_find_next(6, out);
    EXPECT_EQ(out, twin);
    lib_find_next(6, out);
    EXPECT_EQ(out, nullptr);  // the camera and the ambient do not match
    lib_find_first(WORLD_CAMERA, out);
    EXPECT_EQ(out, cam);
    // An empty mask matches no type, so the result is null and not the head of the list.
    lib_find_first(0, out);
    EXPECT_EQ(out, nullptr);
}

// Two orders live side by side. The next chain keeps the order of adding, while a new child goes
// to the front of its parent's child list: after 1 and then 2 are added under 0, the children read
// 2, 1.
TEST_F(Lib, AddKeyframerLinksChildrenInReverseOrder)
{
    add_key_node(KF_OBJECT, 0, -1);
    add_key_node(KF_OBJECT, 1, 0);
    add_key_node(KF_OBJECT, 2, 0);
    add_key_node(KF_OBJECT, 3, 9);  // no such parent
    add_key_node(KF_OBJECT, 4, -1);
    KeyframerNode* n[5];
    KeyframerNode* p = scene->keyframer_head;
    // Following next must reach all five nodes, including the one whose parent id was not found.
    // That node is kept, with no parent.
    for (int i = 0; i < 5; ++i, p = p->next)
        n[i] = p;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n[0]->first_child, n[2]);
    EXPECT_EQ(n[2]->next_sibling, n[1]);
    EXPECT_EQ(n[1]->next_sibling, nullptr);
    EXPECT_EQ(n[1]->parent, n[0]);
    EXPECT_EQ(n[3]->parent, nullptr);
    EXPECT_EQ(n[4]->parent, nullptr);
    EXPECT_EQ(scene->keyframer_tail, n[4]);
    EXPECT_EQ(n[4]->prev, n[3]);
}

// Makes a track without keys. The tests below compare pointers or attach a key themselves, so
// nothing has to be evaluated.
Track* new_track() { return static_cast<Track*>(lib_alloc(sizeof(Track))); }

TEST_F(Lib, AssignTrackFollowsTheTableOfSlots)
{
    EXPECT_EQ(lib_assign_track(TRACK_POSITION, 0, new_track()), ERR_NOT_LOADED);
    // The ids start at 5 so that they differ from the positions in the list. A lookup that took
    // the id for an index would fail.
    add_key_node(KF_LIGHT_TARGET, 5, -1);
    add_key_node(KF_OBJECT, 6, -1);
    add_key_node(KF_CAMERA, 7, -1);
    KeyframerNode* target = scene->keyframer_head;
    KeyframerNode* object = target->next;
    KeyframerNode* camera = object->next;

    // A light target has no slot for roll. The caller gets the same 0 as for a stored track, so
    // the code does not show whether the track was kept.
    EXPECT_EQ(lib_assign_track(TRACK_ROLL, 5, new_track()), 0u);  // not kept, still 0
    for (Track* t : target->tracks->slot)
        EXPECT_EQ(t, nullptr);
    Track* pos = new_track();
    EXPECT_EQ(lib_assign_track(TRACK_POSITION, 5, pos), 0u);
    EXPECT_EQ(target->tracks->slot[SLOT_TARGET_POSITION], pos);

    Track* rot = new_track();
    Track* hide = new_track();
    lib_assign_track(TRACK_ROTATION, 6, rot);
    lib_assign_track(TRACK_HIDE, 6, hide);
    EXPECT_EQ(object->tracks->slot[SLOT_OBJECT_ROTATION], rot);
    EXPECT_EQ(object->tracks->slot[SLOT_OBJECT_HIDE], hide);
    Track* fov = new_track();
    lib_assign_track(TRACK_FOV, 7, fov);
    EXPECT_EQ(camera->tracks->slot[SLOT_CAMERA_FOV], fov);
    // No node has id 8. That is an error, unlike a kind of track that the node does not keep.
    EXPECT_EQ(lib_assign_track(TRACK_POSITION, 8, new_track()), ERR_INTERNAL);
}

TEST(TrackSlots, Table)
{
    // Every kept (node type, kind) pair; everything else is -1.
    struct Case {
        uint32_t type, kind;
        int slot;
    };
    const Case kept[] = {
        {KF_CAMERA, TRACK_POSITION, SLOT_CAMERA_POSITION},
        {KF_CAMERA, TRACK_FOV, SLOT_CAMERA_FOV},
        {KF_CAMERA, TRACK_ROLL, SLOT_CAMERA_ROLL},
        {KF_CAMERA_TARGET, TRACK_POSITION, 0},
        {KF_LIGHT, TRACK_POSITION, 0},
        {KF_LIGHT, TRACK_COLOR, SLOT_LIGHT_COLOR},
        {KF_SPOTLIGHT, TRACK_POSITION, 0},
        {KF_SPOTLIGHT, TRACK_ROLL, SLOT_SPOT_ROLL},
        {KF_SPOTLIGHT, TRACK_COLOR, SLOT_SPOT_COLOR},
        {KF_LIGHT_TARGET, TRACK_POSITION, 0},
        {KF_OBJECT, TRACK_POSITION, SLOT_OBJECT_POSITION},
        {KF_OBJECT, TRACK_ROTATION, SLOT_OBJECT_ROTATION},
        {KF_OBJECT, TRACK_SCALE, SLOT_OBJECT_SCALE},
        {KF_OBJECT, TRACK_MORPH, SLOT_OBJECT_MORPH},
        {KF_OBJECT, TRACK_HIDE, SLOT_OBJECT_HIDE},
        {KF_AMBIENT, TRACK_COLOR, SLOT_AMBIENT_COLOR},
    };
    int count = 0;
    // Node types are single bits, so this loop visits seven of them, and with ten kinds that makes
    // 70 pairs. Each pair is looked up in the list above and counts as not kept when it is missing
    // there.
    for (uint32_t type = 1; type <= 64; type <<= 1) {
        for (uint32_t kind = 0; kind <= 9; ++kind) {
            int expected = -1;
            for (const Case& c : kept)
                if (c.type == type && c.kind == kind)
                    expected = c.slot;
            count += expected >= 0;
            EXPECT_EQ(lib_track_slot(type, kind), expected) << type << " kind " << kind;
        }
    }
    // Guards the table itself: a row with a type or kind outside the loops would never be
    // compared, and the count would fall below 16.
    EXPECT_EQ(count, 16);
    // 3 is two type bits at once, so it is not a node type and has no slot.
    EXPECT_EQ(lib_track_slot(3, TRACK_POSITION), -1);
}

// Writes the world-space box directly, since no scene update runs here to work it out.
Object* boxed(const char* name, Vector lo, Vector hi)
{
    Object* o = record<Object>(name, 0);
    o->world_box_min = lo;
    o->world_box_max = hi;
    return o;
}

// Two objects collide when their boxes overlap with some depth: a and b share 2 to 10 on each
// axis, while a and d meet at x = 10 and do not count. A camera or spotlight collides when its
// position or its target is inside the box. One of the two nodes must be an object, and the order
// of the arguments does not matter.
TEST_F(Lib, Collide)
{
    WorldNode* box = add(WORLD_OBJECT, boxed("a", {0, 0, 0}, {10, 10, 10}));
    WorldNode* inner = add(WORLD_OBJECT, boxed("b", {2, 2, 2}, {20, 20, 20}));
    WorldNode* far = add(WORLD_OBJECT, boxed("c", {30, 30, 30}, {40, 40, 40}));
    WorldNode* touching = add(WORLD_OBJECT, boxed("d", {10, 0, 0}, {20, 10, 10}));
    Camera* c = record<Camera>("cam", 1);
    c->position = Vector{10, 5, 5};  // exactly on a face: outside
    c->target = Vector{50, 50, 50};
    WorldNode* cam = add(WORLD_CAMERA, c);
    Light* omni = record<Light>("omni", 2);
    omni->type = LIGHT_OMNI;
    omni->position = Vector{50, 5, 5};
    omni->target = Vector{5, 5, 5};  // an omni light's target does not count
    WorldNode* omni_node = add(WORLD_LIGHT, omni);
    Light* spot = record<Light>("spot", 3);
    // A second bit is set so that the type has to be tested with a mask. Both lights have the same
    // position outside box a and the same target inside it, so the type alone decides the
    // different results.
    spot->type = LIGHT_SPOT | LIGHT_ATTENUATE;
    spot->position = Vector{50, 5, 5};
    spot->target = Vector{5, 5, 5};
    WorldNode* spot_node = add(WORLD_LIGHT, spot);
    WorldNode* mat = add(WORLD_MATERIAL, record<Material>("m", 4));
    WorldNode* amb = add(WORLD_AMBIENT, record<Ambient>("amb", 5));

    struct Case {
        WorldNode* a;
        WorldNode* b;
        uint32_t code;
        int32_t flag;
    };
    const Case cases[] = {
        {box, inner, 0, 1},
        {inner, box, 0, 1},
        {box, far, 0, 0},
        {box, touching, 0, 0},
        {box, cam, 0, 0},
        {cam, box, 0, 0},
        {box, omni_node, 0, 0},
        {box, spot_node, 0, 1},
        {spot_node, box, 0, 1},
        {box, mat, ERR_PARAM, 0},
        {mat, box, ERR_PARAM, 0},
        {box, amb, ERR_PARAM, 0},
        {cam, omni_node, ERR_PARAM, 0},
        {mat, amb, ERR_PARAM, 0},
    };
    for (const Case& k : cases) {
        // Starts at a value that is neither answer, so a call that returns 0 without writing the
        // flag is caught.
        int32_t flag = -1;
        EXPECT_EQ(lib_collide(k.a, k.b, flag), k.code);
        if (k.code == 0) {
            EXPECT_EQ(flag, k.flag);
        }
    }
    // The camera's position is still on the face and so outside. The hit now comes from the target
    // alone.
    c->target = Vector{5, 5, 5};
    int32_t flag = 0;
    EXPECT_EQ(lib_collide(box, cam, flag), 0u);
    EXPECT_EQ(flag, 1);
    // A node on the stack that is not linked into any list. Its type matches nothing known, which
    // gives ERR_INTERNAL, whereas known types that cannot collide give ERR_PARAM.
    WorldNode odd{99, box->record, nullptr, nullptr};
    EXPECT_EQ(lib_collide(box, &odd, flag), ERR_INTERNAL);
}

// Follows one scene from empty to filled and back. Freeing something empty gives ERR_NULL, so a
// second free is reported and does no harm to the lists.
TEST_F(Lib, FreeOperations)
{
    EXPECT_EQ(lib_free_world(nullptr), ERR_NULL);
    EXPECT_EQ(lib_free_world(scene), ERR_NULL);  // empty
    EXPECT_EQ(lib_free_motion(scene), ERR_NULL);
    EXPECT_EQ(lib_free_mesh(scene), ERR_NULL);
    EXPECT_EQ(lib_save_scene("x.3ds", scene), ERR_NOT_LOADED);
    Object* o = record<Object>("o", 1);
    o->vertex_count = 3;
    o->vertices = static_cast<Vertex*>(lib_alloc(3 * sizeof(Vertex)));
    add(WORLD_OBJECT, o);
    Material* m = record<Material>("m", 2);
    // The file name is a heap copy for the same reason as record names: it is released with its
    // material.
    m->texture_map.filename = lib_strdup("tex.tga");
    add(WORLD_MATERIAL, m);
    // With the transform path on, the mesh is refused and stays in place, because that path reads
    // the vertices on every pass.
    lib_state.flags = LIB_TRANSFORM;
    EXPECT_EQ(lib_free_mesh(scene), ERR_NULL);
    lib_state.flags = 0;
    EXPECT_EQ(lib_free_mesh(scene), 0u);
    EXPECT_EQ(o->vertices, nullptr);
    // The count outlives the array, so code that runs after lib_free_mesh must test the pointer
    // and not rely on vertex_count.
    EXPECT_EQ(o->vertex_count, 3);
    EXPECT_EQ(lib_save_scene("x.3ds", scene), ERR_FORMAT);  // the format has no saver
    add_key_node(KF_OBJECT, 0, -1);
    Track* t = new_track();
    Key* k = static_cast<Key*>(lib_alloc(sizeof(Key)));
    // With a key in the track, the free below has to go through the whole chain of node, track
    // set, track and key.
    t->first = k;
    lib_assign_track(TRACK_POSITION, 0, t);
    // Clears both the world and the keyframer lists but not the Scene itself, which the test reads
    // afterwards and TearDown releases.
    EXPECT_EQ(lib_free_scene(scene), 0u);
    EXPECT_EQ(scene->world_head, nullptr);
    EXPECT_EQ(scene->keyframer_tail, nullptr);
    EXPECT_EQ(lib_free_scene(scene), ERR_NULL);
}

TEST_F(Lib, AddReportsMemoryWithoutChangingTheLists)
{
    Object* o = record<Object>("o", 1);
    // 0 makes the very next allocation fail, and -1 below switches this off again. The record is
    // made before this line so that the failure falls on the list node.
    lib_fail_allocations_after(0);
    EXPECT_EQ(lib_add_world(WORLD_OBJECT, o), ERR_NO_MEMORY);
    EXPECT_EQ(lib_add_keyframer(KF_OBJECT, 0, -1, nullptr, o), ERR_NO_MEMORY);
    Scene* none = nullptr;
    EXPECT_EQ(lib_alloc_scene(none), ERR_NO_MEMORY);
    lib_fail_allocations_after(-1);
    EXPECT_EQ(scene->world_head, nullptr);
    EXPECT_EQ(scene->keyframer_head, nullptr);
    // The failed call did not take the record over, so it is still the caller's to release, the
    // name before the record that points to it.
    lib_release(o->name);
    lib_release(o);
    lib_done();
    // After lib_done there is no active scene to add to. That is checked before the arguments
    // matter, as the record here is null.
    EXPECT_EQ(lib_add_world(WORLD_OBJECT, nullptr), ERR_NOT_LOADED);
    EXPECT_EQ(lib_add_keyframer(KF_OBJECT, 0, -1, nullptr, nullptr), ERR_NOT_LOADED);
}

}  // namespace

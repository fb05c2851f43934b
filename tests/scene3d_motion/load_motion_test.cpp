// The 3DS keyframer pass: node ids, special nodes, parents, track and key headers, key values
// per kind, accumulated rotations, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kf_writer.h"
#include "scene3d/chunk_ids.h"
#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"

namespace {

using namespace kf_test;

// Box and Child meshes and a camera, then the keyframer section from `body`.
template <typename Body>
TdsWriter file_with(Body body, uint32_t end_frame = 100)
{
    // Chunks nest by call order: each tds_end closes the innermost open chunk. So `body` must
    // close every node and track it opens, or the three ends after it would close the wrong
    // chunks.
    TdsWriter w;
    tds_begin_file(w);
    // These three names are what the node headers in `body` look up. A test that wants a failed
    // lookup uses a name not written here, such as "Nobody" or "Ghost".
    mesh(w, "Box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    mesh(w, "Child", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
    camera(w, "Cam", {0, -10, 0}, {0, 0, 0});
    tds_end(w);  // CHUNK_EDITOR
    begin_keyframer(w, 0, end_frame);
    body(w);
    tds_end(w);  // CHUNK_KEYFRAMER
    tds_end(w);  // CHUNK_MAIN
    return w;
}

TEST(LoadMotion, NodesWithoutIdChunksCountFromZero)
{
    Loaded s(file_with([](TdsWriter& w) {
                 // No node passes an id, so each takes the next number from 0. The parent
                 // arguments are such numbers: Child's 0 is Box and Cam's 1 is Child.
                 begin_node(w, 0xB002, "Box", -1);
                 tds_end(w);
                 begin_node(w, 0xB002, "Child", 0);
                 tds_end(w);
                 begin_node(w, 0xB003, "Cam", 1);
                 tds_end(w);
                 // The target node names the same camera but has a parent of its own. Its -1 must
                 // end up in target_parent and leave the parent set by the node before it alone.
                 begin_node(w, 0xB004, "Cam", -1);
                 tds_end(w);
             }),
             "noids");
    ASSERT_EQ(s.world, 0u);
    ASSERT_EQ(s.motion, 0u);
    const int32_t ids[] = {0, 1, 2, 3};
    const uint32_t types[] = {KF_OBJECT, KF_OBJECT, KF_CAMERA, KF_CAMERA_TARGET};
    for (int i = 0; i < 4; ++i) {
        // ASSERT rather than EXPECT, because the next lines dereference the node.
        ASSERT_NE(s.node(i), nullptr);
        EXPECT_EQ(s.node(i)->node_id, ids[i]);
        EXPECT_EQ(s.node(i)->type, types[i]);
    }
    auto* box = s.find<Object>("Box");
    auto* child = s.find<Object>("Child");
    auto* cam = s.find<Camera>("Cam");
    // The link is kept twice: nodes point at their parent node, while world records hold the id of
    // the parent's record, or -1 for none.
    EXPECT_EQ(s.node(1)->parent, s.node(0));
    EXPECT_EQ(s.node(0)->first_child, s.node(1));
    EXPECT_EQ(child->parent, box->id);
    EXPECT_EQ(box->parent, -1);
    EXPECT_EQ(cam->parent, child->id);
    EXPECT_EQ(cam->target_parent, -1);
    // Camera node and target node share one record, since both are found by the name "Cam".
    EXPECT_EQ(s.node(2)->record, cam);
    EXPECT_EQ(s.node(3)->record, cam);
}

TEST(LoadMotion, NodeIdChunksAndParents)
{
    Loaded s(file_with([](TdsWriter& w) {
                 begin_node(w, 0xB002, "Box", -1, 5);
                 tds_end(w);
                 // Parents are given by node id and not by place in the file: 5 is Box, though Box
                 // is the first node.
                 begin_node(w, 0xB002, "Child", 5, 9);
                 tds_end(w);
                 begin_node(w, 0xB003, "Cam", -1);  // no id chunk: the number after the last one
                 tds_end(w);
             }),
             "ids");
    ASSERT_EQ(s.motion, 0u);
    EXPECT_EQ(s.node(0)->node_id, 5);
    EXPECT_EQ(s.node(1)->node_id, 9);
    EXPECT_EQ(s.node(2)->node_id, 10);
    EXPECT_EQ(s.node(1)->parent, s.node(0));
    EXPECT_EQ(s.find<Object>("Child")->parent, s.find<Object>("Box")->id);
}

TEST(LoadMotion, DummyAmbientAndDisplayHidden)
{
    Loaded s(file_with([](TdsWriter& w) {
                 begin_node(w, 0xB001, "$AMBIENT$", -1, 0);
                 tds_end(w);
                 // A dummy has no mesh in the file. The loader makes an empty object for it and
                 // names it after the instance name, so the lookup below asks for "Helper" and not
                 // for "$$$DUMMY".
                 begin_node(w, 0xB002, "$$$DUMMY", -1, 1);
                 instance_name(w, "Helper");
                 tds_end(w);
                 // Parent 1 is the dummy, id 2 is Box's own, and the 0x0800 from the node header
                 // must show up as OBJ_DISPLAY_HIDDEN on the record.
                 begin_node(w, 0xB002, "Box", 1, 2, 0x0800);
                 tds_end(w);
                 begin_node(w, 0xB001, "Box", -1,
                            3);  // an ambient node of another name animates nothing
                 tds_end(w);
             }),
             "dummy");
    ASSERT_EQ(s.motion, 0u);
    auto* helper = s.find<Object>("Helper");
    ASSERT_NE(helper, nullptr);
    // Records made by the keyframer pass get the node id plus 1024: 1 gives 1025 here, and the
    // ambient node's 0 gives 1024 below.
    EXPECT_EQ(helper->id, 1 + 1024);
    EXPECT_EQ(helper->flags, OBJ_DUMMY);
    EXPECT_EQ(helper->vertex_count, 0);
    EXPECT_EQ(s.node(1)->record, helper);
    auto* amb = s.find<Ambient>("$AMBIENT$");
    ASSERT_NE(amb, nullptr);
    EXPECT_EQ(amb->id, 1024);
    EXPECT_EQ(s.node(0)->record, amb);
    // The node keeps its place in the list but has no record, so code that walks the nodes has to
    // allow for a null record.
    EXPECT_EQ(s.node(3)->record, nullptr);
    auto* box = s.find<Object>("Box");
    EXPECT_EQ(box->flags, OBJ_DISPLAY_HIDDEN);
    EXPECT_EQ(box->parent, helper->id);
}

TEST(LoadMotion, NamesSharedAcrossKinds)
{
    // A material named like an object comes first in the file: nodes and morph keys still
    // find the object.
    TdsWriter w;
    // Written out by hand because file_with has no place for a material ahead of the meshes, and
    // the order of the two is the point of the test.
    tds_begin_file(w);
    tds_begin(w, CHUNK_MATERIAL);
    tds_begin(w, CHUNK_MATERIAL_NAME);
    tds_string(w, "Box");
    tds_end(w);
    tds_end(w);
    mesh(w, "Box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Closes the editor section. The three ends further down close the node, the keyframer section
    // and the file's main chunk.
    tds_end(w);
    begin_keyframer(w, 0, 100);
    begin_node(w, 0xB002, "Box", -1);
    morph_track(w, {{0, "Box"}});
    tds_end(w);
    tds_end(w);
    tds_end(w);
    Loaded s(w, "shared");
    ASSERT_EQ(s.motion, 0u);
    WorldNode* first = nullptr;
    // Confirms the setup: a search by name alone really does meet the material first, so a loader
    // that ignored the kind would attach the node to it.
    lib_find_by_name("Box", first);
    ASSERT_EQ(first->type, WORLD_MATERIAL);
    WorldNode* obj = nullptr;
    lib_find_first(WORLD_OBJECT, obj);
    EXPECT_EQ(s.node(0)->record, obj->record);
    // A morph key stores the id of its target's record, not a pointer or a name.
    EXPECT_EQ(s.node(0)->tracks->slot[SLOT_OBJECT_MORPH]->first->value.i[0], lib_record_id(obj));
}

TEST(LoadMotion, TrackHeaderFlags)
{
    // The low two bits of the header choose the mode: 0 and 1 play once, 2 repeats, 3 loops.
    // Higher bits have no say, so 0x42, whose low bits are 2, repeats as well.
    struct Case {
        uint16_t header;
        uint32_t flags;
    } cases[] = {
        {0, TRACK_NONE}, {1, TRACK_NONE}, {2, TRACK_REPEAT}, {3, TRACK_LOOP}, {0x42, TRACK_REPEAT}};
    for (const Case& c : cases) {
        Loaded s(file_with([&](TdsWriter& w) {
                     begin_node(w, 0xB002, "Box", -1);
                     vector_track(w, 0xB020, {{0, {1, 2, 3}}, {50, {4, 5, 6}}}, c.header);
                     tds_end(w);
                 }),
                 "flags");
        ASSERT_EQ(s.motion, 0u);
        Track* t = s.node(0)->tracks->slot[SLOT_OBJECT_POSITION];
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->flags, c.flags) << c.header;
        EXPECT_EQ(t->key_count, 2u);
        // The track's length is the frame of its last key, here 50, and not the scene's end frame
        // of 100.
        EXPECT_EQ(t->frames, 50.0f);
        EXPECT_EQ(t->first->value.f[1], 3.0f);  // y and z swapped
        EXPECT_EQ(t->first->value.f[2], 2.0f);
    }
}

TEST(LoadMotion, KeyHeaderSplineFloats)
{
    Loaded s(file_with([](TdsWriter& w) {
                 begin_node(w, 0xB003, "Cam", -1);
                 begin_track(w, CHUNK_TRACK_FOV, 0, 2);
                 // Bits 0-4 and two more (5 and 15) whose floats are read and dropped.
                 key_header(w, 0x10005, 0x803F, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 9.0f, 9.0f});
                 // The value follows all the floats announced by the flags. A reader that left the
                 // two 9.0s unread would take the first of them for the field of view instead of
                 // 45.
                 tds_float(w, 45);
                 // Only bit 2 is set, so a single float follows and it belongs to bias. Floats are
                 // matched to fields by bit, not by their place in the list.
                 key_header(w, 20, 0x0004, {-0.5f});
                 tds_float(w, 60);
                 tds_end(w);
                 tds_end(w);
             }),
             "spline");
    ASSERT_EQ(s.motion, 0u);
    Track* t = s.node(0)->tracks->slot[SLOT_CAMERA_FOV];
    ASSERT_NE(t, nullptr);
    const Key* k = t->first;
    EXPECT_EQ(k->frame, 5.0f);  // the low 16 bits of the frame
    EXPECT_EQ(k->tension, 0.1f);
    EXPECT_EQ(k->continuity, 0.2f);
    EXPECT_EQ(k->bias, 0.3f);
    EXPECT_EQ(k->ease_to, 0.4f);
    EXPECT_EQ(k->ease_from, 0.5f);
    EXPECT_EQ(k->value.f[0], 45.0f);
    EXPECT_EQ(k->next->bias, -0.5f);
    // A parameter whose bit is clear stays at 0 and does not carry over from the key before.
    EXPECT_EQ(k->next->tension, 0.0f);
    EXPECT_EQ(k->next->value.f[0], 60.0f);
    EXPECT_NE(k->tangent_out[0], 0.0f);  // prepared
}

TEST(LoadMotion, HideMorphColorAndPivot)
{
    Loaded s(file_with([](TdsWriter& w) {
                 begin_node(w, 0xB002, "Box", -1);
                 pivot(w, {1, 2, 3});
                 // Hide keys carry a frame and no value. The loader fills in the values by turns,
                 // starting with hidden: 1 at frame 10, 0 at 20, 1 at 30.
                 hide_track(w, {10, 20, 30});
                 morph_track(w, {{0, "Child"}, {40, "Box"}});
                 tds_end(w);
             }),
             "hide");
    ASSERT_EQ(s.motion, 0u);
    auto* box = s.find<Object>("Box");
    TrackSet* set = s.node(0)->tracks;
    Track* hide = set->slot[SLOT_OBJECT_HIDE];
    ASSERT_NE(hide, nullptr);
    const int32_t values[] = {1, 0, 1};
    const Key* k = hide->first;
    for (int i = 0; i < 3; ++i, k = k->next) {
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->value.i[0], values[i]);
        EXPECT_EQ(k->frame, 10.0f * (i + 1));
    }
    Track* morph = set->slot[SLOT_OBJECT_MORPH];
    ASSERT_NE(morph, nullptr);
    EXPECT_EQ(morph->first->value.i[0], s.find<Object>("Child")->id);
    EXPECT_EQ(morph->first->next->value.i[0], box->id);
    // The pivot (swapped) is taken off the vertices.
    EXPECT_EQ(box->pivot.y, 3.0f);
    // The file's pivot (1, 2, 3) becomes (1, 3, 2) after the swap, and vertex 1 is (1, 0, 0), so
    // (1-1, 0-3, 0-2) = (0, -3, -2) is left.
    EXPECT_EQ(box->vertices[1].position.x, 0.0f);
    EXPECT_EQ(box->vertices[1].position.y, -3.0f);
    EXPECT_EQ(box->vertices[1].position.z, -2.0f);

    // Starts at a value that no key holds, so an evaluation that writes nothing is noticed. A hide
    // value holds until the next key: frame 15 still has that of the key at 10, frame 25 that of
    // the key at 20.
    int32_t hidden = -1;
    eval_hide(hide, 15, hidden);
    EXPECT_EQ(hidden, 1);
    eval_hide(hide, 25, hidden);
    EXPECT_EQ(hidden, 0);
}

TEST(LoadMotion, RotationsAccumulate)
{
    const float half_pi = static_cast<float>(M_PI / 2);
    Loaded s(
        file_with([&](TdsWriter& w) {
            // Each row is a frame, an angle and an axis. The angles are relative to the key
            // before, as the file stores them.
            begin_node(w, 0xB002, "Box", -1);
            // About the file's z axis, the library's y axis.
            rotation_track(w, {{0, 0, 0, 0, 1}, {10, half_pi, 0, 0, 1}, {20, half_pi, 0, 0, 1}});
            tds_end(w);
        }),
        "rot");
    ASSERT_EQ(s.motion, 0u);
    Track* t = s.node(0)->tracks->slot[SLOT_OBJECT_ROTATION];
    ASSERT_NE(t, nullptr);
    const Key* k2 = t->first->next->next;
    EXPECT_FLOAT_EQ(t->first->next->value.f[0], half_pi);
    // 0 + pi/2 + pi/2 = pi. The sum is kept as an angle because the quaternion alone cannot tell a
    // full turn from none.
    EXPECT_FLOAT_EQ(k2->value.f[0], 2 * half_pi);  // cumulative angle
    EXPECT_EQ(k2->value.f[1], 0.0f);               // axis (x, z, y)
    EXPECT_EQ(k2->value.f[2], 1.0f);
    EXPECT_EQ(k2->value.f[3], 0.0f);
    // Half a turn about y: w about 0, y about 1.
    EXPECT_NEAR(k2->abs_rotation.w, 0.0f, 1e-6f);
    EXPECT_NEAR(k2->abs_rotation.y, 1.0f, 1e-6f);
    EXPECT_NEAR(k2->abs_rotation.z, 0.0f, 1e-6f);

    // Keys hit exactly at their frames.
    Quat q{};
    // The frame of the second key, where interpolation must give back that key's accumulated
    // quarter turn.
    eval_rotation(t, 10, q);
    EXPECT_NEAR(q.w, t->first->next->abs_rotation.w, 1e-6f);
    EXPECT_NEAR(q.y, t->first->next->abs_rotation.y, 1e-6f);
}

TEST(LoadMotion, LoadEvaluatesFrameZero)
{
    Loaded s(file_with(
                 [](TdsWriter& w) {
                     // Nothing here calls scene_update. The values checked below are there only
                     // because loading the motion evaluates the first frame itself.
                     begin_node(w, 0xB002, "Box", -1);
                     vector_track(w, 0xB020, {{0, {7, 8, 9}}, {100, {0, 0, 0}}});
                     vector_track(w, 0xB022, {{0, {1, 1, 1}}});
                     rotation_track(w, {{0, 0, 0, 0, 1}});
                     tds_end(w);
                 },
                 200),
             "eval");
    ASSERT_EQ(s.motion, 0u);
    EXPECT_EQ(s.scene->start_frame, 0.0f);
    EXPECT_EQ(s.scene->end_frame, 200.0f);
    EXPECT_EQ(s.scene->current_frame, 0.0f);
    auto* box = s.find<Object>("Box");
    // The position key (7, 8, 9) reads (7, 9, 8) in library axes. Translation sits in the last
    // column of the matrix, so m[2][3] is the z of 8, and with unit scale and no rotation m[0][0]
    // stays 1.
    EXPECT_EQ(box->translate.x, 7.0f);
    EXPECT_EQ(box->translate.y, 9.0f);
    EXPECT_EQ(box->matrix.m[0][0], 1.0f);
    EXPECT_EQ(box->matrix.m[2][3], 8.0f);
}

TEST(LoadMotion, Failures)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*body)(TdsWriter&);
        uint32_t code;
    } cases[] = {
        {"missing node name",
         [](TdsWriter& w) {
             begin_node(w, 0xB002, "Nobody", -1);
             tds_end(w);
         },
         ERR_INTERNAL},
        {"camera node naming an object",
         [](TdsWriter& w) {
             // The name exists but belongs to another kind of record. A node accepts only a record
             // of its own kind, and the next case tries it the other way round.
             begin_node(w, 0xB003, "Box", -1);
             tds_end(w);
         },
         ERR_INTERNAL},
        {"object node naming a camera",
         [](TdsWriter& w) {
             begin_node(w, 0xB002, "Cam", -1);
             tds_end(w);
         },
         ERR_INTERNAL},
        {"dummy in a light node",
         [](TdsWriter& w) {
             // The name that makes a new object in an object node is an error in a node of another
             // type.
             begin_node(w, 0xB005, "$$$DUMMY", -1);
             tds_end(w);
         },
         ERR_INTERNAL},
        {"morph target that is no object",
         [](TdsWriter& w) {
             begin_node(w, 0xB002, "Box", -1);
             morph_track(w, {{0, "Cam"}});
             tds_end(w);
         },
         ERR_INTERNAL},
        {"missing morph target",
         [](TdsWriter& w) {
             begin_node(w, 0xB002, "Box", -1);
             morph_track(w, {{0, "Ghost"}});
             tds_end(w);
         },
         ERR_INTERNAL},
        {"key count beyond the chunk",
         [](TdsWriter& w) {
             begin_node(w, 0xB002, "Box", -1);
             // The header announces 60000 keys and one follows. A loader that went by the count
             // would run past the end of the chunk into whatever comes next.
             begin_track(w, CHUNK_TRACK_POSITION, 0, 60000);
             key_header(w, 0);
             tds_vector(w, 1, 2, 3);
             tds_end(w);
             tds_end(w);
         },
         ERR_CORRUPTED},
        {"key cut short",
         [](TdsWriter& w) {
             begin_node(w, 0xB002, "Box", -1);
             begin_track(w, CHUNK_TRACK_ROTATION, 0, 1);
             key_header(w, 0, 0x0001, {0.5f});
             tds_vector(w, 1, 2, 3);  // 12 bytes of the 16 a rotation needs, 4 of them the tension
             tds_end(w);
             tds_end(w);
         },
         ERR_CORRUPTED},
        {"frame range cut short",
         [](TdsWriter& w) {
             // The chunk should hold a start and an end frame, and only the start is written.
             tds_begin(w, CHUNK_FRAMES);
             tds_u32(w, 0);
             tds_end(w);
         },
         ERR_CORRUPTED},
    };
    for (const Case& c : cases) {
        // A second scene is made the active one before the load, so the check below shows that a
        // failing load puts back the scene it found.
        Scene* other = nullptr;
        lib_alloc_scene(other);
        TdsWriter w = file_with(c.body);
        std::string path = temp_path("fail");
        ASSERT_TRUE(tds_save(w, path));
        lib_init(0);
        Scene* scene = nullptr;
        lib_alloc_scene(scene);
        // Each body spoils only the keyframer section, so the world must load. Otherwise the code
        // checked next could come from the wrong pass.
        ASSERT_EQ(lib_load_world(path.c_str(), scene), 0u) << c.what;
        lib_set_active_scene(other);
        EXPECT_EQ(lib_load_motion(path.c_str(), scene), c.code) << c.what;
        // No half-built tree may stay behind, even when the error comes after nodes or keys were
        // already made.
        EXPECT_EQ(scene->keyframer_head, nullptr) << c.what;
        EXPECT_EQ(lib_state.active_scene, other) << c.what;
        // The contents go first, then the Scene itself. The other order would read a scene that is
        // already released.
        lib_free_scene(scene);
        lib_release(scene);
        lib_release(other);
    }
}

TEST(LoadMotion, ShortOfMemory)
{
    // Every allocation of a successful keyframer pass, made to fail in turn: each gives 1,
    // with the keyframer tree freed and the other scene active again.
    TdsWriter w = file_with([](TdsWriter& w) {
        begin_node(w, 0xB001, "$AMBIENT$", -1);
        vector_track(w, 0xB025, {{0, {0.1f, 0.2f, 0.3f}}});
        tds_end(w);
        begin_node(w, 0xB002, "$$$DUMMY", -1);
        instance_name(w, "Helper");
        tds_end(w);
        // Parent 1 is the dummy, since nodes without ids count from 0 in file order. The body
        // mixes created records, several kinds of track and a parent link to reach many different
        // allocations.
        begin_node(w, 0xB002, "Box", 1);
        vector_track(w, 0xB020, {{0, {1, 2, 3}}, {50, {4, 5, 6}}});
        rotation_track(w, {{0, 0, 0, 0, 1}, {50, 1, 0, 0, 1}});
        morph_track(w, {{0, "Child"}});
        hide_track(w, {10});
        tds_end(w);
        begin_node(w, 0xB003, "Cam", -1);
        scalar_track(w, 0xB024, {{0, 5}});
        tds_end(w);
    });
    std::string path = temp_path("memory");
    ASSERT_TRUE(tds_save(w, path));
    lib_init(LIB_HIERARCHY);
    Scene* other = nullptr;
    Scene* scene = nullptr;
    lib_alloc_scene(other);
    lib_alloc_scene(scene);
    // The world is loaded once, before allocations are made to fail. Every round then loads the
    // motion into this same scene, so a failed round must leave it fit for another try.
    ASSERT_EQ(lib_load_world(path.c_str(), scene), 0u);
    int failures = 0;
    // The loop ends at the first load that succeeds. The limit of 200 only keeps it from running
    // on if none does.
    for (long n = 0; n < 200; ++n) {
        lib_set_active_scene(other);
        // With n at 0 the very first allocation fails, with 1 the second, and so on. The -1 after
        // the load switches this off again before anything else allocates.
        lib_fail_allocations_after(n);
        uint32_t code = lib_load_motion(path.c_str(), scene);
        lib_fail_allocations_after(-1);
        EXPECT_EQ(lib_state.active_scene, other) << "allocation " << n;
        if (code == 0)
            break;
        EXPECT_EQ(code, ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(scene->keyframer_head, nullptr) << "allocation " << n;
        ++failures;
    }
    // Guards against a loop that proves nothing: if the load succeeded at once, every check inside
    // would be skipped.
    EXPECT_GE(failures, 20);
    // Holds only if the loop was left through a successful load, since a failed round leaves the
    // head null.
    ASSERT_NE(scene->keyframer_head, nullptr);
    lib_free_scene(scene);
    lib_release(scene);
    lib_release(other);
}

TEST(LoadMotion, RefusedBeforeReading)
{
    lib_init(0);
    Scene* scene = nullptr;
    lib_alloc_scene(scene);
    // The world is required before the file is looked at, so the name need not exist. A null scene
    // is answered with the same code.
    EXPECT_EQ(lib_load_motion("whatever.3ds", scene), ERR_NOT_LOADED);  // no world yet
    EXPECT_EQ(lib_load_motion("whatever.3ds", nullptr), ERR_NOT_LOADED);
    TdsWriter w = file_with([](TdsWriter&) {});
    std::string path = temp_path("refused");
    ASSERT_TRUE(tds_save(w, path));
    ASSERT_EQ(lib_load_world(path.c_str(), scene), 0u);
    // With a world loaded the call gets further. The test writes no scene.obj, yet the answer is
    // about the format, so the name is judged before the file is opened.
    EXPECT_EQ(lib_load_motion("scene.obj", scene), ERR_FORMAT);
    EXPECT_EQ(lib_load_motion((::testing::TempDir() + "no_such_file.3ds").c_str(), scene),
              ERR_NO_FILE);
    // A keyframer section without nodes loads, with no animation.
    EXPECT_EQ(lib_load_motion(path.c_str(), scene), 0u);
    // A null head together with code 0 is a valid result, so the head alone does not tell failure
    // from an empty section.
    EXPECT_EQ(scene->keyframer_head, nullptr);
    lib_free_scene(scene);
    lib_release(scene);
}

}  // namespace

// scene_update: tracks into records, object flags and matrices, hierarchy, cameras and the
// transform path with morphing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "effects/scene_glue.h"
#include "motion_fixtures.h"
#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"
#include "scene3d/scene_update.h"

namespace {

using motion_test::int_track;
using motion_test::SceneBuilder;
using motion_test::vector_track;

// Each component is compared with an absolute tolerance, so callers pass a wider tol when the
// expected values are large. The checks are non-fatal, so one call can report all three
// components; a failure is reported at the lines below and not at the caller.
void expect_vec(const Vector& v, float x, float y, float z, float tol = 1e-4f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// One error code stands for three stages of an unfinished scene: the library started with no scene
// built, a scene with nothing in its world, and a world holding an object but no keyframer node.
TEST(SceneUpdate, NotLoaded)
{
    lib_init(0);
    EXPECT_EQ(scene_update(), ERR_NOT_LOADED);
    SceneBuilder s;
    EXPECT_EQ(scene_update(), ERR_NOT_LOADED);  // empty world
    s.object("Box", {});
    EXPECT_EQ(scene_update(), ERR_NOT_LOADED);  // no keyframer tree
}

// The view runs along +z with no roll, so the rotation part is the identity and the last column is
// minus the camera position. The target (1, 2, 8) would land on (0, 0, 5).
TEST(SceneUpdate, CameraLookingDownZ)
{
    SceneBuilder s;
    Camera* cam = s.camera({1, 2, 3}, {1, 2, 8});
    // The arguments are the node type, the node id, the parent's id and the record to animate. A
    // parent id of -1 puts the node at the top of the tree.
    s.node(KF_CAMERA, 0, -1, cam);
    ASSERT_EQ(scene_update(), 0u);
    const float want[3][4] = {{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(cam->matrix.m[r][c], want[r][c], 1e-6f) << r << c;
}

// Checks the camera matrix by its effect, not by its elements: the position goes to the origin and
// the target to (0, 0, distance). For the first case the distance is sqrt(9 + 16 + 144) = 13. Roll
// turns about the view axis, so it must not move either point.
TEST(SceneUpdate, CameraTargetLandsOnZAxis)
{
    struct Case {
        Vector pos, target;
        float roll;
    } cases[] = {
        {{0, 0, 0}, {3, 4, 12}, 0}, {{5, -2, 7}, {-4, 10, 1}, 33}, {{1, 1, 1}, {1, 9, 1.5f}, -120}};
    for (const Case& c : cases) {
        SceneBuilder s;
        Camera* cam = s.camera(c.pos, c.target, c.roll);
        s.node(KF_CAMERA, 0, -1, cam);
        scene_update();
        Vector t, p, d;
        mat_transform(cam->matrix, c.target, t);
        mat_transform(cam->matrix, c.pos, p);
        vec_sub(c.target, c.pos, d);
        // The tolerance is ten times wider here than for the position, because the target lies up
        // to about 16 units away and rounding grows with the distance.
        expect_vec(t, 0, 0, vec_length(d), 1e-3f);
        expect_vec(p, 0, 0, 0, 1e-4f);
    }
}

// Fixes the sign of roll: at +90 degrees the world's up vector appears along -x in camera space. A
// matrix built with the opposite sign would give +x. The camera sits at the origin, so translation
// cannot hide an error.
TEST(SceneUpdate, CameraRollTurnsUpToMinusX)
{
    SceneBuilder s;
    Camera* cam = s.camera({0, 0, 0}, {0, 0, 5}, 90);
    s.node(KF_CAMERA, 0, -1, cam);
    scene_update();
    Vector up{0, 1, 0}, out;
    mat_rotate(cam->matrix, up, out);
    expect_vec(out, -1, 0, 0, 1e-6f);
}

TEST(SceneUpdate, ProjectionScales)
{
    SceneBuilder s;
    Camera* cam = s.camera({0, 0, 0}, {0, 0, 1});
    cam->width = 320;
    cam->fov = 60;
    cam->aspect = SCENE_ASPECT;
    s.node(KF_CAMERA, 0, -1, cam);
    scene_update();
    // Half the width over the tangent of half the fov: 160 / tan(30 degrees) = 277.128. The
    // vertical scale below is that times about 0.82, with the aspect field set to SCENE_ASPECT.
    EXPECT_NEAR(cam->scale_x, 277.128f, 1e-3f);
    EXPECT_NEAR(cam->scale_y, 227.245f, 1e-3f);
}

// With position and target equal, the view vector has length zero and no axis can be taken from
// it. The pass must then leave the rotation and translation alone instead of dividing by zero.
TEST(SceneUpdate, CameraWithoutDirectionKeepsItsMatrix)
{
    SceneBuilder s;
    Camera* cam = s.camera({4, 4, 4}, {4, 4, 4});
    s.node(KF_CAMERA, 0, -1, cam);
    scene_update();
    // The first time: identity.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cam->matrix.m[r][c], r == c ? 1.0f : 0.0f) << r << c;
    // A real direction gives the camera a matrix that is not the identity, since its translation
    // is not zero. The next pass without a direction can then show that the last good matrix
    // stays, and is not reset.
    cam->target = {4, 4, 9};
    scene_update();
    Matrix before = cam->matrix;
    cam->target = cam->position;
    scene_update();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cam->matrix.m[r][c], before.m[r][c]) << r << c;
    // The projection scales do not need a direction, so they have to stay finite even when the
    // matrix could not be rebuilt.
    EXPECT_TRUE(std::isfinite(cam->scale_x));
}

// Two nodes share one Camera record: the KF_CAMERA node drives position, fov and roll, while the
// KF_CAMERA_TARGET node drives the target. Frame 50 is halfway between the keys, so x goes from 0
// and 10 to 5, and fov from 40 and 80 to 60.
TEST(SceneUpdate, CameraTracks)
{
    SceneBuilder s;
    Camera* cam = s.camera({0, 0, 0}, {0, 0, 1});
    s.node(KF_CAMERA, 0, -1, cam);
    s.node(KF_CAMERA_TARGET, 1, -1, cam);
    s.track(TRACK_POSITION, 0, vector_track({{0, {0, 0, 0}}, {100, {10, 0, 0}}}));
    Track* fov = motion_test::new_track();
    motion_test::add_key(fov, 0)->value.f[0] = 40;
    motion_test::add_key(fov, 100)->value.f[0] = 80;
    // These keys are filled in by hand, so the spline is prepared after both are in the track and
    // before a pass evaluates it.
    prepare_spline(fov);
    s.track(TRACK_FOV, 0, fov);
    // A track with a single key at frame 0 holds its value at later frames, so the target is still
    // (0, 0, 50) at frame 50.
    s.track(TRACK_POSITION, 1, vector_track({{0, {0, 0, 50}}}));
    s.at(50);
    scene_update();
    expect_vec(cam->position, 5, 0, 0);
    expect_vec(cam->target, 0, 0, 50);
    EXPECT_FLOAT_EQ(cam->fov, 60);
    EXPECT_EQ(cam->roll, 0.0f);  // no roll track: the field stays
}

TEST(SceneUpdate, ObjectMatrixIsRotationTranslationTimesScale)
{
    SceneBuilder s(0);
    Object* o = s.object("Box", {});
    s.node(KF_OBJECT, 0, -1, o);
    s.track(TRACK_POSITION, 0, vector_track({{0, {1, 2, 3}}}));
    // The three factors differ so that a wrong order shows. Turning before scaling would stretch
    // the turned x axis by 3 instead of 2 and give (1, 5, 3) in the first check below.
    s.track(TRACK_SCALE, 0, vector_track({{0, {2, 3, 4}}}));
    Track* rot = motion_test::new_track();
    Key* k = motion_test::add_key(rot, 0);
    // The absolute rotation is written straight into the one key: a quarter turn about z, which
    // takes +x to +y and +y to -x.
    quat_from_angle_axis(static_cast<float>(M_PI / 2), 0, 0, 1, k->abs_rotation);
    s.track(TRACK_ROTATION, 0, rot);
    scene_update();
    Vector x{1, 0, 0}, y{0, 1, 0}, out;
    mat_transform(o->matrix, x, out);
    expect_vec(out, 1, 4, 3);  // 2 along x, turned onto y, then moved
    // The y axis is stretched to (0, 3, 0), turned to (-3, 0, 0) and moved by (1, 2, 3), which
    // gives (-2, 2, 3).
    mat_transform(o->matrix, y, out);
    expect_vec(out, -2, 2, 3);
}

// Matrices are written by walking the nodes, so an object that no node refers to keeps the zeros
// its record started with. The object with a node but no tracks gets the identity.
TEST(SceneUpdate, ObjectsWithoutNodesKeepTheirMatrix)
{
    SceneBuilder s;
    Object* still = s.object("Still", {});
    Object* moving = s.object("Moving", {});
    s.node(KF_OBJECT, 0, -1, moving);
    scene_update();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(still->matrix.m[r][c], 0.0f);
    EXPECT_EQ(moving->matrix.m[0][0], 1.0f);
}

TEST(SceneUpdate, HideAndMorphFlags)
{
    SceneBuilder s(0);
    Object* o = s.object("Box", {});
    Object* a = s.object("A", {});
    s.node(KF_OBJECT, 0, -1, o);
    // Hide keys act as switches that hold until the next key: hidden from frame 10, shown again
    // from frame 20. Frame 5 lies before the first key and counts as shown.
    s.track(TRACK_HIDE, 0, int_track({{10, 1}, {20, 0}}));
    // The morph flag is expected at every frame tried, although the one morph key is at frame 30.
    // It is also set without LIB_MORPH, as this scene is built with no flags.
    s.track(TRACK_MORPH, 0, int_track({{30, a->id}}));
    struct Case {
        float frame;
        uint32_t flags;
    } cases[] = {{10, OBJ_HIDDEN | OBJ_MORPH},
                 {15, OBJ_HIDDEN | OBJ_MORPH},
                 {5, OBJ_MORPH},
                 {25, OBJ_MORPH}};
    // The frames run 10, 15, 5, 25, so the step back to 5 shows that the hidden bit is cleared
    // when time moves backwards. The whole flags word is compared, so a stray bit would fail too.
    for (const Case& c : cases) {
        s.at(c.frame);
        scene_update();
        EXPECT_EQ(o->flags, c.flags) << c.frame;
    }
    // Flags set by hand are cleared when there are no tracks to hold them.
    Object* b = s.object("B", {});
    s.node(KF_OBJECT, 1, -1, b);
    b->flags = OBJ_HIDDEN | OBJ_MORPH | OBJ_DUMMY;
    scene_update();
    // The pass clears the hide and morph bits but leaves OBJ_DUMMY, so it must mask its own bits
    // and not overwrite the word.
    EXPECT_EQ(b->flags, OBJ_DUMMY);
}

// With LIB_HIERARCHY each matrix includes its ancestors: the child lands at (10, 5, 0) and the
// grandchild at (10, 5, 1). Without it each object has its own track's position alone, so the
// child's x falls back to 0.
TEST(SceneUpdate, HierarchyOnAndOff)
{
    for (uint32_t flags : {LIB_HIERARCHY, 0u}) {
        SceneBuilder s(flags);
        Object* parent = s.object("Parent", {});
        Object* child = s.object("Child", {});
        Object* grandchild = s.object("Grandchild", {});
        s.node(KF_OBJECT, 0, -1, parent);
        s.node(KF_OBJECT, 1, 0, child);
        s.node(KF_OBJECT, 2, 1, grandchild);
        s.track(TRACK_POSITION, 0, vector_track({{0, {10, 0, 0}}}));
        s.track(TRACK_POSITION, 1, vector_track({{0, {0, 5, 0}}}));
        s.track(TRACK_POSITION, 2, vector_track({{0, {0, 0, 1}}}));
        scene_update();
        scene_update();  // nothing accumulates from frame to frame
        if (flags) {
            EXPECT_FLOAT_EQ(child->matrix.m[0][3], 10);
            EXPECT_FLOAT_EQ(child->matrix.m[1][3], 5);
            EXPECT_FLOAT_EQ(grandchild->matrix.m[0][3], 10);
            EXPECT_FLOAT_EQ(grandchild->matrix.m[2][3], 1);
        } else {
            EXPECT_FLOAT_EQ(child->matrix.m[0][3], 0);
            EXPECT_FLOAT_EQ(child->matrix.m[1][3], 5);
            EXPECT_FLOAT_EQ(grandchild->matrix.m[0][3], 0);
        }
    }
}

// The camera and its target have separate nodes, and both hang under the parent. Both therefore
// gain the parent's y of 100 and the view direction is kept; if one node were left out, the camera
// would turn when the parent moved.
TEST(SceneUpdate, CamerasAndLightsUnderAnObject)
{
    SceneBuilder s;
    Object* parent = s.object("Parent", {});
    Camera* cam = s.camera({0, 0, 0}, {0, 0, 1});
    Light* light = s.light({0, 0, 0});
    s.node(KF_OBJECT, 0, -1, parent);
    s.node(KF_CAMERA, 1, 0, cam);
    s.node(KF_CAMERA_TARGET, 2, 0, cam);
    s.node(KF_LIGHT, 3, 0, light);
    s.track(TRACK_POSITION, 0, vector_track({{0, {0, 100, 0}}}));
    s.track(TRACK_POSITION, 1, vector_track({{0, {1, 0, 0}}}));
    s.track(TRACK_POSITION, 2, vector_track({{0, {1, 0, 9}}}));
    s.track(TRACK_POSITION, 3, vector_track({{0, {0, 0, 2}}}));
    scene_update();
    expect_vec(cam->position, 1, 100, 0);
    expect_vec(cam->target, 1, 100, 9);
    expect_vec(light->position, 0, 100, 2);
}

TEST(SceneUpdate, UntrackedPositionsUnderAParentDoNotDrift)
{
    // A camera, camera target, light or light target without a position track of its own,
    // under an object that moves from (0, 0, 0) at frame 0 to (10, 0, 0) at frame 100, or a
    // light under a camera that does the same: every pass moves the record's own position
    // (1, 2, 3) by where the parent is at that frame, however often it runs.
    enum Field { CAMERA, TARGET, LIGHT, LIGHT_TARGET, LIGHT_UNDER_CAMERA };
    struct Case {
        const char* what;
        Field field;
    } cases[] = {
        {"camera under an object", CAMERA},
        {"camera target under an object", TARGET},
        {"light under an object", LIGHT},
        {"light target under an object", LIGHT_TARGET},
        {"light under a camera", LIGHT_UNDER_CAMERA},
    };
    for (const Case& c : cases) {
        SceneBuilder s;
        Camera* cam = s.camera({1, 2, 3}, {1, 2, 3});
        Light* light = s.light({1, 2, 3});
        light->target = {1, 2, 3};
        // Picks the one vector under test, so the checks below serve all five cases. The last
        // branch covers both light cases, which differ in the parent and not in the field.
        Vector* field = c.field == CAMERA         ? &cam->position
                        : c.field == TARGET       ? &cam->target
                        : c.field == LIGHT_TARGET ? &light->target
                                                  : &light->position;
        if (c.field == LIGHT_UNDER_CAMERA) {
            // The camera is the parent here. It starts at the origin and its track moves it, so
            // the light's offset equals the camera's own position at each frame.
            cam->position = {0, 0, 0};
            s.node(KF_CAMERA, 0, -1, cam);
            s.node(KF_LIGHT, 1, 0, light);
        } else {
            Object* parent = s.object("Parent", {});
            s.node(KF_OBJECT, 0, -1, parent);
            // This array is indexed by Field, so its order must match the enum. LIGHT_UNDER_CAMERA
            // would run past its end, which is why that case takes the other branch.
            const uint32_t types[] = {KF_CAMERA, KF_CAMERA_TARGET, KF_LIGHT, KF_LIGHT_TARGET};
            // The cast gives both arms of the conditional a common type, since Camera* and Light*
            // do not convert to each other.
            s.node(types[c.field], 1, 0, c.field <= TARGET ? static_cast<void*>(cam) : light);
        }
        s.track(TRACK_POSITION, 0, vector_track({{0, {0, 0, 0}}, {100, {10, 0, 0}}}));

        struct Step {
            float frame, x;
        } steps[] = {{0, 1}, {0, 1}, {50, 6}, {50, 6}, {100, 11}, {20, 3}};
        // Repeated frames catch a sum that builds up: a second pass at frame 50 must give 1 + 5 =
        // 6 again, not 11. The last step goes back to frame 20 and must give 1 + 2 = 3.
        for (const Step& st : steps) {
            s.at(st.frame);
            ASSERT_EQ(scene_update(), 0u);
            EXPECT_NEAR(field->x, st.x, 1e-4f) << c.what << " frame " << st.frame;
            EXPECT_NEAR(field->y, 2, 1e-4f) << c.what << " frame " << st.frame;
            EXPECT_NEAR(field->z, 3, 1e-4f) << c.what << " frame " << st.frame;
        }
        // A position set by hand is where the record is now: it is moved from there on.
        *field = {0, 0, 7};
        // At frame 50 the parent is at x = 5, so the new x of 0 becomes 5. The second pass must
        // leave it there; adding the offset again would give 10.
        s.at(50);
        scene_update();
        scene_update();
        EXPECT_NEAR(field->x, 5, 1e-4f) << c.what;
        EXPECT_NEAR(field->z, 7, 1e-4f) << c.what;
    }
}

TEST(SceneUpdate, AHeldPositionGoesWithItsNode)
{
    // A camera without a position track under an object at (10, 0, 0). After a pass its node is
    // made again in the same memory, as a later load's allocation can hand it back, over a
    // camera that holds exactly what the pass wrote: the new node has no memory of the old one
    // and moves the camera from where it is.
    SceneBuilder s;
    Object* parent = s.object("Parent", {});
    Camera* cam = s.camera({1, 2, 3}, {0, 0, 0});
    s.node(KF_OBJECT, 0, -1, parent);
    s.node(KF_CAMERA, 1, 0, cam);
    s.track(TRACK_POSITION, 0, vector_track({{0, {10, 0, 0}}}));
    s.at(0);
    scene_update();
    expect_vec(cam->position, 11, 2, 3);
    // The camera's node was added last, so it is the tail. The assertion below confirms this
    // before the node's memory is overwritten.
    KeyframerNode* node = s.scene->keyframer_tail;
    ASSERT_EQ(node->record, cam);
    // The links are saved so that the wiped node can take its old place in the list and the tree.
    // The fields that are not put back stay zero, which is right for next and first_child, as this
    // node is the tail and has no children.
    const KeyframerNode links = *node;
    std::memset(static_cast<void*>(node), 0,
                sizeof(KeyframerNode));  // a fresh node, as lib_alloc gives
    node->type = links.type;
    node->node_id = links.node_id;
    node->tracks = links.tracks;
    node->record = links.record;
    node->parent = links.parent;
    node->next_sibling = links.next_sibling;
    node->prev = links.prev;
    scene_update();
    // The camera held 11 from the first pass, and a node without memory adds the parent's 10 to
    // it. A remembered starting position would have given 11 again.
    expect_vec(cam->position, 21, 2, 3);
}

// The light has a position track of its own, at (1, 1, 1), and the camera is at (5, 0, 0) at frame
// 50, so the sum is (6, 1, 1). If the camera's 90 degree roll were applied, it would turn that
// offset and the sum would differ.
TEST(SceneUpdate, LightUnderACameraMovesWithItsPosition)
{
    SceneBuilder s;
    Camera* cam = s.camera({0, 0, 0}, {0, 0, 1}, 90);
    Light* light = s.light({0, 0, 0});
    s.node(KF_CAMERA, 0, -1, cam);
    s.node(KF_LIGHT, 1, 0, light);
    s.track(TRACK_POSITION, 0, vector_track({{0, {0, 0, 0}}, {100, {10, 0, 0}}}));
    s.track(TRACK_POSITION, 1, vector_track({{0, {1, 1, 1}}}));
    s.at(50);
    scene_update();
    expect_vec(light->position, 6, 1, 1);  // the camera's roll and direction play no part
}

TEST(SceneUpdate, AmbientAndLightColours)
{
    SceneBuilder s;
    Light* light = s.light({0, 0, 0});
    auto* amb = static_cast<Ambient*>(lib_alloc(sizeof(Ambient)));
    amb->id = 1024;
    // The ambient record is allocated and added by hand, and must be in the world before the node
    // that refers to it is made.
    lib_add_world(WORLD_AMBIENT, amb);
    s.node(KF_LIGHT, 0, -1, light);
    s.node(KF_AMBIENT, 1, -1, amb);
    s.node(KF_AMBIENT, 2, -1, nullptr);  // an ambient node whose name was not "$AMBIENT$"
    s.track(TRACK_COLOR, 0, vector_track({{0, {0, 0, 0}}, {100, {1, 0.5f, 0}}}, TRACK_REPEAT));
    s.track(TRACK_COLOR, 1, vector_track({{0, {0.2f, 0.4f, 0.6f}}}));
    // This track belongs to the node without a record, so the pass has to step over it even though
    // there is a colour to write.
    s.track(TRACK_COLOR, 2, vector_track({{0, {1, 1, 1}}}));
    s.at(50);
    scene_update();
    EXPECT_NEAR(light->color.r, 0.5f, 1e-5f);
    EXPECT_NEAR(amb->color.b, 0.6f, 1e-6f);
    // Frame 150 is past the last key, so red stays at that key's 1. Wrapping would bring it back
    // to frame 50 and 0.5.
    s.at(150);  // colours are splined directly: the repeat flag does not wrap them
    scene_update();
    EXPECT_EQ(light->color.r, 1.0f);
}

// --- the transform path --------------------------------------------------------------

struct TransformScene {
    // The builder is the first member and so is constructed before the constructor body, which
    // makes all the records through it.
    SceneBuilder s;
    Object* obj;
    Object* from;
    Object* to;
    Camera* cam;

    explicit TransformScene(uint32_t flags) : s(flags | LIB_TRANSFORM)
    {
        // The morph targets are twice the size of this triangle, so a test can tell from the
        // result whether the object's own vertices or the targets' were used. From and To differ
        // in vertex 1 alone, which swings from +x to +z.
        obj = s.object("Morpher", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        from = s.object("From", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
        to = s.object("To", {{0, 0, 0}, {0, 0, 2}, {0, 2, 0}});
        for (Object* o : {obj, from, to}) {
            o->box_min = o->vertices[0].position;
            o->box_max = {2, 2, 2};
            for (int i = 0; i < 3; ++i)
                o->vertices[i].normal = {0, 0, 1};
            o->faces[0].normal = {0, 0, 1};
        }
        // These normals are set by hand to -y, while the triangle's geometry gives -x. The
        // difference lets the tests tell blended stored normals from normals rebuilt out of the
        // positions.
        to->vertices[1].normal = to->faces[0].normal = {0, -1, 0};
        // The camera looks along +z from z = -10, so camera space is world space with 10 added to
        // z and nothing turned.
        cam = s.camera({0, 0, -10}, {0, 0, 0});
        lib_set_active_camera(cam);
        s.node(KF_CAMERA, 0, -1, cam);
        s.node(KF_OBJECT, 1, -1, obj);
        s.node(KF_OBJECT, 2, -1, from);
        s.node(KF_OBJECT, 3, -1, to);
        s.track(TRACK_POSITION, 1, vector_track({{0, {0, 0, 0}}}));
    }
    // Node 1 is the morphing object. With one target at frame 0 and the other at frame 100, frame
    // 50 gives a blend of one half. The ids are stored as given, so a test can pass one that
    // cannot be used.
    void morph(int32_t from_id, int32_t to_id)
    {
        s.track(TRACK_MORPH, 1, int_track({{0, from_id}, {100, to_id}}));
        s.at(50);
    }
};

TEST(SceneUpdateTransform, PositionsBoxesAndNormals)
{
    TransformScene t(LIB_NORMALS);
    t.s.track(TRACK_SCALE, 1, vector_track({{0, {2, 2, 2}}}));
    scene_update();
    expect_vec(t.obj->vertices[1].cam_pos, 2, 0, 10);  // scaled by 2, 10 in front of the camera
    // The box is kept in world space: (2, 2, 2) scaled by 2 gives z = 4, without the camera's 10.
    expect_vec(t.obj->world_box_max, 4, 4, 4);
    expect_vec(t.obj->vertices[1].cam_normal, 0, 0, 1);  // the scale is taken out of normals
    expect_vec(t.obj->faces[0].cam_normal, 0, 0, 1);

    lib_set_active_camera(nullptr);  // without a camera: world space
    scene_update();
    expect_vec(t.obj->vertices[1].cam_pos, 2, 0, 0);
}

TEST(SceneUpdateTransform, MorphBlendsPositionsAndBoxes)
{
    TransformScene t(LIB_MORPH);
    t.morph(t.from->id, t.to->id);
    scene_update();
    ASSERT_TRUE(t.obj->flags & OBJ_MORPH);
    EXPECT_FLOAT_EQ(t.obj->morph.alpha, 0.5f);
    // Halfway between (2, 0, 0) and (0, 0, 2) is (1, 0, 1), and the camera adds 10 to z. Vertex 2
    // is (0, 2, 0) in both targets, so it keeps y = 2, where the object's own vertex would give 1.
    expect_vec(t.obj->vertices[1].cam_pos, 1, 0, 11);
    expect_vec(t.obj->vertices[2].cam_pos, 0, 2, 10);
}

// The flags choose where normals come from during a morph. For the rebuilt case the blended
// triangle is (0, 0, 0), (1, 0, 1), (0, 2, 0). Its edges have the cross product (-2, 0, 2), which
// normalises to (-0.7071, 0, 0.7071). Vertex 1 belongs to one face, so its normal equals the
// face's.
TEST(SceneUpdateTransform, MorphNormalModes)
{
    struct Case {
        uint32_t flags;
        Vector vertex, face;
    } cases[] = {
        // Blended normals (not renormalised): halfway between +z and -y.
        {LIB_NORMALS | LIB_LERP_NORMALS, {0, -0.5f, 0.5f}, {0, -0.5f, 0.5f}},
        // Rebuilt from the blended camera-space positions.
        {LIB_NORMALS | LIB_REBUILD_NORMALS,
         {-0.7071068f, 0, 0.7071068f},
         {-0.7071068f, 0, 0.7071068f}},
        // The object's own normals.
        {LIB_NORMALS, {0, 0, 1}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        TransformScene t(LIB_MORPH | c.flags);
        t.morph(t.from->id, t.to->id);
        scene_update();
        expect_vec(t.obj->vertices[1].cam_normal, c.vertex.x, c.vertex.y, c.vertex.z, 1e-5f);
        expect_vec(t.obj->faces[0].cam_normal, c.face.x, c.face.y, c.face.z, 1e-5f);
    }
}

TEST(SceneUpdateTransform, UnusableMorphDrawsUnmorphed)
{
    struct Case {
        const char* what;
        int shrink;
        // -2 is a marker of this test for the real id of the To object, which is not known until
        // the scene is built. It is replaced where morph is called.
        int32_t to_id;
    } cases[] = {{"missing target", 0, 777},
                 {"target with fewer vertices", 1, -2},
                 {"target with fewer faces", 2, -2}};
    for (const Case& c : cases) {
        TransformScene t(LIB_MORPH | LIB_NORMALS | LIB_REBUILD_NORMALS);
        // The count alone is lowered and the array stays as it was. The pass has to compare the
        // counts of the objects before it blends, or it would read past the end of the shorter
        // one.
        if (c.shrink == 1)
            t.to->vertex_count = 2;
        if (c.shrink == 2)
            t.to->face_count = 0;
        t.morph(t.from->id, c.to_id == -2 ? t.to->id : c.to_id);
        scene_update();
        // The object's own vertex (1, 0, 0) gives z = 10, where a half morph would give 11. The
        // normal is the object's own as well, although the flags ask for rebuilt ones.
        expect_vec(t.obj->vertices[1].cam_pos, 1, 0, 10);
        expect_vec(t.obj->vertices[1].cam_normal, 0, 0, 1);
    }
    // A morph target that is not an object at all.
    TransformScene t(LIB_MORPH);
    // The camera's id does find a record in the world, so finding the id is not enough: the type
    // must be checked before the record is read as an Object.
    t.morph(t.from->id, t.cam->id);
    scene_update();
    expect_vec(t.obj->vertices[1].cam_pos, 1, 0, 10);
}

}  // namespace

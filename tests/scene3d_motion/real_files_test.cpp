// Animated 3DS files that no one here wrote: the test models of Debian's assimp-testmodels.
// They load their keyframer data, dump, and evaluate to what the files say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "effects/scene_glue.h"
#include "scene3d/dump.h"
#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"
#include "scene3d/scene_update.h"

namespace {

// A fixed place on the system. Tests that read from it skip themselves when a model is absent.
const std::string MODELS = "/usr/share/assimp/models/3DS/";

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Loads a model and keeps it for one test. The constructor cannot use ASSERT, so it stores both
// result codes, and a test checks them before it relies on the scene.
struct RealScene {
    Scene* scene = nullptr;
    uint32_t world = 0, motion = 0;

    explicit RealScene(const std::string& name)
    {
        lib_init(SCENE_LIB_FLAGS);
        lib_alloc_scene(scene);
        std::string path = MODELS + name;
        world = lib_load_world(path.c_str(), scene);
        motion = lib_load_motion(path.c_str(), scene);
        // Needed after the load, because lib_load_motion leaves active whichever scene was active
        // before it.
        lib_set_active_scene(scene);
    }
    ~RealScene()
    {
        lib_free_scene(scene);
        lib_release(scene);
        lib_done();
    }
    RealScene(const RealScene&) = delete;
    RealScene& operator=(const RealScene&) = delete;
};

// Every key of every scalar or vector track is hit exactly at its frame.
void expect_keys_hit(Track* t, bool vector)
{
    // An empty slot: the node has no track of this kind, which is no error.
    if (!t)
        return;
    for (const Key* k = t->first; k; k = k->next) {
        // Where several keys share a frame, evaluation can give only one value, so all but the
        // last of them are passed over.
        if (k->next && k->next->frame == k->frame)
            continue;
        if (vector) {
            Vector v{};
            // A failed ASSERT leaves only this helper. The calling test goes on with its next
            // track.
            ASSERT_EQ(eval_vector(t, k->frame, v), 0u);
            EXPECT_NEAR(v.x, k->value.f[0], 1e-3f) << k->frame;
            EXPECT_NEAR(v.y, k->value.f[1], 1e-3f) << k->frame;
            EXPECT_NEAR(v.z, k->value.f[2], 1e-3f) << k->frame;
        } else {
            float v = 0;
            ASSERT_EQ(eval_scalar(t, k->frame, v), 0u);
            EXPECT_NEAR(v, k->value.f[0], 1e-3f) << k->frame;
        }
    }
}

void expect_rotation_keys_hit(Track* t)
{
    if (!t)
        return;
    for (const Key* k = t->first; k; k = k->next) {
        Quat q{};
        ASSERT_EQ(eval_rotation(t, k->frame, q), 0u);
        // The same orientation: q or -q.
        float d = std::fabs(quat_dot(q, k->abs_rotation)) /
                  std::sqrt(quat_dot(q, q) * quat_dot(k->abs_rotation, k->abs_rotation));
        // Dividing by both lengths leaves the cosine of half the angle between the two
        // orientations, whatever the quaternions' lengths: 1 for the same one, about 0.707 for one
        // that is 90 degrees off.
        EXPECT_NEAR(d, 1.0f, 1e-4f) << k->frame;
    }
}

class RealFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(RealFiles, LoadDumpAndHitKeys)
{
    // Checked before the scene is built, since a missing file would otherwise show up as a failed
    // load instead of a skipped test.
    if (!exists(MODELS + GetParam()))
        GTEST_SKIP() << "assimp-testmodels not installed";
    RealScene s(GetParam());
    ASSERT_EQ(s.world, 0u);
    ASSERT_EQ(s.motion, 0u);
    ASSERT_NE(s.scene->keyframer_head, nullptr);
    // Files 3D Studio wrote: every mesh comes with its vertices and faces (a chunk id read
    // under another number leaves them out without an error).
    for (WorldNode* w = s.scene->world_head; w; w = w->next) {
        if (w->type != WORLD_OBJECT)
            continue;
        const Object* o = static_cast<const Object*>(w->record);
        // Dummies are made by the loader without any geometry, so the counts below would be 0 for
        // them.
        if (o->flags & OBJ_DUMMY)
            continue;
        EXPECT_GT(o->vertex_count, 0) << GetParam() << " " << o->name;
        EXPECT_GT(o->face_count, 0) << GetParam() << " " << o->name;
    }

    // Stdout is buffered: text left over from before would otherwise land in the capture. The
    // flush after the dumps brings their last lines in.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    dump_world_tree();
    dump_keyframer_tree();
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<<end of world tree>>\n"), std::string::npos);
    EXPECT_NE(out.find("<<end of keyframer tree>>\n"), std::string::npos);
    EXPECT_EQ(out.find("error:"), std::string::npos);
    // A plain text search for a printed NaN. A record whose dumped name contains "nan" would trip
    // it too, which matters when a model is added to the list.
    EXPECT_EQ(out.find("nan"), std::string::npos);

    for (KeyframerNode* n = s.scene->keyframer_head; n; n = n->next) {
        ASSERT_NE(n->record, nullptr);
        for (int slot = 0; slot < SLOT_MAX; ++slot) {
            Track* t = n->tracks->slot[slot];
            // Slot numbers are reused between node types, so a slot has a meaning only together
            // with the type of its node.
            bool rotation = n->type == KF_OBJECT && slot == SLOT_OBJECT_ROTATION;
            // Of a camera's tracks only the position is a vector. The others hold one number, in
            // f[0].
            bool scalar = (n->type == KF_CAMERA && slot != SLOT_CAMERA_POSITION);
            // Morph and hide keys hold integers, which neither the scalar nor the vector
            // comparison can read, so they are left out.
            bool int_kind =
                n->type == KF_OBJECT && (slot == SLOT_OBJECT_MORPH || slot == SLOT_OBJECT_HIDE);
            if (rotation)
                expect_rotation_keys_hit(t);
            else if (!int_kind)
                expect_keys_hit(t, !scalar);
        }
    }

    // Every frame of the range evaluates to finite matrices.
    float start = 0, end = 0;
    ASSERT_EQ(lib_get_frames(start, end), 0u);
    // Samples the range in steps of a seventh, leaving out the end: 0 to 100 gives 0, 14.3, 28.6
    // and so on up to 85.7. An empty range would run no step at all.
    for (float f = start; f < end; f += (end - start) / 7) {
        ASSERT_EQ(lib_set_frame(f), 0u);
        ASSERT_EQ(scene_update(), 0u);
        for (WorldNode* w = s.scene->world_head; w; w = w->next) {
            // Stays null for records other than objects and cameras, which are then skipped.
            const Matrix* m = nullptr;
            if (w->type == WORLD_OBJECT)
                m = &static_cast<Object*>(w->record)->matrix;
            if (w->type == WORLD_CAMERA)
                m = &static_cast<Camera*>(w->record)->matrix;
            if (!m)
                continue;
            for (const auto& row : m->m)
                for (float v : row)
                    EXPECT_TRUE(std::isfinite(v)) << GetParam() << " frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Assimp, RealFiles,
    ::testing::Values("RotatingCube.3DS", "CameraRollAnim.3ds", "CameraRollAnimWithChildObject.3ds",
                      "TargetCameraAnim.3ds", "test1.3ds", "cube_with_diffuse_texture.3DS",
                      "cube_with_specular_texture.3DS", "cubes_with_alpha.3DS"),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "RotatingCube.3DS" becomes
        // "RotatingCube_3DS". Two files must not end up with the same name after this.
        std::string n = info.param;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

// The show's own scenes, as the build's data builder wrote them: they load, and every
// quarter frame of their range evaluates to finite matrices and camera scales.
TEST(ShowScenes, LoadAndEvaluate)
{
    for (const char* name : {"cave.3ds", "pallot.3ds"}) {
        std::string path = std::string(RETRACE_BUILD_DIR) + "/data/" + name;
        // The skip leaves the whole test, so if the first scene is missing the second is not tried
        // either.
        if (!exists(path))
            GTEST_SKIP() << path << " not built";
        // RealScene does without LIB_TRANSFORM. This test adds it and also checks the vertices'
        // camera-space positions.
        lib_init(SCENE_LIB_FLAGS | LIB_TRANSFORM);
        Scene* scene = nullptr;
        lib_alloc_scene(scene);
        ASSERT_EQ(lib_load_scene(path.c_str(), scene), 0u) << name;
        lib_set_active_scene(scene);
        WorldNode* node = nullptr;
        lib_find_first(WORLD_CAMERA, node);
        ASSERT_NE(node, nullptr) << name;
        auto* cam = static_cast<Camera*>(node->record);
        scene_use_camera(cam);
        float start = 0, end = 0;
        ASSERT_EQ(lib_get_frames(start, end), 0u);
        // 0.25 is exact in binary, so repeated adding does not drift and whole frames are hit
        // exactly.
        for (float f = start; f < end; f += 0.25f) {
            lib_set_frame(f);
            scene_update();
            for (WorldNode* w = scene->world_head; w; w = w->next) {
                if (w->type != WORLD_OBJECT)
                    continue;
                auto* o = static_cast<Object*>(w->record);
                for (const auto& row : o->matrix.m)
                    for (float v : row)
                        ASSERT_TRUE(std::isfinite(v)) << name << " " << o->name << " frame " << f;
                // ASSERT stops at the first bad vertex, where EXPECT could print a line for each
                // one at every quarter frame.
                for (int32_t i = 0; i < o->vertex_count; ++i)
                    ASSERT_TRUE(std::isfinite(o->vertices[i].cam_pos.z))
                        << name << " " << o->name << " frame " << f;
            }
            for (const auto& row : cam->matrix.m)
                for (float v : row)
                    ASSERT_TRUE(std::isfinite(v)) << name << " frame " << f;
            ASSERT_TRUE(std::isfinite(cam->scale_x)) << name << " frame " << f;
        }
        // Done before the scene is freed, so that the library is not left with a pointer to a
        // camera that no longer exists.
        lib_set_active_camera(nullptr);
        lib_free_scene(scene);
        lib_release(scene);
        lib_done();
    }
}

// The camera's target lands on +z of camera space, at its distance, at every frame.
TEST(RealFilesCamera, TargetLandsOnPlusZ)
{
    for (const char* name :
         {"TargetCameraAnim.3ds", "CameraRollAnim.3ds", "CameraRollAnimWithChildObject.3ds"}) {
        if (!exists(MODELS + name))
            GTEST_SKIP() << "assimp-testmodels not installed";
        // Lives for one round of the loop, so its destructor shuts the library down before the
        // next file starts it again.
        RealScene s(name);
        ASSERT_EQ(s.motion, 0u) << name;
        WorldNode* node = nullptr;
        ASSERT_EQ(lib_find_first(WORLD_CAMERA, node), 0u);
        ASSERT_NE(node, nullptr);
        auto* cam = static_cast<Camera*>(node->record);
        float start = 0, end = 0;
        lib_get_frames(start, end);
        for (float f = start; f < end; f += 25) {
            lib_set_frame(f);
            scene_update();
            Vector t, d;
            // The camera matrix takes world points to camera space. The camera sits at the origin
            // there, so its target should come out as (0, 0, distance).
            mat_transform(cam->matrix, cam->target, t);
            vec_sub(cam->target, cam->position, d);
            float len = vec_length(d);
            // The tolerance grows with the distance, as rounding errors do: a target 200 units
            // away may be off by 0.2.
            EXPECT_NEAR(t.x, 0.0f, 1e-3f * len) << name << " frame " << f;
            EXPECT_NEAR(t.y, 0.0f, 1e-3f * len) << name << " frame " << f;
            EXPECT_NEAR(t.z, len, 1e-3f * len) << name << " frame " << f;
        }
    }
}

// CameraRollAnim's camera rolls from its first roll key to its second.
TEST(RealFilesCamera, RollKeysAreHit)
{
    if (!exists(MODELS + "CameraRollAnim.3ds"))
        GTEST_SKIP() << "assimp-testmodels not installed";
    RealScene s("CameraRollAnim.3ds");
    ASSERT_EQ(s.motion, 0u);
    KeyframerNode* n = s.scene->keyframer_head;
    // Looks for the camera's own node. The node for its target has another type and does not carry
    // the roll.
    while (n && n->type != KF_CAMERA)
        n = n->next;
    ASSERT_NE(n, nullptr);
    Track* roll = n->tracks->slot[SLOT_CAMERA_ROLL];
    ASSERT_NE(roll, nullptr);
    // Also makes sure that there is a second key, which the last line of the test dereferences.
    ASSERT_EQ(roll->key_count, 2u);
    auto* cam = static_cast<Camera*>(n->record);
    for (const Key* k = roll->first; k; k = k->next) {
        // The update evaluates the roll track at this frame and writes the result into the camera
        // record, which is where the test reads it.
        s.scene->current_frame = k->frame;
        scene_update();
        EXPECT_NEAR(cam->roll, k->value.f[0], 1e-3f);
    }
    // With two equal keys, a roll that never changed would pass the loop above.
    EXPECT_NE(roll->first->value.f[0], roll->first->next->value.f[0]);
}

}  // namespace

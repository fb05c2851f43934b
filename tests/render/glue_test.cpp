// The scene glue: its results, the frame span, times outside the range, a second scene.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "effects/scene_glue.h"
#include "golden_scene.h"
#include "render/state.h"
#include "scene_fixture.h"
#include "scene3d/scene_update.h"

namespace {

// Failed loads come first, then one good load, so both outcomes of scene_load are checked for what
// they write to the caller's variables and to the global settings.
TEST(Glue, LoadResultsAndFixedSettings)
{
    ScratchDir scratch("glue_load");
    golden::write_golden_files();
    // Both the camera list and the camera and camera-target nodes are emptied, so the saved file
    // has no node left over for a camera it lacks.
    TdsScene no_camera = golden::golden_scene();
    no_camera.cameras.clear();
    std::erase_if(no_camera.nodes, [](const TdsNode& n) {
        return n.chunk == CHUNK_NODE_CAMERA || n.chunk == CHUNK_NODE_CAMERA_TARGET;
    });
    ASSERT_TRUE(tds_save_scene(no_camera, "nocam.3ds"));

    struct Case {
        const char* what;
        const char* file;
        uint32_t code;
    } cases[] = {
        {"missing file", "absent.3ds", ERR_NO_FILE},
        {"no camera", "nocam.3ds", ERR_INTERNAL},
    };
    for (const Case& c : cases) {
        // The address of a local byte and a span of -3 are values no load would deliver, so
        // finding them intact afterwards shows that a failed load writes to neither output.
        uint8_t sentinel = 0;
        uint8_t* image = &sentinel;
        float span = -3;
        EXPECT_EQ(scene_load(c.file, image, span), c.code) << c.what;
        EXPECT_EQ(image, &sentinel) << c.what << ": nothing delivered";
        EXPECT_EQ(span, -3) << c.what;
        EXPECT_EQ(scene_render(10), render_state.raster.image) << c.what << ": draws nothing";
    }

    // Set before the load so that the comparisons with SCENE_SETTINGS below expect the load to
    // replace whatever a caller left here.
    render_settings.fog_enabled = 1;
    render_settings.far_distance = 5;
    uint8_t* image = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("golden.3ds", image, span), 0u);
    EXPECT_EQ(span, 100.0f);
    EXPECT_EQ(image, render_state.raster.image);
    EXPECT_EQ(render_settings.fog_enabled, SCENE_SETTINGS.fog_enabled);
    EXPECT_EQ(render_settings.far_distance, SCENE_SETTINGS.far_distance);
    EXPECT_EQ(render_settings.fade_start, SCENE_SETTINGS.fade_start);
    EXPECT_EQ(render_settings.fog_start, SCENE_SETTINGS.fog_start);
    EXPECT_EQ(lib_state.flags, SCENE_LIB_FLAGS);
    // An assertion rather than an expectation, because the next lines dereference the camera.
    ASSERT_NE(lib_state.active_camera, nullptr);
    EXPECT_EQ(lib_state.active_camera->width, SCENE_WIDTH);
    EXPECT_EQ(lib_state.active_camera->height, SCENE_HEIGHT);
    EXPECT_EQ(lib_state.active_camera->aspect, SCENE_ASPECT);
    scene_free();
}

// The scene over bytes loads as the file of those bytes does, and opens no file of its name.
TEST(Glue, ASceneFromBytesLoadsAsItsFile)
{
    ScratchDir scratch("glue_bytes");
    golden::write_golden_files();
    std::ifstream in("golden.3ds", std::ios::binary);
    const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Without this check an unreadable golden file would give an empty string, and every case
    // below would shrink to the same empty input.
    ASSERT_GT(whole.size(), 100u);
    struct Case {
        const char* what;
        size_t size;  // of the golden file's bytes
    } cases[] = {{"the whole file", whole.size()},
                 {"cut in half", whole.size() / 2},
                 {"the first chunk's header cut", 3},
                 {"no bytes", 0}};
    for (const Case& c : cases) {
        const std::string bytes = whole.substr(0, c.size);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before scene_load opens it.
        std::ofstream("file.3ds", std::ios::binary | std::ios::trunc) << bytes;
        uint8_t* image = nullptr;
        float span = -3;
        // The file's result is the reference: no case fixes an error code, only that both ways of
        // loading agree on code, span and frame 50.
        const uint32_t by_file = scene_load("file.3ds", image, span);
        const float file_span = span;
        uint64_t file_frame = 0;
        if (by_file == 0) {
            std::fill(image, image + 64000, 0);
            file_frame = image_hash(scene_render(50));
        }
        scene_free();
        // Back to -3, so that a span left over from the file load cannot pass for one delivered by
        // the bytes.
        span = -3;
        const uint32_t by_bytes =
            scene_load_bytes("absent.3ds", reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size(), image, span);
        EXPECT_EQ(by_bytes, by_file) << c.what;
        EXPECT_EQ(span, by_file == 0 ? file_span : -3) << c.what;
        if (by_bytes == 0 && by_file == 0) {
            std::fill(image, image + 64000, 0);
            EXPECT_EQ(image_hash(scene_render(50)), file_frame) << c.what;
        }
        scene_free();
    }
}

TEST(Glue, TimesPastTheEndShowTheLastAcceptedFrame)
{
    ScratchDir scratch("glue_time");
    golden::write_golden_files();
    uint8_t* image = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("golden.3ds", image, span), 0u);
    // Clearing before each render makes the hash depend on that render alone, not on pixels from
    // the one before.
    auto frame = [&](float t) {
        std::fill(image, image + 64000, 0);
        scene_render(t);
        return image_hash(image);
    };
    // The span is 100 and the end itself is refused, so 99.75 serves as a late time that is still
    // accepted.
    const uint64_t last = frame(99.75f);
    EXPECT_NE(frame(50), last);
    // The two arguments may be evaluated in either order; both work, since the line above already
    // made 50 the last accepted time.
    EXPECT_EQ(frame(100), frame(50)) << "100 is refused: frame 50 stays";
    // Accepts 99.75 again, so the three refused times below, past the end and before the start,
    // must all repeat this frame instead of 50.
    frame(99.75f);
    EXPECT_EQ(frame(100), last);
    EXPECT_EQ(frame(250), last);
    EXPECT_EQ(frame(-1), last);
    scene_free();
}

// After scene_free a frame finds no scene: nothing freed is read (the sanitizer build checks).
TEST(Glue, AFrameAfterTheFreeDrawsNothing)
{
    ScratchDir scratch("glue_free");
    golden::write_golden_files();
    uint8_t* image = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("golden.3ds", image, span), 0u);
    scene_render(10);
    scene_free();
    EXPECT_EQ(lib_state.active_scene, nullptr) << "the library does not keep the freed record";
    EXPECT_EQ(lib_state.active_camera, nullptr) << "nor the camera freed with its world";
    EXPECT_EQ(lib_set_frame(20), ERR_NOT_LOADED);
    float start = -1, end = -1;
    EXPECT_EQ(lib_get_frames(start, end), ERR_NOT_LOADED);
    EXPECT_EQ(scene_update(), ERR_NOT_LOADED);
    // The result is not compared: the point is that the call returns without touching the freed
    // scene.
    scene_render(20);
    scene_free();  // twice: nothing left to free
    ASSERT_EQ(scene_load("golden.3ds", image, span), 0u)
        << "a load after the free works as the first";
    EXPECT_EQ(span, 100.0f);
    scene_free();
}

TEST(Glue, SecondSceneTakesOver)
{
    ScratchDir scratch("glue_second");
    golden::write_golden_files();
    TdsScene shorter = golden::golden_scene();
    shorter.end_frame = 40;
    ASSERT_TRUE(tds_save_scene(shorter, "second.3ds"));
    uint8_t* first = nullptr;
    uint8_t* second = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("golden.3ds", first, span), 0u);
    // Kept so the first scene can be compared with its successor and read after the second load,
    // which happens without a scene_free in between.
    Scene* first_scene = lib_state.active_scene;
    scene_render(10);
    // A marker value: if the second load or its setup wrote to the first image, the check of
    // first[0] below could show it.
    std::fill(first, first + 64000, 0x77);
    ASSERT_EQ(scene_load("second.3ds", second, span), 0u);
    EXPECT_EQ(span, 40.0f);
    EXPECT_NE(second, first);
    EXPECT_NE(lib_state.active_scene, first_scene);
    EXPECT_EQ(render_state.scene, lib_state.active_scene);
    EXPECT_NE(first_scene->world_head, nullptr) << "the first scene stays in memory";
    EXPECT_EQ(first[0], 0x77) << "the first image stays valid";
    // A third load that fails leaves the renderer with the second scene, frozen.
    std::fill(second, second + 64000, 0);
    scene_render(20);
    const uint64_t at20 = image_hash(second);
    uint8_t* unchanged = second;
    EXPECT_EQ(scene_load("absent.3ds", unchanged, span), ERR_NO_FILE);
    EXPECT_EQ(unchanged, second);
    std::fill(second, second + 64000, 0);
    // Time 30 lies inside the second scene's span of 40, so an unchanged hash comes from the
    // failed load and not from a time out of range.
    scene_render(30);
    EXPECT_EQ(image_hash(second), at20);
    std::fill(second, second + 64000, 0);
    scene_render(10);
    // Compares with the hash of an all-zero image, so the frozen frame is shown to be a real
    // picture and not two blank images that happen to match.
    EXPECT_NE(image_hash(second), image_hash(std::vector<uint8_t>(64000, 0).data()));
    scene_free();
}

}  // namespace

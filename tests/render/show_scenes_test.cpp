// The show's two scenes through the scene glue: they load with their textures, play in
// time and draw only inside the window.

#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/scene_glue.h"
#include "render/state.h"
#include "scene_fixture.h"

namespace {

// Copies each scene's files into a scratch directory, loads them with scene_load and renders six
// moments with scene_render into the image the load handed back. Counting nonzero pixels by row
// then judges each frame. scene_free runs once, after both scenes.
struct ShowScene {
    const char* file;
    const char* textures[4];
};

const ShowScene SHOW_SCENES[] = {
    {"pallot.3ds", {"plball.tga", "plchrome.tga", "plfloor.tga", "plpanel.tga"}},
    {"cave.3ds", {"cvrock.tga", "cvcryst.tga", "cvglow.tga", nullptr}},
};

TEST(ShowScenes, LoadPlayAndStayInTheWindow)
{
    ScratchDir scratch("show");
    const char* look = std::getenv("RENDER_LOOK");  // a directory for pictures, when set
    for (const ShowScene& s : SHOW_SCENES) {
        ScratchDir::copy_data(s.file);
        for (const char* t : s.textures)
            if (t)
                ScratchDir::copy_data(t);
        uint8_t* image = nullptr;
        float span = -1;
        ASSERT_EQ(scene_load(s.file, image, span), 0u) << s.file;
        ASSERT_NE(image, nullptr);
        EXPECT_GT(span, 100.0f) << s.file;
        int textured = 0;
        for (int k = 0; k < render_state.texture_names; ++k)
            textured += render_state.texture_slots[k] != nullptr;
        EXPECT_EQ(textured, render_state.texture_names) << s.file << ": every texture loads";
        EXPECT_GT(textured, 0);
        // Both scenes open from dark: their lights fade up over keyframes 0 to 12, and a face
        // that no light reaches draws palette index 0, the background. Look from keyframe 12.
        for (int step = 0; step < 6; ++step) {
            float time = 12 + (span - 12) * step / 6;
            std::fill(image, image + 64000, 0);
            scene_render(time);
            int drawn = 0, outside = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x) {
                    bool in = y >= 15 && y < 165;
                    if (image[y * 320 + x] != 0)
                        (in ? drawn : outside)++;
                }
            EXPECT_EQ(outside, 0) << s.file << " at " << time;
            EXPECT_GT(drawn, 320 * 150 / 4) << s.file << " at " << time << " draws something";
            if (look) {
                char name[256];
                std::snprintf(name, sizeof name, "%s/%s_%04d.png", look, s.file,
                              static_cast<int>(time));
                write_png(name, image);
            }
        }
    }
    scene_free();
}

}  // namespace

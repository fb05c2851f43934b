// The timeline with 3D scenes: segments 2, 8, 9 and 10 clear the renderer's indexed image
// before every frame, segments 4 and 7 draw over what the image held. The show runs once, up
// to segment 10, with the renderer's golden scene as "cave.3ds" (its camera gliding over frames
// 0 to 700, so that every 3D segment moves) and as "pallot.3ds" (frames 0 to 100).
#include "../render/golden_scene.h"
#include "archive/archive.h"
#include "effects/scene_glue.h"
#include "kernel/krnl.h"
#include "platform/clock.h"
#include "runtime/runtime.h"
#include "runtime/timeline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A byte the renderer never writes: row 0 lies above the clip window.
constexpr uint8_t MARK = 0xEE;

struct SegmentLook {
    int frames = 0;
    int mark_kept = 0;   // frames whose image still held the mark left by the frame before
    int drawn = 0;       // frames with scene pixels in the window
    int sampled = 0;     // frames compared with a fresh render of their time
    int like_fresh = 0;  // ... that equal it
};
std::map<int, SegmentLook> looks;

bool is_3d(int segment) { return segment == 2 || segment == 4 || (segment >= 7 && segment <= 10); }

void on_frame(void*)
{
    const int segment = timeline.segment;
    if (!is_3d(segment) || !runtime.render_image)
        return;
    uint8_t* image = runtime.render_image;
    SegmentLook& look = looks[segment];
    look.frames += 1;
    look.mark_kept += image[0] == MARK;
    image[0] = 0;
    look.drawn +=
        std::any_of(image + 15 * 320, image + 165 * 320, [](uint8_t b) { return b != 0; });
    // Every 40th frame: what a cleared image shows at this time.
    if (timeline.segment_frame % 40 == 1) {
        const std::vector<uint8_t> shown(image, image + 64000);
        std::memset(image, 0, 64000);
        scene_render(timeline.frame_render_time);
        look.sampled += 1;
        look.like_fresh += std::memcmp(shown.data(), image, 64000) == 0;
        std::memcpy(image, shown.data(), 64000);
    }
    image[0] = MARK;
}

class TimelineScenes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const fs::path dir =
            fs::temp_directory_path() / ("retrace-timeline-scenes-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::current_path(dir);
        std::ofstream("krnl.cfg") << "320 200 32\n";
        std::vector<uint8_t> palette(768);
        for (int i = 0; i < 768; ++i)
            palette[i] = uint8_t(i / 3);
        write_file("color.dat", palette);
        golden::write_golden_files();
        ASSERT_TRUE(tds_save_scene(golden::golden_scene(), "pallot.3ds"));
        TdsScene cave = golden::golden_scene();
        cave.end_frame = 700;
        for (TdsNode& n : cave.nodes)
            for (TdsTrack& t : n.tracks)
                for (TdsKey& k : t.keys)
                    if (k.frame == 100)
                        k.frame = 700;
        ASSERT_TRUE(tds_save_scene(cave, "cave.3ds"));

        ::setenv("RETRACE_PLATFORM", "headless", 1);
        runtime_create_frames();
        archive_open("None", "");
        krnl_init(runtime.kernel);
        runtime_load_resources();
        timeline_observer.frame = on_frame;
        ASSERT_TRUE(clock_start(70000, frame_tick));
        timeline_run_until(10);
        clock_stop();
        krnl_shutdown(runtime.kernel);
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
    }
};

TEST_F(TimelineScenes, SegmentsFourAndSevenDrawOverTheImageTheOthersClearIt)
{
    struct Case {
        int segment;
        bool clears;
    };
    const Case cases[] = {{2, true}, {4, false}, {7, false}, {8, true}, {9, true}, {10, true}};
    for (const Case& c : cases) {
        const SegmentLook& look = looks[c.segment];
        ASSERT_GT(look.frames, 150) << "segment " << c.segment;
        EXPECT_EQ(look.drawn, look.frames)
            << "segment " << c.segment << ": the scene draws on every frame";
        ASSERT_GT(look.sampled, 2) << "segment " << c.segment;
        if (c.clears) {
            EXPECT_EQ(look.mark_kept, 0) << "segment " << c.segment << " clears the image";
            EXPECT_EQ(look.like_fresh, look.sampled)
                << "segment " << c.segment << ": nothing earlier shows";
        } else {
            // The first frame too: segment 4 starts on what segment 2 left, 7 on what 4 left.
            EXPECT_EQ(look.mark_kept, look.frames) << "segment " << c.segment << " keeps the image";
            EXPECT_LT(look.like_fresh, look.sampled)
                << "segment " << c.segment << ": earlier pixels show";
        }
    }
}

}  // namespace

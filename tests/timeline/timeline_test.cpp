// The timeline in-process on the headless platform, with the music replaced by a script of
// the first channel's instrument per segment and frame. The show runs once; the tests read
// what every frame did.
#include "archive/archive.h"
#include "effects/tunnel.h"
#include "kernel/krnl.h"
#include "platform/clock.h"
#include "runtime/runtime.h"
#include "runtime/timeline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct FrameSeen {
    int segment;
    int frame;
    int instrument;  // what the script answered (the last query of the frame)
    int32_t flare_size;
    bool differs;  // the shown frame is not the plain picture or tunnel
    char tunnel;   // 'F' forward, 'B' backward, '=' both alike, '?' neither, 0 not a tunnel frame
    int32_t credit_frame, credit_half, credit_picture, credit_cycles;
    float segment_time;
    float render_time;        // the time the frame's 3D scene was rendered at
    uint32_t row159, row160;  // the first pixel of rows 159 and 160 of the shown frame
    uint32_t strip_probe;     // segment 6: the pixel at row 63, column 65 of the shown frame
};

struct SegmentSeen {
    uint32_t frames, first, last;
};

std::vector<FrameSeen> frames_seen;
std::map<int, SegmentSeen> segments_seen;
uint8_t phase_before = 0;  // tunnel_phase before the current frame's tunnel step
int last_instrument = -1;

// The music stand-in: channel 0's instrument per segment and frame.
int script(int segment, int frame)
{
    switch (segment) {
    case 1:  // flares on frames 0-9, a gap on 10, again from 11 to 12
        return (frame <= 9 || frame == 11 || frame == 12) ? 19 : (frame == 10 ? 3 : -1);
    case 3:  // the tunnel runs backward on frames 10-14
        return frame >= 10 && frame <= 14 ? 20 : 0;
    case 7:  // one push on frame 5
        return frame == 5 ? 20 : 1;
    case 11:  // the closing frame with flares: its size counter is credit_half's 0, plus 50
        return 19;
    default:
        return -1;
    }
}

int scripted_instrument(void*)
{
    last_instrument = script(timeline.segment, timeline.segment_frame);
    return last_instrument;
}

bool same_picture(const uint32_t* a, const uint32_t* b)
{
    return std::memcmp(a, b, RUNTIME_PICTURE_WORDS * sizeof(uint32_t)) == 0;
}

// Which direction the tunnel took this frame, by rendering both and comparing (the next
// frame renders tunnel_frame anew, so overwriting it here changes nothing).
char tunnel_direction(const std::vector<uint32_t>& shown)
{
    const uint8_t fwd = uint8_t(-4 * phase_before), back = uint8_t(4 * phase_before);
    tunnel_render(fwd, fwd);
    const bool f = same_picture(shown.data(), tunnel_frame);
    tunnel_render(back, back);
    const bool b = same_picture(shown.data(), tunnel_frame);
    return f && b ? '=' : f ? 'F' : b ? 'B' : '?';
}

void on_frame(void*)
{
    FrameSeen s{};
    s.segment = timeline.segment;
    s.frame = timeline.segment_frame;
    s.instrument = last_instrument;
    last_instrument = -1;
    s.flare_size = timeline.flare_size;
    s.credit_frame = timeline.credit_frame;
    s.credit_half = timeline.credit_half;
    s.credit_picture = timeline.credit_picture;
    s.credit_cycles = timeline.credit_cycles;
    s.segment_time = timeline.segment_time;
    s.render_time = timeline.frame_render_time;
    s.row159 = timeline.shown[159 * 320];
    s.row160 = timeline.shown[160 * 320];
    s.strip_probe = timeline.shown[63 * 320 + 65];
    if (s.segment == 1 || s.segment == 5 || s.segment == 11)
        s.differs = !same_picture(timeline.shown, runtime.work_frame);
    if (s.segment == 3 || s.segment == 6) {
        // Segment 3's picture is missing (black), so the overlay leaves the tunnel as it is;
        // in segment 6 only the credit strip can make the frame differ from the tunnel.
        std::vector<uint32_t> shown(timeline.shown, timeline.shown + RUNTIME_PICTURE_WORDS);
        s.tunnel = tunnel_direction(shown);
        s.differs = s.tunnel == '?';
        phase_before = tunnel_phase;
    }
    // A slow frame near the end of segment 5: the counter passes the limit during the wait.
    if (s.segment == 5 && frame_counter.load() == 959)
        frame_counter.fetch_add(5);
    frames_seen.push_back(s);
}

void on_segment_done(int segment, uint32_t frames, uint32_t first, uint32_t last, void*)
{
    segments_seen[segment] = {frames, first, last};
}

void write_raw(const fs::path& path, size_t triples, uint8_t (*byte)(size_t pixel, int channel))
{
    std::vector<uint8_t> data(triples * 3);
    for (size_t i = 0; i < triples; ++i)
        for (int c = 0; c < 3; ++c)
            data[i * 3 + c] = byte(i, c);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

class Timeline : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const fs::path dir =
            fs::temp_directory_path() / ("retrace-timeline-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::current_path(dir);
        std::ofstream("krnl.cfg") << "320 200 32\n";
        // The flare map: a bright disc. Pictures: mid grey, credits bright everywhere, the
        // tunnel texture a ramp.
        write_raw("t2.raw", 16384, [](size_t i, int) -> uint8_t {
            const int u = int(i % 128) - 64, v = int(i / 128) - 64;
            return u * u + v * v < 40 * 40 ? 90 : 0;
        });
        write_raw("pic1.raw", 64000, [](size_t, int) -> uint8_t { return 100; });
        write_raw("ilva2.raw", 64000, [](size_t, int) -> uint8_t { return 60; });
        // Credits: red tells the picture (0x10, 0x20), green and blue the pixel's index.
        write_raw("cred1.raw", 64000, [](size_t i, int c) -> uint8_t {
            return uint8_t(c == 0 ? 0x10 : c == 1 ? i >> 8 : i);
        });
        write_raw("cred2.raw", 64000, [](size_t i, int c) -> uint8_t {
            return uint8_t(c == 0 ? 0x20 : c == 1 ? i >> 8 : i);
        });
        write_raw("vemo.raw", 65536,
                  [](size_t i, int) -> uint8_t { return uint8_t(i * 7 + i / 256); });

        ::setenv("RETRACE_PLATFORM", "headless", 1);
        runtime_create_frames();
        archive_open("None", "");
        krnl_init(runtime.kernel);
        runtime_load_resources();
        timeline_observer.instrument = scripted_instrument;
        timeline_observer.frame = on_frame;
        timeline_observer.segment_done = on_segment_done;
        ASSERT_TRUE(clock_start(70000, frame_tick));
        run_timeline();
        clock_stop();
        krnl_shutdown(runtime.kernel);
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
    }

    static const FrameSeen& at(int segment, int frame)
    {
        for (const FrameSeen& s : frames_seen)
            if (s.segment == segment && s.frame == frame)
                return s;
        static FrameSeen none{};
        ADD_FAILURE() << "no frame " << frame << " in segment " << segment;
        return none;
    }
};

TEST_F(Timeline, InstrumentNineteenGrowsTheFlaresAndAnyOtherFrameResetsThem)
{
    struct Case {
        int frame;
        int32_t size;
        bool flares;
    };
    const Case cases[] = {
        {0, 250, true},  {1, 300, true},   {2, 350, true},
        {9, 700, true},  {10, 200, false},  // another instrument: size back to 200, no flares
        {11, 250, true}, {12, 300, true},  {13, 200, false},  // no note at all
    };
    for (const Case& c : cases) {
        const FrameSeen& s = at(1, c.frame);
        EXPECT_EQ(s.flare_size, c.size) << "segment 1, frame " << c.frame;
        EXPECT_EQ(s.differs, c.flares) << "segment 1, frame " << c.frame;
    }
    // Segment 5 goes on with the size segment 1 left (200) and shows no flares without 19.
    EXPECT_EQ(at(5, 0).flare_size, 200);
    EXPECT_FALSE(at(5, 0).differs);
}

TEST_F(Timeline, InstrumentTwentyRunsTheTunnelBackward)
{
    for (int frame = 2; frame < 30; ++frame) {
        const FrameSeen& s = at(3, frame);
        if (s.tunnel == '=')
            continue;  // both directions give the same offset on this phase
        EXPECT_EQ(s.tunnel, s.instrument == 20 ? 'B' : 'F') << "segment 3, frame " << frame;
    }
    EXPECT_EQ(at(3, 12).tunnel, 'B');
}

TEST_F(Timeline, APushAddsTenToThatFrameOnly)
{
    EXPECT_EQ(at(7, 0).render_time, 0.0f);
    for (int frame = 1; frame < 10; ++frame) {
        const float expected = at(7, frame - 1).segment_time + (frame == 5 ? 10.0f : 0.0f);
        EXPECT_EQ(at(7, frame).render_time, expected) << "segment 7, frame " << frame;
    }
    // Segment 4 renders from 0 and then at the previous frame's time.
    EXPECT_EQ(at(4, 0).render_time, 0.0f);
    EXPECT_EQ(at(4, 1).render_time, at(4, 0).segment_time);
}

TEST_F(Timeline, CreditsShowEachHalfFromItsFiftyFirstFrame)
{
    // Frame n of segment 6 is index n - 1.
    // The strip lies from row 60, column 25 on and starts at column 60 of the half's first row:
    // row 63, column 65 shows pixel 1060 of the top half, 33060 of the bottom one.
    constexpr uint32_t P0_TOP = 0x100424, P0_BOTTOM = 0x108124, P1_TOP = 0x200424,
                       P1_BOTTOM = 0x208124;
    struct Case {
        int frame;
        int32_t half, picture, cycles;
        bool strip;
        uint32_t probe;
    };
    const Case cases[] = {
        {1, 0, 0, 0, false, 0},           {50, 0, 0, 0, false, 0},
        {51, 0, 0, 0, true, P0_TOP},      {149, 0, 0, 0, true, P0_TOP},
        {150, 1, 0, 0, false, 0},  // bottom half of picture 0, no strip yet
        {200, 1, 0, 0, false, 0},         {201, 1, 0, 0, true, P0_BOTTOM},
        {300, 0, 1, 1, false, 0},         {351, 0, 1, 1, true, P1_TOP},
        {451, 1, 1, 1, false, 0},         {501, 1, 1, 1, true, P1_BOTTOM},
        {600, 0, 0, 2, false, 0},         {651, 0, 0, 2, true, P0_TOP},
        {1199, 1, 1, 3, true, P1_BOTTOM}, {1200, 0, 0, 4, false, 0},
        {1201, 0, 0, 4, false, 0},        {2081, 0, 0, 4, false, 0},
    };
    for (const Case& c : cases) {
        const FrameSeen& s = at(6, c.frame - 1);
        EXPECT_EQ(s.credit_half, c.half) << "segment 6, frame " << c.frame;
        EXPECT_EQ(s.credit_picture, c.picture) << "segment 6, frame " << c.frame;
        EXPECT_EQ(s.credit_cycles, c.cycles) << "segment 6, frame " << c.frame;
        EXPECT_EQ(s.differs, c.strip) << "segment 6, frame " << c.frame;
        if (c.probe) {
            EXPECT_EQ(s.strip_probe, c.probe)
                << std::hex << "segment 6, frame " << std::dec << c.frame;
        }
    }
}

TEST_F(Timeline, FramesPerSegmentOnTheVirtualClock)
{
    struct Case {
        int segment;
        uint32_t frames, first, last;
    };
    const Case
        cases
            [] =
                {
                    {1, 1041, 0, 1040}, {2, 361, 0, 360},
                    {3, 361, 0, 360},   {4, 1440, 361, 1800},
                    {5, 961, 0, 965},  // the slow frame at 959: one more frame follows, at 965
                    {6, 2081, 0, 2080}, {7, 2240, 361, 2600},
                    {8, 801, 0, 800},  // no "pallot.3ds": the limit stays 200
                    {9, 401, 0, 400},   {10, 200, 401, 600},
                    {11, 1, 601, 601},
                };
    for (const Case& c : cases) {
        const SegmentSeen& s = segments_seen[c.segment];
        EXPECT_EQ(s.frames, c.frames) << "segment " << c.segment;
        EXPECT_EQ(s.first, c.first) << "segment " << c.segment;
        EXPECT_EQ(s.last, c.last) << "segment " << c.segment;
    }
}

TEST_F(Timeline, TheClosingFrameCountsItsFlaresFromWhatTheCreditsLeft)
{
    // Instrument 19 on segment 11's one frame: credit_half (0 after the credits) grows by 50
    // and the flares show; the flare passes' own counter is left alone.
    EXPECT_EQ(at(11, 0).credit_half, 50);
    EXPECT_TRUE(at(11, 0).differs);
    EXPECT_EQ(at(11, 0).flare_size, 200);
}

TEST_F(Timeline, ZeroedFramesAndTheRowsOfPic1UnderTheScenes)
{
    // Without scenes the 3D segments show work_frame as it stands: zeroed before segments 2
    // and 7 (segment 1 left "pic1.raw" there, segment 5 "ilva2.raw"), and from segment 8 on
    // rows 0 to 159 of "pic1.raw" (204,800 bytes) over the zeros below.
    struct Case {
        int segment, frame;
        uint32_t row159, row160;
    };
    const Case cases[] = {
        {2, 0, 0, 0},
        {7, 0, 0, 0},
        {8, 0, 0x00646464, 0},
        {8, 800, 0x00646464, 0},
        {10, 199, 0x00646464, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(at(c.segment, c.frame).row159, c.row159)
            << "segment " << c.segment << ", frame " << c.frame;
        EXPECT_EQ(at(c.segment, c.frame).row160, c.row160)
            << "segment " << c.segment << ", frame " << c.frame;
    }
}

TEST_F(Timeline, PositionsComeFromTheGeneratorNeverReseeded)
{
    // After the three draws of 70 values each: state 1 advanced 210 times.
    uint32_t state = 1;
    for (int i = 0; i < 210; ++i)
        state = state * 1103515245u + 12345u;
    EXPECT_EQ(timeline.random_state, state);
    // The third draw (values 141 to 210, x before y, bounds 320 x 200) stays in use.
    struct Case {
        int i;
        float x, y;
    };
    const Case cases[] = {
        {0, 65.0f, 75.0f}, {1, 45.0f, 65.0f}, {2, 14.0f, 71.0f}, {34, 45.0f, 57.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(timeline.flare_x[c.i], c.x) << "flare " << c.i;
        EXPECT_EQ(timeline.flare_y[c.i], c.y) << "flare " << c.i;
    }
}

}  // namespace

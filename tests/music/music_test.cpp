// The music platform on the headless path: the instrument query in lockstep with the virtual
// clock, module loading errors, looping, and the samples rendered per tick.
#include "platform/clock.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "xm_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::atomic<uint32_t> ticks_seen{0};
void count_tick()
{
    ticks_seen.fetch_add(1);
    ticks_seen.notify_all();
}

// One virtual refresh.
void wait_tick()
{
    clock_wait_change(ticks_seen, ticks_seen.load());
}

fs::path temp_file(const std::string& name)
{
    fs::path dir = fs::temp_directory_path() / ("retrace-music-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

XmSample square_sample()
{
    XmSample s;
    s.name = "square";
    for (int i = 0; i < 64; ++i)
        s.data.push_back((i / 8) % 2 ? 12000 : -12000);
    s.loop = XM_LOOP_FORWARD;
    s.loop_start = 0;
    s.loop_length = 64;
    return s;
}

// Speed 6 at 175 BPM: one module tick lasts exactly one 70 Hz refresh (630 samples).
XmModule query_module()
{
    XmModule m = xm_module("query", 2);
    m.tempo = 6;
    m.bpm = 175;
    const int p = xm_add_pattern(m, 12);
    m.orders = {static_cast<uint8_t>(p)};
    for (int i = 0; i < 3; ++i)
        xm_add_instrument(m, "ins").samples.push_back(square_sample());
    xm_add_instrument(m, "empty");  // instrument 4 has no samples
    auto ev = [&](int row, int ch) -> XmEvent& { return xm_event(m, p, row, ch); };
    ev(0, 0) = {XM_NOTE_C4, 1, 0, 0, 0};                                   // instrument 0
    ev(2, 0) = {XM_NOTE_C4, 2, 0, XM_FX_TONE_PORTA, 8};                     // portamento: keeps 0
    ev(3, 0) = {0, 3, 0, 0, 0};                                              // number, no note
    ev(4, 0) = {XM_NOTE_C4, 2, 0, XM_FX_EXTENDED, 0xD3};                    // delayed to tick 3
    ev(5, 0) = {XM_NOTE_OFF, 0, 0, 0, 0};                                    // key off
    ev(6, 0) = {XM_NOTE_C4, 0, XM_VOL_TONE_PORTA | 3, 0, 0};                 // volume-column porta
    ev(7, 0) = {XM_NOTE_C4, 3, 0, XM_FX_TONE_PORTA_VOLSLIDE, 0};             // 5xx: keeps
    ev(8, 0) = {XM_NOTE_C4, 4, 0, 0, 0};                                     // empty instrument
    ev(9, 0) = {XM_NOTE_C4, 0, 0, 0, 0};                                     // note alone: same
    ev(10, 0) = {XM_NOTE_C4, 3, 0, 0, 0};                                    // instrument 2
    ev(0, 1) = {XM_NOTE_C4, 0, 0, 0, 0};                                     // note before any instrument
    ev(1, 1) = {0, 2, 0, 0, 0};                                              // number, no note
    ev(3, 1) = {XM_NOTE_C4, 0, 0, 0, 0};                                     // note alone: the number's
    return m;
}

std::string write_module(const XmModule& m, const std::string& name)
{
    const fs::path path = temp_file(name);
    std::string error;
    EXPECT_TRUE(xm_write_file(m, path.string(), &error)) << error;
    return path.string();
}

class HeadlessMusic : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("RETRACE_PLATFORM", "headless", 1);
        ASSERT_NE(music_start(), 0);
        ASSERT_NE(music_init(), 0) << music_error_text(music_last_error());
    }
    void TearDown() override
    {
        music_set_pcm_sink(nullptr, nullptr);
        music_close();
    }
};

TEST_F(HeadlessMusic, InstrumentOfTheLastStartedNotePerTick)
{
    MusicModule* m = music_load_module(write_module(query_module(), "query.xm").c_str());
    ASSERT_NE(m, nullptr) << music_error_text(music_last_error());
    ASSERT_NE(music_set_timer_callbacks(70000, 1, count_tick, nullptr, nullptr), 0);
    const uint32_t h = music_play_module(m, 1);
    ASSERT_NE(h, 0u);

    // Expected channel-0 instrument on each tick of rows 0..11 (six ticks a row), and channel 1's.
    struct Row { int row; int ticks[6]; int channel1; const char* what; };
    const Row rows[] = {
        {0, {0, 0, 0, 0, 0, 0}, -1, "note with instrument 1; channel 1: note before any instrument"},
        {1, {0, 0, 0, 0, 0, 0}, -1, "empty row; channel 1: instrument number without a note"},
        {2, {0, 0, 0, 0, 0, 0}, -1, "tone portamento with instrument 2 keeps the old one"},
        {3, {0, 0, 0, 0, 0, 0}, 1, "instrument number without a note; channel 1: note alone plays that number"},
        {4, {0, 0, 0, 1, 1, 1}, 1, "note delay ED3 starts on tick 3"},
        {5, {1, 1, 1, 1, 1, 1}, 1, "key off"},
        {6, {1, 1, 1, 1, 1, 1}, 1, "volume-column portamento"},
        {7, {1, 1, 1, 1, 1, 1}, 1, "5xx portamento with instrument 3"},
        {8, {3, 3, 3, 3, 3, 3}, 1, "note with instrument 4, which has no samples: its number minus 1"},
        {9, {3, 3, 3, 3, 3, 3}, 1, "note without instrument after it: still 4"},
        {10, {2, 2, 2, 2, 2, 2}, 1, "note with instrument 3"},
        {11, {2, 2, 2, 2, 2, 2}, 1, "empty row"},
    };
    for (const Row& r : rows) {
        for (int t = 0; t < 6; ++t) {
            EXPECT_EQ(music_get_channel_instrument(h, 0), r.ticks[t])
                << "row " << r.row << " tick " << t << ": " << r.what;
            EXPECT_EQ(music_get_channel_instrument(h, 1), r.channel1)
                << "channel 1, row " << r.row << " tick " << t << ": " << r.what;
            wait_tick();
        }
    }
    // The song loops: row 0 again sets instrument 0.
    EXPECT_EQ(music_get_channel_instrument(h, 0), 0);
    EXPECT_EQ(music_get_channel_instrument(h, 40), -1);
    EXPECT_EQ(music_get_channel_instrument(h + 1, 0), -1);
    EXPECT_NE(music_stop_module(h), 0);
    EXPECT_NE(music_remove_timer_callbacks(), 0);
    EXPECT_NE(music_free_module(m), 0);
}

struct PcmCount {
    uint64_t frames = 0;
    uint64_t loud_after = 0;   // non-zero samples from frame `from` on
    uint64_t from = 0;
};

void count_pcm(const int16_t* samples, size_t frames, int channels, void* user)
{
    auto* c = static_cast<PcmCount*>(user);
    for (size_t i = 0; i < frames; ++i, ++c->frames)
        for (int ch = 0; ch < channels; ++ch)
            if (c->frames >= c->from && samples[i * channels + ch] != 0)
                ++c->loud_after;
}

TEST_F(HeadlessMusic, SamplesPerTickFollowTheRefreshWithoutDrift)
{
    struct Case { uint32_t refresh; int ticks; uint64_t frames; };
    const Case cases[] = {
        {70000, 100, 63000},     // 630 a tick
        {60000, 100, 73500},     // 735 a tick
        {59940, 1000, 735735},   // floor(1000 x 44100 / 59.94)
    };
    for (const Case& c : cases) {
        PcmCount count;
        music_set_pcm_sink(count_pcm, &count);
        ASSERT_NE(music_set_timer_callbacks(c.refresh, 1, count_tick, nullptr, nullptr), 0);
        for (int i = 0; i < c.ticks; ++i)
            wait_tick();
        EXPECT_EQ(count.frames, c.frames) << "refresh " << c.refresh;
        music_remove_timer_callbacks();
    }
}

TEST_F(HeadlessMusic, LoopingRestartsTheSongAndAOneShotFallsSilent)
{
    // Twelve rows of six ticks: the song lasts 72 ticks; play 100.
    const std::string file = write_module(query_module(), "loop.xm");
    for (int loop : {1, 0}) {
        MusicModule* m = music_load_module(file.c_str());
        ASSERT_NE(m, nullptr);
        PcmCount count;
        count.from = 80 * 630;
        music_set_pcm_sink(count_pcm, &count);
        ASSERT_NE(music_set_timer_callbacks(70000, 1, count_tick, nullptr, nullptr), 0);
        const uint32_t h = music_play_module(m, loop);
        ASSERT_NE(h, 0u);
        for (int i = 0; i < 100; ++i)
            wait_tick();
        if (loop)
            EXPECT_GT(count.loud_after, 0u) << "a looping song plays on after its end";
        else
            EXPECT_EQ(count.loud_after, 0u) << "a one-shot song is silent after its end";
        music_stop_module(h);
        music_remove_timer_callbacks();
        music_free_module(m);
    }
}

TEST_F(HeadlessMusic, ModulesThatCannotBeLoadedNameTheFileAndTheReason)
{
    const fs::path text = temp_file("text.xm");
    std::ofstream(text) << "this is not a module at all, just some words in a file";
    // The right signature over a truncated header.
    std::vector<uint8_t> bytes = xm_write(query_module(), nullptr);
    bytes.resize(90);
    const fs::path cut = temp_file("cut.xm");
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 90);

    struct Case { std::string file; const char* reason; };
    const Case cases[] = {
        {temp_file("missing.xm").string(), "No such file"},
        {text.string(), "is not an XM module"},
        {cut.string(), "cannot load"},
        {temp_file("").string(), "cannot"},  // a directory
    };
    for (const Case& c : cases) {
        EXPECT_EQ(music_load_module(c.file.c_str()), nullptr) << c.file;
        const int code = music_last_error();
        EXPECT_NE(code, 0) << c.file;
        const std::string text_of = music_error_text(code);
        EXPECT_NE(text_of.find(c.file), std::string::npos) << text_of;
        EXPECT_NE(text_of.find(c.reason), std::string::npos) << text_of;
    }
}

TEST(MusicRefresh, VirtualDisplayIs70HzUnlessOverridden)
{
    struct Case { const char* value; uint32_t rate; };
    const Case cases[] = {
        {nullptr, 70000}, {"60", 60000}, {"59.94", 59940}, {"0", 0}, {"fast", 70000}, {"-5", 70000},
    };
    for (const Case& c : cases) {
        if (c.value)
            ::setenv("RETRACE_REFRESH", c.value, 1);
        else
            ::unsetenv("RETRACE_REFRESH");
        EXPECT_EQ(music_measure_refresh_rate(), c.rate) << (c.value ? c.value : "unset");
    }
    ::unsetenv("RETRACE_REFRESH");
}

} // namespace

namespace {

TEST(RealClock, AdvancesAtTheRefreshRateWithoutDrift)
{
    // The real clock whatever the process's platform. A coarse check, tolerant of a loaded
    // machine: 2 s at 70 Hz give 140 +/- 5 ticks.
    ticks_seen.store(0);
    ASSERT_TRUE(clock_real.start(70000, count_tick));
    EXPECT_FALSE(clock_real.start(70000, count_tick)) << "one clock at a time";
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(t0 + std::chrono::seconds(2));
    const uint32_t n = ticks_seen.load();
    // Waiting for a change returns on the next tick.
    clock_real.wait_change(ticks_seen, ticks_seen.load());
    clock_real.stop();
    const uint32_t after_stop = ticks_seen.load();
    EXPECT_NEAR(static_cast<double>(n), 140.0, 5.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks_seen.load(), after_stop) << "no tick after clock_stop";
    EXPECT_FALSE(clock_start(0, count_tick));
}

} // namespace

namespace {

// A tick that blocks the timer for 700 ms on its third call, as a stopped or starved process
// would: 49 refreshes at 70 Hz go by without a tick.
std::atomic<uint32_t> stall_ticks{0};
std::atomic<int64_t> stall_end{0};  // steady clock, nanoseconds; 0 until the stall is over

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

void stalling_tick()
{
    if (stall_ticks.fetch_add(1) + 1 == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stall_end.store(steady_ns());
    }
}

TEST(RealClock, AfterAStallTheTicksGoOnAtTheRefreshRateInsteadOfCatchingUp)
{
    // Running the missed ticks back to back would push the timeline 49 refreshes ahead of the
    // music in an instant.
    stall_ticks.store(0);
    stall_end.store(0);
    ASSERT_TRUE(clock_real.start(70000, stalling_tick));
    const int64_t give_up = steady_ns() + 10'000'000'000;
    while (stall_end.load() == 0 && steady_ns() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(stall_end.load(), 0) << "the clock never reached its third tick";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t after = stall_ticks.load();
    const double since = double(steady_ns() - stall_end.load()) / 1e9;
    clock_real.stop();
    // The ticks since the stall: one per refresh of the time gone by, plus a little slack.
    EXPECT_LE(double(after - 3), since * 70.0 + 5.0) << after << " ticks " << since << " s after the stall";
}

} // namespace

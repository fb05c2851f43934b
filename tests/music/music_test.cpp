// The music platform on the headless path: the instrument query in lockstep with the virtual
// clock, module loading errors, looping, and the samples rendered per tick.
#include "platform/clock.h"
#include "platform/music.h"
#include "platform/music_internal.h"
#include "platform/music_player.h"
#include "platform/platform.h"
#include "xm_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
void wait_tick() { clock_wait_change(ticks_seen, ticks_seen.load()); }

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
    ev(0, 0) = {XM_NOTE_C4, 1, 0, 0, 0};                          // instrument 0
    ev(2, 0) = {XM_NOTE_C4, 2, 0, XM_FX_TONE_PORTA, 8};           // portamento: keeps 0
    ev(3, 0) = {0, 3, 0, 0, 0};                                   // number, no note
    ev(4, 0) = {XM_NOTE_C4, 2, 0, XM_FX_EXTENDED, 0xD3};          // delayed to tick 3
    ev(5, 0) = {XM_NOTE_OFF, 0, 0, 0, 0};                         // key off
    ev(6, 0) = {XM_NOTE_C4, 3, XM_VOL_TONE_PORTA | 3, 0, 0};      // volume-column porta: keeps
    ev(7, 0) = {XM_NOTE_C4, 3, 0, XM_FX_TONE_PORTA_VOLSLIDE, 0};  // 5xx: keeps
    ev(8, 0) = {XM_NOTE_C4, 4, 0, 0, 0};                          // empty instrument
    ev(9, 0) = {XM_NOTE_C4, 0, 0, 0, 0};                          // note alone: same
    ev(10, 0) = {XM_NOTE_C4, 3, 0, 0, 0};                         // instrument 2
    ev(11, 0) = {XM_NOTE_C4, 1, 0, 0, 0};                // made instrument 9 of 4 by query_bytes()
    ev(0, 1) = {XM_NOTE_C4, 0, 0, 0, 0};                 // note before any instrument
    ev(1, 1) = {0, 2, 0, 0, 0};                          // number, no note
    ev(3, 1) = {XM_NOTE_C4, 0, 0, 0, 0};                 // note alone: the number's
    ev(5, 1) = {XM_NOTE_C4, 3, 0, XM_FX_TONE_PORTA, 8};  // portamento names no instrument
    ev(6, 1) = {XM_NOTE_C4, 0, 0, 0, 0};                 // note alone: still 2
    ev(7, 1) = {0, 4, 0, 0, 0};                          // number, no note
    ev(8, 1) = {XM_NOTE_OFF, 0, 0, 0, 0};                // key off starts nothing
    ev(9, 1) = {XM_NOTE_C4, 0, 0, 0, 0};                 // note alone: 4
    return m;
}

std::string write_module(const XmModule& m, const std::string& name)
{
    const fs::path path = temp_file(name);
    std::string error;
    EXPECT_TRUE(xm_write_file(m, path.string(), &error)) << error;
    return path.string();
}

std::string write_bytes(const std::vector<uint8_t>& bytes, const std::string& name)
{
    const fs::path path = temp_file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path.string();
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Where the first pattern's event (row, channel) starts in a written module, and where the first
// instrument starts.
size_t event_at(const std::vector<uint8_t>& b, int row, int channel)
{
    const int channels = b[68] | b[69] << 8;
    const size_t pattern = 60 + get32(b, 60);
    size_t at = pattern + get32(b, pattern);
    for (int e = 0; e < row * channels + channel; ++e)
        at += b[at] & 0x80 ? 1 + std::popcount(unsigned(b[at] & 0x1F)) : 5;
    return at;
}

size_t instrument_at(const std::vector<uint8_t>& b)
{
    const int patterns = b[70] | b[71] << 8;
    size_t at = 60 + get32(b, 60);
    for (int p = 0; p < patterns; ++p)
        at += get32(b, at) + size_t(b[at + 7] | b[at + 8] << 8);
    return at;
}

// The query module with row 11's cell naming instrument 9 of 4, which no writer would produce.
std::vector<uint8_t> query_bytes()
{
    std::string error;
    std::vector<uint8_t> b = xm_write(query_module(), &error);
    EXPECT_FALSE(b.empty()) << error;
    const size_t e = event_at(b, 11, 0);
    EXPECT_EQ(b[e], 0x83) << "row 11: a packed note and instrument";
    b[e + 2] = 9;
    return b;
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
    MusicModule* m = music_load_module(write_bytes(query_bytes(), "query.xm").c_str());
    ASSERT_NE(m, nullptr) << music_error_text(music_last_error());
    ASSERT_NE(music_set_timer_callbacks(70000, 1, count_tick, nullptr, nullptr), 0);
    const uint32_t h = music_play_module(m, 1);
    ASSERT_NE(h, 0u);

    // Expected channel-0 instrument on each tick of rows 0..11 (six ticks a row), and channel 1's.
    struct Row {
        int row;
        int ticks[6];
        int channel1;
        const char* what;
    };
    const Row rows[] = {
        {0,
         {0, 0, 0, 0, 0, 0},
         -1,
         "note with instrument 1; channel 1: note before any instrument"},
        {1, {0, 0, 0, 0, 0, 0}, -1, "empty row; channel 1: instrument number without a note"},
        {2, {0, 0, 0, 0, 0, 0}, -1, "tone portamento with instrument 2 keeps the old one"},
        {3,
         {0, 0, 0, 0, 0, 0},
         1,
         "instrument number without a note; channel 1: note alone plays that number"},
        {4, {0, 0, 0, 1, 1, 1}, 1, "note delay ED3 starts on tick 3"},
        {5, {1, 1, 1, 1, 1, 1}, 1, "key off; channel 1: tone portamento with instrument 3 keeps 2"},
        {6,
         {1, 1, 1, 1, 1, 1},
         1,
         "volume-column portamento with instrument 3; channel 1: note alone, still 2"},
        {7,
         {1, 1, 1, 1, 1, 1},
         1,
         "5xx portamento with instrument 3; channel 1: number 4 without a note"},
        {8,
         {3, 3, 3, 3, 3, 3},
         1,
         "note with instrument 4, which has no samples: its number minus 1; channel 1: key off"},
        {9,
         {3, 3, 3, 3, 3, 3},
         3,
         "note without instrument after it: still 4; channel 1: note alone, 4"},
        {10, {2, 2, 2, 2, 2, 2}, 3, "note with instrument 3"},
        {11,
         {8, 8, 8, 8, 8, 8},
         3,
         "note with instrument 9, past the module's 4: its number minus 1"},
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
    uint64_t loud_after = 0;  // non-zero samples from frame `from` on
    uint64_t from = 0;
};

// A mono output asks for its first blocks before the module plays: the silence it gets then
// has one value a sample frame (the device's buffer holds no more).
TEST(MonoMusic, SilenceBeforeTheModuleIsLaidOutAsTheOutput)
{
    ::setenv("RETRACE_PLATFORM", "headless", 1);
    ASSERT_NE(music_start(), 0);
    MusicState& s = music_state();
    s.channels = 1;
    ASSERT_NE(music_init(), 0) << music_error_text(music_last_error());
    std::vector<int16_t> block(4 * 64 + 1,
                               0x5a5a);  // a guard value past the 64 frames of each block
    for (int i = 0; i < 4; ++i) {
        music_block_fill(s, block.data() + i * 64, 64);
        EXPECT_EQ(block[(i + 1) * 64], 0x5a5a) << "block " << i << " wrote past its frames";
    }
    for (int i = 0; i < 4 * 64; ++i)
        ASSERT_EQ(block[i], 0) << i;
    music_close();
    s.channels = 2;
}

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
    struct Case {
        uint32_t refresh;
        int ticks;
        uint64_t frames;
    };
    const Case cases[] = {
        {70000, 100, 63000},    // 630 a tick
        {60000, 100, 73500},    // 735 a tick
        {59940, 1000, 735735},  // floor(1000 x 44100 / 59.94)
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

void keep_pcm(const int16_t* samples, size_t frames, int channels, void* user)
{
    auto* v = static_cast<std::vector<int16_t>*>(user);
    v->insert(v->end(), samples, samples + frames * size_t(channels));
}

TEST_F(HeadlessMusic, MixingAheadGivesTheSameSamplesAndInstruments)
{
    // The query module (72 ticks) played past its end, looping and one-shot, at a refresh whose
    // ticks cut libxmp's frames anywhere: each refresh's samples and both channels' instruments,
    // mixed in step and ahead. A stop and a second play in the middle restart the thread.
    const std::string file = write_bytes(query_bytes(), "ahead.xm");
    struct Heard {
        std::vector<int16_t> samples;
        std::vector<int> instruments;
    };
    auto play = [&](bool ahead, int loop) {
        Heard h;
        music_set_render_ahead(ahead);
        MusicModule* m = music_load_module(file.c_str());
        EXPECT_NE(m, nullptr);
        music_set_pcm_sink(keep_pcm, &h.samples);
        EXPECT_NE(music_set_timer_callbacks(61000, 1, count_tick, nullptr, nullptr), 0);
        for (int part = 0; part < 2; ++part) {
            const uint32_t handle = music_play_module(m, loop);
            EXPECT_NE(handle, 0u);
            for (int i = 0; i < (part == 0 ? 20 : 110); ++i) {
                h.instruments.push_back(music_get_channel_instrument(handle, 0));
                h.instruments.push_back(music_get_channel_instrument(handle, 1));
                wait_tick();
            }
            music_stop_module(handle);
        }
        music_remove_timer_callbacks();
        music_free_module(m);
        music_set_pcm_sink(nullptr, nullptr);
        music_set_render_ahead(0);
        return h;
    };
    for (int loop : {1, 0}) {
        const Heard in_step = play(false, loop), ahead = play(true, loop);
        EXPECT_EQ(in_step.samples.size(), size_t(130) * 44100 / 61 * 2) << "loop " << loop;
        EXPECT_TRUE(in_step.samples == ahead.samples) << "loop " << loop;
        EXPECT_EQ(in_step.instruments, ahead.instruments) << "loop " << loop;
        EXPECT_NE(std::count(in_step.instruments.begin(), in_step.instruments.end(), 8), 0);
    }
}

// A cell libxmp 4.5 would read outside its arrays on is made safe as the module is loaded;
// RETRACE_TRACE=1 names it.
TEST_F(HeadlessMusic, CellsMadeSafeAreTraced)
{
    XmModule m = xm_module("lxx", 2);
    m.tracker = "FastTracker v2.00";
    const int p = xm_add_pattern(m, 4);
    m.orders = {static_cast<uint8_t>(p)};
    xm_add_instrument(m, "square").samples.push_back(square_sample());
    xm_event(m, p, 0, 1) = {0, 0, 0, XM_FX_ENVELOPE_POS, 0x10};
    xm_event(m, p, 1, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
    const std::string file = write_bytes(xm_write(m, nullptr), "lxx.xm");
    for (const char* trace : {"1", "0"}) {
        setenv("RETRACE_TRACE", trace, 1);
        ::testing::internal::CaptureStderr();
        MusicModule* module = music_load_module(file.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        unsetenv("RETRACE_TRACE");
        ASSERT_NE(module, nullptr) << music_error_text(music_last_error());
        music_free_module(module);
        const std::string line = "retrace: " + file +
                                 " as played: pattern 0 row 0 channel 1: L10 before the "
                                 "channel's first instrument, removed\n";
        EXPECT_EQ(err, trace[0] == '1' ? line : "") << "RETRACE_TRACE=" << trace;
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
    // A BPM libxmp refuses.
    std::vector<uint8_t> slow = xm_write(query_module(), nullptr);
    slow[78] = 0, slow[79] = 0;
    const std::string bpm0 = write_bytes(slow, "bpm0.xm");
    // Past the 64 MiB a module may take (a sparse file: nothing is written).
    const fs::path huge = temp_file("huge.xm");
    std::ofstream(huge, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 90);
    fs::resize_file(huge, (64u << 20) + 1);

    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {temp_file("missing.xm").string(), "No such file"},
        {text.string(), "is not an XM module"},
        {cut.string(), "cannot load"},
        {bpm0, "cannot load " + bpm0 + ": libxmp refuses it: default BPM 0 (32 to 255)"},
        {temp_file("").string(), "cannot"},  // a directory
        {huge.string(), "is not an XM module (too large)"},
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

// The module entry over bytes reads bytes[0, size) and nothing past it, and makes the cells it
// rewrites safe in a copy of its own, leaving the caller's bytes as they were.
TEST_F(HeadlessMusic, TheModuleEntryOverBytesReadsOnlyItsBytes)
{
    XmModule lxx = xm_module("lxx", 2);
    lxx.tracker = "FastTracker v2.00";
    const int p = xm_add_pattern(lxx, 4);
    lxx.orders = {static_cast<uint8_t>(p)};
    xm_add_instrument(lxx, "square").samples.push_back(square_sample());
    xm_event(lxx, p, 0, 1) = {0, 0, 0, XM_FX_ENVELOPE_POS, 0x10};  // made safe as it loads
    xm_event(lxx, p, 1, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
    std::string error;
    const std::vector<uint8_t> good = xm_write(lxx, &error);
    ASSERT_FALSE(good.empty()) << error;

    struct Case {
        const char* what;
        size_t size;       // of the good module's bytes, handed over
        const char* said;  // in the error text; null: it loads
    };
    const Case cases[] = {
        {"the whole module", good.size(), nullptr},
        {"79 bytes, one short of a header", 79, "mod.xm is not an XM module"},
        {"the header alone", 80, "cannot load mod.xm: "},
        {"cut inside the instrument", good.size() - 40, nullptr},  // plays what it holds
        {"cut inside the pattern", instrument_at(good) - 3, "cannot load mod.xm: "},
        {"no bytes", 0, "mod.xm is not an XM module"},
    };
    // Each held in the whole module (what lies past the size would change the verdict) and
    // in a buffer of just its size (a read past it is the sanitizer build's to see).
    for (const Case& c : cases)
        for (const bool whole : {true, false}) {
            const std::vector<uint8_t> given(good.begin(),
                                             whole ? good.end() : good.begin() + long(c.size));
            const std::vector<uint8_t> held = given;
            MusicModule* m = music_module_xmp.load("mod.xm", held.data(), c.size);
            const std::string what = std::string(c.what) + (whole ? ", in the whole" : ", alone");
            EXPECT_EQ(held, given) << what << ": the caller's bytes changed";
            if (!c.said) {
                EXPECT_NE(m, nullptr) << what << ": " << music_error_text(music_last_error());
            } else {
                EXPECT_EQ(m, nullptr) << what;
                const std::string text = music_error_text(music_last_error());
                EXPECT_NE(text.find(c.said), std::string::npos) << what << ": " << text;
            }
            if (m)
                music_free_module(m);
        }
    EXPECT_EQ(music_module_xmp.load("mod.xm", nullptr, 80), nullptr);
}

// Unusual modules that libxmp plays safely are played, not refused: each is loaded and played
// for a second (the same cases run clean under valgrind).
TEST_F(HeadlessMusic, ModulesTheModulePlayerToleratesPlay)
{
    XmModule base = xm_module("tolerated", 1);
    base.tempo = 6;
    base.bpm = 175;
    const int p = xm_add_pattern(base, 8);
    base.orders = {static_cast<uint8_t>(p)};
    XmInstrument& ins = xm_add_instrument(base, "square");
    ins.samples.push_back(square_sample());
    ins.volume_envelope.points = {{0, 64}, {8, 32}, {16, 48}};
    ins.volume_envelope.sustain = 1;
    xm_event(base, p, 0, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
    xm_event(base, p, 1, 0) = {0, 0, 0, XM_FX_SPEED_BPM, 6};
    xm_event(base, p, 2, 0) = {XM_NOTE_OFF, 0, 0, 0, 0};
    xm_event(base, p, 4, 0) = {XM_NOTE_C4, 1, 0, XM_FX_TONE_PORTA, 0x20};
    xm_event(base, p, 6, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
    std::string error;
    const std::vector<uint8_t> good = xm_write(base, &error);
    ASSERT_FALSE(good.empty()) << error;
    const size_t i = instrument_at(good);
    ASSERT_EQ(good[i + 233], 3) << "the volume envelope is on, with a sustain point";

    using Patch = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Patch patch;
        bool sounds = true;
    };
    const Case cases[] = {
        {"as written", [](auto&) {}},
        {"the last 64 bytes missing", [](auto& b) { b.resize(b.size() - 64); }},
        {"a cell naming instrument 5 of 1", [](auto& b) { b[event_at(b, 0, 0) + 2] = 5; }},
        {"a note past the keyboard", [](auto& b) { b[event_at(b, 6, 0) + 1] = 120; }},
        {"note 255 with tone portamento", [](auto& b) { b[event_at(b, 4, 0) + 1] = 255; }},
        {"speed 0 (F00)", [](auto& b) { b[event_at(b, 1, 0) + 2] = 0; }},
        {"a sustain point past the points", [i](auto& b) { b[i + 227] = 31; }},
        {"a loop past the points, backwards",
         [i](auto& b) { b[i + 233] |= 4, b[i + 228] = 30, b[i + 229] = 2; }},
        {"envelope points back in time, value 200",
         [i](auto& b) { b[i + 129 + 4] = 0, b[i + 129 + 8] = 3, b[i + 129 + 10] = 200; }},
        {"13 envelope points (off)", [i](auto& b) { b[i + 225] = 13; }},
        {"a note mapped to a missing sample", [i](auto& b) { b[i + 33 + XM_NOTE_C4 - 1] = 3; },
         false},
        {"a sample header size of 39", [i](auto& b) { b[i + 29] = 39; }},
        {"default speed 0 (6)", [](auto& b) { b[76] = 0, b[77] = 0; }},
        {"more instruments declared than the file holds", [](auto& b) { b[72] = 7; }},
        {"an instrument header without map and envelopes",
         [i](auto& b) {
             b.erase(b.begin() + long(i + 33), b.begin() + long(i + 263));
             b[i] = 33, b[i + 1] = 0;
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.patch(b);
        MusicModule* m = music_load_module(write_bytes(b, "tolerated.xm").c_str());
        ASSERT_NE(m, nullptr) << c.what << ": " << music_error_text(music_last_error());
        PcmCount count;
        music_set_pcm_sink(count_pcm, &count);
        ASSERT_NE(music_set_timer_callbacks(70000, 1, count_tick, nullptr, nullptr), 0);
        const uint32_t h = music_play_module(m, 1);
        ASSERT_NE(h, 0u) << c.what;
        for (int t = 0; t < 70; ++t)
            wait_tick();
        EXPECT_EQ(count.loud_after > 0, c.sounds) << c.what;
        music_stop_module(h);
        music_remove_timer_callbacks();
        music_set_pcm_sink(nullptr, nullptr);
        music_free_module(m);
    }
}

TEST(MusicRefresh, VirtualDisplayIs70HzUnlessOverridden)
{
    struct Case {
        const char* value;
        uint32_t rate;
    };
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

}  // namespace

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

}  // namespace

namespace {

// A tick that blocks the timer for 700 ms on its third call, as a stopped or starved process
// would: 49 refreshes at 70 Hz go by without a tick.
std::atomic<uint32_t> stall_ticks{0};
std::atomic<int64_t> stall_end{0};  // steady clock, nanoseconds; 0 until the stall is over

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    EXPECT_LE(double(after - 3), since * 70.0 + 5.0)
        << after << " ticks " << since << " s after the stall";
}

}  // namespace

namespace {

// A sound device as the real clock sees it: the test says how much music has been heard.
std::atomic<double> heard_seconds{0.0};
std::atomic<bool> device_leading{true};
std::atomic<uint32_t> follow_ticks{0};

ClockSound test_sound() { return {true, device_leading.load(), heard_seconds.load()}; }
void follow_tick() { follow_ticks.fetch_add(1); }

// Waits up to `limit` for the ticks to reach `n`; the ticks then.
uint32_t ticks_after(uint32_t n, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (follow_ticks.load() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return follow_ticks.load();
}

TEST(RealClock, FollowsTheMusicTheDeviceHasPlayed)
{
    follow_ticks.store(0);
    heard_seconds.store(0.0);
    device_leading.store(true);
    clock_real_follow(test_sound);
    ASSERT_TRUE(clock_real.start(70000, follow_tick));
    // The music stands still (a stopped process feeds the device nothing): so do the ticks,
    // however long it lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(follow_ticks.load(), 0u) << "ticks ran ahead of the music";
    // Half a second heard at once (the device's pace, or the end of a stall): 35 ticks, no more.
    heard_seconds.store(0.5);
    EXPECT_EQ(ticks_after(35, std::chrono::seconds(2)), 35u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(follow_ticks.load(), 35u) << "ticks ran past the music heard";
    // A device that stops asking for samples no longer holds the clock back.
    device_leading.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(follow_ticks.load(), 35u + 10u) << "the clock waited for a device that stopped";
    clock_real.stop();
    clock_real_follow(nullptr);
}

}  // namespace

// The show's module, played as the headless show plays it: the music platform in lockstep
// with a 70 Hz virtual clock, checking the sync channel against the segments and the mix; and
// through libxmp alone for the loop to the restart position.
#include "music_song.h"
#include "platform/clock.h"
#include "platform/music.h"
#include "music_synth.h"
#include "xm_writer.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int RATE = 44100;
constexpr int FRAME_SAMPLES = RATE / SONG_FRAME_RATE;  // 630

// The headless show's music: the platform plays the module in lockstep with a virtual 70 Hz
// clock; on every frame the show asks for channel 0's instrument, then waits for the next tick.
struct ShowRun {
    std::vector<int> instrument;  // per frame, from 0, -1 before any note
    std::vector<int16_t> audio;   // interleaved stereo, as the platform rendered it
    int channels = 0;
    std::string error;
};

std::atomic<uint32_t> frame_counter{0};
void frame_tick()
{
    frame_counter.fetch_add(1);
    frame_counter.notify_all();
}

void collect(const int16_t* samples, size_t frames, int channels, void* user)
{
    ShowRun* run = static_cast<ShowRun*>(user);
    run->channels = channels;
    run->audio.insert(run->audio.end(), samples, samples + frames * size_t(channels));
}

ShowRun play_show(const std::string& module_path, int frames)
{
    ShowRun run;
    ::setenv("RETRACE_PLATFORM", "headless", 1);
    if (!music_start() || !music_init()) {
        run.error = music_error_text(music_last_error());
        return run;
    }
    MusicModule* m = music_load_module(module_path.c_str());
    uint32_t h = 0;
    if (m && music_set_timer_callbacks(70000, 1, frame_tick, nullptr, nullptr))
        h = music_play_module(m, 1);
    if (!h) {
        run.error = music_error_text(music_last_error());
        music_close();
        return run;
    }
    music_set_pcm_sink(collect, &run);
    for (int f = 0; f < frames; ++f) {
        run.instrument.push_back(music_get_channel_instrument(h, SONG_SYNC_CHANNEL));
        clock_wait_change(frame_counter, frame_counter.load());
    }
    music_set_pcm_sink(nullptr, nullptr);
    music_stop_module(h);
    music_free_module(m);
    music_close();
    ::unsetenv("RETRACE_PLATFORM");
    return run;
}

// libxmp on its own, a frame at a time, for where the song is.
struct SongRun {
    std::vector<int> position;  // order index per frame
    std::vector<int> loop_count;
    int restart = -1;
    int rc = -1;
};

SongRun play_song(const std::vector<uint8_t>& bytes, int frames)
{
    SongRun p;
    xmp_context ctx = xmp_create_context();
    p.rc = xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size()));
    if (p.rc != 0) {
        xmp_free_context(ctx);
        return p;
    }
    xmp_module_info mi;
    xmp_get_module_info(ctx, &mi);
    p.restart = mi.mod->rst;
    xmp_start_player(ctx, RATE, 0);
    std::vector<int16_t> buf(FRAME_SAMPLES * 2);
    for (int f = 0; f < frames; ++f) {
        xmp_play_buffer(ctx, buf.data(), int(buf.size() * sizeof(int16_t)), 0);
        xmp_frame_info fi;
        xmp_get_frame_info(ctx, &fi);
        p.position.push_back(fi.pos);
        p.loop_count.push_back(fi.loop_count);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return p;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& audio)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    auto u32 = [f](uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [f](unsigned v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    uint32_t bytes = uint32_t(audio.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(RATE);
    u32(RATE * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    for (int16_t s : audio)
        u16(uint16_t(s));
    return std::fclose(f) == 0;
}

// The show and then the song's tail and its first bars after the restart.
constexpr int FRAMES_PLAYED = 10287 + 70 * 12;

struct SongFixture : ::testing::Test {
    static ShowRun* show;
    static SongRun* song;
    static void SetUpTestSuite()
    {
        std::string error;
        std::vector<uint8_t> bytes = xm_write(song_module(), &error);
        ASSERT_FALSE(bytes.empty()) << error;
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("retrace-song-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string path = (dir / "ilvano.xm").string();
        ASSERT_TRUE(xm_write_file(song_module(), path, &error)) << error;
        show = new ShowRun(play_show(path, FRAMES_PLAYED));
        song = new SongRun(play_song(bytes, FRAMES_PLAYED));
        std::filesystem::remove_all(dir);
        if (const char* wav = std::getenv("RETRACE_MUSIC_WAV"))
            write_wav(wav, show->audio);
    }
    static void TearDownTestSuite()
    {
        delete show;
        delete song;
    }
};
ShowRun* SongFixture::show = nullptr;
SongRun* SongFixture::song = nullptr;

// Frames of segment k (0-based) of the show: from its start to the next segment's start.
std::pair<int, int> segment(int k)
{
    int first = SONG_SECTION_FRAMES[size_t(k)];
    int end =
        k + 1 < int(SONG_SECTION_FRAMES.size()) ? SONG_SECTION_FRAMES[size_t(k + 1)] : first + 1;
    return {first, end};
}

TEST_F(SongFixture, SyncChannelDrivesTheSegments)
{
    ASSERT_TRUE(show->error.empty()) << show->error;
    ASSERT_EQ(show->instrument.size(), size_t(FRAMES_PLAYED));
    const std::vector<int>& ins = show->instrument;
    // Flares (19 from 0) pulse in segments 1 and 5, reversals and pushes (20) come and go in
    // segments 3, 6 and 7: each shows on some of the segment's frames, and not on all.
    struct Case {
        int segment, instrument;
    };
    const Case cases[] = {{0, 19}, {4, 19}, {2, 20}, {5, 20}, {6, 20}};
    for (const Case& c : cases) {
        auto [first, end] = segment(c.segment);
        int on = 0, changes = 0;
        for (int f = first; f < end; ++f) {
            on += ins[size_t(f)] == c.instrument;
            if (f > first &&
                (ins[size_t(f)] == c.instrument) != (ins[size_t(f - 1)] == c.instrument))
                ++changes;
        }
        SCOPED_TRACE("segment " + std::to_string(c.segment + 1));
        EXPECT_GT(on, 0);
        EXPECT_LT(on, end - first);
        EXPECT_GE(changes, 4) << "the effect should pulse, not sit";
    }
    // Reversals stay out of the flare segments and the segments that do not listen to them
    // run forward into the next tunnel: the tunnel starts forward.
    for (int k : {0, 4}) {
        auto [first, end] = segment(k);
        for (int f = first; f < end; ++f)
            ASSERT_NE(ins[size_t(f)], 20) << "frame " << f;
    }
    for (int k : {2, 5, 6})
        EXPECT_NE(ins[size_t(segment(k).first)], 20) << "segment " << k + 1;
    // The closing frame sees the tick that answers the closing hit's flare note, not the
    // flare instrument: 35 flares at the size that frame draws them would wash it out white,
    // after the sound has died away, where it should show the last scene going dark.
    EXPECT_EQ(ins[size_t(SONG_SECTION_FRAMES.back())], 18);
}

TEST_F(SongFixture, LoopsToTheRestartPosition)
{
    ASSERT_EQ(song->rc, 0);
    // The show ends before the song does; afterwards the song goes back to its restart.
    size_t show_end = size_t(SONG_SECTION_FRAMES.back());
    EXPECT_EQ(song->loop_count[show_end], 0);
    auto looped =
        std::find_if(song->loop_count.begin(), song->loop_count.end(), [](int c) { return c > 0; });
    ASSERT_NE(looped, song->loop_count.end()) << "the song should loop within the frames played";
    size_t f = size_t(looped - song->loop_count.begin());
    EXPECT_GT(song->position[f - 1], song->restart);
    // The first frames after the loop play the restart position.
    EXPECT_EQ(song->position[f + 2], song->restart);
}

TEST_F(SongFixture, MixNeverClipsOrFallsSilent)
{
    ASSERT_TRUE(show->error.empty()) << show->error;
    ASSERT_EQ(show->channels, 2);
    const std::vector<int16_t>& a = show->audio;
    ASSERT_GE(a.size(), size_t(SONG_SECTION_FRAMES.back()) * FRAME_SAMPLES * 2);
    int peak = 0;
    for (int16_t s : a)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_LT(peak, 32767 * 9 / 10) << "peak at " << 20.0 * std::log10(peak / 32768.0) << " dBFS";
    // No second (44100 stereo frames) quieter than -60 dBFS: not in the show, not in the
    // song's tail, not after the loop.
    size_t quiet_run = 0, longest = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        bool quiet = std::abs(int(a[i])) < 33 && std::abs(int(a[i + 1])) < 33;
        quiet_run = quiet ? quiet_run + 1 : 0;
        longest = std::max(longest, quiet_run);
    }
    EXPECT_LT(longest, size_t(RATE)) << "silence of " << double(longest) / RATE << " s";
}

// Level in dBFS of the mid (or side) signal over stereo frames [from, to) of the show's audio.
double level_db(const std::vector<int16_t>& a, size_t from, size_t to, bool side = false)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        double l = a[2 * i], r = a[2 * i + 1];
        double v = side ? (l - r) / 2 : (l + r) / 2;
        sum += v * v;
    }
    double rms = std::sqrt(sum / double(std::max<size_t>(1, to - from))) / 32768.0;
    return 20.0 * std::log10(std::max(rms, 1e-9));
}

TEST_F(SongFixture, TheClosingHitRingsOutByTheLastFrame)
{
    ASSERT_TRUE(show->error.empty()) << show->error;
    const std::vector<int16_t>& a = show->audio;
    const size_t end =
        size_t(SONG_SECTION_FRAMES.back() + 1) * FRAME_SAMPLES;  // after the last frame
    ASSERT_GE(a.size(), 2 * end);
    // The hit: the loudest moment of the last two seconds, on a flare note.
    size_t hit = end - 2 * RATE;
    int peak = 0;
    for (size_t i = end - 2 * RATE; i < end; ++i) {
        int v = std::max(std::abs(int(a[2 * i])), std::abs(int(a[2 * i + 1])));
        if (v > peak) {
            peak = v;
            hit = i;
        }
    }
    EXPECT_GT(20.0 * std::log10(peak / 32768.0), -6.0) << "no closing hit";
    EXPECT_EQ(show->instrument[hit / FRAME_SAMPLES + 1], 19) << "the hit is a flare note";
    // From the hit to the end the sound dies away step by step, down to near silence.
    const int steps = 4;
    const size_t span = (end - hit) / steps;
    double before = level_db(a, hit, hit + span);
    for (int k = 1; k < steps; ++k) {
        double now = level_db(a, hit + span * size_t(k), hit + span * size_t(k + 1));
        EXPECT_LT(now, before) << "quarter " << k << " of the ring-out";
        before = now;
    }
    EXPECT_LE(level_db(a, end - RATE / 20, end), -35.0) << "the last 50 ms";
}

TEST_F(SongFixture, SoftPassagesAndAWideMix)
{
    ASSERT_TRUE(show->error.empty()) << show->error;
    const std::vector<int16_t>& a = show->audio;
    auto seg = [](int k) {
        auto [first, end] = segment(k);
        return std::pair<size_t, size_t>{size_t(first) * FRAME_SAMPLES,
                                         size_t(end) * FRAME_SAMPLES};
    };
    // The breakdown and the interlude are clearly quieter than the choruses around them.
    struct Case {
        int soft, loud;
    };
    for (const Case& c : {Case{4, 5}, Case{8, 7}}) {
        auto [s0, s1] = seg(c.soft);
        auto [l0, l1] = seg(c.loud);
        EXPECT_LT(level_db(a, s0, s1), level_db(a, l0, l1) - 4.0)
            << "segment " << c.soft + 1 << " against " << c.loud + 1;
    }
    // Stereo: the side signal within 12 dB of the mid over the whole show.
    const size_t end = size_t(SONG_SECTION_FRAMES.back()) * FRAME_SAMPLES;
    EXPECT_GT(level_db(a, 0, end, true), level_db(a, 0, end) - 12.0);
}

TEST(SongModule, PlaysLikeATrackerTune)
{
    XmModule m = song_module();
    // Tempo from 125 to 132 BPM wherever it is set, and set seldom.
    int tempo_changes = 0;
    std::set<int> kinds;
    std::set<std::pair<int, std::vector<uint8_t>>> distinct;
    size_t tracks = 0;
    for (const XmPattern& p : m.patterns)
        for (const XmEvent& e : p.events) {
            if (e.effect == XM_FX_SPEED_BPM) {
                EXPECT_GE(e.param, 125);
                EXPECT_LE(e.param, 132);
            }
            if (e.effect == XM_FX_PANNING || e.effect == XM_FX_SPEED_BPM ||
                (e.effect == 0 && e.param == 0))
                continue;
            kinds.insert(e.effect == XM_FX_EXTENDED ? 0x100 | (e.param >> 4) : e.effect);
        }
    EXPECT_GE(m.bpm, 125);
    EXPECT_LE(m.bpm, 132);
    for (uint8_t o : m.orders) {
        const XmPattern& p = m.patterns[o];
        for (int ch = 0; ch < m.channels; ++ch) {
            std::vector<uint8_t> column;
            for (int r = 0; r < p.rows; ++r) {
                const XmEvent& e = p.events[size_t(r * m.channels + ch)];
                bool tempo = e.effect == XM_FX_SPEED_BPM;
                tempo_changes += tempo;
                column.insert(column.end(),
                              {e.note, e.instrument, e.volume, uint8_t(tempo ? 0 : e.effect),
                               uint8_t(tempo ? 0 : e.param)});
            }
            distinct.insert({ch, column});
            ++tracks;
        }
    }
    EXPECT_LE(tempo_changes, int(SONG_SECTION_FRAMES.size()) * 2)
        << "a tempo per passage, not per bar";
    // Vibrato, slides, arpeggio, retrigger, note cut and delay...: the tracker's palette.
    EXPECT_GE(kinds.size(), 6u);
    // Repeats vary: many of the channel tracks played are played once.
    EXPECT_GE(double(distinct.size()) / double(tracks), 0.4);
}

// Every pattern is a whole number of half bars (8 rows), so the groove never drops a beat,
// and the tempo, in the order the song plays, never moves by more than one BPM at a time.
TEST(SongModule, WholeHalfBarsAndTempoStepsOfOneBpm)
{
    XmModule m = song_module();
    for (size_t i = 0; i < m.patterns.size(); ++i)
        EXPECT_EQ(m.patterns[i].rows % 8, 0) << "pattern " << i << " of " << m.patterns[i].rows << " rows";
    int tempo = m.bpm, changes = 0;
    for (uint8_t o : m.orders) {
        const XmPattern& p = m.patterns[o];
        for (const XmEvent& e : p.events)
            if (e.effect == XM_FX_SPEED_BPM && e.param != tempo) {
                EXPECT_LE(std::abs(int(e.param) - tempo), 1) << tempo << " to " << int(e.param);
                tempo = e.param;
                ++changes;
            }
    }
    EXPECT_GT(changes, 0);
}

// The data set is deterministic: a second build of the module gives the same bytes.
TEST(SongModule, SameBytesEveryBuild)
{
    std::string error;
    std::vector<uint8_t> first = xm_write(song_module(), &error);
    ASSERT_FALSE(first.empty()) << error;
    EXPECT_EQ(xm_write(song_module(), &error), first);
}

TEST(SongInstruments, EverySlotIsFilledAndTheSyncInstrumentsSound)
{
    XmModule m = song_module();
    ASSERT_GE(m.instruments.size(), 21u);
    for (const XmInstrument& ins : m.instruments) {
        SCOPED_TRACE(ins.name);
        bool lead = ins.name == "square lead" || ins.name == "saw lead";
        ASSERT_EQ(ins.samples.size(), lead ? 2u : 1u);
        for (const XmSample& smp : ins.samples) {
            ASSERT_FALSE(smp.data.empty());
            int peak = 0;
            for (int16_t v : smp.data)
                peak = std::max(peak, std::abs(int(v)));
            EXPECT_GT(peak, 16000);
            EXPECT_GT(smp.volume, 0);
        }
    }
    // The leads play their top notes from a second sample with fewer harmonics: played faster
    // it stays under the Nyquist limit. Its wave bends less from sample to sample (the second
    // difference weighs each partial by the square of its frequency).
    for (int which : {SYN_LEAD, SYN_SAW_LEAD}) {
        const XmInstrument& ins = m.instruments[size_t(which - 1)];
        SCOPED_TRACE(ins.name);
        ASSERT_EQ(ins.samples.size(), 2u);
        EXPECT_EQ(ins.note_sample[5 * 12 + 6], 0) << "F#5 on the full sample";
        EXPECT_EQ(ins.note_sample[5 * 12 + 7], 1) << "G-5 on the upper sample";
        EXPECT_EQ(ins.note_sample[95], 1);
        auto roughness = [](const std::vector<int16_t>& d) {
            double sum = 0;
            for (size_t i = 1; i + 1 < d.size(); ++i)
                sum += std::abs(int(d[i + 1]) - 2 * int(d[i]) + int(d[i - 1]));
            return sum / double(d.size());
        };
        EXPECT_LT(roughness(ins.samples[1].data), 0.6 * roughness(ins.samples[0].data));
    }
    EXPECT_EQ(m.instruments[SYN_GLITTER - 1].name, "glitter");
    EXPECT_EQ(SYN_GLITTER, 20);
    EXPECT_EQ(SYN_ZAP, 21);
}

}  // namespace

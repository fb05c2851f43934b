// The show's module: played through libxmp in steps of one 70 Hz display frame, as the
// headless show plays it, checking the sync channel against the segments, the loop and the mix.
#include "music_song.h"
#include "music_synth.h"
#include "xm_writer.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int RATE = 44100;
constexpr int FRAME_SAMPLES = RATE / SONG_FRAME_RATE;  // 630

// One pass over the module, a display frame at a time: channel 0's instrument after each
// frame's audio, where the song was, and the audio itself.
struct Playback {
    std::vector<int> instrument;  // per frame, from 0, -1 before any note
    std::vector<int> position;    // order index per frame
    std::vector<int> loop_count;
    std::vector<int16_t> audio;   // interleaved stereo
    int restart = -1;
    int rc = -1;
};

Playback play(const std::vector<uint8_t>& bytes, int frames)
{
    Playback p;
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
        p.audio.insert(p.audio.end(), buf.begin(), buf.end());
        xmp_frame_info fi;
        xmp_get_frame_info(ctx, &fi);
        // libxmp reports the channel's instrument from 0; before any note it holds no sample.
        const xmp_channel_info& ci = fi.channel_info[SONG_SYNC_CHANNEL];
        p.instrument.push_back(ci.instrument < mi.mod->ins && (f > 0 || ci.note) ? ci.instrument : -1);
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
    auto u32 = [f](uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; std::fwrite(b, 1, 4, f); };
    auto u16 = [f](unsigned v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; std::fwrite(b, 1, 2, f); };
    uint32_t bytes = uint32_t(audio.size() * 2);
    std::fwrite("RIFF", 1, 4, f); u32(36 + bytes); std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16); u16(1); u16(2); u32(RATE); u32(RATE * 4); u16(4); u16(16);
    std::fwrite("data", 1, 4, f); u32(bytes);
    for (int16_t s : audio)
        u16(uint16_t(s));
    return std::fclose(f) == 0;
}

struct SongFixture : ::testing::Test {
    static Playback* run;
    static void SetUpTestSuite()
    {
        std::string error;
        std::vector<uint8_t> bytes = xm_write(song_module(), &error);
        ASSERT_FALSE(bytes.empty()) << error;
        // The show and then the song's tail and its first bars after the restart.
        run = new Playback(play(bytes, SONG_SECTION_FRAMES.back() + 70 * 12));
        if (const char* wav = std::getenv("RETRACE_MUSIC_WAV"))
            write_wav(wav, run->audio);
    }
    static void TearDownTestSuite() { delete run; }
};
Playback* SongFixture::run = nullptr;

// Frames of segment k (0-based) of the show: from its start to the next segment's start.
std::pair<int, int> segment(int k)
{
    int first = SONG_SECTION_FRAMES[size_t(k)];
    int end = k + 1 < int(SONG_SECTION_FRAMES.size()) ? SONG_SECTION_FRAMES[size_t(k + 1)] : first + 1;
    return {first, end};
}

TEST_F(SongFixture, SyncChannelDrivesTheSegments)
{
    ASSERT_EQ(run->rc, 0);
    // Flares (19 from 0) pulse in segments 1 and 5, reversals and pushes (20) come and go in
    // segments 3, 6 and 7: each shows on some of the segment's frames, and not on all.
    struct Case { int segment, instrument; };
    const Case cases[] = {{0, 19}, {4, 19}, {2, 20}, {5, 20}, {6, 20}};
    for (const Case& c : cases) {
        auto [first, end] = segment(c.segment);
        int on = 0, changes = 0;
        for (int f = first; f < end; ++f) {
            on += run->instrument[size_t(f)] == c.instrument;
            if (f > first && (run->instrument[size_t(f)] == c.instrument) != (run->instrument[size_t(f - 1)] == c.instrument))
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
            ASSERT_NE(run->instrument[size_t(f)], 20) << "frame " << f;
    }
    for (int k : {2, 5, 6})
        EXPECT_NE(run->instrument[size_t(segment(k).first)], 20) << "segment " << k + 1;
    // The closing flare frame sees instrument 19.
    EXPECT_EQ(run->instrument[size_t(SONG_SECTION_FRAMES.back())], 19);
}

TEST_F(SongFixture, LoopsToTheRestartPosition)
{
    ASSERT_EQ(run->rc, 0);
    // The show ends before the song does; afterwards the song goes back to its restart.
    size_t show_end = size_t(SONG_SECTION_FRAMES.back());
    EXPECT_EQ(run->loop_count[show_end], 0);
    auto looped = std::find_if(run->loop_count.begin(), run->loop_count.end(), [](int c) { return c > 0; });
    ASSERT_NE(looped, run->loop_count.end()) << "the song should loop within the frames played";
    size_t f = size_t(looped - run->loop_count.begin());
    EXPECT_GT(run->position[f - 1], run->restart);
    // The first frames after the loop play the restart position.
    EXPECT_EQ(run->position[f + 2], run->restart);
}

TEST_F(SongFixture, MixNeverClipsOrFallsSilent)
{
    ASSERT_EQ(run->rc, 0);
    const std::vector<int16_t>& a = run->audio;
    int peak = 0;
    for (int16_t s : a)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_LT(peak, 32767 * 9 / 10) << "peak at " << 20.0 * std::log10(peak / 32768.0) << " dBFS";
    // No second (44100 stereo frames) quieter than -60 dBFS, in the show's span.
    size_t show = size_t(SONG_SECTION_FRAMES.back()) * FRAME_SAMPLES * 2;
    size_t quiet_run = 0, longest = 0;
    for (size_t i = 0; i + 1 < show && i + 1 < a.size(); i += 2) {
        bool quiet = std::abs(int(a[i])) < 33 && std::abs(int(a[i + 1])) < 33;
        quiet_run = quiet ? quiet_run + 1 : 0;
        longest = std::max(longest, quiet_run);
    }
    EXPECT_LT(longest, size_t(RATE)) << "silence of " << double(longest) / RATE << " s";
}

TEST(SongInstruments, EverySlotIsFilledAndTheSyncInstrumentsSound)
{
    XmModule m = song_module();
    ASSERT_GE(m.instruments.size(), 21u);
    for (const XmInstrument& ins : m.instruments) {
        SCOPED_TRACE(ins.name);
        ASSERT_EQ(ins.samples.size(), 1u);
        const std::vector<int16_t>& d = ins.samples[0].data;
        ASSERT_FALSE(d.empty());
        int peak = 0;
        for (int16_t v : d)
            peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 16000);
        EXPECT_GT(ins.samples[0].volume, 0);
    }
    EXPECT_EQ(m.instruments[SYN_GLITTER - 1].name, "glitter");
    EXPECT_EQ(SYN_GLITTER, 20);
    EXPECT_EQ(SYN_ZAP, 21);
}

} // namespace

// State shared by the music platform's files: the operations (music.cpp), the set-up screen
// (music_setup.cpp), the module player (music_module_*.cpp) and the sound outputs, one file
// each (music_out_*.cpp). Neither SDL nor libxmp is seen here.
#pragma once

#include "platform/music.h"
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr int MUSIC_DEFAULT_RATE = 44100;
constexpr int MUSIC_BUFFER_FRAMES = 1024;  // sample frames per audio callback

struct MusicState;

// Where the samples and the instrument marks come from: modules played by libxmp
// (music_module_xmp.cpp), or in a browser a recording made of the module
// (web/music_module_recording.cpp). A MusicModule is the entry's own record.
struct MusicModuleOps {
    const char* name;
    // The module held in bytes[0, size) (the caller's; not kept, not changed), read and
    // checked; `name` names it in the error texts. Null with the error set. music_load_module
    // reads the module's file once and hands its bytes here. Null in an entry that plays a
    // recording of the module instead.
    MusicModule* (*load)(const char* name, const uint8_t* bytes, size_t size);
    // Set in place of load by such an entry: the recording made of the module named `name`
    // (no file is read); null with the error set.
    MusicModule* (*recording)(const char* name);
    void (*unload)(MusicModule* module);
    // Starts and stops playing (from the first sample); with the state lock held. play gives
    // false with the error set.
    bool (*play)(MusicState& s, MusicModule* module, bool loop);
    void (*stop)(MusicState& s);
    // The instrument of the channel's last started note at sample frame `position` since play
    // start (-1 before any note); positions asked for never go back. With the lock held.
    int (*instrument_at)(MusicState& s, uint64_t position, int channel);
};

// One line of the set-up screen's output list.
struct MusicOutputChoice {
    std::string label;
    const MusicOutputOps* output;
    std::string device;  // the device to open; empty for the output's default
};

// A sound output: where the player's samples go and when. One entry per file: the SDL2 audio
// device (music_out_sdl.cpp), the silent real-time output of "No sound"
// (music_out_silent.cpp), the headless lockstep renderer (music_out_lockstep.cpp).
struct MusicOutputOps {
    const char* name;
    // Appends the set-up screen's lines for this output's devices.
    void (*choices)(MusicState& s, std::vector<MusicOutputChoice>& list);
    // True when the output can be opened now without asking.
    bool (*can_open)(MusicState& s);
    // Opens the output on s.device_name (empty: the default) at s.rate and s.channels; false
    // with the error set. Called without the state lock.
    bool (*open)(MusicState& s);
    // Closes what open (or choices) started; harmless when nothing is open. Without the lock.
    void (*close)(MusicState& s);
    // Sample frames since play start of the sample being heard now. With the lock held.
    uint64_t (*heard)(MusicState& s);
    // Runs in the timer callback, once per display refresh, before the show's own callback;
    // null when the output keeps its own time. Without the lock.
    void (*tick)(MusicState& s);
};

struct MusicState {
    bool started = false;
    bool initialised = false;
    int error = MUSIC_OK;
    std::string error_message;  // the last error's own text, naming what failed

    // Chosen at start from the platform, then by the set-up screen.
    const MusicOutputOps* output = nullptr;
    std::string device_name;
    int rate = MUSIC_DEFAULT_RATE;
    int channels = 2;

    // Guards everything below, and the module player, against the audio callback (or the
    // silent output's thread).
    std::mutex lock;
    MusicModule* playing = nullptr;
    uint32_t play_handle = 0;
    uint32_t next_handle = 1;

    // The outputs fed in blocks (SDL device, silent): the latest block handed out.
    uint64_t callback_start = 0;  // player position when the last block began
    std::chrono::steady_clock::time_point callback_time;
    bool callback_seen = false;
    uint32_t device_frames = MUSIC_BUFFER_FRAMES;  // sample frames per block, as granted

    // Timer.
    MusicTimerCallback before = nullptr;
    uint32_t timer_rate = 0;
    bool timer_installed = false;
    uint64_t ticks = 0;  // timer ticks since the timer was installed or output opened
    std::atomic<uint64_t> timer_ticks{0};  // every timer tick since the timer was installed

    // Modules started from now on are decoded ahead on a thread (music_set_render_ahead).
    bool render_ahead = false;

    // The headless lockstep output.
    MusicPcmSink sink = nullptr;
    void* sink_user = nullptr;
    std::vector<int16_t> tick_samples;
};

MusicState& music_state();
void music_fail(int code, const std::string& message);

// The outputs fed in blocks (music_out_block.cpp). fill renders the next block and notes when
// it was handed out; heard estimates from that the sample being heard (lock held).
void music_block_fill(MusicState& s, int16_t* out, size_t frames);
uint64_t music_block_heard(MusicState& s);

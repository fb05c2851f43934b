// State shared by the music platform's files: the operations (music.cpp), the outputs
// (music_output.cpp) and the set-up screen (music_setup.cpp).
#pragma once

#include "platform/music.h"
#include "platform/music_player.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MusicModule {
    xmp_context context = nullptr;
    std::string file_name;
};

// The output the set-up chose. DEFAULT opens the system's default device.
enum MusicOutputKind { MUSIC_OUTPUT_DEFAULT, MUSIC_OUTPUT_DEVICE, MUSIC_OUTPUT_NONE };

constexpr int MUSIC_DEFAULT_RATE = 44100;
constexpr int MUSIC_BUFFER_FRAMES = 1024;  // sample frames per audio callback

struct MusicState {
    bool started = false;
    bool initialised = false;
    bool headless = false;
    int error = MUSIC_OK;
    std::string error_message;  // the last error's own text, naming what failed

    // Chosen by the set-up screen (or the defaults).
    MusicOutputKind output = MUSIC_OUTPUT_DEFAULT;
    std::string device_name;
    int rate = MUSIC_DEFAULT_RATE;
    int channels = 2;
    bool sdl_audio = false;  // SDL's audio subsystem is up

    // Guards everything below against the audio callback (or the silent feeder).
    std::mutex lock;
    MusicPlayer player;
    MusicModule* playing = nullptr;
    uint32_t play_handle = 0;
    uint32_t next_handle = 1;

    // Real output.
    SDL_AudioDeviceID device = 0;
    std::thread feeder;              // "No sound": renders in real time and discards
    bool feeder_stop = false;
    std::condition_variable feeder_wake;
    uint64_t callback_start = 0;     // player position when the last callback began
    std::chrono::steady_clock::time_point callback_time;
    bool callback_seen = false;
    uint32_t device_frames = MUSIC_BUFFER_FRAMES;  // sample frames per callback, as granted
    std::vector<int16_t> scratch;

    // Timer.
    MusicTimerCallback before = nullptr;
    uint32_t timer_rate = 0;
    bool timer_installed = false;

    // Headless lockstep output.
    uint64_t virtual_ticks = 0;      // ticks rendered since the timer was installed
    MusicPcmSink sink = nullptr;
    void* sink_user = nullptr;
    std::vector<int16_t> tick_samples;
};

MusicState& music_state();
void music_fail(int code, const std::string& message);

// Outputs (music_output.cpp). Called without the state lock held.
bool music_output_open(MusicState& s);
void music_output_close(MusicState& s);
// The names of the system's output devices (headless: one virtual device).
std::vector<std::string> music_output_devices(MusicState& s);
bool music_output_can_open_default(MusicState& s);
// Sample position being heard now; called with the state lock held.
uint64_t music_output_position(MusicState& s);
// Headless: one virtual tick of audio (rate / refresh sample frames); called from the timer
// callback with the state lock not held.
void music_output_virtual_tick(MusicState& s);

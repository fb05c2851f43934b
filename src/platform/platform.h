// The platform's variants. Each service is a small table of operations with one entry per
// variant, in a file named for it (clock_real.cpp, display_memory.cpp, music_out_sdl.cpp ...);
// a platform variant is one row naming the entry of every service. The row is chosen once, at
// the first use of any service, from RETRACE_PLATFORM ("headless"; anything else or unset:
// "real"), and stays for the life of the process. The services' own headers (clock.h,
// display.h, input.h, console.h, music.h) are what the core calls; this header is for the
// platform's files and for tests that exercise one variant directly.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

// The display-refresh tick. start gives false when a clock of this variant already runs or
// cannot be started (rate and callback are checked before it is called).
struct ClockOps {
    const char* name;
    bool (*start)(uint32_t rate, ClockCallback callback);
    void (*stop)();
    void (*wait_change)(const std::atomic<uint32_t>& counter, uint32_t seen);
};

// Where the virtual card's picture is shown. open runs at the first 4F00h call: false, with
// the reason in `why`, when nothing can be shown (the card then offers no modes). set_mode,
// present and close (text mode 3) are only called after a successful open.
struct DisplayOps {
    const char* name;
    bool (*open)(std::string& why);
    void (*set_mode)(uint32_t width, uint32_t height);
    void (*present)();
    void (*close)();
};

// The latest key event as the show's Esc test reads it.
struct InputOps {
    const char* name;
    uint8_t (*latest_key)();
};

// The console's one key read without echo (CONSOLE_NO_KEY at the end of input).
struct ConsoleOps {
    const char* name;
    int (*read_key)();
};

struct MusicModuleOps;  // music_internal.h
struct MusicOutputOps;

struct PlatformVariant {
    const char* name;  // the value of RETRACE_PLATFORM that chooses it
    const DisplayOps* display;
    const ClockOps* clock;
    const InputOps* input;
    const ConsoleOps* console;
    const MusicOutputOps* music;     // the sound output used unless the set-up says otherwise
    const MusicOutputOps* no_sound;  // what the set-up's "No sound" plays through
    const MusicModuleOps* module;    // what the outputs play
};

// The variant of this process, chosen at the first call: the row platform_select named, else
// the one RETRACE_PLATFORM names.
const PlatformVariant& platform();
// Names the row this process uses (as RETRACE_PLATFORM would, which is then not read), before
// the first use of any service. False when no row has the name, or when another row is in use
// already (the choice is made once).
bool platform_select(const char* name);
// The row RETRACE_PLATFORM=name chooses (null: unset); the first row for an unknown name.
const PlatformVariant& platform_choose(const char* name);
// One line on standard error for an environment value that is not used: "PROGRAM: NAME=VALUE
// is not WHAT; ignored" (each name once a run).
void platform_warn_env(const char* name, const char* value, const char* what);
// Every row of the table.
std::span<const PlatformVariant> platform_variants();

// What the real clock follows while a sound device plays (clock_real_follow): the seconds of
// the music heard since it started; leading is false while the device has stopped asking for
// samples (unplugged, suspended), and the clock then keeps its own schedule until it asks again.
struct ClockSound {
    bool playing = false;  // a module plays through the device
    bool leading = false;  // the device is taking samples: its pace is the clock's
    double seconds = 0.0;
};
using ClockSoundSource = ClockSound (*)();
// From now on the real clock's ticks follow the sound of `source`: tick n runs once n
// refreshes of music have been heard (counted from the tick the music started at). Null: the
// clock's own schedule alone. Any thread.
void clock_real_follow(ClockSoundSource source);

// The entries, one per file.
extern const ClockOps clock_real;
extern const ClockOps clock_virtual;
extern const DisplayOps display_window;  // with what its files share, display_window.h
extern const DisplayOps display_memory;
extern const InputOps input_window;
extern const InputOps input_scripted;
extern const ConsoleOps console_terminal;
extern const MusicOutputOps music_out_sdl;
extern const MusicOutputOps music_out_silent;
extern const MusicOutputOps music_out_lockstep;
extern const MusicModuleOps music_module_xmp;
// In a browser (platform/web/).
extern const ClockOps clock_audio;
extern const ClockOps clock_stepped;
extern const DisplayOps display_canvas;
extern const DisplayOps display_canvas_frame;
extern const InputOps input_page;
extern const ConsoleOps console_page;
extern const MusicOutputOps music_out_page;
extern const MusicOutputOps music_out_stepped;
extern const MusicModuleOps music_module_recording;
extern const MusicModuleOps music_module_marks;

// Shared by the input variants (input.cpp): the latest posted key event, an Esc press held
// until it has been read once, so that a short tap between two frames is not lost.
uint8_t input_posted_key();

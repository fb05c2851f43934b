// The music platform: sound set-up, refresh rate, sound output, XM module playback through
// libxmp, the display-synchronised timer callback and the instrument of a channel's last note.
//
// Operations give nonzero on success; on failure they keep an error code (music_last_error)
// whose text music_error_text gives. The sound output is the platform's (RETRACE_PLATFORM):
// real, an SDL2 audio device fed from its callback (or a silent real-time output for "No
// sound"); headless, no device, the module rendered offline in lockstep with the virtual clock
// (rate / refresh samples per tick).
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes kept by the platform (0: none).
enum MusicError : int {
    MUSIC_OK = 0,
    MUSIC_ERR_NOT_STARTED = 1,  // an operation before music_start
    MUSIC_ERR_NO_DEVICE = 2,    // the sound output could not be opened
    MUSIC_ERR_AUDIO = 3,        // the audio system failed (SDL's text in the message)
    MUSIC_ERR_NOT_INITIALISED = 4,
    MUSIC_ERR_FILE_OPEN = 5,    // the module file cannot be opened or read
    MUSIC_ERR_NOT_XM = 6,       // the file is not an XM module
    MUSIC_ERR_MODULE_LOAD = 7,  // libxmp refused the module
    MUSIC_ERR_INVALID = 8,      // a bad argument (null module, unknown handle, rate 0)
    MUSIC_ERR_STATE = 9,        // the call does not fit the current state
    MUSIC_ERR_OUT_OF_MEMORY = 10,
    MUSIC_ERR_TIMER = 11,  // the timer thread could not be started
    MUSIC_ERR_COUNT
};

// A loaded module; owned by the platform from music_load_module to music_free_module.
struct MusicModule;

// Timer callback, run once per display refresh (from the timer thread, or from the virtual
// clock's wait in headless mode).
using MusicTimerCallback = void (*)();

int music_start();
// Nonzero when a sound output can be opened without asking (headless: always).
int music_detect_sound_device();
// Text screen in the terminal: output device (or "No sound"), mixing rate, mono or stereo.
// Enter accepts; Esc leaves and gives 0 with no error.
int music_setup_screen();
// Refresh rate of the display in thousandths of a hertz; 0 when it cannot be measured.
uint32_t music_measure_refresh_rate();
int music_init();
// Reads the module file once (a regular file of at most 64 MiB) and loads it from its bytes; in
// a browser no file is read, the recording made of the module is found. Null when the file is
// missing, unreadable or not an XM module (the error text names the file).
MusicModule* music_load_module(const char* file_name);
// `rate` in thousandths of a hertz. `before` runs rate / 1000 times a second; `at` and
// `during` (the retrace callbacks) may be null and are accepted but never called.
int music_set_timer_callbacks(uint32_t rate, int display_sync, MusicTimerCallback before,
                              MusicTimerCallback at, MusicTimerCallback during);
int music_remove_timer_callbacks();
// Nonzero play handle, or 0. Looping: the song restarts at its end, forever.
uint32_t music_play_module(MusicModule* module, int loop);
int music_stop_module(uint32_t play_handle);
int music_free_module(MusicModule* module);
// Instrument (from 0) of the channel's last started note as it is heard now; -1 before any
// note. A tone-portamento note keeps the earlier instrument.
int music_get_channel_instrument(uint32_t play_handle, int channel);
// Stops every playing module, the timer callbacks and the sound output.
int music_close();
int music_last_error();
const char* music_error_text(int code);

// ---- Output format and the PCM of the headless renderer ----

// Mixing rate and channel count chosen (defaults 44100 and 2 until the set-up says otherwise);
// the capture tool writes its WAV header with them.
void music_output_format(int* rate, int* channels);
// Headless only: receives every block of signed 16-bit interleaved samples as the virtual
// clock renders it (`frames` sample frames of `channels` values), silence included while no
// module plays. Null removes the sink. The headless session (runtime/session.cpp) installs it
// for the capture tool and the benchmarks.
using MusicPcmSink = void (*)(const int16_t* samples, size_t frames, int channels, void* user);
void music_set_pcm_sink(MusicPcmSink sink, void* user);
// Nonzero: the modules played from now on are mixed on a thread of their own, ahead of the
// refresh that hands their samples out, so that the mixing runs beside the pictures. The
// samples, and the instrument the query gives at each refresh, stay the same. Off by default;
// the headless session turns it on for the capture tool and the benchmarks.
void music_set_render_ahead(int on);

// Timer ticks run since the timer callbacks were installed (RETRACE_TRACE's closing line).
uint64_t music_timer_ticks();

// The show's entry, start-up and shutdown, and its three ways out: the normal end, the user
// abort and the music error.
#pragma once

#include <cstdint>

struct Kernel;
struct MusicModule;

inline constexpr int RUNTIME_PICTURE_WORDS = 64000;  // 320 x 200 of them are the picture
inline constexpr int RUNTIME_PALETTE_BYTES = 768;

inline constexpr int RUNTIME_EXIT_NORMAL = 0;
inline constexpr int RUNTIME_EXIT_USER = 1;
inline constexpr int RUNTIME_EXIT_NO_MEMORY = 2;
inline constexpr int RUNTIME_EXIT_MUSIC = 255;

// Process-wide state, made by the entry routine and kept until the process ends.
struct Runtime {
    Kernel* kernel = nullptr;
    uint32_t* colour_table = nullptr;  // 256 entries
    uint32_t* work_frame = nullptr;
    uint32_t* overlay_frame = nullptr;
    uint32_t* present_frame = nullptr;
    uint8_t palette[RUNTIME_PALETTE_BYTES] = {};
    uint8_t* render_image = nullptr;  // the renderer's indexed frame, from the scene loader
    uint32_t refresh_rate = 0;        // thousandths of a hertz
    MusicModule* module = nullptr;
    uint32_t play_handle = 0;
};

extern Runtime runtime;

// The program: start-up, timeline, normal end. Returns the exit code of the normal end; the
// other ends leave through exit().
int runtime_main(int argc, char** argv);

// Start-up steps, one call each, in the order runtime_main runs them (tools and tests that
// run the show in-process use the same).
void runtime_create_frames();   // step 1
void music_start_up(int argc);  // step 3
void runtime_open_archive();    // step 4
void runtime_load_resources();  // steps 6 to 11
void runtime_start_music();     // step 12
void runtime_normal_end();      // after the timeline, but the exit itself

// The sign-off line, printed on the normal end and on the user abort.
void runtime_sign_off();

[[noreturn]] void exit_on_music_error();
// A frame or buffer could not be allocated: a message and exit code 2.
[[noreturn]] void runtime_out_of_memory();
[[noreturn]] void exit_on_user_abort();

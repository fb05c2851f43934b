// The show's entry: start-up in its fixed order, the timeline, the normal end, and the exits
// for Esc and for music failures.
#include "runtime/runtime.h"

#include "archive/archive.h"
#include "effects/flare.h"
#include "effects/picture.h"
#include "effects/scene_glue.h"
#include "effects/tunnel.h"
#include "kernel/krnl.h"
#include "platform/console.h"
#include "platform/music.h"
#include "retrace_config.h"
#include "runtime/timeline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

Runtime runtime;

namespace {

constexpr uint32_t RUNTIME_FALLBACK_REFRESH = 70000;  // 70 Hz, when the display gives none

const char RUNTIME_REFRESH_WARNING[] =
    "Warning! Unable to synchronize to display refresh!\n"
    "This can lead to problems in music output and flickering.\n"
    "This usually happens only when running under Windows 95 - please consider\n"
    "running DOS programs in DOS instead.\n"
    "Press Esc to quit or any other key to continue\n";

const char RUNTIME_SIGN_OFF[] = "retrace: the show is over - thanks for watching.\n";

const char RUNTIME_USAGE[] =
    "usage: retrace [ARGUMENT]\n"
    "Plays the show from the data folder, the current directory: ilvano.xm, ilvano.dat, "
    "color.dat,\n"
    "cave.3ds, pallot.3ds and their textures (./play runs it in build/release/data,\n"
    "retrace-play, where installed, in the user's own folder).\n"
    "Any ARGUMENT (e.g. retrace setup) opens the sound set-up screen first; without one it opens\n"
    "only when no sound device is found. Without krnl.cfg a menu asks for the video mode.\n"
    "\n"
    "keys:\n"
    "  0, 1, 2     at the mode menu: 320 x 200 at 15, 16 or 32 bits per pixel\n"
    "  O, R, M     at the sound set-up screen: output device, mixing rate, mono or stereo\n"
    "  Esc         ends the show at any time (exit 1)\n"
    "  Alt+Enter   fullscreen on or off\n"
    "\n"
    "environment:\n"
    "  RETRACE_PLATFORM=headless  no window and no audio device; the screen kept in memory\n"
    "  RETRACE_REFRESH=HZ         the display refresh instead of 70 Hz (0: cannot be measured)\n"
    "  RETRACE_ESC_AT=N           headless: Esc from displayed frame N on\n"
    "  RETRACE_TRACE=1            one line per segment on standard error, one per cell of\n"
    "                             the module made safe for the module player, and (not\n"
    "                             headless) one a second: the timer tick run and its moment\n"
    "\n"
    "retrace --help prints this, retrace --version the version.\n"
    "Exit codes: 0 normal end, 1 Esc (SIGINT and SIGTERM during the show too) or a prompt left,\n"
    "2 out of memory, 10 display error (the display lost too), 130 Ctrl+C at a prompt (143\n"
    "SIGTERM), 255 music error.\n";

uint32_t* allocate_frame(size_t words)
{
    auto* p = static_cast<uint32_t*>(std::calloc(words, sizeof(uint32_t)));
    if (!p)
        runtime_out_of_memory();
    return p;
}

// Step 8: the palette is the last 768 bytes of "color.dat", read straight from the disk (never
// through the archive). A file that cannot be opened leaves the palette as it was (all zeros).
// In a shorter file the seek before its start fails and leaves the file at its first byte: the
// read then takes the whole file into the palette's first bytes, the rest stays as it was.
void read_palette()
{
    FILE* f = std::fopen("color.dat", "rb");
    if (!f)
        return;
    if (std::fseek(f, -RUNTIME_PALETTE_BYTES, SEEK_END) != 0)
        std::rewind(f);  // where the failed seek left it; said here, not left to the library
    uint8_t bytes[RUNTIME_PALETTE_BYTES];
    const size_t got = std::fread(bytes, 1, sizeof bytes, f);
    for (size_t i = 0; i < got; ++i)
        runtime.palette[i] = bytes[i];
    std::fclose(f);
}

}  // namespace

void runtime_out_of_memory()
{
    console_text_mode();
    std::fputs("retrace: out of memory\n", stdout);
    std::exit(RUNTIME_EXIT_NO_MEMORY);
}

void runtime_sign_off() { std::fputs(RUNTIME_SIGN_OFF, stdout); }

void exit_on_music_error()
{
    console_text_mode();  // straight to text mode: the kernel shutdown is not run
    std::printf("MIDAS error: %s\n", music_error_text(music_last_error()));
    music_close();
    std::exit(RUNTIME_EXIT_MUSIC);
}

void exit_on_user_abort()
{
    timeline_trace_ticks("Esc");
    music_close();
    krnl_shutdown(runtime.kernel);
    runtime_sign_off();
    std::exit(RUNTIME_EXIT_USER);
}

void runtime_create_frames()
{
    runtime.kernel = new (std::nothrow) Kernel{};
    if (!runtime.kernel)
        runtime_out_of_memory();
    runtime.colour_table = allocate_frame(256);
    runtime.work_frame = allocate_frame(KRNL_FRAME_WORDS);
    runtime.overlay_frame = allocate_frame(KRNL_FRAME_WORDS);
    runtime.present_frame = allocate_frame(KRNL_FRAME_WORDS);
}

void music_start_up(int argc)
{
    if (!music_start())
        exit_on_music_error();
    if (argc > 1 || !music_detect_sound_device()) {
        if (!music_setup_screen()) {
            if (music_last_error() != 0)
                exit_on_music_error();
            std::fputs("User exit!\n", stdout);
            std::exit(RUNTIME_EXIT_USER);  // nothing else is up yet
        }
    }
    console_text_mode();  // clears whatever the set-up screen left
    runtime.refresh_rate = music_measure_refresh_rate();
    if (runtime.refresh_rate == 0) {
        std::fputs(RUNTIME_REFRESH_WARNING, stdout);
        if (console_read_key() == CONSOLE_KEY_ESC)
            std::exit(RUNTIME_EXIT_NORMAL);
        runtime.refresh_rate = RUNTIME_FALLBACK_REFRESH;
    }
    std::fputs("Initializing MIDAS Digital Audio System\n", stdout);
    if (!music_init())
        exit_on_music_error();
    std::fputs("Loading music\n", stdout);
    runtime.module = music_load_module("ilvano.xm");
    if (!runtime.module)
        exit_on_music_error();
}

void runtime_open_archive()
{
    archive_open("ilvano.dat", RETRACE_ARCHIVE_PASSWORD);  // the result is not acted on
}

void runtime_load_resources()
{
    // 6: the loading picture stays on screen while the rest loads.
    load_picture("calc.raw", runtime.present_frame, RUNTIME_PICTURE_WORDS);
    krnl_present(runtime.kernel, runtime.present_frame, KRNL_FRAME_WORDS);
    // 7: flares.
    flare_init();
    load_flare_map("t2.raw", flare_map);
    // 8, 9: the palette and the colour table.
    read_palette();
    krnl_palette_to_table(runtime.kernel, runtime.palette, runtime.colour_table);
    // 10: the first 3D scene; its frame span and result are not used.
    float span = 0.0f;
    scene_load("cave.3ds", runtime.render_image, span);
    // 11: the tunnel.
    tunnel_init();
}

void runtime_start_music()
{
    if (!music_set_timer_callbacks(runtime.refresh_rate, 1, frame_tick, nullptr, nullptr))
        exit_on_music_error();
    runtime.play_handle = music_play_module(runtime.module, 1);
    if (runtime.play_handle == 0)
        exit_on_music_error();
}

void runtime_normal_end()
{
    scene_free();
    timeline_trace_ticks("end");
    if (!music_stop_module(runtime.play_handle) || !music_free_module(runtime.module) ||
        !music_remove_timer_callbacks() || !music_close())
        exit_on_music_error();
    krnl_shutdown(runtime.kernel);
    archive_close();
    flare_free();
    tunnel_free();
    runtime_sign_off();
}

int runtime_main(int argc, char** argv)
{
    // Answered before anything starts; any other argument asks for the sound set-up screen.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return std::fputs(RUNTIME_USAGE, stdout), RUNTIME_EXIT_NORMAL;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return std::printf("retrace %s\n", RETRACE_VERSION), RUNTIME_EXIT_NORMAL;
    console_catch_signals();
    runtime_create_frames();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    music_start_up(argc);
    runtime_open_archive();
    krnl_init(runtime.kernel);
    runtime_load_resources();
    runtime_start_music();
    run_timeline();
    runtime_normal_end();
    return RUNTIME_EXIT_NORMAL;
}

// The music platform's operations: state, errors, modules, playback, timer callbacks and the
// instrument query. The sound outputs live in music_out_*.cpp, the set-up screen in
// music_setup.cpp.
#include "platform/music.h"
#include "platform/platform.h"

#include "platform/clock.h"
#include "platform/music_internal.h"

#include "base/base.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Guards and sequences the calls of a music player, while the decoding and the sample output sit
// behind two tables of function pointers, platform().module and s.output. Everything works on the
// one MusicState: music_start picks the output, music_init opens it, and loading and playing a
// module require both. The timer callbacks need only music_start. The state lock keeps the playing
// module steady against the audio callback, so the player is started, stopped and queried under
// it, while outputs are opened, closed and ticked without it. Failures go through music_fail and
// come back as 0, null or false.
constexpr uint32_t MUSIC_VIRTUAL_REFRESH = 70000;  // a 320 x 200 VGA mode refreshes at 70 Hz
constexpr size_t MUSIC_MAX_MODULE_BYTES = size_t(64) << 20;

// Indexed by MusicError value, so the order must follow the enum. A code added there without a
// text here would leave a null pointer at the end.
const char* const MUSIC_ERROR_TEXTS[MUSIC_ERR_COUNT] = {
    "no error",
    "the music platform is not started",
    "no sound output can be opened",
    "the audio system failed",
    "sound output is not initialised",
    "the module file cannot be opened",
    "the file is not an XM module",
    "the module cannot be loaded",
    "invalid argument",
    "the call does not fit the player's state",
    "out of memory",
    "the timer cannot be started",
};

// Reads the whole module file (a regular file of at most MUSIC_MAX_MODULE_BYTES); false with
// the error set when it cannot be read.
bool music_read_module_file(const char* name, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        music_fail(MUSIC_ERR_FILE_OPEN,
                   std::string("cannot open ") + name + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    const bool stated = ::fstat(::fileno(f), &st) == 0;
    // fopen can succeed on a directory, so the kind of file is checked before reading. If fstat
    // itself fails, these checks are skipped and the capped read below still bounds the size.
    if (stated && !S_ISREG(st.st_mode)) {
        std::fclose(f);
        music_fail(MUSIC_ERR_FILE_OPEN,
                   std::string("cannot read ") + name + ": " +
                       (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
        return false;
    }
    const auto too_large = [&] {
        music_fail(MUSIC_ERR_NOT_XM, std::string(name) + " is not an XM module (too large)");
        return false;
    };
    if (stated && static_cast<uint64_t>(st.st_size) > MUSIC_MAX_MODULE_BYTES) {
        std::fclose(f);
        return too_large();
    }
    // One byte past the cap tells a file that has grown past it since.
    errno = 0;
    // errno is cleared before and saved after, since a failed read may leave it unset and fclose
    // may change it. Zero then gives the plain "read error".
    const bool ok = base_read_stream(f, bytes, MUSIC_MAX_MODULE_BYTES + 1);
    const int err = errno;
    std::fclose(f);
    if (!ok) {
        music_fail(MUSIC_ERR_FILE_OPEN, std::string("cannot read ") + name + ": " +
                                            (err ? std::strerror(err) : "read error"));
        return false;
    }
    // A file of exactly 67108864 bytes passes; 67108865 bytes read means it is over the cap.
    if (bytes.size() > MUSIC_MAX_MODULE_BYTES) {
        bytes.clear();
        return too_large();
    }
    return true;
}

bool music_require_started()
{
    MusicState& s = music_state();
    if (!s.started) {
        music_fail(MUSIC_ERR_NOT_STARTED, "");
        return false;
    }
    return true;
}

bool music_require_initialised()
{
    MusicState& s = music_state();
    if (!music_require_started())
        return false;
    if (!s.initialised) {
        music_fail(MUSIC_ERR_NOT_INITIALISED, "");
        return false;
    }
    return true;
}

// Runs once per timer tick, without the state lock, because lockstep_tick takes it itself. The
// output goes first so that a headless refresh has its samples rendered before the show's callback
// runs; the SDL output has a null tick.
void music_timer_tick()
{
    MusicState& s = music_state();
    s.timer_ticks.fetch_add(1);
    if (s.output->tick)
        s.output->tick(s);
    if (s.before)
        s.before();
}

void music_at_exit()
{
    MusicState& s = music_state();
    if (s.initialised || s.timer_installed)
        music_close();
}

}  // namespace

MusicState& music_state()
{
    // Never destroyed: the audio callback may run until the process is gone.
    static MusicState* state = new MusicState;
    return *state;
}

// Replaces the previous error. Successful operations here leave an old error standing and only
// music_start clears it, so the code means something just after a failure.
void music_fail(int code, const std::string& message)
{
    MusicState& s = music_state();
    s.error = code;
    s.error_message = message;
}

int music_start()
{
    MusicState& s = music_state();
    // A repeated start keeps an output already chosen, such as the set-up screen's.
    if (!s.output)
        s.output = platform().music;
    s.error = MUSIC_OK;
    s.error_message.clear();
    s.started = true;
    return 1;
}

int music_detect_sound_device()
{
    MusicState& s = music_state();
    if (!music_require_started())
        return 0;
    return s.output->can_open(s) ? 1 : 0;
}

uint32_t music_measure_refresh_rate()
{
    // Our virtual display is a 320 x 200 mode at 70 Hz whatever the host monitor runs at;
    // RETRACE_REFRESH (hertz) stands in for another measurement, 0 for none.
    const char* v = std::getenv("RETRACE_REFRESH");
    if (!v || !*v)
        return MUSIC_VIRTUAL_REFRESH;
    char* end = nullptr;
    const double hz = std::strtod(v, &end);
    // Refuses trailing text, infinities, NaN and negative rates. The upper limit keeps the product
    // below within 32 bits: 4294967 * 1000 is just under 4294967295. A setting of 59.94 gives
    // 59940.
    if (end == v || *end != '\0' || !std::isfinite(hz) || hz < 0.0 || hz >= 4294967.0) {
        platform_warn_env("RETRACE_REFRESH", v, "a rate in hertz (0 to 4294966)");
        return MUSIC_VIRTUAL_REFRESH;
    }
    return static_cast<uint32_t>(std::lround(hz * 1000.0));
}

int music_init()
{
    MusicState& s = music_state();
    if (!music_require_started())
        return 0;
    if (s.initialised) {
        music_fail(MUSIC_ERR_STATE, "sound output is already initialised");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.callback_seen = false;
        s.ticks = 0;
    }
    // Called after the lock is released: sdl_open locks the same non-recursive mutex and would
    // otherwise deadlock.
    if (!s.output->open(s))
        return 0;
    static bool exit_hook = false;
    // Registered once per process, however often the output is closed and initialised again.
    if (!exit_hook) {
        std::atexit(music_at_exit);
        exit_hook = true;
    }
    s.initialised = true;
    return 1;
}

MusicModule* music_load_module(const char* file_name)
{
    if (!music_require_initialised())
        return nullptr;
    if (!file_name) {
        music_fail(MUSIC_ERR_INVALID, "no module file name");
        return nullptr;
    }
    const MusicModuleOps& ops = *platform().module;
    // An entry that plays recordings has a null load, so this must be decided before the file is
    // touched.
    if (ops.recording)
        return ops.recording(file_name);
    std::vector<uint8_t> bytes;
    if (!music_read_module_file(file_name, bytes))
        return nullptr;
    // The bytes are freed on return; load must not keep pointers into them.
    return ops.load(file_name, bytes.data(), bytes.size());
}

int music_set_timer_callbacks(uint32_t rate, int display_sync, MusicTimerCallback before,
                              MusicTimerCallback at, MusicTimerCallback during)
{
    // The retrace itself is not visible to us: only the before-retrace callback runs, and the
    // tick is a timer at the display's rate whether or not display_sync is asked for.
    (void)display_sync;
    (void)at;
    (void)during;
    MusicState& s = music_state();
    if (!music_require_started())
        return 0;
    // lockstep_tick divides by timer_rate, so zero must never be stored.
    if (rate == 0) {
        music_fail(MUSIC_ERR_INVALID, "timer rate 0");
        return 0;
    }
    if (s.timer_installed) {
        music_fail(MUSIC_ERR_STATE, "timer callbacks are already installed");
        return 0;
    }
    // The callback, rate and counters are set before clock_start, as the first tick may come at
    // once from another thread.
    s.before = before;
    s.timer_rate = rate;
    s.timer_ticks.store(0);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.ticks = 0;
    }
    if (!clock_start(rate, music_timer_tick)) {
        s.before = nullptr;
        music_fail(MUSIC_ERR_TIMER, "cannot start the timer thread");
        return 0;
    }
    s.timer_installed = true;
    return 1;
}

int music_remove_timer_callbacks()
{
    MusicState& s = music_state();
    if (!music_require_started())
        return 0;
    if (!s.timer_installed) {
        music_fail(MUSIC_ERR_STATE, "no timer callbacks are installed");
        return 0;
    }
    // The clock stops before the callback is cleared, because music_timer_tick tests and then
    // calls it without the lock.
    clock_stop();
    s.timer_installed = false;
    s.before = nullptr;
    return 1;
}

uint32_t music_play_module(MusicModule* module, int loop)
{
    MusicState& s = music_state();
    if (!music_require_initialised())
        return 0;
    if (!module) {
        music_fail(MUSIC_ERR_INVALID, "no module to play");
        return 0;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.playing) {
        music_fail(MUSIC_ERR_STATE, "a module is already playing");
        return 0;
    }
    if (!platform().module->play(s, module, loop != 0))
        return 0;
    s.playing = module;
    // Forgets the block handed out before this module started, so music_block_heard gives 0 until
    // the next block instead of a position from earlier output.
    s.callback_seen = false;
    s.play_handle = s.next_handle++;
    // Zero means failure or nothing playing, so the counter skips it: after handle 4294967295 it
    // wraps to 0 and becomes 1.
    if (s.next_handle == 0)
        s.next_handle = 1;
    return s.play_handle;
}

int music_stop_module(uint32_t play_handle)
{
    MusicState& s = music_state();
    if (!music_require_started())
        return 0;
    std::lock_guard<std::mutex> guard(s.lock);
    // play_handle is 0 while nothing plays, so a handle of 0 would match without its own test. A
    // handle from an earlier play is refused too.
    if (play_handle == 0 || play_handle != s.play_handle) {
        music_fail(MUSIC_ERR_INVALID, "unknown play handle");
        return 0;
    }
    platform().module->stop(s);
    s.playing = nullptr;
    s.play_handle = 0;
    return 1;
}

int music_free_module(MusicModule* module)
{
    MusicState& s = music_state();
    if (!music_require_started())
        return 0;
    if (!module) {
        music_fail(MUSIC_ERR_INVALID, "no module to free");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // A module still playing is stopped under the lock first, so the audio callback cannot
        // render from it once unload frees it. The pointer is invalid afterwards.
        if (s.playing == module) {
            platform().module->stop(s);
            s.playing = nullptr;
            s.play_handle = 0;
        }
    }
    platform().module->unload(module);
    return 1;
}

int music_get_channel_instrument(uint32_t play_handle, int channel)
{
    MusicState& s = music_state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A stale handle gives -1 without setting an error, the same answer as a channel with no note
    // yet.
    if (play_handle == 0 || play_handle != s.play_handle)
        return -1;
    // One lock covers both calls, so the position heard and the player's marks belong to the same
    // moment.
    return platform().module->instrument_at(s, s.output->heard(s), channel);
}

int music_close()
{
    MusicState& s = music_state();
    if (!music_require_started())
        return 0;
    // Shuts down in order: timer, player, then output. started stays set, so music_init may follow
    // without another music_start.
    if (s.timer_installed) {
        clock_stop();
        s.timer_installed = false;
        s.before = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        platform().module->stop(s);
        s.playing = nullptr;
        s.play_handle = 0;
    }
    if (s.initialised) {
        // The set-up may have started the other output of the platform to list its devices.
        s.output->close(s);
        for (const MusicOutputOps* o : {platform().music, platform().no_sound})
            if (o != s.output)
                o->close(s);
        s.initialised = false;
    }
    return 1;
}

// Counted apart from s.ticks, which music_init also resets. The total stays readable after the
// callbacks are removed, until the next installation.
uint64_t music_timer_ticks() { return music_state().timer_ticks.load(); }

int music_last_error() { return music_state().error; }

const char* music_error_text(int code)
{
    MusicState& s = music_state();
    // The stored message wins only for the current error; an empty one, as music_require_started
    // leaves, falls through to the table. The returned pointer refers to the state's string and
    // holds until the next music_fail or music_start.
    if (code == s.error && !s.error_message.empty())
        return s.error_message.c_str();
    if (code < 0 || code >= MUSIC_ERR_COUNT)
        return "unknown music error";
    return MUSIC_ERROR_TEXTS[code];
}

void music_output_format(int* rate, int* channels)
{
    MusicState& s = music_state();
    if (rate)
        *rate = s.rate;
    if (channels)
        *channels = s.channels;
}

// Sink and user change together under the lock, since lockstep_tick copies the pair under it. It
// calls the sink after unlocking, so a sink may itself call operations that lock.
void music_set_pcm_sink(MusicPcmSink sink, void* user)
{
    MusicState& s = music_state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink = sink;
    s.sink_user = user;
}

void music_set_render_ahead(int on)
{
    MusicState& s = music_state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.render_ahead = on != 0;
}

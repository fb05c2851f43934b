// The SDL2 audio device: SDL's audio thread asks for each block from its callback. While it
// plays, the display-refresh tick follows the music it has played (clock_real_follow).
#include "platform/music_internal.h"

#include <SDL.h>

#include <dlfcn.h>

namespace {

// libasound reports each failed look-up on standard error in lines of its own, several for
// every device SDL tries; what matters reaches the user once, through SDL_GetError. SDL loads
// the library itself, so the handler is set in that same library (nothing when it is absent).
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

void alsa_silence()
{
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return;
    if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(lib, "snd_lib_error_set_handler")))
        set(alsa_quiet);
    // The library stays loaded: SDL uses it, with the handler in place.
}

struct SdlOutput {
    bool audio_up = false;  // SDL's audio subsystem is started
    SDL_AudioDeviceID device = 0;
};

SdlOutput sdl;

// A device that has not asked for samples for this long has stopped (unplugged, suspended): the
// clock no longer waits for it. Longer than any block of a device that plays.
constexpr std::chrono::milliseconds SDL_DEVICE_SILENT{500};

// What the clock follows: the music heard through the device (the latest block handed out,
// less the block before it still playing, plus the time since; see music_block_heard).
ClockSound sdl_sound()
{
    MusicState& s = music_state();
    std::lock_guard<std::mutex> guard(s.lock);
    ClockSound sound;
    sound.playing = s.playing != nullptr;
    sound.leading = std::chrono::steady_clock::now() - s.callback_time < SDL_DEVICE_SILENT;
    sound.seconds = static_cast<double>(music_block_heard(s)) / s.rate;
    return sound;
}

void sdl_callback(void* user, Uint8* stream, int len)
{
    auto& s = *static_cast<MusicState*>(user);
    const size_t frames =
        static_cast<size_t>(len) / (sizeof(int16_t) * static_cast<size_t>(s.channels));
    music_block_fill(s, reinterpret_cast<int16_t*>(stream), frames);
}

bool sdl_up()
{
    if (sdl.audio_up)
        return true;
    static const bool quiet = (alsa_silence(), true);
    (void)quiet;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM: console_catch_signals
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    sdl.audio_up = true;
    return true;
}

SDL_AudioSpec sdl_wanted_spec(MusicState& s)
{
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = s.rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(s.channels);
    want.samples = MUSIC_BUFFER_FRAMES;
    want.callback = sdl_callback;
    want.userdata = &s;
    return want;
}

// "Default output", then each of the system's output devices.
void sdl_choices(MusicState&, std::vector<MusicOutputChoice>& list)
{
    list.push_back({"Default output", &music_out_sdl, ""});
    if (!sdl_up())
        return;
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name)
            list.push_back({name, &music_out_sdl, name});
    }
}

// The default device opens (it is closed again at once).
bool sdl_can_open(MusicState& s)
{
    if (!sdl_up())
        return false;
    SDL_AudioSpec want = sdl_wanted_spec(s);
    SDL_AudioSpec have;
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0)
        return false;
    SDL_CloseAudioDevice(dev);
    return true;
}

bool sdl_open(MusicState& s)
{
    if (!sdl_up()) {
        music_fail(MUSIC_ERR_AUDIO, std::string("cannot start SDL audio: ") + SDL_GetError());
        return false;
    }
    SDL_AudioSpec want = sdl_wanted_spec(s);
    SDL_AudioSpec have;
    const char* name = s.device_name.empty() ? nullptr : s.device_name.c_str();
    sdl.device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (sdl.device == 0) {
        music_fail(MUSIC_ERR_NO_DEVICE, std::string("cannot open sound output ") +
                                            (name ? name : "(default)") + ": " + SDL_GetError());
        return false;
    }
    s.device_frames = have.samples ? have.samples : MUSIC_BUFFER_FRAMES;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.callback_time = {};  // not taking samples until its first callback
    }
    SDL_PauseAudioDevice(sdl.device, 0);
    clock_real_follow(sdl_sound);
    return true;
}

void sdl_close(MusicState&)
{
    clock_real_follow(nullptr);
    if (sdl.device != 0) {
        SDL_CloseAudioDevice(sdl.device);  // waits for a running callback
        sdl.device = 0;
    }
    if (sdl.audio_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl.audio_up = false;
    }
}

}  // namespace

const MusicOutputOps music_out_sdl = {"sdl",     sdl_choices,       sdl_can_open, sdl_open,
                                      sdl_close, music_block_heard, nullptr};

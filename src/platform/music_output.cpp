// The music outputs: an SDL2 audio device fed from its callback, a silent real-time feeder
// for "No sound" (so that timing and instrument queries behave exactly as with sound), and
// the headless lockstep renderer driven by the virtual clock.
#include "platform/music_internal.h"

#include "platform/clock.h"

#include <algorithm>

namespace {

using SteadyClock = std::chrono::steady_clock;

// One block of output: called by SDL's audio thread, or by the feeder thread.
void music_fill(MusicState& s, int16_t* out, size_t frames)
{
    std::lock_guard<std::mutex> guard(s.lock);
    s.callback_start = s.player.rendered;
    s.callback_time = SteadyClock::now();
    s.callback_seen = true;
    player_render(s.player, out, frames);
}

void music_sdl_callback(void* user, Uint8* stream, int len)
{
    auto& s = *static_cast<MusicState*>(user);
    const size_t frames = static_cast<size_t>(len) / (sizeof(int16_t) * static_cast<size_t>(s.channels));
    music_fill(s, reinterpret_cast<int16_t*>(stream), frames);
}

// Plays like a sound card: one block every MUSIC_BUFFER_FRAMES samples of real time. After a
// stall it goes on from where it stopped, as a card does, instead of rendering the missed
// blocks at once (the timer restarts its schedule the same way, so both stay in step).
void music_feeder_main(MusicState* s)
{
    SteadyClock::time_point t0 = SteadyClock::now();
    uint64_t n0 = 0;
    std::vector<int16_t> block(static_cast<size_t>(MUSIC_BUFFER_FRAMES) * static_cast<size_t>(s->channels));
    for (uint64_t n = 0;; ++n) {
        const auto deadline = t0 + std::chrono::nanoseconds(static_cast<int64_t>(
            (n - n0) * MUSIC_BUFFER_FRAMES * 1000000000ull / static_cast<uint64_t>(s->rate)));
        {
            std::unique_lock<std::mutex> guard(s->lock);
            if (s->feeder_wake.wait_until(guard, deadline, [s] { return s->feeder_stop; }))
                return;
        }
        const auto now = SteadyClock::now();
        if (now - deadline > std::chrono::milliseconds(CLOCK_MAX_LATE_MS)) {
            t0 = now;
            n0 = n;
        }
        music_fill(*s, block.data(), MUSIC_BUFFER_FRAMES);
    }
}

bool music_sdl_up(MusicState& s)
{
    if (s.sdl_audio)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    s.sdl_audio = true;
    return true;
}

SDL_AudioSpec music_wanted_spec(MusicState& s)
{
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = s.rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(s.channels);
    want.samples = MUSIC_BUFFER_FRAMES;
    want.callback = music_sdl_callback;
    want.userdata = &s;
    return want;
}

} // namespace

std::vector<std::string> music_output_devices(MusicState& s)
{
    std::vector<std::string> names;
    if (s.headless) {
        names.push_back("Virtual sound card");
        return names;
    }
    if (!music_sdl_up(s))
        return names;
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name)
            names.push_back(name);
    }
    return names;
}

bool music_output_can_open_default(MusicState& s)
{
    if (!music_sdl_up(s))
        return false;
    SDL_AudioSpec want = music_wanted_spec(s);
    SDL_AudioSpec have;
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0)
        return false;
    SDL_CloseAudioDevice(dev);
    return true;
}

bool music_output_open(MusicState& s)
{
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.callback_seen = false;
        s.virtual_ticks = 0;
    }
    if (s.headless)
        return true;
    if (s.output == MUSIC_OUTPUT_NONE) {
        s.feeder_stop = false;
        s.device_frames = MUSIC_BUFFER_FRAMES;
        try {
            s.feeder = std::thread(music_feeder_main, &s);
        } catch (const std::system_error&) {
            music_fail(MUSIC_ERR_AUDIO, "cannot start the silent output");
            return false;
        }
        return true;
    }
    if (!music_sdl_up(s)) {
        music_fail(MUSIC_ERR_AUDIO, std::string("cannot start SDL audio: ") + SDL_GetError());
        return false;
    }
    SDL_AudioSpec want = music_wanted_spec(s);
    SDL_AudioSpec have;
    const char* name = s.output == MUSIC_OUTPUT_DEVICE ? s.device_name.c_str() : nullptr;
    s.device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (s.device == 0) {
        music_fail(MUSIC_ERR_NO_DEVICE, std::string("cannot open sound output ") +
                                            (name ? name : "(default)") + ": " + SDL_GetError());
        return false;
    }
    s.device_frames = have.samples ? have.samples : MUSIC_BUFFER_FRAMES;
    SDL_PauseAudioDevice(s.device, 0);
    return true;
}

void music_output_close(MusicState& s)
{
    if (s.feeder.joinable()) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.feeder_stop = true;
        }
        s.feeder_wake.notify_all();
        s.feeder.join();
    }
    if (s.device != 0) {
        SDL_CloseAudioDevice(s.device);  // waits for a running callback
        s.device = 0;
    }
    if (s.sdl_audio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        s.sdl_audio = false;
    }
}

uint64_t music_output_position(MusicState& s)
{
    // The block handed over in the latest callback starts playing once the previous one has
    // drained: what is heard now lies one buffer behind the callback's start, plus the time
    // since the callback.
    if (!s.callback_seen)
        return 0;
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - s.callback_time).count();
    const double pos = static_cast<double>(s.callback_start) - s.device_frames + elapsed * s.rate;
    const double clamped = std::clamp(pos, 0.0, static_cast<double>(s.callback_start));
    return static_cast<uint64_t>(clamped);
}

void music_output_virtual_tick(MusicState& s)
{
    MusicPcmSink sink;
    void* user;
    size_t frames;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Frames of tick n: floor((n + 1) * rate / refresh) - floor(n * rate / refresh), so a
        // fractional share never drifts (630 a tick at 44100 Hz and 70 Hz).
        const unsigned __int128 per = static_cast<unsigned __int128>(s.rate) * 1000u;
        const uint64_t n = s.virtual_ticks++;
        const uint64_t a = static_cast<uint64_t>(per * n / s.timer_rate);
        const uint64_t b = static_cast<uint64_t>(per * (n + 1) / s.timer_rate);
        frames = static_cast<size_t>(b - a);
        s.tick_samples.resize(frames * static_cast<size_t>(s.channels));
        player_render(s.player, s.tick_samples.data(), frames);
        sink = s.sink;
        user = s.sink_user;
    }
    if (sink && frames > 0)
        sink(s.tick_samples.data(), frames, s.channels, user);
}

// The headless music: no device and no time of its own. The samples are rendered in lockstep
// with the virtual clock, rate / refresh sample frames per display refresh, so that a capture
// is the same on every machine and the pictures see the music exactly where it is.
//
// The whole path of one refresh:
//   timeline.cpp wait_next_refresh -> clock_wait_change(frame_counter)
//   -> clock_virtual.cpp virtual_wait_change runs the timer callback itself
//   -> music.cpp music_timer_tick -> lockstep_tick (below): the refresh's samples are
//      rendered and handed to the PCM sink (the capture's WAV)
//   -> the show's callback, frame_tick, changes frame_counter and the wait returns.
// The next frame's instrument query (music_get_channel_instrument) asks lockstep_heard: the
// sample being heard is the first one not rendered yet.
#include "platform/music_internal.h"
#include "platform/music_player.h"

namespace {

// One virtual sound card, whatever the set-up says.
void lockstep_choices(MusicState&, std::vector<MusicOutputChoice>& list)
{
    list.push_back({"Virtual sound card", &music_out_lockstep, ""});
}

bool lockstep_can_open(MusicState&) { return true; }
bool lockstep_open(MusicState&) { return true; }
void lockstep_close(MusicState&) {}

uint64_t lockstep_heard(MusicState&) { return music_player().rendered; }

void lockstep_tick(MusicState& s)
{
    MusicPcmSink sink;
    void* user;
    size_t frames;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Frames of tick n: floor((n + 1) * rate / refresh) - floor(n * rate / refresh), so a
        // fractional share never drifts (630 a tick at 44100 Hz and 70 Hz).
        const unsigned __int128 per = static_cast<unsigned __int128>(s.rate) * 1000u;
        const uint64_t n = s.ticks++;
        const uint64_t a = static_cast<uint64_t>(per * n / s.timer_rate);
        const uint64_t b = static_cast<uint64_t>(per * (n + 1) / s.timer_rate);
        frames = static_cast<size_t>(b - a);
        s.tick_samples.resize(frames * static_cast<size_t>(s.channels));
        player_render(music_player(), s.tick_samples.data(), frames);
        sink = s.sink;
        user = s.sink_user;
    }
    if (sink && frames > 0)
        sink(s.tick_samples.data(), frames, s.channels, user);
}

}  // namespace

const MusicOutputOps music_out_lockstep = {"lockstep",    lockstep_choices, lockstep_can_open,
                                           lockstep_open, lockstep_close,   lockstep_heard,
                                           lockstep_tick};

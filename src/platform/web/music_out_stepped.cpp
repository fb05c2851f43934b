// The deterministic page's sound output: silent, and counting the virtual clock's ticks so
// that the sample "heard" is where the headless lockstep renderer would be, rate / refresh
// sample frames a tick (music_out_lockstep.cpp), to the sample.
#include "platform/music_internal.h"

namespace {

void stepped_choices(MusicState&, std::vector<MusicOutputChoice>& list)
{
    list.push_back({"Virtual sound card", &music_out_stepped, ""});
}

bool stepped_can_open(MusicState&) { return true; }
bool stepped_open(MusicState&) { return true; }
void stepped_close(MusicState&) {}

uint64_t stepped_heard(MusicState& s)
{
    if (s.timer_rate == 0)
        return 0;
    const unsigned __int128 per = static_cast<unsigned __int128>(s.rate) * 1000u;
    return static_cast<uint64_t>(per * s.ticks / s.timer_rate);
}

void stepped_tick(MusicState& s)
{
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.ticks;
}

}  // namespace

const MusicOutputOps music_out_stepped = {"stepped",    stepped_choices, stepped_can_open,
                                          stepped_open, stepped_close,   stepped_heard,
                                          stepped_tick};

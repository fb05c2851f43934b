// "No sound": a thread plays like a sound card, one block every MUSIC_BUFFER_FRAMES samples of
// real time, and throws the samples away, so that timing and instrument queries behave exactly
// as with sound.
#include "platform/music_internal.h"

#include <condition_variable>
#include <system_error>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct SilentOutput {
    std::thread thread;
    bool stop = false;  // under the state lock
    std::condition_variable wake;
};

SilentOutput silent;

// After a stall it goes on from where it stopped, as a card does, instead of rendering the
// missed blocks at once (the timer restarts its schedule the same way, so both stay in step).
void silent_main(MusicState* s)
{
    SteadyClock::time_point t0 = SteadyClock::now();
    uint64_t n0 = 0;
    std::vector<int16_t> block(static_cast<size_t>(MUSIC_BUFFER_FRAMES) *
                               static_cast<size_t>(s->channels));
    for (uint64_t n = 0;; ++n) {
        const auto deadline =
            t0 +
            std::chrono::nanoseconds(static_cast<int64_t>(
                (n - n0) * MUSIC_BUFFER_FRAMES * 1000000000ull / static_cast<uint64_t>(s->rate)));
        {
            std::unique_lock<std::mutex> guard(s->lock);
            if (silent.wake.wait_until(guard, deadline, [] { return silent.stop; }))
                return;
        }
        const auto now = SteadyClock::now();
        if (now - deadline > std::chrono::milliseconds(CLOCK_MAX_LATE_MS)) {
            t0 = now;
            n0 = n;
        }
        music_block_fill(*s, block.data(), MUSIC_BUFFER_FRAMES);
    }
}

void silent_choices(MusicState&, std::vector<MusicOutputChoice>&) {}

bool silent_can_open(MusicState&) { return true; }

bool silent_open(MusicState& s)
{
    silent.stop = false;
    s.device_frames = MUSIC_BUFFER_FRAMES;
    try {
        silent.thread = std::thread(silent_main, &s);
    } catch (const std::system_error&) {
        music_fail(MUSIC_ERR_AUDIO, "cannot start the silent output");
        return false;
    }
    return true;
}

void silent_close(MusicState& s)
{
    if (!silent.thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        silent.stop = true;
    }
    silent.wake.notify_all();
    silent.thread.join();
}

}  // namespace

const MusicOutputOps music_out_silent = {"silent",    silent_choices, silent_can_open,
                                         silent_open, silent_close,   music_block_heard,
                                         nullptr};

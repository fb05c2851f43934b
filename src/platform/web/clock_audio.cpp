// The page's display-refresh tick: the ticks follow the music being heard, rate / 1000 a
// second of it, so the pictures stay in step with the sound (music_out_page.cpp, the page's Web
// Audio clock). Before the music starts no tick is due.
#include "platform/platform.h"
#include "platform/web/web_page.h"

#include <emscripten.h>

namespace {

constexpr double SEEK_YIELD_MS = 40.0;  // the browser's turn during a seek

struct AudioClock {
    bool running = false;
    uint32_t rate = 0;
    ClockCallback callback = nullptr;
    uint64_t ticks = 0;  // ticks run since start
    double last_yield = 0.0;
};

AudioClock audio_clock;

bool audio_start(uint32_t rate, ClockCallback callback)
{
    if (audio_clock.running)
        return false;
    audio_clock = AudioClock{true, rate, callback, 0, emscripten_get_now()};
    return true;
}

void audio_stop()
{
    audio_clock.running = false;
    audio_clock.callback = nullptr;
}

// Every tick the music has reached runs (a page left in the background catches up at once),
// then, while the counter has not moved, the wait sleeps until the next tick is due.
void audio_wait_change(const std::atomic<uint32_t>& counter, uint32_t seen)
{
    AudioClock& c = audio_clock;
    // A seek runs the ticks up to its moment as the deterministic page runs them, one each
    // time the program waits, so the show is in the state a run from the start has there;
    // the music starts from that moment's sample once they have run.
    const auto seek = static_cast<uint64_t>(web_seek_ticks());
    if (c.ticks < seek) {
        while (c.running && c.ticks < seek && counter.load() == seen) {
            ++c.ticks;
            web_count_tick();
            c.callback();
        }
        if (emscripten_get_now() - c.last_yield >= SEEK_YIELD_MS) {
            web_yield();
            c.last_yield = emscripten_get_now();
        }
        if (counter.load() != seen || !c.running)
            return;
    }
    while (c.running) {
        const auto due = static_cast<uint64_t>(web_music_seconds() * c.rate / 1000.0);
        while (c.running && c.ticks < due) {
            ++c.ticks;
            web_count_tick();
            c.callback();
        }
        if (counter.load() != seen || !c.running)
            return;
        web_sleep_until(static_cast<double>(c.ticks + 1) * 1000.0 / c.rate);
    }
}

}  // namespace

const ClockOps clock_audio = {"audio", audio_start, audio_stop, audio_wait_change};

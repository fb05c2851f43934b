// The deterministic page's tick: the virtual clock (clock_virtual.cpp), one tick each time
// the program waits for one, with the browser given its turn every few tens of milliseconds
// so that the page stays alive during a long run.
#include "platform/platform.h"
#include "platform/web/web_page.h"

#include <emscripten.h>

namespace {

constexpr double STEPPED_YIELD_MS = 40.0;

struct SteppedClock {
    bool running = false;
    ClockCallback callback = nullptr;
    double last_yield = 0.0;
};

SteppedClock stepped_clock;

bool stepped_start(uint32_t, ClockCallback callback)
{
    if (stepped_clock.running)
        return false;
    stepped_clock = SteppedClock{true, callback, emscripten_get_now()};
    return true;
}

void stepped_stop()
{
    stepped_clock.running = false;
    stepped_clock.callback = nullptr;
}

void stepped_wait_change(const std::atomic<uint32_t>& counter, uint32_t seen)
{
    SteppedClock& c = stepped_clock;
    while (counter.load() == seen && c.running) {
        web_count_tick();
        c.callback();
    }
    if (emscripten_get_now() - c.last_yield >= STEPPED_YIELD_MS) {
        web_yield();
        c.last_yield = emscripten_get_now();
    }
}

}  // namespace

const ClockOps clock_stepped = {"stepped", stepped_start, stepped_stop, stepped_wait_change};

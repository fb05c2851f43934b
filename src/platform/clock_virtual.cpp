// The virtual clock: no thread and no time. Each wait for the next refresh runs the tick
// callback itself, so a frame takes as long as it takes to draw and every run is the same.
// With the headless music this is the whole of the lockstep: see music_out_lockstep.cpp.
#include "platform/platform.h"

namespace {

struct VirtualClock {
    bool running = false;
    ClockCallback callback = nullptr;
};

VirtualClock virtual_clock;

bool virtual_start(uint32_t, ClockCallback callback)
{
    if (virtual_clock.running)
        return false;
    virtual_clock.callback = callback;
    virtual_clock.running = true;
    return true;
}

void virtual_stop()
{
    virtual_clock.running = false;
    virtual_clock.callback = nullptr;
}

// A wait is exactly one refresh, or as many as it takes for the counter to change (the
// callback may do nothing with this counter); at once when no clock runs.
void virtual_wait_change(const std::atomic<uint32_t>& counter, uint32_t seen)
{
    while (counter.load() == seen && virtual_clock.running)
        virtual_clock.callback();
}

}  // namespace

const ClockOps clock_virtual = {"virtual", virtual_start, virtual_stop, virtual_wait_change};

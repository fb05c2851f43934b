// The display-refresh tick of the platform's variant (clock_real.cpp, clock_virtual.cpp).
#include "platform/clock.h"

#include "platform/platform.h"

bool clock_start(uint32_t rate, ClockCallback callback)
{
    if (rate == 0 || !callback)
        return false;
    return platform().clock->start(rate, callback);
}

void clock_stop() { platform().clock->stop(); }

void clock_wait_change(const std::atomic<uint32_t>& counter, uint32_t seen)
{
    platform().clock->wait_change(counter, seen);
}

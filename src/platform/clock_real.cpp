// The real clock: a timer thread that runs the callback on absolute deadlines.
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds CLOCK_MAX_LATE{CLOCK_MAX_LATE_MS};

struct RealClock {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool running = false;
    bool stopping = false;
};

// Never destroyed: the timer thread may still be stopping while the process exits.
RealClock& real_clock()
{
    static RealClock* clock = new RealClock;
    return *clock;
}

// Deadline of tick n: t0 + n / (rate / 1000) seconds, computed from t0 each time so that
// rounding never accumulates.
SteadyClock::time_point clock_deadline(SteadyClock::time_point t0, uint64_t n, uint32_t rate)
{
    unsigned __int128 ns = static_cast<unsigned __int128>(n) * 1000000000000ull / rate;
    return t0 + std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

void clock_thread_main(RealClock* c, uint32_t rate, ClockCallback callback)
{
    // Tick n is due at t0 + (n - n0) refreshes. A tick that comes a little late (a busy
    // machine) is run at once and the next ones keep the schedule; after a stall (the process
    // stopped or starved for longer than CLOCK_MAX_LATE) the schedule starts again from now,
    // so that the missed ticks do not race through the timeline back to back.
    SteadyClock::time_point t0 = SteadyClock::now();
    uint64_t n0 = 0;
    uint64_t n = 1;
    std::unique_lock<std::mutex> guard(c->lock);
    for (;;) {
        const SteadyClock::time_point deadline = clock_deadline(t0, n - n0, rate);
        if (c->wake.wait_until(guard, deadline, [c] { return c->stopping; }))
            return;
        const SteadyClock::time_point now = SteadyClock::now();
        if (now - deadline > CLOCK_MAX_LATE) {
            t0 = now;
            n0 = n;
        }
        guard.unlock();
        callback();
        guard.lock();
        ++n;
    }
}

bool real_start(uint32_t rate, ClockCallback callback)
{
    RealClock& c = real_clock();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.running)
        return false;
    c.stopping = false;
    try {
        c.thread = std::thread(clock_thread_main, &c, rate, callback);
    } catch (const std::system_error&) {
        return false;
    }
    c.running = true;
    return true;
}

void real_stop()
{
    RealClock& c = real_clock();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (!c.running)
            return;
        c.stopping = true;
        c.running = false;
        thread = std::move(c.thread);
    }
    c.wake.notify_all();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // stopped from inside the callback: the thread ends on its own
    else
        thread.join();
}

// The timer thread changes the counter and wakes us.
void real_wait_change(const std::atomic<uint32_t>& counter, uint32_t seen)
{
    while (counter.load() == seen)
        counter.wait(seen);
}

}  // namespace

const ClockOps clock_real = {"real", real_start, real_stop, real_wait_change};

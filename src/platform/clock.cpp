// The display-refresh tick: a timer thread on absolute deadlines, or the headless virtual clock.
#include "platform/clock.h"

#include "platform/platform_env.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds CLOCK_MAX_LATE{CLOCK_MAX_LATE_MS};

struct ClockState {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool running = false;
    bool stopping = false;
    bool headless = false;
    uint32_t rate = 0;
    ClockCallback callback = nullptr;
    std::atomic<uint64_t> ticks{0};
};

// Never destroyed: the timer thread may still be stopping while the process exits.
ClockState& clock_state()
{
    static ClockState* state = new ClockState;
    return *state;
}

// Deadline of tick n: t0 + n / (rate / 1000) seconds, computed from t0 each time so that
// rounding never accumulates.
SteadyClock::time_point clock_deadline(SteadyClock::time_point t0, uint64_t n, uint32_t rate)
{
    unsigned __int128 ns = static_cast<unsigned __int128>(n) * 1000000000000ull / rate;
    return t0 + std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

void clock_thread_main(ClockState* s, uint32_t rate, ClockCallback callback)
{
    // Tick n is due at t0 + (n - n0) refreshes. A tick that comes a little late (a busy
    // machine) is run at once and the next ones keep the schedule; after a stall (the process
    // stopped or starved for longer than CLOCK_MAX_LATE) the schedule starts again from now,
    // so that the missed ticks do not race through the timeline back to back.
    SteadyClock::time_point t0 = SteadyClock::now();
    uint64_t n0 = 0;
    uint64_t n = 1;
    std::unique_lock<std::mutex> guard(s->lock);
    for (;;) {
        const SteadyClock::time_point deadline = clock_deadline(t0, n - n0, rate);
        if (s->wake.wait_until(guard, deadline, [s] { return s->stopping; }))
            return;
        const SteadyClock::time_point now = SteadyClock::now();
        if (now - deadline > CLOCK_MAX_LATE) {
            t0 = now;
            n0 = n;
        }
        guard.unlock();
        s->ticks.fetch_add(1, std::memory_order_relaxed);
        callback();
        guard.lock();
        ++n;
    }
}

} // namespace

bool clock_start(uint32_t rate, ClockCallback callback)
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (rate == 0 || !callback || s.running)
        return false;
    s.rate = rate;
    s.callback = callback;
    s.ticks.store(0);
    s.stopping = false;
    s.headless = platform_is_headless();
    if (!s.headless) {
        try {
            s.thread = std::thread(clock_thread_main, &s, rate, callback);
        } catch (const std::system_error&) {
            return false;
        }
    }
    s.running = true;
    return true;
}

void clock_stop()
{
    ClockState& s = clock_state();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.running)
            return;
        s.stopping = true;
        s.running = false;
        s.callback = nullptr;
        thread = std::move(s.thread);
    }
    s.wake.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // stopped from inside the callback: the thread ends on its own
        else
            thread.join();
    }
}

bool clock_running()
{
    ClockState& s = clock_state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.running;
}

void clock_wait_change(const std::atomic<uint32_t>& counter, uint32_t seen)
{
    ClockState& s = clock_state();
    const bool headless = s.running ? s.headless : platform_is_headless();
    if (!headless) {
        // Real clock: the timer thread changes the counter and wakes us.
        while (counter.load() == seen)
            counter.wait(seen);
        return;
    }
    // Virtual clock: a wait is exactly one refresh, or as many as it takes for the counter
    // to change (the callback may do nothing with this counter).
    while (counter.load() == seen && s.running) {
        ClockCallback callback = s.callback;
        s.ticks.fetch_add(1, std::memory_order_relaxed);
        callback();
    }
}

uint64_t clock_ticks()
{
    return clock_state().ticks.load(std::memory_order_relaxed);
}

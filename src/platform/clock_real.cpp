// The real clock: a timer thread that runs the callback on absolute deadlines, or, while a
// sound device plays the music, whenever the music heard reaches the next tick.
#include "platform/platform.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
    std::atomic<ClockSoundSource> source{nullptr};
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

// Ticks the music heard has reached: tick n is due once rate / 1000 ticks a second of it have
// been heard.
uint64_t clock_ticks_heard(double seconds, uint32_t rate)
{
    return seconds > 0.0 ? static_cast<uint64_t>(std::floor(seconds * rate / 1000.0)) : 0;
}

// RETRACE_TRACE=1: once a second of ticks, the tick just run and the moment it ran
// (CLOCK_MONOTONIC), so that the pictures' time can be set against the music heard at that
// moment (the value's warning is the timeline's).
bool clock_trace()
{
    static const bool on = [] {
        const char* v = std::getenv("RETRACE_TRACE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

void clock_trace_tick(uint64_t n)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "retrace: timer tick %llu at %lld.%06ld s\n",
                 static_cast<unsigned long long>(n), static_cast<long long>(now.tv_sec),
                 now.tv_nsec / 1000);
}

void clock_thread_main(RealClock* c, uint32_t rate, ClockCallback callback)
{
    // While a sound device plays the music, tick n runs once n refreshes of music have been
    // heard: a stall of the process stalls the sound and the ticks alike, and the device's own
    // pace is the clock's. Otherwise tick n is due at t0 + (n - n0) refreshes. A tick that
    // comes a little late (a busy machine) is run at once and the next ones keep the schedule;
    // after a stall (the process stopped or starved for longer than CLOCK_MAX_LATE) the
    // schedule starts again from now, so that the missed ticks do not race through the
    // timeline back to back. When the sound stops leading, the schedule starts from there.
    const std::chrono::nanoseconds refresh(static_cast<int64_t>(1000000000000ull / rate));
    SteadyClock::time_point t0 = SteadyClock::now();
    uint64_t n0 = 0;
    uint64_t n = 1;
    bool followed = false;
    bool playing = false;
    uint64_t n_play = 0;  // ticks run before the music started
    const uint64_t trace_every = clock_trace() ? std::max<uint32_t>(rate / 1000, 1) : 0;
    std::unique_lock<std::mutex> guard(c->lock);
    for (;;) {
        const ClockSoundSource source = c->source.load();
        const ClockSound sound = source ? source() : ClockSound{};
        if (sound.playing && !playing)
            n_play = n - 1;
        playing = sound.playing;
        if (sound.playing && sound.leading) {
            followed = true;
            if (n_play + clock_ticks_heard(sound.seconds, rate) < n) {
                // Until the music should reach tick n, at most one refresh: the device's pace
                // is checked again on waking.
                const double ahead =
                    static_cast<double>(n - n_play) * 1000.0 / rate - sound.seconds;
                auto pause = std::chrono::nanoseconds(static_cast<int64_t>(ahead * 1e9));
                pause = std::clamp(pause, std::chrono::nanoseconds(500000), refresh);
                if (c->wake.wait_for(guard, pause, [c] { return c->stopping; }))
                    return;
                continue;
            }
        } else {
            if (followed) {
                t0 = SteadyClock::now();
                n0 = n - 1;
                followed = false;
            }
            const SteadyClock::time_point deadline = clock_deadline(t0, n - n0, rate);
            if (c->wake.wait_until(guard, deadline, [c] { return c->stopping; }))
                return;
            const SteadyClock::time_point now = SteadyClock::now();
            if (now - deadline > CLOCK_MAX_LATE) {
                t0 = now;
                n0 = n;
            }
        }
        if (c->stopping)
            return;
        guard.unlock();
        callback();
        if (trace_every && n % trace_every == 0)
            clock_trace_tick(n);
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

void clock_real_follow(ClockSoundSource source) { real_clock().source.store(source); }

const ClockOps clock_real = {"real", real_start, real_stop, real_wait_change};

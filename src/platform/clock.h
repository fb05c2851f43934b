// The display-refresh tick. Real: a timer thread that calls the callback rate / 1000 times a
// second on absolute deadlines (no drift). Headless: a virtual clock that advances one tick
// each time the program waits for one, so drawing takes no time at all.
#pragma once

#include <atomic>
#include <cstdint>

using ClockCallback = void (*)();

// The most a real-time schedule (the tick, the silent sound output) may lag behind and still
// catch up; a longer stall starts the schedule again from the moment it ends.
inline constexpr int CLOCK_MAX_LATE_MS = 250;

// Starts the tick at `rate` thousandths of a hertz. False when rate is 0, a clock already runs
// or the thread cannot be started.
bool clock_start(uint32_t rate, ClockCallback callback);
// Stops the tick; after it returns the callback is not running and will not run again.
void clock_stop();
// Returns once `counter` holds a value other than `seen`. Real: sleeps on the atomic until
// the callback changes it. Headless: runs virtual ticks (each calls the callback) until it
// changes; returns at once when no clock runs.
void clock_wait_change(const std::atomic<uint32_t>& counter, uint32_t seen);

// The floor every frame benchmark is measured against: a memcpy of 256,000 bytes (one
// quarter of a true-colour frame buffer, the indexed image's size), timed once per run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <memory>

inline constexpr double BENCH_REFRESH_BUDGET_US = 14286.0;  // one refresh at 70 Hz

// Nanoseconds of one 256,000-byte memcpy on this machine, measured on first use.
double bench_floor_ns();

// Times the benchmark's loop body and reports, beside Google Benchmark's own columns,
// "x_floor" (time per frame over the floor) and "budget_%" (share of one refresh).
template <typename Body>
void bench_frames(benchmark::State& state, Body body)
{
    const double floor = bench_floor_ns();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        double(state.iterations());
    state.counters["x_floor"] = ns / floor;
    state.counters["budget_%"] = ns / (BENCH_REFRESH_BUDGET_US * 1000.0) * 100.0;
}

// A zeroed frame buffer of the given words on a page boundary, as the show's own buffers
// (large callocs) are. Buffers at arbitrary heap offsets would make the copies between them
// depend on their distance: a memcpy to 16 bytes past its source's position in a line runs 15
// times slower on some AMD cores (rep movsb), which is the heap's doing, not the code's.
struct BenchFree {
    void operator()(uint32_t* p) const { std::free(p); }
};
using BenchFrame = std::unique_ptr<uint32_t[], BenchFree>;

inline BenchFrame bench_frame(size_t words)
{
    const size_t bytes = (words * sizeof(uint32_t) + 4095) / 4096 * 4096;
    uint32_t* p = static_cast<uint32_t*>(std::aligned_alloc(4096, bytes));
    if (p)
        std::memset(p, 0, bytes);
    return BenchFrame(p);
}

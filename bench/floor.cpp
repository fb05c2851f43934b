// The memcpy floor: measured once, reported as its own benchmark too.
#include "floor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t FLOOR_BYTES = 256000;

std::vector<unsigned char>& floor_src()
{
    static std::vector<unsigned char> v(FLOOR_BYTES, 0x5A);
    return v;
}

std::vector<unsigned char>& floor_dst()
{
    static std::vector<unsigned char> v(FLOOR_BYTES, 0);
    return v;
}

void copy_once()
{
    std::memcpy(floor_dst().data(), floor_src().data(), FLOOR_BYTES);
    benchmark::DoNotOptimize(floor_dst().data());
    benchmark::ClobberMemory();
}

void BM_memcpy_floor(benchmark::State& state) { bench_frames(state, copy_once); }
BENCHMARK(BM_memcpy_floor);

}  // namespace

// The one main of retrace-bench: the other bench/*.cpp files only register benchmarks.
BENCHMARK_MAIN();

double bench_floor_ns()
{
    static const double ns = [] {
        // Best of several batches: the floor should be the machine's, not the noise's.
        for (int i = 0; i < 2000; ++i)
            copy_once();  // warm the caches and the pages
        double best = 1e30;
        for (int batch = 0; batch < 100; ++batch) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 50; ++i)
                copy_once();
            const double t =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count() /
                50;
            best = std::min(best, t);
        }
        return best;
    }();
    return ns;
}

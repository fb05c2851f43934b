// The memcpy floor: measured once, reported as its own benchmark too.
#include "floor.h"

#include "bench_data.h"
#include "retrace_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t FLOOR_BYTES = 256000;

// Built on the first call and kept for the process. The constructor writes every byte, so the
// pages are already in use before any timing starts.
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
    // Nothing reads the destination, so the optimiser could drop the copy. Exposing its pointer
    // and then clobbering memory makes the compiler treat the written bytes as observed.
    benchmark::DoNotOptimize(floor_dst().data());
    benchmark::ClobberMemory();
}

// Runs through the same harness as the frame benchmarks, so its x_floor is the loop's mean over
// the best batch: about 1, usually a little above.
void BM_memcpy_floor(benchmark::State& state) { bench_frames(state, copy_once); }
BENCHMARK(BM_memcpy_floor);

}  // namespace

// The one main of retrace-bench: the other bench/*.cpp files only register benchmarks.
int main(int argc, char** argv)
{
    // Scanned before the data set is built, so --version returns without making a folder.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("retrace-bench %s\n", RETRACE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "usage: retrace-bench [--benchmark_filter=REGEX] [--benchmark_format=json] ...\n"
                "Google Benchmark's runner over the engine: the span fillers beside the memcpy\n"
                "floor (and Mesa's OSMesa when built with it), the frame pipeline on the show's\n"
                "scenes, the keyframer and scene library, the effects, the kernel's presentation\n"
                "and the capture tool's writers. Ratios are reported as counters of one run.\n"
                "\n"
                "What this program adds to the library's runner:\n"
                "  The show's data set is built (the data builder's lines on standard error)\n"
                "  into a folder of its own under TMPDIR (default /tmp), retrace-bench-XXXXXX,\n"
                "  removed however the run ends: at its end, on Ctrl+C, SIGTERM or even SIGKILL.\n"
                "  Standard output is the library's alone (--benchmark_format=json stays JSON).\n"
                "  --version        the program's version\n"
                "\n"
                "environment:\n"
                "  TMPDIR           where the data folder is made\n"
                "\n"
                "exit codes: 0 every benchmark ran, 1 the data folder could not be made or filled\n"
                "(the benchmarks on it were skipped), 2 wrong arguments\n"
                "\n"
                "The library's options:\n",
                stdout);
            std::fflush(stdout);
            break;  // the library prints its options and ends with exit 0
        }
    }
    bench_data_prepare();
    // Initialize takes the flags it knows out of argv and lowers argc; whatever is left after the
    // program name is reported as unrecognised and ends the run with 2.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Checked after the run, so benchmarks that do not need the data still report before the exit
    // code becomes 1.
    if (bench_data_failed()) {
        std::fputs("retrace-bench: the benchmarks that need the data set were skipped\n", stderr);
        return 1;
    }
    return 0;
}

double bench_floor_ns()
{
    // The lambda runs once, on the first call; later calls return the stored value. bench_frames
    // asks for it before starting its own clock, so this work is not charged to a benchmark.
    static const double ns = [] {
        // Best of several batches: the floor should be the machine's, not the noise's.
        for (int i = 0; i < 2000; ++i)
            copy_once();  // warm the caches and the pages
        double best = 1e30;
        for (int batch = 0; batch < 100; ++batch) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 50; ++i)
                copy_once();
            // One pair of clock readings is spread over 50 copies: a batch of 500,000 ns counts as
            // 10,000 ns per copy. The minimum is kept because interruptions only add time.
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

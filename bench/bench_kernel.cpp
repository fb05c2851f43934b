// Frame presentation on the headless card: one krnl_present per depth and the expansion of an
// indexed frame, each one pass over a 320 x 200 frame. Depth 32 is a block copy; the other
// depths convert pixel by pixel and should stay within a small factor of it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "floor.h"
#include "kernel/krnl.h"
#include "platform/display.h"
#include "platform/display_window.h"
#include "platform/platform.h"
#include "platform/window_scale.h"

namespace {

// Starts the kernel in a temporary directory whose krnl.cfg names the mode.
struct KernelAtDepth {
    Kernel kernel;
    explicit KernelAtDepth(int depth)
    {
        if (!platform_select("headless"))
            std::fputs("retrace-bench: the headless platform cannot be chosen\n", stderr);
        std::filesystem::path old = std::filesystem::current_path();
        std::filesystem::path dir = std::filesystem::temp_directory_path() / "retrace-bench-kernel";
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        std::ofstream("krnl.cfg") << "320 200 " << depth << "\n";
        // Keeps "krnl.cfg found!" out of the benchmark's report.
        std::fflush(stdout);
        int saved = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        krnl_init(&kernel);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    ~KernelAtDepth() { krnl_shutdown(&kernel); }
};

std::vector<uint32_t> test_frame()
{
    std::vector<uint32_t> f(KRNL_FRAME_WORDS);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uint32_t(i * 2654435761u) & 0x00FFFFFF;
    return f;
}

void BM_KernelPresent(benchmark::State& state)
{
    KernelAtDepth k(int(state.range(0)));
    std::vector<uint32_t> frame = test_frame();
    for (auto _ : state)
        krnl_present(&k.kernel, frame.data(), frame.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(BM_KernelPresent)->Arg(15)->Arg(16)->Arg(24)->Arg(32);

// Arg: the way of expanding, 0 plain C++, 1 SSE2, 2 AVX-512 VBMI (skipped where the CPU lacks it).
void BM_KernelExpandIndexed(benchmark::State& state)
{
    const KrnlPath best = krnl_path();
    if (!krnl_use_path(KrnlPath(state.range(0)))) {
        state.SkipWithError("this build has no such path");
        return;
    }
    KernelAtDepth k(32);
    std::vector<uint32_t> frame = test_frame();
    std::vector<uint8_t> image(KRNL_FRAME_BYTES);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    uint32_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = uint32_t(i) * 0x010101u;
    for (auto _ : state) {
        krnl_expand_indexed(&k.kernel, image.data(), image.size(), frame.data(), frame.size(),
                            table);
        benchmark::DoNotOptimize(frame.data());
    }
    krnl_use_path(best);
    state.SetItemsProcessed(int64_t(state.iterations()) * 64000);
}
BENCHMARK(BM_KernelExpandIndexed)->DenseRange(KRNL_PATH_PORTABLE, KRNL_PATHS - 1);

// A frame copy whose destination is 16 bytes past its source's place in a page: memcpy (arg 0)
// against krnl_copy (arg 1), the presentation's and the timeline's copy.
void BM_frame_copy_out_of_step(benchmark::State& state)
{
    const BenchFrame from = bench_frame(65536), to = bench_frame(65536);
    const bool own = state.range(0) == 1;
    state.SetLabel(own ? "krnl_copy" : "memcpy");
    bench_frames(state, [&] {
        if (own)
            krnl_copy(reinterpret_cast<uint8_t*>(to.get()) + 16, from.get(), 256000);
        else
            std::memcpy(reinterpret_cast<uint8_t*>(to.get()) + 16, from.get(), 256000);
        benchmark::DoNotOptimize(to.get());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_frame_copy_out_of_step)->Arg(0)->Arg(1);

// The window's present path (the picture decoded, the whole-factor blow-up, the smooth scaling
// to the 960 x 720 window, presentation): scaled here into the window's own pixels (arg 0),
// with SDL's GL renderer (arg 1) and with SDL's software renderer (arg 2, as
// SDL_RENDER_DRIVER=software gives), on the display DISPLAY names (e.g. Xvfb :1). The window
// picks GL unless GL itself renders on the processor; this shows what that choice saves on
// the machine at hand. CPU time is the whole process's, GL's own threads included.
void BM_window_present(benchmark::State& state)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        state.SkipWithError("no display (run under Xvfb, e.g. xvfb-run)");
        return;
    }
    KernelAtDepth k(32);
    std::vector<uint32_t> frame = test_frame();
    krnl_present(&k.kernel, frame.data(), frame.size());
    const char* driver = std::getenv("SDL_RENDER_DRIVER");
    const std::string user_driver = driver ? driver : "";
    if (state.range(0) == 2)
        setenv("SDL_RENDER_DRIVER", "software", 1);
    else
        unsetenv("SDL_RENDER_DRIVER");
    display_window_use(state.range(0) == 1 ? WINDOW_RENDERER_GL : WINDOW_RENDERER_SOFTWARE);
    std::string why;
    const bool open = display_window.open(why);
    if (driver)
        setenv("SDL_RENDER_DRIVER", user_driver.c_str(), 1);
    else
        unsetenv("SDL_RENDER_DRIVER");
    if (!open) {
        state.SkipWithError(("no window: " + why).c_str());
        return;
    }
    display_window.set_mode(320, 200);
    state.SetLabel(display_window_renderer());
    bench_frames(state, [] { display_window.present(); });
    display_window.close();
    display_window_use(WINDOW_RENDERER_AUTO);
}
BENCHMARK(BM_window_present)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// The processor-side scaling alone, 320 x 200 to the window's size (no display needed):
// 960 x 720 (blocks of 3 across, 4 -> 3.6 down), 1280 x 960 (4, 5 -> 4.8), 1000 x 750 (both
// axes mixed).
void BM_window_scale(benchmark::State& state)
{
    const uint32_t dw = uint32_t(state.range(0)), dh = uint32_t(state.range(1));
    std::vector<uint32_t> src = test_frame(), dst(size_t(dw) * dh);
    ScaleWork work;
    bench_frames(state, [&] {
        window_scale(src.data(), 320, 200, dst.data(), dw, dh, dw, work);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_window_scale)
    ->Args({960, 720})
    ->Args({1280, 960})
    ->Args({1000, 750})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

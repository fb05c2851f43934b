// One frame of each 2D effect: the tunnel, a flare pass of 35 flares, a whole-picture overlay.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "effects/flare.h"
#include "effects/picture.h"
#include "effects/tunnel.h"
#include "floor.h"
#include "kernel/krnl.h"

namespace {

// A picture with every channel busy, so the overlay and the flares see real bytes.
BenchFrame test_picture()
{
    BenchFrame p = bench_frame(KRNL_FRAME_WORDS);
    for (int i = 0; i < 64000; ++i)
        p[i] = uint32_t((i * 7) & 255) << 16 | uint32_t((i / 320) & 255) << 8 | uint32_t(i & 255);
    return p;
}

// One tunnel frame through the given way of rendering it (-1: the one this CPU takes).
void tunnel_frame_through(benchmark::State& state, int path)
{
    const TunnelPath chosen = tunnel_path();
    if (path >= 0 && !tunnel_use_path(TunnelPath(path))) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    static const char* const names[] = {"portable", "AVX2", "AVX-512"};
    state.SetLabel(names[tunnel_path()]);
    archive_open("None", "");
    tunnel_init();
    for (int i = 0; i < 65536; ++i)
        tunnel_texture[i] = uint8_t(i * 13);
    bench_frames(state, [] {
        tunnel_forward();
        benchmark::DoNotOptimize(tunnel_frame);
        benchmark::ClobberMemory();
    });
    tunnel_free();
    archive_close();
    tunnel_use_path(chosen);
}

void BM_tunnel_frame(benchmark::State& state) { tunnel_frame_through(state, -1); }
BENCHMARK(BM_tunnel_frame);

// Each path on its own: 0 portable, 1 AVX2 (every pixel fetched), 2 AVX-512 (copies from the
// row above).
void BM_tunnel_frame_path(benchmark::State& state)
{
    tunnel_frame_through(state, int(state.range(0)));
}
BENCHMARK(BM_tunnel_frame_path)->DenseRange(TUNNEL_PATH_PORTABLE, TUNNEL_PATHS - 1);

// As the timeline's flare pass: copy the picture into the presented frame, then 35 flares,
// through the given way of adding them (-1: the one flare_draw takes on this CPU).
void flare_pass(benchmark::State& state, int path)
{
    const FlarePath chosen = flare_path();
    if (path >= 0 && !flare_use_path(FlarePath(path))) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    static const char* const names[] = {"portable", "SSE2", "AVX2"};
    state.SetLabel(names[flare_path()]);
    flare_init();
    for (int v = 0; v < 128; ++v)
        for (int u = 0; u < 128; ++u) {
            const double d = std::hypot(u - 63.5, v - 63.5) / 64.0;
            flare_map[v * 128 + u] = uint8_t(d >= 1.0 ? 0 : 255.0 * (1.0 - d) * (1.0 - d));
        }
    const BenchFrame picture = test_picture();
    const BenchFrame present = bench_frame(KRNL_FRAME_WORDS);
    float xs[35], ys[35];
    uint32_t seed = 1;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < 35; ++i) {
        xs[i] = float(next() % 320);
        ys[i] = float(next() % 200);
    }
    bench_frames(state, [&] {
        std::memcpy(present.get(), picture.get(), 64000 * sizeof(uint32_t));  // the picture
        for (int i = 0; i < 35; ++i)
            flare_draw(xs[i], ys[i], 250.0f, 320, 200, present.get());
        benchmark::DoNotOptimize(present.get());
        benchmark::ClobberMemory();
    });
    flare_free();
    flare_use_path(chosen);
}

void BM_flare_pass_35(benchmark::State& state) { flare_pass(state, -1); }
BENCHMARK(BM_flare_pass_35);

// Each path on its own: 0 portable, 1 SSE2, 2 AVX2.
void BM_flare_pass_path(benchmark::State& state) { flare_pass(state, int(state.range(0))); }
BENCHMARK(BM_flare_pass_path)->DenseRange(FLARE_PATH_PORTABLE, FLARE_PATHS - 1);

// Arg: the way of laying the bytes, 0 plain C++, 1 SSE2, 2 AVX2.
void BM_overlay_picture(benchmark::State& state)
{
    const OverlayPath best = overlay_path();
    if (!overlay_use_path(OverlayPath(state.range(0)))) {
        state.SkipWithError("this CPU or build has no such path");
        return;
    }
    BenchFrame picture = test_picture();
    for (int i = 0; i < 64000; i += 3)
        picture[i] = 0;  // some transparent pixels
    const BenchFrame frame = bench_frame(KRNL_FRAME_WORDS);
    std::fill(frame.get(), frame.get() + KRNL_FRAME_WORDS, 0x00123456u);
    bench_frames(state, [&] {
        overlay_bytes(picture.get(), frame.get(), 0, 0, 320, 200);
        benchmark::DoNotOptimize(frame.get());
        benchmark::ClobberMemory();
    });
    overlay_use_path(best);
}
BENCHMARK(BM_overlay_picture)->DenseRange(OVERLAY_PATH_PORTABLE, OVERLAY_PATHS - 1);

}  // namespace

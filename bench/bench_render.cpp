// The renderer: one whole 3D frame of each show scene (update through fill) at a few times,
// transform_and_cull, sort_faces and light_vertices on their own, and each span filler over a
// fixed set of triangles. A whole frame should stay under 5 % of one refresh ("budget_%").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "effects/scene_glue.h"
#include "floor.h"
#include "render/raster.h"
#include "render/state.h"
#include "triangles.h"

namespace {

// The benchmarks' data folder becomes the working directory (the renderer reads "color.dat"
// and the textures from there).
bool enter_scene_dir()
{
    static int ready = -1;
    if (ready < 0) {
        const std::string& dir = bench_data_dir();
        ready = !dir.empty() && chdir(dir.c_str()) == 0 ? 1 : 0;
    }
    return ready == 1;
}

// Loads a show scene; false (and the benchmark skipped) when it does not.
bool load(benchmark::State& state, const char* file, uint8_t*& image, float& span)
{
    if (!enter_scene_dir() || scene_load(file, image, span) != 0) {
        state.SkipWithError("the scene did not load");
        return false;
    }
    return true;
}

// One timeline frame of a 3D segment: clear the image, then the whole frame sequence.
void scene_frame(benchmark::State& state, const char* file)
{
    uint8_t* image = nullptr;
    float span = 0;
    if (!load(state, file, image, span))
        return;
    const float time = span * static_cast<float>(state.range(0)) / 100.0f;
    bench_frames(state, [&] {
        std::memset(image, 0, 64000);
        scene_render(time);
        benchmark::DoNotOptimize(image);
        benchmark::ClobberMemory();
    });
    state.counters["faces"] = render_state.face_count;
    scene_free();
}

void BM_frame_cave(benchmark::State& state) { scene_frame(state, "cave.3ds"); }
BENCHMARK(BM_frame_cave)->Arg(5)->Arg(35)->Arg(49)->Arg(65)->Arg(95);
void BM_frame_pallot(benchmark::State& state) { scene_frame(state, "pallot.3ds"); }
BENCHMARK(BM_frame_pallot)->Arg(5)->Arg(35)->Arg(65)->Arg(95);

// Every frame of a scene's span in order, as the show draws them (the argument: frames a
// pass, about the show's step), one pass an iteration. A frame repeated thousands of times,
// as above, runs 10 to 25 % quicker than the same frame in the sequence: the branch
// predictor and the caches learn it. Reports the mean frame ("x_floor" and "budget_%") and
// the slowest frame of the span, each frame's time the least of its passes
// ("worst_budget_%", at "worst_frame").
void scene_every_frame(benchmark::State& state, const char* file)
{
    uint8_t* image = nullptr;
    float span = 0;
    if (!load(state, file, image, span))
        return;
    const int frames = static_cast<int>(state.range(0));
    std::vector<double> least(frames, 1e30);
    const double floor = bench_floor_ns();
    double total = 0.0;
    for (auto _ : state) {
        for (int k = 0; k < frames; ++k) {
            const auto start = std::chrono::steady_clock::now();
            std::memset(image, 0, 64000);
            scene_render(span * static_cast<float>(k) / static_cast<float>(frames));
            benchmark::DoNotOptimize(image);
            benchmark::ClobberMemory();
            const double ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count();
            least[k] = std::min(least[k], ns);
            total += ns;
        }
    }
    const double mean = total / (double(state.iterations()) * frames);
    const auto worst = std::max_element(least.begin(), least.end());
    state.counters["x_floor"] = mean / floor;
    state.counters["budget_%"] = mean / (BENCH_REFRESH_BUDGET_US * 1000.0) * 100.0;
    state.counters["worst_budget_%"] = *worst / (BENCH_REFRESH_BUDGET_US * 1000.0) * 100.0;
    state.counters["worst_frame"] = double(worst - least.begin());
    scene_free();
}

void BM_frame_cave_every(benchmark::State& state) { scene_every_frame(state, "cave.3ds"); }
BENCHMARK(BM_frame_cave_every)->Arg(1440)->Iterations(5)->Unit(benchmark::kMillisecond);
void BM_frame_pallot_every(benchmark::State& state) { scene_every_frame(state, "pallot.3ds"); }
BENCHMARK(BM_frame_pallot_every)->Arg(1201)->Iterations(5)->Unit(benchmark::kMillisecond);

// The stages on their own, on the cave at a third of its span. Repeating a stage at one
// time does the work of one frame again (the same faces and vertices are visible).
void stage(benchmark::State& state, void (*body)())
{
    uint8_t* image = nullptr;
    float span = 0;
    if (!load(state, "cave.3ds", image, span))
        return;
    scene_render(span / 3);
    transform_and_cull();
    bench_frames(state, [&] {
        body();
        benchmark::ClobberMemory();
    });
    state.counters["faces"] = render_state.face_count;
    scene_free();
}

void BM_transform_and_cull(benchmark::State& state) { stage(state, transform_and_cull); }
BENCHMARK(BM_transform_and_cull);
void BM_sort_faces(benchmark::State& state) { stage(state, sort_faces); }
BENCHMARK(BM_sort_faces);

// light_vertices on pallot late in its span (its busiest frame), through the given way of
// lighting (0 portable, 1 SSE2, 2 AVX2, -1 the one this CPU takes). Each repetition marks the
// vertices of the pending list as waiting again, as transform_and_cull does.
void light_stage(benchmark::State& state, int path)
{
    const RenderPath chosen = render_path();
    if (path >= 0 && !render_use_path(RenderPath(path))) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    static const char* const names[] = {"portable", "SSE2", "AVX2"};
    state.SetLabel(names[render_path()]);
    uint8_t* image = nullptr;
    float span = 0;
    if (!load(state, "pallot.3ds", image, span))
        return;
    scene_render(span * 0.95f);
    const RenderState& rs = render_state;
    bench_frames(state, [&] {
        for (int32_t k = 0; k < rs.pending_count; ++k)
            rs.pending[k]->flags |= VERT_PENDING;
        light_vertices();
        benchmark::ClobberMemory();
    });
    state.counters["faces"] = rs.face_count;
    state.counters["lights"] = rs.light_count;
    state.counters["vertices"] = rs.pending_count;
    scene_free();
    render_use_path(chosen);
}
void BM_light_vertices(benchmark::State& state) { light_stage(state, int(state.range(0))); }
BENCHMARK(BM_light_vertices)->Arg(-1)->Arg(0)->Arg(1)->Arg(2);

// The fixed set of triangles (triangles.h, also the peer's) converted once to 16.16 with their
// gradients, as the set-up routines hand them over.
struct FillSet {
    std::vector<SpanVertex> corners;  // three per triangle
    std::vector<int32_t> gu, gv, gi, gf;
    std::vector<uint8_t> image = std::vector<uint8_t>(256000);
    std::vector<uint8_t> shade = std::vector<uint8_t>(16384), fog = std::vector<uint8_t>(16384);
    std::vector<uint8_t> texture = std::vector<uint8_t>(65536);
    uint8_t ramp[64];
    RasterTarget target{};

    FillSet()
    {
        const std::vector<BenchCorner> all = bench_triangles();
        for (size_t t = 0; t + 2 < all.size(); t += 3) {
            const BenchCorner* c = &all[t];
            const double area = (double(c[0].x) - c[2].x) * (double(c[1].y) - c[2].y) -
                                (double(c[1].x) - c[2].x) * (double(c[0].y) - c[2].y);
            auto g = [&](float BenchCorner::*a) {
                return fixed_round(((double(c[0].*a) - c[2].*a) * (double(c[1].y) - c[2].y) -
                                    (double(c[1].*a) - c[2].*a) * (double(c[0].y) - c[2].y)) /
                                   area * 65536.0);
            };
            for (int k = 0; k < 3; ++k)
                corners.push_back({fixed_round(c[k].x * 65536.0f), fixed_round(c[k].y * 65536.0f),
                                   fixed_round(c[k].u * 65536.0f), fixed_round(c[k].v * 65536.0f),
                                   fixed_round(c[k].i * 65536.0f), fixed_round(c[k].f * 65536.0f)});
            gu.push_back(g(&BenchCorner::u));
            gv.push_back(g(&BenchCorner::v));
            gi.push_back(g(&BenchCorner::i));
            gf.push_back(g(&BenchCorner::f));
        }
        for (int k = 0; k < 16384; ++k)
            shade[k] = fog[k] = static_cast<uint8_t>(k * 7);
        for (int k = 0; k < 65536; ++k)
            texture[k] = static_cast<uint8_t>(k ^ (k >> 8));
        for (int k = 0; k < 64; ++k)
            ramp[k] = static_cast<uint8_t>(k * 3);
        target = {image.data(), 320, 800, shade.data(), fog.data(), {0.0f, 320.0f, 15.0f, 165.0f}};
    }
    int triangles() const { return static_cast<int>(gu.size()); }
};

template <typename Fill>
void fillers(benchmark::State& state, Fill fill)
{
    static FillSet set;
    bench_frames(state, [&] {
        for (int t = 0; t < set.triangles(); ++t)
            fill(set, t);
        benchmark::ClobberMemory();
    });
    state.counters["triangles"] = set.triangles();
}

void BM_fill_gouraud(benchmark::State& state)
{
    fillers(state, [](FillSet& s, int t) {
        fill_gouraud(s.target, &s.corners[t * 3], 3, s.ramp, s.gi[t]);
    });
}
BENCHMARK(BM_fill_gouraud);
void BM_fill_gouraud_fog(benchmark::State& state)
{
    fillers(state, [](FillSet& s, int t) {
        fill_gouraud_fog(s.target, &s.corners[t * 3], 3, s.ramp, s.gi[t], s.gf[t]);
    });
}
BENCHMARK(BM_fill_gouraud_fog);
void BM_fill_texture(benchmark::State& state)
{
    fillers(state, [](FillSet& s, int t) {
        fill_texture(s.target, &s.corners[t * 3], 3, s.texture.data(), s.gu[t], s.gv[t]);
    });
}
BENCHMARK(BM_fill_texture);
void BM_fill_texture_fog(benchmark::State& state)
{
    fillers(state, [](FillSet& s, int t) {
        fill_texture_fog(s.target, &s.corners[t * 3], 3, s.texture.data(), s.gu[t], s.gv[t],
                         s.gf[t]);
    });
}
BENCHMARK(BM_fill_texture_fog);
void BM_fill_texture_shade(benchmark::State& state)
{
    fillers(state, [](FillSet& s, int t) {
        fill_texture_shade(s.target, &s.corners[t * 3], 3, s.texture.data(), s.gu[t], s.gv[t],
                           s.gi[t]);
    });
}
BENCHMARK(BM_fill_texture_shade);
void BM_fill_texture_shade_fog(benchmark::State& state)
{
    fillers(state, [](FillSet& s, int t) {
        fill_texture_shade_fog(s.target, &s.corners[t * 3], 3, s.texture.data(), s.gu[t], s.gv[t],
                               s.gi[t], s.gf[t]);
    });
}
BENCHMARK(BM_fill_texture_shade_fog);

// The textured fillers on each inner-loop path (0 plain, 1 pext), for the ratio in one run; a
// path this CPU lacks is skipped.
template <typename Fill>
void on_path(benchmark::State& state, Fill fill)
{
    const FillPath saved = fill_path();
    if (!fill_use_path(static_cast<FillPath>(state.range(0)))) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    fillers(state, fill);
    fill_use_path(saved);
}
void BM_fill_texture_path(benchmark::State& state)
{
    on_path(state, [](FillSet& s, int t) {
        fill_texture(s.target, &s.corners[t * 3], 3, s.texture.data(), s.gu[t], s.gv[t]);
    });
}
BENCHMARK(BM_fill_texture_path)->DenseRange(FILL_PATH_PORTABLE, FILL_PATHS - 1);
void BM_fill_texture_shade_path(benchmark::State& state)
{
    on_path(state, [](FillSet& s, int t) {
        fill_texture_shade(s.target, &s.corners[t * 3], 3, s.texture.data(), s.gu[t], s.gv[t],
                           s.gi[t]);
    });
}
BENCHMARK(BM_fill_texture_shade_path)->DenseRange(FILL_PATH_PORTABLE, FILL_PATHS - 1);

}  // namespace

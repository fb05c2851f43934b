// The scene library's fast paths against the exact ones they stand in for (compare the rows
// of one run), and the world pass on the show's scenes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_data.h"
#include "effects/scene_glue.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"

namespace {

// 4096 inputs from 0.01 up to about 15151.5 in steps of 3.7, none of them zero.
std::vector<float> squares()
{
    std::vector<float> v(4096);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.01f + static_cast<float>(i) * 3.7f;
    return v;
}

// The periods 17, 5 and 11 share no factor, so 935 different vectors pass before the pattern
// repeats. y runs from 0.5 to 4.5, so no vector has zero length to normalise.
std::vector<Vector> vectors()
{
    std::vector<Vector> v(4096);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = Vector{static_cast<float>(i % 17) - 8.0f, static_cast<float>(i % 5) + 0.5f,
                      static_cast<float>(i % 11) - 5.0f};
    return v;
}

void BM_fast_sqrt(benchmark::State& state)
{
    std::vector<float> in = squares();
    for (auto _ : state) {
        // The roots go into a sum handed to DoNotOptimize; without that use the compiler could
        // drop the work.
        float sum = 0;
        for (float x : in)
            sum += fast_sqrt(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_fast_sqrt);

// Same inputs, loop and item count as BM_fast_sqrt, so the two rows differ only in the root taken.
void BM_exact_sqrt(benchmark::State& state)
{
    std::vector<float> in = squares();
    for (auto _ : state) {
        float sum = 0;
        for (float x : in)
            sum += std::sqrt(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_exact_sqrt);

void BM_vec_normalize_fast(benchmark::State& state)
{
    // Results go to a second array: normalised in place, the inputs would have unit length from
    // the second iteration on.
    std::vector<Vector> in = vectors(), out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            vec_normalize_fast(in[i], out[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_vec_normalize_fast);

void BM_vec_normalize(benchmark::State& state)
{
    std::vector<Vector> in = vectors(), out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            vec_normalize(in[i], out[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_vec_normalize);

void BM_sphere_outside_pyramid(benchmark::State& state)
{
    std::vector<Vector> in = vectors();
    for (auto _ : state) {
        // The masks are added only to keep the results in use; the total is not itself a mask.
        uint32_t mask = 0;
        for (const Vector& c : in)
            mask += sphere_outside_pyramid(1.7f, 1.7f, c, 2.0f);
        benchmark::DoNotOptimize(mask);
    }
    state.SetItemsProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_sphere_outside_pyramid);

std::string scene_dir() { return bench_data_dir(); }

// The world pass with normals, as the show loads its scenes (flags 7).
void load_world(benchmark::State& state, const char* name)
{
    std::string path = scene_dir() + "/" + name;
    lib_init(SCENE_LIB_FLAGS);
    Scene* scene = nullptr;
    lib_alloc_scene(scene);
    // An iteration times a load together with its free, so the same scene can be loaded again in
    // the next one.
    for (auto _ : state) {
        if (lib_load_world(path.c_str(), scene) != 0) {
            state.SkipWithError("scene did not load");
            // SkipWithError does not leave a range-based loop, so the break does; lib_release and
            // lib_done below still run.
            break;
        }
        lib_free_world(scene);
    }
    lib_release(scene);
    lib_done();
}
BENCHMARK_CAPTURE(load_world, cave, "cave.3ds")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_world, pallot, "pallot.3ds")->Unit(benchmark::kMillisecond);

}  // namespace

// The keyframer and the scene update: one frame of scene_update on the show's scenes, and
// forward playback of tracks of very different lengths (the cursor keeps a step constant).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_data.h"
#include "floor.h"
#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/scene_update.h"

namespace {

std::string scene_dir() { return bench_data_dir(); }

// One show frame of the library: set the frame, then scene_update, frames advancing by one
// refresh (a quarter frame) and wrapping at the end of the scene.
void scene_update_frames(benchmark::State& state, const char* name, uint32_t flags)
{
    std::string path = scene_dir() + "/" + name;
    lib_init(flags);
    Scene* scene = nullptr;
    lib_alloc_scene(scene);
    if (lib_load_scene(path.c_str(), scene) != 0) {
        state.SkipWithError("scene did not load");
        lib_free_scene(scene);
        lib_release(scene);
        return;
    }
    lib_set_active_scene(scene);
    WorldNode* cam = nullptr;
    lib_find_first(WORLD_CAMERA, cam);
    if (cam)
        lib_set_active_camera(static_cast<Camera*>(cam->record));
    float start = 0, end = 0;
    lib_get_frames(start, end);
    float frame = start;
    bench_frames(state, [&] {
        frame += 0.25f;
        if (frame >= end)
            frame = start;
        lib_set_frame(frame);
        scene_update();
        benchmark::ClobberMemory();
    });
    lib_free_scene(scene);
    lib_release(scene);
    lib_done();
}

void BM_scene_update_cave(benchmark::State& state) { scene_update_frames(state, "cave.3ds", 7); }
BENCHMARK(BM_scene_update_cave);
void BM_scene_update_pallot(benchmark::State& state)
{
    scene_update_frames(state, "pallot.3ds", 7);
}
BENCHMARK(BM_scene_update_pallot);
// With the camera-space transform path and morphing over every vertex.
void BM_scene_update_cave_transform(benchmark::State& state)
{
    scene_update_frames(state, "cave.3ds", 7 | LIB_TRANSFORM);
}
BENCHMARK(BM_scene_update_cave_transform);

// A vector track of n keys ten frames apart, played forward a tenth of a frame per call:
// the time per call should not grow with n.
void BM_track_forward(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Track track{};
    std::vector<Key> keys(n);
    for (int i = 0; i < n; ++i) {
        keys[i].value.f[0] = static_cast<float>(i % 7);
        keys[i].value.f[1] = static_cast<float>(i % 5);
        append_key(&track, &keys[i], 10 * i);
    }
    prepare_spline(&track);
    const float length = track.frames;
    float frame = 0;
    Vector out{};
    for (auto _ : state) {
        frame += 0.1f;
        if (frame > length)
            frame = 0;
        eval_vector(&track, frame, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_track_forward)->Arg(4)->Arg(4096);

}  // namespace

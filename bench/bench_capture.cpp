// The whole show captured to raw frames on the headless platform: the timeline, every
// presented frame copied out of the virtual display and every block of music taken, with no
// PNG and no encoding. Reports how many times faster than real time the show plays.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_data.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "runtime/session.h"

namespace {

struct RawCapture {
    std::vector<uint8_t> frame;
    uint64_t frames = 0;
    uint64_t samples = 0;
};

void raw_frame(int, int, void* user)
{
    auto* c = static_cast<RawCapture*>(user);
    const DisplayScreen s = display_screen();
    const size_t bytes = size_t(s.width) * s.height * (s.depth == 32 ? 4 : 2);
    c->frame.assign(s.pixels, s.pixels + bytes);
    benchmark::DoNotOptimize(c->frame.data());
    ++c->frames;
}

void raw_audio(const int16_t*, size_t frames, int, void* user)
{
    static_cast<RawCapture*>(user)->samples += frames;
}

// Plays once per process (the show's state is process-wide): one iteration.
void BM_capture_show_raw(benchmark::State& state)
{
    // The timeline's state (frame counter, position generator, credits) is the program's and
    // is not reset between plays: a second play in the same process (repetitions) would start
    // segment 1 where the first left the counter and report fewer frames.
    static bool played = false;
    if (played) {
        state.SkipWithError(
            "the show plays once per process: run this benchmark without repetitions");
        return;
    }
    played = true;
    const std::string dir = bench_data_dir(true);
    if (dir.empty()) {
        state.SkipWithError("cannot build the data set");
        return;
    }
    const std::string here = std::filesystem::current_path().string();
    if (!platform_select("headless")) {
        state.SkipWithError("the headless platform cannot be chosen (another is in use)");
        return;
    }
    std::filesystem::current_path(dir);
    // The show's own messages would run into the benchmark's table.
    const int saved_stdout = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    RawCapture capture;
    double seconds = 0.0;
    for (auto _ : state) {
        SessionHooks hooks;
        hooks.frame = raw_frame;
        hooks.audio = raw_audio;
        hooks.user = &capture;
        const auto t0 = std::chrono::steady_clock::now();
        session_play(SessionOptions{}, hooks);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(null);
    ::close(saved_stdout);
    std::filesystem::current_path(here);
    const double show_seconds = double(capture.frames) / 70.0;
    state.counters["frames"] = double(capture.frames);
    state.counters["x_realtime"] = show_seconds / seconds;
}
BENCHMARK(BM_capture_show_raw)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

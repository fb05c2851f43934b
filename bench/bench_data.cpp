// The benchmarks' data folder: made with mkdtemp, filled by the data builder, removed at exit.
#include "bench_data.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build.h"

namespace {

// scenes and show turn true once their files are built, so a later call skips that step; failed
// sticks, and every later call then gets the empty string.
struct BenchData {
    std::string dir;
    bool scenes = false;
    bool show = false;
    bool failed = false;
};

BenchData bench_data;

void remove_bench_data()
{
    // With an error code remove_all reports a failure through ec instead of throwing, which an
    // exit handler could not pass on.
    std::error_code ec;
    if (!bench_data.dir.empty())
        std::filesystem::remove_all(bench_data.dir, ec);
}

// Runs a build step with its standard output sent to standard error.
template <typename Step>
bool quietly(Step step)
{
    // Text already buffered must leave before descriptor 1 is switched, or it would come out on
    // standard error.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const bool ok = step();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return ok;
}

bool write_palette(const std::string& dir)
{
    const std::vector<uint8_t> pal = data_palette();
    FILE* f = std::fopen((dir + "/color.dat").c_str(), "wb");
    // A short write still reaches the fclose below, whose result counts too because buffered bytes
    // may fail only then.
    const bool ok = f && std::fwrite(pal.data(), 1, pal.size(), f) == pal.size();
    return (f ? std::fclose(f) == 0 : false) && ok;
}

}  // namespace

const std::string& bench_data_dir(bool whole_show)
{
    static const std::string none;
    BenchData& d = bench_data;
    if (d.failed)
        return none;
    if (d.dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/retrace-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("retrace-bench: cannot make a data folder");
            d.failed = true;
            return none;
        }
        d.dir = pattern;
        // Registered after bench_data was constructed, so it runs before the destructor and can
        // still read dir.
        std::atexit(remove_bench_data);
    }
    if (!d.scenes)
        d.scenes = quietly([&] { return data_build_scenes(d.dir) && write_palette(d.dir); });
    if (d.scenes && whole_show && !d.show)
        d.show = quietly([&] { return data_build_pictures(d.dir) && data_build_music(d.dir); });
    d.failed = !d.scenes || (whole_show && !d.show);
    return d.failed ? none : d.dir;
}

// The benchmarks' data folder: made with mkdtemp, filled by the data builder, removed at exit.
#include "bench_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build.h"

namespace {

struct BenchData {
    std::string dir;
    bool scenes = false;
    bool show = false;
    bool failed = false;
    bool asked = false;  // a benchmark wanted the data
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

void bench_data_prepare()
{
    BenchData& d = bench_data;
    if (!d.dir.empty() || d.failed)
        return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string where = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = where + "/retrace-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "retrace-bench: cannot make a data folder in %s: %s\n", where.c_str(),
                     std::strerror(errno));
        d.failed = true;
        return;
    }
    d.dir = pattern;
    std::atexit(remove_bench_data);
    // The watcher: it waits for the end of the pipe that only this process holds open, then
    // removes the folder. It takes no signal meant for the benchmarks (Ctrl+C reaches it too).
    int p[2];
    if (::pipe(p) != 0)
        return;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            std::signal(s, SIG_IGN);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        ::close(p[1]);
        char c;
        while (::read(p[0], &c, 1) < 0 && errno == EINTR) {
        }
        std::error_code ec;
        std::filesystem::remove_all(d.dir, ec);
        ::_exit(0);
    }
    ::close(p[0]);
    if (pid > 0)
        ::fcntl(p[1], F_SETFD, FD_CLOEXEC);  // held by this process only
    else
        ::close(p[1]);
}

bool bench_data_failed() { return bench_data.failed && bench_data.asked; }

const std::string& bench_data_dir(bool whole_show)
{
    static const std::string none;
    BenchData& d = bench_data;
    d.asked = true;
    if (d.failed)
        return none;
    if (d.dir.empty())
        bench_data_prepare();
    if (d.failed)
        return none;
    if (!d.scenes)
        d.scenes = quietly([&] { return data_build_scenes(d.dir) && write_palette(d.dir); });
    if (d.scenes && whole_show && !d.show)
        d.show = quietly([&] { return data_build_pictures(d.dir) && data_build_music(d.dir); });
    d.failed = !d.scenes || (whole_show && !d.show);
    return d.failed ? none : d.dir;
}

// retrace-bench as a user runs it: standard output is the benchmark library's alone (JSON
// stays JSON), and the data it builds lives in a folder of its own, gone when it ends.
#include "support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

using support::read_file;

}  // namespace

TEST(BenchTool, JsonOnStandardOutputAndNoDataLeft)
{
    const fs::path bench = fs::path(RETRACE_BUILD_DIR) / "retrace-bench";
    if (!fs::exists(bench))
        GTEST_SKIP() << "retrace-bench is not built (no Google Benchmark)";
    char tmpl[] = "/tmp/retrace-bench-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "tmp");
    // Two runs at once: each builds its scenes into a folder of its own.
    const std::string one = "TMPDIR='" + (root / "tmp").string() + "' '" + bench.string() +
                            "' --benchmark_filter='BM_scene_update_cave$' --benchmark_format=json "
                            "--benchmark_min_time=0.01";
    const std::string cmd = "cd '" + root.string() + "' && (" + one + " >a.json 2>a.err & " + one +
                            " >b.json 2>b.err; wait $!; a=$?; wait; exit $a)";
    ASSERT_EQ(support::run_shell(cmd), 0) << read_file(root / "a.err");
    for (const char* name : {"a.json", "b.json"}) {
        const std::string out = read_file(root / name);
        ASSERT_FALSE(out.empty()) << name;
        EXPECT_EQ(out.front(), '{') << out;
        EXPECT_EQ(out[out.find_last_not_of('\n')], '}') << out;
        EXPECT_EQ(out.find("retrace-data:"), std::string::npos) << out;
        EXPECT_NE(out.find("\"name\": \"BM_scene_update_cave\""), std::string::npos) << out;
    }
    EXPECT_NE(read_file(root / "a.err").find("retrace-data: wrote"), std::string::npos)
        << "the builder's lines go to standard error";
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the data folder is left behind";
    fs::remove_all(root);
}

// However the run ends (Ctrl+C, SIGTERM, even SIGKILL), its data folder goes; a TMPDIR where
// none can be made is exit 1, not a run that "passes" with its benchmarks skipped.
TEST(BenchTool, TheDataFolderGoesOnEverySignalAndAFailureIsExitOne)
{
    const fs::path bench = fs::path(RETRACE_BUILD_DIR) / "retrace-bench";
    if (!fs::exists(bench))
        GTEST_SKIP() << "retrace-bench is not built (no Google Benchmark)";
    char tmpl[] = "/tmp/retrace-bench-signal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        const fs::path tmp = root / ("tmp" + std::to_string(sig));
        fs::create_directories(tmp);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl(bench.c_str(), bench.c_str(), "--benchmark_filter=BM_scene_update_cave$",
                  "--benchmark_min_time=30", static_cast<char*>(nullptr));
            _exit(127);
        }
        bool made = false;
        for (int tries = 0; tries < 400 && !made; ++tries) {
            made = !fs::is_empty(tmp);
            if (!made)
                usleep(25000);
        }
        usleep(300000);  // into the build of the data
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(made) << sig;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        bool gone = false;
        for (int tries = 0; tries < 200 && !gone; ++tries) {
            gone = fs::is_empty(tmp);
            if (!gone)
                usleep(25000);
        }
        EXPECT_TRUE(gone) << "signal " << sig << " left the data folder";
    }
    const std::string cmd = "TMPDIR=/nonexistent/tmp '" + bench.string() +
                            "' --benchmark_filter='BM_scene_update_cave$' --benchmark_min_time=0.01"
                            " >'" +
                            (root / "out").string() + "' 2>'" + (root / "err").string() + "'";
    EXPECT_EQ(support::run_shell(cmd), 1);
    EXPECT_NE(read_file(root / "err")
                  .find("retrace-bench: cannot make a data folder in "
                        "/nonexistent/tmp: No such file or directory"),
              std::string::npos)
        << read_file(root / "err");
    fs::remove_all(root);
}

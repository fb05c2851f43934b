// retrace-bench as a user runs it: standard output is the benchmark library's alone (JSON
// stays JSON), and the data it builds lives in a folder of its own, gone when it ends.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(root / "a.err");
    for (const char* name : {"a.json", "b.json"}) {
        const std::string out = read_text(root / name);
        ASSERT_FALSE(out.empty()) << name;
        EXPECT_EQ(out.front(), '{') << out;
        EXPECT_EQ(out[out.find_last_not_of('\n')], '}') << out;
        EXPECT_EQ(out.find("retrace-data:"), std::string::npos) << out;
        EXPECT_NE(out.find("\"name\": \"BM_scene_update_cave\""), std::string::npos) << out;
    }
    EXPECT_NE(read_text(root / "a.err").find("retrace-data: wrote"), std::string::npos)
        << "the builder's lines go to standard error";
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the data folder is left behind";
    fs::remove_all(root);
}

// The PNG pool: every frame written once, in order, the same bytes as one thread writes, and a
// failure that stops the frames after it.
#include "capture_out.h"
#include "capture_pool.h"
#include "support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using support::read_file;

// A small picture that differs from frame to frame.
std::vector<uint8_t> picture(int frame)
{
    std::vector<uint8_t> rgb(32 * 20 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7 + size_t(frame) * 13);
    return rgb;
}

class PngPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/retrace-pool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(PngPoolTest, EveryFrameOnceWithTheBytesOfOneThread)
{
    struct Case {
        int workers;
        size_t in_flight;
    } cases[] = {{1, 1}, {4, 4}, {8, 3}, {3, 64}};
    constexpr int FRAMES = 60;
    for (const Case& c : cases) {
        const fs::path out = dir / std::to_string(c.workers);
        fs::create_directory(out);
        PngPool* pool = png_pool_start(c.workers, c.in_flight);
        for (int f = 0; f < FRAMES; ++f)
            ASSERT_TRUE(png_pool_add(pool, (out / (std::to_string(f) + ".png")).string(),
                                     picture(f), 32, 20));
        int error_number = 0;
        ASSERT_TRUE(png_pool_finish(pool, &error_number)) << error_number;
        for (int f = 0; f < FRAMES; ++f) {
            std::vector<uint8_t> one;
            ASSERT_TRUE(capture_encode_png(picture(f).data(), 32, 20, one));
            EXPECT_EQ(read_file(out / (std::to_string(f) + ".png")),
                      std::string(one.begin(), one.end()))
                << c.workers << " workers, frame " << f;
        }
    }
}

TEST_F(PngPoolTest, AFailedFileStopsTheFramesAfterIt)
{
    // Frame 5 goes to a directory that does not exist: frames 0-4 are written, none after.
    PngPool* pool = png_pool_start(4, 8);
    const fs::path missing = dir / "missing" / "5.png";
    bool refused = false;
    for (int f = 0; f < 40 && !refused; ++f) {
        const fs::path p = f == 5 ? missing : dir / (std::to_string(f) + ".png");
        refused = !png_pool_add(pool, p.string(), picture(f), 32, 20);
    }
    int error_number = 0;
    EXPECT_FALSE(png_pool_finish(pool, &error_number));
    EXPECT_EQ(error_number, ENOENT);
    for (int f = 0; f < 40; ++f)
        EXPECT_EQ(fs::exists(dir / (std::to_string(f) + ".png")), f < 5) << "frame " << f;
}

TEST_F(PngPoolTest, StopDropsWhatIsNotWritten)
{
    // One worker, frames queued faster than it writes: after a stop, the files on disk are a
    // run from the first, with nothing after a gap.
    PngPool* pool = png_pool_start(1, 200);
    for (int f = 0; f < 200; ++f)
        ASSERT_TRUE(
            png_pool_add(pool, (dir / (std::to_string(f) + ".png")).string(), picture(f), 32, 20));
    png_pool_stop(pool);
    int on_disk = 0;
    while (fs::exists(dir / (std::to_string(on_disk) + ".png")))
        ++on_disk;
    for (int f = on_disk; f < 200; ++f)
        EXPECT_FALSE(fs::exists(dir / (std::to_string(f) + ".png"))) << "frame " << f;
}

}  // namespace

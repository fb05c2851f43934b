// retrace-capture as a user runs it: frame counts, audio length, determinism, sync of the
// flares with the music, errors that leave nothing behind, and the video output.
#include "xm_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int SAMPLES_PER_FRAME = 630;  // 44100 Hz at 70 Hz

std::string read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int run(const std::string& cmd)
{
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture_cmd(const fs::path& cwd, const std::string& args)
{
    return "cd '" + cwd.string() + "' && '" RETRACE_CAPTURE_BIN "' " + args + " >out.txt 2>err.txt";
}

size_t count_files(const fs::path& dir, const std::string& extension)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().extension() == extension;
    return n;
}

// 16-bit stereo samples of a WAV written by the tool (44-byte header).
std::vector<int16_t> wav_samples(const fs::path& p)
{
    const std::string bytes = read_file(p);
    std::vector<int16_t> s;
    if (bytes.size() < 44)
        return s;
    s.resize((bytes.size() - 44) / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(uint8_t(bytes[44 + 2 * i]) | uint8_t(bytes[45 + 2 * i]) << 8);
    return s;
}

// The RGB pixels of a PNG (empty when it cannot be read).
std::vector<uint8_t> png_rgb(const fs::path& p)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_file(&image, p.c_str()))
        return pixels;
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        pixels.clear();
    return pixels;
}

// The brightest channel value of a PNG.
int png_max(const fs::path& p)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str()))
        return -1;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return -1;
    int m = 0;
    for (uint8_t v : pixels)
        m = std::max<int>(m, v);
    return m;
}

class Capture : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("retrace-capture-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The build's data set, linked file by file.
    void link_data_set()
    {
        for (const auto& e : fs::directory_iterator(fs::path(RETRACE_BUILD_DIR) / "data"))
            if (e.path().filename().string().rfind("krnl.", 0) != 0)  // not the show's cfg or log
                fs::create_symlink(fs::absolute(e.path()), dir / e.path().filename());
    }

    // Nothing under the final name and no working files beside it.
    void expect_nothing_left(const std::string& final_name)
    {
        EXPECT_FALSE(fs::exists(dir / final_name)) << final_name;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
    }
};

TEST_F(Capture, SegmentsOneToThreeGiveTheirFramesAndAsMuchAudioTwiceAlike)
{
    link_data_set();
    ASSERT_EQ(run(capture_cmd(dir, "--segments 1-3 a/")), 0) << read_file(dir / "err.txt");
    ASSERT_EQ(run(capture_cmd(dir, "--segments 1-3 b/")), 0) << read_file(dir / "err.txt");
    ASSERT_EQ(run(capture_cmd(dir, "--segments 1-3 c.wav")), 0) << read_file(dir / "err.txt");
    const size_t frames = 1041 + 361 + 361;
    EXPECT_EQ(count_files(dir / "a", ".png"), frames);
    EXPECT_EQ(wav_samples(dir / "a" / "audio.wav").size(), frames * SAMPLES_PER_FRAME * 2);
    for (const auto& e : fs::directory_iterator(dir / "a"))
        EXPECT_EQ(read_file(e.path()), read_file(dir / "b" / e.path().filename())) << e.path().filename();
    EXPECT_EQ(read_file(dir / "c.wav"), read_file(dir / "a" / "audio.wav"));
    EXPECT_TRUE(read_file(dir / "err.txt").find("1763 frames") != std::string::npos);
}

// A module whose channel 0 alternates a loud instrument 20 (numbered from 1) with a silent
// instrument 1, so that every onset of 20 is a step from silence in the WAV.
void write_sync_data(const fs::path& dir)
{
    XmModule m = xm_module("sync", 2);
    m.tempo = 6;
    m.bpm = 125;
    const int p = xm_add_pattern(m, 64);
    m.orders = {static_cast<uint8_t>(p)};
    for (int i = 1; i <= 20; ++i) {
        XmInstrument& ins = xm_add_instrument(m, i == 20 ? "loud" : "silent");
        XmSample s;
        s.name = "s";
        s.sixteen_bit = true;
        for (int k = 0; k < 4000; ++k)
            s.data.push_back(i == 20 ? int16_t((k / 16) % 2 ? 20000 : -20000) : int16_t(0));
        ins.samples.push_back(s);
    }
    for (int row = 0; row < 64; row += 8)
        xm_event(m, p, row, 0) = {XM_NOTE_C4, uint8_t(row % 16 == 0 ? 20 : 1), 0, 0, 0};
    std::string error;
    ASSERT_TRUE(xm_write_file(m, (dir / "ilvano.xm").string(), &error)) << error;
}

TEST_F(Capture, FlaresBurstWithTheOnsetsOfInstrumentTwenty)
{
    write_sync_data(dir);
    // An archive holding only the flare map: "pic1.raw" reads as black, so any lit pixel of a
    // segment 1 frame is a flare.
    {
        std::vector<uint8_t> map(16384 * 3, 0);
        for (int v = 0; v < 128; ++v)
            for (int u = 0; u < 128; ++u)
                map[(v * 128 + u) * 3 + 2] = (u - 64) * (u - 64) + (v - 64) * (v - 64) < 1600 ? 200 : 0;
        std::ofstream(dir / "t2.raw", std::ios::binary).write(reinterpret_cast<const char*>(map.data()),
                                                              std::streamsize(map.size()));
        ASSERT_EQ(run("cd '" + dir.string() + "' && '" RETRACE_BUILD_DIR "/retrace-data' pack ilvano.dat t2.raw >/dev/null"), 0);
    }
    ASSERT_EQ(run(capture_cmd(dir, "--segments 1-1 s/")), 0) << read_file(dir / "err.txt");
    const std::vector<int16_t> audio = wav_samples(dir / "s" / "audio.wav");
    const size_t frames = count_files(dir / "s", ".png");
    ASSERT_EQ(frames, 1041u);
    ASSERT_EQ(audio.size(), frames * SAMPLES_PER_FRAME * 2);

    // Onsets: the first loud sample after at least one frame's worth of silence.
    std::vector<size_t> onsets;
    size_t quiet = SAMPLES_PER_FRAME;
    for (size_t i = 0; i < audio.size() / 2; ++i) {
        const bool loud = std::abs(audio[2 * i]) > 1000 || std::abs(audio[2 * i + 1]) > 1000;
        if (loud && quiet >= SAMPLES_PER_FRAME)
            onsets.push_back(i);
        quiet = loud ? 0 : quiet + 1;
    }
    // Bursts: the first frame of each run of frames with flares.
    std::vector<size_t> bursts;
    bool before = false;
    for (size_t f = 0; f < frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.png", f);
        const bool flares = png_max(dir / "s" / name) > 0;
        if (flares && !before)
            bursts.push_back(f);
        before = flares;
    }
    ASSERT_GE(onsets.size(), 5u);
    ASSERT_EQ(bursts.size(), onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i) {
        const double burst_sample = double(bursts[i]) * SAMPLES_PER_FRAME;
        EXPECT_LE(std::fabs(burst_sample - double(onsets[i])), SAMPLES_PER_FRAME)
            << "burst " << i << " on frame " << bursts[i] << ", onset at sample " << onsets[i];
    }
}

TEST_F(Capture, ErrorsSayWhyAndLeaveNothingBehind)
{
    std::ofstream(dir / "file.txt") << "a file, not a directory";
    struct Case { std::string env, args, final_name, reason; bool data; };
    const std::vector<Case> cases = {
        {"", "none.wav", "none.wav", "ilvano.xm is missing", false},
        {"", "file.txt/out.wav", "file.txt/out.wav", "cannot write", true},
        {"", "file.txt/frames/", "file.txt/frames", "cannot write", true},
        {"PATH=/nonexistent", "show.mp4", "show.mp4", "ffmpeg", true},
        {"", "--segments 3-2 x.wav", "x.wav", "--segments", true},
        {"", "out.txt.bmp", "out.txt.bmp", "OUTPUT must end", true},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "ilvano.xm");
        if (c.data)
            std::ofstream(dir / "ilvano.xm") << "data present";
        const std::string cmd = "cd '" + dir.string() + "' && env " + (c.env.empty() ? "" : c.env + " ") +
                                "'" RETRACE_CAPTURE_BIN "' " + c.args + " >out.txt 2>err.txt";
        EXPECT_NE(run(cmd), 0) << c.args;
        EXPECT_NE(read_file(dir / "err.txt").find(c.reason), std::string::npos)
            << c.args << ": " << read_file(dir / "err.txt");
        expect_nothing_left(c.final_name);
    }
    // A module that fails to load mid-start: the show's own exit, and the working files go.
    std::ofstream(dir / "ilvano.xm") << "not a module";
    EXPECT_EQ(run(capture_cmd(dir, "late.wav")), 255);
    EXPECT_NE(read_file(dir / "out.txt").find("MIDAS error: "), std::string::npos);
    expect_nothing_left("late.wav");
}

TEST_F(Capture, DepthPicksTheModeAndItsColours)
{
    // The closing frame at 15 bits per pixel keeps at most 32 levels a channel; at 32 bits the
    // same frame has more.
    link_data_set();
    struct Case { const char* depth; bool at_most_32; };
    for (const Case c : {Case{"15", true}, Case{"32", false}}) {
        const std::string out = std::string("d") + c.depth + "/";
        ASSERT_EQ(run(capture_cmd(dir, std::string("--segments 11-11 --depth ") + c.depth + " " + out)), 0)
            << read_file(dir / "err.txt");
        const std::vector<uint8_t> rgb = png_rgb(dir / out / "000000.png");
        ASSERT_EQ(rgb.size(), 320u * 200u * 3u);
        size_t most = 0;
        for (int ch = 0; ch < 3; ++ch) {
            bool seen[256] = {};
            size_t n = 0;
            for (size_t i = size_t(ch); i < rgb.size(); i += 3)
                if (!seen[rgb[i]]) {
                    seen[rgb[i]] = true;
                    ++n;
                }
            most = std::max(most, n);
        }
        if (c.at_most_32)
            EXPECT_LE(most, 32u) << "depth " << c.depth;
        else
            EXPECT_GT(most, 32u) << "depth " << c.depth;
    }
}

TEST_F(Capture, VideoThroughFfmpeg)
{
    if (run("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed: the video output is not checked";
    link_data_set();
    ASSERT_EQ(run(capture_cmd(dir, "--segments 10-11 --scale 2 v.mkv")), 0) << read_file(dir / "err.txt");
    ASSERT_TRUE(fs::exists(dir / "v.mkv"));
    expect_nothing_left("none");
    const std::string probe = "ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,nb_read_frames -of csv=p=0 '" +
                              (dir / "v.mkv").string() + "' > '" + (dir / "probe.txt").string() + "'";
    ASSERT_EQ(run(probe), 0);
    const std::string p = read_file(dir / "probe.txt");
    EXPECT_NE(p.find("video,640,480,201"), std::string::npos) << p;
    EXPECT_NE(p.find("audio"), std::string::npos) << p;
}

} // namespace

// retrace-capture as a user runs it: frame counts, audio length, determinism, sync of the
// flares with the music, errors and signals that leave nothing behind, the terminal, and the
// video output.
#include "xm_writer.h"
#include "support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the capture program as a separate process in a folder of its own and judges it by what it
// leaves: exit code, out.txt and err.txt, PNG frames, WAV samples and marks. The fixture makes the
// folder, fills it with links to the built data set or with a small generated module, and removes
// it afterwards. Sound and picture are compared through this constant: picture frame f starts at
// sample frame f * 630, and each sample frame is a left and a right value. Runs that only need a
// result go through the shell, while the signal tests fork the program to hold its process id.
constexpr int SAMPLES_PER_FRAME = 630;  // 44100 Hz at 70 Hz

using support::read_file;

int run(const std::string& cmd) { return support::run_shell(cmd); }

std::string capture_cmd(const fs::path& cwd, const std::string& args)
{
    // The program runs inside cwd, so relative outputs and data files are found there. Each run
    // overwrites out.txt and err.txt, so they have to be read before the next one.
    return "cd '" + cwd.string() + "' && '" RETRACE_CAPTURE_BIN "' " + args + " >out.txt 2>err.txt";
}

size_t count_files(const fs::path& dir, const std::string& extension)
{
    size_t n = 0;
    // Extensions are compared with their dot, so ".png" counts the frames and leaves out audio.wav
    // in the same folder.
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().extension() == extension;
    return n;
}

// 16-bit stereo samples of a WAV written by the tool (44-byte header).
std::vector<int16_t> wav_samples(const fs::path& p)
{
    const std::string bytes = read_file(p);
    std::vector<int16_t> s;
    // Too short for a header: the empty result then fails the caller's size check.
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
    // libpng's simplified reader wants a zeroed structure with this version set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_file(&image, p.c_str()))
        return pixels;
    // The format goes in between the two read calls: PNG_IMAGE_SIZE is computed from it, and the
    // second call converts to it, so any PNG arrives as three bytes a pixel.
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
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("retrace-capture-" + std::to_string(::getpid()) + "-" + info->name());
        // Clears what an earlier run under the same id may have left.
        // AnIncompleteDataSetIsNamedMemberByMember also calls SetUp again between its cases and
        // relies on this to start from an empty folder.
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
        // Looks for the final name and for ".partial-" names directly in the test's folder. After
        // a successful capture, a name that was never written leaves just the second check.
        EXPECT_FALSE(fs::exists(dir / final_name)) << final_name;
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos)
                << e.path();
    }
};

TEST_F(Capture, SegmentsOneToThreeGiveTheirFramesAndAsMuchAudioTwiceAlike)
{
    link_data_set();
    ASSERT_EQ(run(capture_cmd(dir, "--segments 1-3 a/")), 0) << read_file(dir / "err.txt");
    ASSERT_EQ(run(capture_cmd(dir, "--segments 1-3 b/")), 0) << read_file(dir / "err.txt");
    ASSERT_EQ(run(capture_cmd(dir, "--segments 1-3 c.wav")), 0) << read_file(dir / "err.txt");
    // Three segments give 1763 frames, and 1763 * 630 * 2 = 2221380 values in the WAV.
    const size_t frames = 1041 + 361 + 361;
    EXPECT_EQ(count_files(dir / "a", ".png"), frames);
    EXPECT_EQ(wav_samples(dir / "a" / "audio.wav").size(), frames * SAMPLES_PER_FRAME * 2);
    for (const auto& e : fs::directory_iterator(dir / "a"))
        EXPECT_EQ(read_file(e.path()), read_file(dir / "b" / e.path().filename()))
            << e.path().filename();
    EXPECT_EQ(read_file(dir / "c.wav"), read_file(dir / "a" / "audio.wav"));
    // err.txt is by now that of the third run, so the frame count is also reported when just a WAV
    // is written.
    EXPECT_TRUE(read_file(dir / "err.txt").find("1763 frames") != std::string::npos);
}

// A module whose channel 0 alternates a loud instrument 20 (numbered from 1) with a silent
// instrument 1, so that every onset of 20 is a step from silence in the WAV.
void write_sync_data(const fs::path& dir)
{
    XmModule m = xm_module("sync", 2);
    // Six ticks a row at 125 BPM make a row 6 * 2.5 / 125 = 0.12 seconds, so the loud notes, 16
    // rows apart, follow each other every 1.92 seconds, or 84672 sample frames.
    m.tempo = 6;
    m.bpm = 125;
    const int p = xm_add_pattern(m, 64);
    m.orders = {static_cast<uint8_t>(p)};
    // All twenty instruments are created so that the loud one really has number 20.
    for (int i = 1; i <= 20; ++i) {
        XmInstrument& ins = xm_add_instrument(m, i == 20 ? "loud" : "silent");
        XmSample s;
        s.name = "s";
        s.sixteen_bit = true;
        // A square wave starts at full level and stays there apart from its jumps, so loud_onsets
        // finds its start without a slow rise.
        for (int k = 0; k < 4000; ++k)
            s.data.push_back(i == 20 ? int16_t((k / 16) % 2 ? 20000 : -20000) : int16_t(0));
        ins.samples.push_back(s);
    }
    for (int row = 0; row < 64; row += 8)
        xm_event(m, p, row, 0) = {XM_NOTE_C4, uint8_t(row % 16 == 0 ? 20 : 1), 0, 0, 0};
    std::string error;
    ASSERT_TRUE(xm_write_file(m, (dir / "ilvano.xm").string(), &error)) << error;
}

// Onsets in a stereo WAV: the first loud sample after at least one frame's worth of silence.
std::vector<size_t> loud_onsets(const std::vector<int16_t>& audio)
{
    std::vector<size_t> onsets;
    // Starting as if a full frame of silence had passed lets a note on the very first sample count
    // as an onset.
    size_t quiet = SAMPLES_PER_FRAME;
    for (size_t i = 0; i < audio.size() / 2; ++i) {
        // Either channel is enough, so the panning of the note does not matter.
        const bool loud = std::abs(audio[2 * i]) > 1000 || std::abs(audio[2 * i + 1]) > 1000;
        if (loud && quiet >= SAMPLES_PER_FRAME)
            onsets.push_back(i);
        // Any loud sample restarts the count, so the short dips inside a note never add up to the
        // 630 quiet ones that would begin a new onset.
        quiet = loud ? 0 : quiet + 1;
    }
    return onsets;
}

TEST_F(Capture, FlaresBurstWithTheOnsetsOfInstrumentTwenty)
{
    write_sync_data(dir);
    // An archive holding only the flare map: "pic1.raw" reads as black, so any lit pixel of a
    // segment 1 frame is a flare.
    {
        // 16384 is 128 * 128, with three bytes for each point. The loop lights one of the three
        // inside a circle of radius 40, as 40 * 40 = 1600.
        std::vector<uint8_t> map(16384 * 3, 0);
        for (int v = 0; v < 128; ++v)
            for (int u = 0; u < 128; ++u)
                map[(v * 128 + u) * 3 + 2] =
                    (u - 64) * (u - 64) + (v - 64) * (v - 64) < 1600 ? 200 : 0;
        std::ofstream(dir / "t2.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(map.data()), std::streamsize(map.size()));
        ASSERT_EQ(run("cd '" + dir.string() +
                      "' && '" RETRACE_BUILD_DIR
                      "/retrace-data' pack ilvano.dat t2.raw >/dev/null"),
                  0);
    }
    // The folder lacks most of the data set, which the program refuses unless --allow-missing is
    // given.
    ASSERT_EQ(run(capture_cmd(dir, "--allow-missing --segments 1-1 s/")), 0)
        << read_file(dir / "err.txt");
    const std::vector<int16_t> audio = wav_samples(dir / "s" / "audio.wav");
    const size_t frames = count_files(dir / "s", ".png");
    ASSERT_EQ(frames, 1041u);
    ASSERT_EQ(audio.size(), frames * SAMPLES_PER_FRAME * 2);

    const std::vector<size_t> onsets = loud_onsets(audio);
    // Bursts: the first frame of each run of frames with flares.
    std::vector<size_t> bursts;
    // A flare already visible on frame 0 counts as a burst, matching how loud_onsets treats sound
    // at the start.
    bool before = false;
    for (size_t f = 0; f < frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.png", f);
        const bool flares = png_max(dir / "s" / name) > 0;
        if (flares && !before)
            bursts.push_back(f);
        before = flares;
    }
    // One pass through the pattern has four loud notes, so five or more show that the module went
    // round again and the sync held across the repeat.
    ASSERT_GE(onsets.size(), 5u);
    // Has to stop the test on a mismatch, because the loop below indexes both vectors together.
    ASSERT_EQ(bursts.size(), onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i) {
        const double burst_sample = double(bursts[i]) * SAMPLES_PER_FRAME;
        // For an onset at sample 84672, which is 134.4 frames in, frame 134 (252 samples early)
        // and frame 135 (378 late) pass, while 133 and 136 are more than 630 away.
        EXPECT_LE(std::fabs(burst_sample - double(onsets[i])), SAMPLES_PER_FRAME)
            << "burst " << i << " on frame " << bursts[i] << ", onset at sample " << onsets[i];
    }
}

// --marks: the first channel's instrument as the show read it, at the sample frames of the
// music written, each change one line; what the web page's music answers from.
TEST_F(Capture, MarksFollowTheNotesOfTheFirstChannel)
{
    write_sync_data(dir);
    ASSERT_EQ(run(capture_cmd(dir, "--allow-missing --segments 1-1 --marks m.marks s.wav")), 0)
        << read_file(dir / "err.txt");
    const std::vector<int16_t> audio = wav_samples(dir / "s.wav");
    const std::vector<size_t> onsets = loud_onsets(audio);  // the notes of instrument 20
    std::vector<std::pair<uint64_t, int>> marks;
    std::istringstream lines(read_file(dir / "m.marks"));
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines and lines that start with # carry no mark.
        if (line.empty() || line[0] == '#')
            continue;
        unsigned long long position;
        int instrument;
        ASSERT_EQ(std::sscanf(line.c_str(), "%llu %d", &position, &instrument), 2) << line;
        marks.push_back({position, instrument});
    }
    ASSERT_GE(onsets.size(), 5u);
    std::vector<uint64_t> loud_marks;
    for (size_t i = 0; i < marks.size(); ++i) {
        // The show reads the instrument once per drawn frame, so a mark can only fall on a
        // multiple of 630.
        EXPECT_EQ(marks[i].first % SAMPLES_PER_FRAME, 0u) << "mark " << i << " between two frames";
        if (i > 0) {
            EXPECT_GT(marks[i].first, marks[i - 1].first);
            EXPECT_NE(marks[i].second, marks[i - 1].second) << "mark " << i << " repeats";
        }
        // Marks number instruments from 0 while the module numbers them from 1, so 19 is the loud
        // instrument 20 and 0 is the silent instrument 1.
        EXPECT_TRUE(marks[i].second == 19 || marks[i].second == 0) << marks[i].second;
        if (marks[i].second == 19)
            loud_marks.push_back(marks[i].first);
    }
    // Each loud note is read by the first frame drawn at or after its first sample (the onset
    // found in the WAV lies a few samples in: the player ramps a note's start).
    ASSERT_EQ(loud_marks.size(), onsets.size());
    constexpr uint64_t RAMP = 64;
    for (size_t i = 0; i < onsets.size(); ++i) {
        // The allowance is added to the mark and not taken from the onset: the values are
        // unsigned, and an onset nearer to the start than 64 would wrap round to a huge number.
        EXPECT_GE(loud_marks[i] + RAMP, onsets[i]) << "note " << i;
        // For an onset at sample 84672 the marks that pass lie from 84608 up to, but not
        // including, 85302; the one multiple of 630 in there is 85050, frame 135.
        EXPECT_LT(loud_marks[i], onsets[i] + SAMPLES_PER_FRAME) << "note " << i;
    }

    // Marks count from the music's start, and a marks file that cannot be written takes the
    // capture with it.
    EXPECT_EQ(run(capture_cmd(dir, "--allow-missing --segments 2-3 --marks n.marks t.wav")), 2);
    EXPECT_NE(read_file(dir / "err.txt").find("--marks needs the capture to start with segment 1"),
              std::string::npos);
    EXPECT_EQ(run(capture_cmd(dir, "--allow-missing --segments 1-1 --marks nowhere/n.marks u.wav")),
              1);
    EXPECT_NE(
        read_file(dir / "err.txt").find("cannot write nowhere/n.marks: No such file or directory"),
        std::string::npos)
        << read_file(dir / "err.txt");
    // The WAV itself could have been written, yet it must not appear when its marks file fails.
    expect_nothing_left("u.wav");
}

TEST_F(Capture, ErrorsNameTheOutputAndTheReasonAndLeaveNothingBehind)
{
    link_data_set();
    std::ofstream(dir / "file.txt") << "a file, not a directory";
    struct Case {
        std::string env, args, final_name;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "file.txt/out.wav", "file.txt/out.wav", 1,
         "cannot write file.txt/out.wav: Not a directory"},
        {"", "file.txt/frames/", "file.txt/frames", 1,
         "cannot write file.txt/frames/: Not a directory"},
        {"", "nowhere/x.wav", "nowhere/x.wav", 1,
         "cannot write nowhere/x.wav: No such file or directory"},
        {"PATH=/nonexistent", "show.mp4", "show.mp4", 1,
         "the ffmpeg program is needed for show.mp4"},
        {"", "--segments 3-2 x.wav", "x.wav", 2, "--segments"},
        {"", "out.txt.bmp", "out.txt.bmp", 2, "OUTPUT must end"},  // a wrong argument
        {"", "out.dat", "out.dat", 2, "OUTPUT must end"},
        {"", "--format wav x.wav", "x.wav", 2, "--format is for OUTPUT -"},
        {"", "--verbose -", "-", 2, "--verbose prints on standard output"},
        {"", "--marks - -", "-", 2, "--marks - and OUTPUT - cannot share"},
    };
    for (const Case& c : cases) {
        const std::string cmd = "cd '" + dir.string() + "' && env " +
                                (c.env.empty() ? "" : c.env + " ") + "'" RETRACE_CAPTURE_BIN "' " +
                                c.args + " >out.txt 2>err.txt";
        EXPECT_EQ(run(cmd), c.code) << c.args;
        EXPECT_NE(read_file(dir / "err.txt").find("retrace-capture: " + c.message),
                  std::string::npos)
            << c.args << ": " << read_file(dir / "err.txt");
        expect_nothing_left(c.final_name);
    }
    if (run("ffmpeg -version >/dev/null 2>&1") == 0) {
        EXPECT_EQ(run(capture_cmd(dir, "nowhere/x.mp4")), 1);
        EXPECT_EQ(read_file(dir / "err.txt"),
                  "retrace-capture: cannot write nowhere/x.mp4: No such file or directory\n");
    }
    // A module that fails to load mid-start: the show's own exit and its message, and the
    // working files go.
    fs::remove(dir / "ilvano.xm");
    std::ofstream(dir / "ilvano.xm") << "not a module";
    EXPECT_EQ(run(capture_cmd(dir, "late.wav")), 255);
    EXPECT_NE(read_file(dir / "out.txt").find("MIDAS error: "), std::string::npos);
    expect_nothing_left("late.wav");
}

TEST_F(Capture, AnIncompleteDataSetIsNamedMemberByMember)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing and get the folder
        // passed in.
        void (*fault)(const fs::path&);
        std::vector<std::string> lines;  // each on the error output
    };
    const Case cases[] = {
        {"only the music",
         [](const fs::path& d) {
             // Leaves ilvano.xm alone in the folder, so the scenes, the palette and the archive
             // must each be named in the one error output.
             for (const auto& e : fs::directory_iterator(d))
                 if (e.path().filename() != "ilvano.xm")
                     fs::remove(e.path());
         },
         {"  color.dat: No such file or directory\n", "  ilvano.dat: No such file or directory\n",
          "  cave.3ds: No such file or directory\n", "  pallot.3ds: No such file or directory\n"}},
        {"no archive but a module under its name",
         [](const fs::path& d) {
             // copy_file refuses an existing target, and the link under this name counts as one.
             fs::remove(d / "ilvano.dat");
             fs::copy_file(d / "ilvano.xm", d / "ilvano.dat");
         },
         {"  ilvano.dat: not an archive: "}},
        {"an archive without two pictures",
         [](const fs::path& d) {
             // With the link gone, packing cannot reach the build's archive. The names listed
             // leave out pic1.raw and kalv.raw, the two expected in the report.
             fs::remove(d / "ilvano.dat");
             ASSERT_EQ(run("cd '" + d.string() +
                           "' && '" RETRACE_BUILD_DIR
                           "/retrace-data' pack ilvano.dat calc.raw t2.raw "
                           "sieni.raw vemo.raw ilva2.raw cred1.raw cred2.raw ilva.raw >/dev/null"),
                       0);
         },
         {"  pic1.raw: not in ilvano.dat\n", "  kalv.raw: not in ilvano.dat\n"}},
        {"a short palette and a damaged scene",
         [](const fs::path& d) {
             fs::remove(d / "color.dat");
             std::ofstream(d / "color.dat") << "short";
             fs::remove(d / "cave.3ds");
             std::ofstream(d / "cave.3ds") << std::string(300, 'x');
         },
         {"  color.dat: shorter than the show reads (5 of 768 bytes)\n", "  cave.3ds: "}},
        {"a texture missing",
         [](const fs::path& d) { fs::remove(d / "cvrock.tga"); },
         {"  cvrock.tga (a texture of cave.3ds): No such file or directory\n"}},
    };
    for (const Case& c : cases) {
        // Empties the folder by hand, so the faults do not add up from case to case; link_data_set
        // would also fail on links that already exist.
        SetUp();
        link_data_set();
        c.fault(dir);
        EXPECT_EQ(run(capture_cmd(dir, "--segments 2-2 out/")), 1) << c.what;
        const std::string err = read_file(dir / "err.txt");
        // rfind with position 0 only matches at the very start, so nothing may be printed ahead of
        // this line.
        EXPECT_EQ(err.rfind("retrace-capture: the data set in ", 0), 0u) << c.what << ": " << err;
        // Entries that end in a newline must match to the end of their line; those without one
        // leave the detail of the reason open.
        for (const std::string& line : c.lines)
            EXPECT_NE(err.find(line), std::string::npos) << c.what << ": " << line << " in\n"
                                                         << err;
        EXPECT_NE(err.find("--allow-missing"), std::string::npos) << err;
        expect_nothing_left("out");
    }
    // The show's own behaviour on request: segment 2 without its scene, all black.
    SetUp();
    write_sync_data(dir);
    ASSERT_EQ(run(capture_cmd(dir, "--allow-missing --segments 2-2 --scale 1 out/")), 0)
        << read_file(dir / "err.txt");
    EXPECT_EQ(count_files(dir / "out", ".png"), 361u);
    // Exactly 0, since png_max gives -1 for a frame it cannot read.
    EXPECT_EQ(png_max(dir / "out" / "000200.png"), 0);
}

TEST_F(Capture, DepthPicksTheModeAndItsColours)
{
    // The closing frame at 15 bits per pixel keeps at most 32 levels a channel; at 32 bits the
    // same frame has more.
    link_data_set();
    struct Case {
        const char* depth;
        bool at_most_32;
    };
    for (const Case c : {Case{"15", true}, Case{"32", false}}) {
        const std::string out = std::string("d") + c.depth + "/";
        // Segment 11 is a single frame, so 000000.png is the whole output of either run.
        ASSERT_EQ(
            run(capture_cmd(dir, std::string("--segments 11-11 --depth ") + c.depth + " " + out)),
            0)
            << read_file(dir / "err.txt");
        const std::vector<uint8_t> rgb = png_rgb(dir / out / "000000.png");
        // Also stops the test when the PNG could not be read, as png_rgb is then empty.
        ASSERT_EQ(rgb.size(), 320u * 200u * 3u);
        size_t most = 0;
        for (int ch = 0; ch < 3; ++ch) {
            bool seen[256] = {};
            size_t n = 0;
            // Starting at ch and stepping by three visits one colour channel; the table then
            // counts how many different values it holds.
            for (size_t i = size_t(ch); i < rgb.size(); i += 3)
                if (!seen[rgb[i]]) {
                    seen[rgb[i]] = true;
                    ++n;
                }
            // Fifteen bits leave five for each channel, so 2^5 = 32 values. The maximum over the
            // three makes the upper limit hold for each channel, while more than 32 in one of them
            // is enough to prove the deeper mode.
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
    ASSERT_EQ(run(capture_cmd(dir, "--segments 10-11 --scale 2 v.mkv")), 0)
        << read_file(dir / "err.txt");
    ASSERT_TRUE(fs::exists(dir / "v.mkv"));
    // The video exists under its own name, so this only checks that its working files are gone.
    expect_nothing_left("none");
    // -count_frames makes ffprobe decode the stream and count, so the number does not come from
    // the container's header.
    const std::string probe = "ffprobe -v error -count_frames -show_entries "
                              "stream=codec_type,width,height,nb_read_frames -of csv=p=0 '" +
                              (dir / "v.mkv").string() + "' > '" + (dir / "probe.txt").string() +
                              "'";
    ASSERT_EQ(run(probe), 0);
    const std::string p = read_file(dir / "probe.txt");
    // Segment 11 adds one frame to the 200 of segment 10, and scale 2 gives a picture of 640 by
    // 480.
    EXPECT_NE(p.find("video,640,480,201"), std::string::npos) << p;
    EXPECT_NE(p.find("audio"), std::string::npos) << p;
}

}  // namespace

namespace {

// Starts the tool in dir with its output on out.txt and err.txt (and PATH, when given); its pid.
pid_t start_capture(const fs::path& dir, const std::vector<std::string>& args,
                    const std::string& path = "")
{
    // Without a shell in between, the returned id is that of the program itself, so a signal
    // reaches it and waitpid gives its own status.
    const pid_t pid = fork();
    if (pid == 0) {
        // The folder change comes first, so out.txt, err.txt and relative outputs land in the
        // test's folder. PATH only affects the programs the capture starts, as execv does not
        // search it.
        if (chdir(dir.c_str()) != 0 || (!path.empty() && setenv("PATH", path.c_str(), 1) != 0))
            _exit(127);
        const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // execv takes pointers to non-const characters for historical reasons and does not write
        // through them. The strings belong to args and stay alive until the program is replaced.
        std::vector<char*> argv = {const_cast<char*>(RETRACE_CAPTURE_BIN)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RETRACE_CAPTURE_BIN, argv.data());
        // Reached only when execv fails. _exit leaves without flushing the buffers copied from the
        // test process, which would otherwise print twice.
        _exit(127);
    }
    return pid;
}

// Waits until dir holds a working file, or a working folder with at least `files` entries.
bool working_files_appear(const fs::path& dir, size_t files)
{
    // 1200 tries of 50 milliseconds wait up to a minute.
    for (int tries = 0; tries < 1200; ++tries) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.path().filename().string().find(".partial-") == std::string::npos)
                continue;
            // A working file that is not a folder keeps n at 0, so callers pass 0 for single-file
            // outputs and a count for frame folders.
            size_t n = 0;
            if (fs::is_directory(e.path(), ec))
                for (auto it = fs::directory_iterator(e.path(), ec);
                     !ec && it != fs::directory_iterator(); it.increment(ec))
                    ++n;
            if (n >= files)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool have_ffmpeg() { return run("ffmpeg -version >/dev/null 2>&1") == 0; }

}  // namespace

TEST_F(Capture, ASignalStopsEverythingAndRemovesTheWorkingFiles)
{
    link_data_set();
    // Twenty files in the folder mean that frames are already being written. The cases share one
    // folder: a working file left by one would be taken by working_files_appear for that of the
    // next.
    struct Case {
        int signal;
        std::vector<std::string> args;
        size_t files;
        std::string final_name;
    };
    std::vector<Case> cases = {
        {SIGINT, {"--segments", "1-3", "frames/"}, 20, "frames"},
        {SIGTERM, {"--segments", "1-3", "frames/"}, 20, "frames"},
        {SIGHUP, {"a.wav"}, 0, "a.wav"},
        {SIGTERM, {"--segments", "11-11", "late/"}, 0, "late"},  // still in the segments before
    };
    if (have_ffmpeg())
        cases.push_back({SIGINT, {"--segments", "1-3", "v.mp4"}, 0, "v.mp4"});
    for (const Case& c : cases) {
        const pid_t pid = start_capture(dir, c.args);
        ASSERT_TRUE(working_files_appear(dir, c.files)) << c.final_name;
        // Gives the program time to get further into its work, so the signal does not just hit the
        // moment of creation.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Ending by the signal itself would fail here: the program has to catch it, clean up and
        // then exit.
        ASSERT_TRUE(WIFEXITED(status)) << c.final_name << ": ended by signal " << WTERMSIG(status);
        // The shell's convention: SIGINT gives 130, SIGTERM 143 and SIGHUP 129.
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << c.final_name;
        EXPECT_EQ(read_file(dir / "err.txt"), "retrace-capture: interrupted, nothing written\n")
            << c.final_name;
        expect_nothing_left(c.final_name);
    }
    // The brackets keep the search from finding itself: the shell's own command line contains
    // [f]fmpeg, which the expression does not match. pgrep exits nonzero when it finds nothing.
    EXPECT_NE(run("pgrep -f '[f]fmpeg.*" + dir.string() + "' >/dev/null"), 0)
        << "an ffmpeg is still running";

    // While ffmpeg adds the music (an ffmpeg that takes its time there): it is stopped too.
    // Its sleep is this run's own (other runs may be sleeping too).
    const std::string sleep = "sleep 600." + std::to_string(getpid());
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "ffmpeg")
        << "#!/bin/sh\ncase \"$*\" in *-version*) exit 0;; *-nostdin*) : >muxing; exec " << sleep
        << ";; esac\n"
           "cat >/dev/null\n";
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    const pid_t pid = start_capture(dir, {"--segments", "11-11", "m.mkv"},
                                    (dir / "bin").string() + ":/usr/bin:/bin");
    for (int tries = 0; tries < 1200 && !fs::exists(dir / "muxing"); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // From here on the capture is known to be waiting for the muxing step, which is the state
    // under test.
    ASSERT_TRUE(fs::exists(dir / "muxing")) << read_file(dir / "err.txt");
    kill(pid, SIGTERM);
    // It stops now, not when that ffmpeg would have ended (ten minutes).
    int status = 0;
    pid_t done = 0;
    for (int tries = 0; tries < 400 && done == 0; ++tries) {
        // WNOHANG returns 0 while the program still runs, so the test gives up after 400 * 50
        // milliseconds = 20 seconds and cannot hang.
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        // SIGKILL leaves the capture no chance to stop its child, so the sleep has to be ended
        // separately or it would outlive the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run("pkill -f '[s]" + sleep.substr(1) + "'");
        FAIL() << "the capture went on waiting for ffmpeg after SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_EQ(read_file(dir / "err.txt"), "retrace-capture: interrupted, nothing written\n");
    expect_nothing_left("m.mkv");
    EXPECT_NE(run("pgrep -f '[s]" + sleep.substr(1) + "' >/dev/null"), 0)
        << "the muxing ffmpeg is still running";
}

// A file system that fills up, three ways: a file size limit (any user), a small tmpfs in a
// mount namespace of its own (root), and an ffmpeg that gives up with the system's reason.
// Each gives one line naming the output and the reason, exit 1, and nothing left.
TEST_F(Capture, AFullDiskIsOneLineWithTheReasonAndNothingLeft)
{
    link_data_set();
    std::vector<std::string> outputs = {"frames/", "a.wav"};
    if (have_ffmpeg())
        outputs.push_back("v.mp4");
    const std::string bin = RETRACE_CAPTURE_BIN;
    // Tries the limit on a harmless command first, which covers both a missing program and a
    // refused limit.
    const bool prlimit = run("prlimit --fsize=1000000 true >/dev/null 2>&1") == 0;
    fs::create_directories(dir / "mnt");
    const std::string mnt = (dir / "mnt").string();
    // Probes in the same way whether this user may mount a tmpfs in a new mount namespace, which
    // ends with the command and leaves nothing to unmount.
    const bool tmpfs = run("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs \"" + mnt +
                           "\"' >/dev/null 2>&1") == 0;
    for (const std::string& out : outputs) {
        // Messages name the output as typed, with its slash, while the check for leftovers needs
        // the bare folder name.
        const std::string final_name = out.back() == '/' ? out.substr(0, out.size() - 1) : out;
        if (prlimit) {
            // The audio of 1763 frames alone is 1763 * 630 * 4 = 4442760 bytes, so the limit of
            // 1000000 is met on the way. Crossing it raises SIGXFSZ, which by default ends a
            // process, so exit code 1 also shows that the program outlived the signal.
            EXPECT_EQ(run("cd '" + dir.string() + "' && prlimit --fsize=1000000 '" + bin +
                          "' --segments 1-3 " + out + " >out.txt 2>err.txt"),
                      1)
                << out;
            EXPECT_EQ(read_file(dir / "err.txt"),
                      "retrace-capture: cannot write " + out + ": File too large\n");
            expect_nothing_left(final_name);
        }
        // The shell's redirections go to the folder outside mnt, where there is still room for the
        // messages. The outer command ends with ls and so returns 0; the capture's own code is
        // kept in code.txt.
        if (tmpfs) {
            // The mount ends with its namespace: what is left on it is listed from inside.
            EXPECT_EQ(run("cd '" + dir.string() +
                          "' && unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs mnt && \"" + bin +
                          "\" --segments 1-3 mnt/" + out +
                          " >out.txt 2>err.txt; echo $? >code.txt; ls -A mnt >left.txt'"),
                      0);
            EXPECT_EQ(read_file(dir / "code.txt"), "1\n") << out;
            EXPECT_EQ(read_file(dir / "err.txt"),
                      "retrace-capture: cannot write mnt/" + out + ": No space left on device\n");
            // ls -A lists hidden names too, so an empty list means that no working file of any
            // name is left.
            EXPECT_EQ(read_file(dir / "left.txt"), "") << out;
        }
    }
    // ffmpeg giving up while it encodes, or while it adds the music.
    fs::create_directories(dir / "bin");
    struct Fake {
        const char* what;
        const char* script;
    };
    const Fake fakes[] = {
        {"the encoder", "head -c 500000 >/dev/null; echo '[out#0] Error writing trailer: No space "
                        "left on device' >&2; exit 1"},
        {"the muxer", "case \"$*\" in *-nostdin*) echo 'av_interleaved_write_frame(): No space "
                      "left on device' >&2; exit 1;; esac; cat >/dev/null"},
    };
    for (const Fake& f : fakes) {
        std::ofstream(dir / "bin" / "ffmpeg", std::ios::trunc)
            << "#!/bin/sh\ncase \"$*\" in *-version*) exit 0;; esac\n"
            << f.script << "\n";
        fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
        EXPECT_EQ(run("cd '" + dir.string() + "' && PATH='" + (dir / "bin").string() +
                      ":/usr/bin:/bin' '" + bin + "' --segments 10-11 v.mkv >out.txt 2>err.txt"),
                  1)
            << f.what;
        EXPECT_EQ(read_file(dir / "err.txt"),
                  "retrace-capture: cannot write v.mkv: No space left on device\n")
            << f.what;
        expect_nothing_left("v.mkv");
    }
    // Placed at the end because the ffmpeg cases above need neither facility and have run by now.
    if (!prlimit && !tmpfs)
        GTEST_SKIP()
            << "only the ffmpeg cases ran: neither prlimit nor a tmpfs in a mount namespace";
}

// Run under a pseudo-terminal (script), as a user runs it: the progress bar knows its total
// from the first frame, the show's console lines appear only with --verbose, and the
// terminal is never cleared.
TEST_F(Capture, OnATerminalOnlyTheBarAndTheResult)
{
    if (run("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script program to make a terminal";
    link_data_set();
    auto on_terminal = [&](const std::string& args) {
        // script gives the program a terminal and copies it to standard output, which goes to
        // tty.txt. Option e passes on the program's exit code, without which run would only see
        // that of script, and /dev/null takes the separate log.
        EXPECT_EQ(run("cd '" + dir.string() + "' && script -qec \"'" RETRACE_CAPTURE_BIN "' " +
                      args + "\" /dev/null >tty.txt 2>&1"),
                  0)
            << args;
        return read_file(dir / "tty.txt");
    };
    struct Case {
        std::string args, total, result;
        bool show_lines;
    };
    // The space that closes each total makes the match exact: "/1 frame " fits neither "/1 frames"
    // nor "/1201 frames".
    const Case cases[] = {
        {"--segments 11-11 a.wav", "/1 frame ", "retrace-capture: 1 frame written to ", false},
        {"--segments 8-8 b.wav", "/1201 frames ", "retrace-capture: 1201 frames written to ",
         false},
        {"--verbose --segments 11-11 c.wav", "/1 frame ", "retrace-capture: 1 frame written to ",
         true},
    };
    for (const Case& c : cases) {
        const std::string tty = on_terminal(c.args);
        // The first bar drawn: "[....] N/TOTAL frames ..."
        const size_t bar = tty.find("] ");
        ASSERT_NE(bar, std::string::npos) << tty;
        const size_t slash = tty.find('/', bar);
        ASSERT_NE(slash, std::string::npos) << tty;
        // The text from the first slash after the first bar is compared in place, so a total that
        // appeared only in later updates would fail.
        EXPECT_EQ(tty.compare(slash, c.total.size(), c.total), 0) << c.args << "\n" << tty;
        EXPECT_NE(tty.find(c.result), std::string::npos) << c.args << "\n" << tty;
        // ESC [2J is the terminal sequence that erases the whole screen.
        EXPECT_EQ(tty.find("\x1b[2J"), std::string::npos) << c.args << ": the terminal was cleared";
        // Comparing the two flags checks both directions: the line must be there with --verbose
        // and must be absent without it.
        EXPECT_EQ(tty.find("Loading music") != std::string::npos, c.show_lines) << c.args << "\n"
                                                                                << tty;
        const size_t sign_off = tty.find("retrace: the show is over");
        EXPECT_EQ(sign_off != std::string::npos, c.show_lines) << c.args << "\n" << tty;
        if (sign_off != std::string::npos) {
            // The bar is redrawn on one line, so the sign-off needs a line break before it. The
            // terminal sends that as a carriage return and a newline, and the newline is still the
            // last character.
            EXPECT_EQ(tty[sign_off - 1], '\n') << "the sign-off starts a line of its own\n" << tty;
        }
    }
}

namespace {

bool is_char_device(const char* path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// The pid of a process that has ended.
long dead_pid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return long(pid);
}

}  // namespace

// --marks and OUTPUT as devices, a FIFO, a link or standard output: written in place, never
// replaced by a file of the capture's (as root a rename would replace /dev/null itself).
TEST_F(Capture, OutputsThatAreNoRegularFileAreWrittenInPlace)
{
    link_data_set();
    ASSERT_EQ(::mkfifo((dir / "marks.fifo").c_str(), 0600), 0);
    std::ofstream(dir / "real.wav") << "old";
    fs::create_symlink("real.wav", dir / "link.wav");
    struct Case {
        std::string args;
        int code;
        std::string message;  // on standard error
    };
    const Case cases[] = {
        {"--segments 1-1 --marks /dev/null a.wav", 0, "1041 frames written"},
        {"--segments 1-1 --marks /dev/full b.wav", 1,
         "retrace-capture: cannot write /dev/full: No space left on device\n"},
        {"--segments 1-1 --marks marks.fifo c.wav", 0, "1041 frames written"},
        {"--segments 11 link.wav", 0, "1 frame written to " + (dir / "link.wav").string()},
        {"--segments 11 -", 0, "1 frame written to standard output\n"},
        {"--segments 1-1 --marks - d.wav", 0, "1041 frames written"},
    };
    for (const Case& c : cases) {
        // A reader for the FIFO, so that the capture's open of it returns.
        const std::string reader = c.args.find("marks.fifo") != std::string::npos
                                       ? "(cat marks.fifo >fifo.txt &) && "
                                       : "";
        const std::string cmd = "cd '" + dir.string() + "' && " + reader +
                                "'" RETRACE_CAPTURE_BIN "' " + c.args + " >out.txt 2>err.txt";
        EXPECT_EQ(run(cmd), c.code) << c.args << "\n" << read_file(dir / "err.txt");
        EXPECT_NE(read_file(dir / "err.txt").find(c.message), std::string::npos)
            << c.args << "\n"
            << read_file(dir / "err.txt");
        EXPECT_TRUE(is_char_device("/dev/null") && is_char_device("/dev/full")) << c.args;
    }
    EXPECT_EQ(fs::status(dir / "marks.fifo").type(), fs::file_type::fifo);
    for (int tries = 0; tries < 100 && read_file(dir / "fifo.txt").empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file(dir / "fifo.txt").rfind("# sample frame", 0), 0u)
        << read_file(dir / "fifo.txt");
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav")) << "the link was replaced";
    EXPECT_EQ(wav_samples(dir / "real.wav").size(), size_t(2 * SAMPLES_PER_FRAME));
    // The last run: the marks on standard output.
    EXPECT_EQ(read_file(dir / "out.txt").rfind("# sample frame", 0), 0u);
    // Standard output as a WAV: a complete header, as a file would have.
    ASSERT_EQ(run(capture_cmd(dir, "--segments 11 -")), 0);
    const std::string wav = read_file(dir / "out.txt");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    const uint32_t data_size = uint8_t(wav[40]) | uint8_t(wav[41]) << 8 | uint8_t(wav[42]) << 16 |
                               uint32_t(uint8_t(wav[43])) << 24;
    EXPECT_EQ(data_size, wav.size() - 44);
    expect_nothing_left("b.wav");
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(e.path().filename().string().find("retrace-capture.partial-" +
                                                    std::to_string(::getpid())),
                  std::string::npos);
}

// Frames into a folder that is there: into it, through its link, and refused where they
// cannot go.
TEST_F(Capture, FramesGoIntoTheFolderNamed)
{
    link_data_set();
    fs::create_directories(dir / "real");
    fs::create_symlink("real", dir / "lnk");
    ASSERT_EQ(run(capture_cmd(dir, "--segments 11 lnk/")), 0) << read_file(dir / "err.txt");
    EXPECT_TRUE(fs::is_symlink(dir / "lnk")) << "the link was replaced by a folder";
    EXPECT_TRUE(fs::exists(dir / "real" / "000000.png"));
    EXPECT_TRUE(fs::exists(dir / "real" / "audio.wav"));
    for (const auto& e : fs::directory_iterator(dir / "real"))
        EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();

    EXPECT_EQ(run(capture_cmd(dir, "--segments 11 lnk/")), 1);
    EXPECT_NE(read_file(dir / "err.txt").find("lnk/ is not empty"), std::string::npos);

    fs::create_directories(dir / "ro");
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir / "ro", read_only, fs::perm_options::replace);
    // Root writes anyway: as root the capture runs as the user nobody, for whom ro/ (root's)
    // is read-only.
    std::string as_user;
    if (::geteuid() == 0) {
        if (run("command -v setpriv >/dev/null") != 0)
            GTEST_SKIP() << "running as root without setpriv: the read-only folder is not tried";
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The folder around is the user's to write in, as a home folder is.
        fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    }
    const std::string cmd = "cd '" + dir.string() + "' && " + as_user +
                            "'" RETRACE_CAPTURE_BIN "' --segments 11 ro/ >out.txt 2>err.txt";
    EXPECT_EQ(run(cmd), 1);
    EXPECT_NE(read_file(dir / "err.txt").find("cannot write ro/: Permission denied"),
              std::string::npos)
        << read_file(dir / "err.txt");
    EXPECT_EQ(fs::status(dir / "ro").permissions() & fs::perms::all, read_only)
        << "the folder was replaced";
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
    fs::permissions(dir / "ro", fs::perms::owner_all);
}

// What a killed capture left (its working names, its process gone) is removed by the next
// capture into the same place, one line each; a running capture's work is named and kept.
TEST_F(Capture, LeftoversOfAKilledCaptureAreRemovedOnTheNextRun)
{
    link_data_set();
    // A real one: SIGKILL leaves the frames' working folder.
    const pid_t killed = start_capture(dir, {"--segments", "1-3", "frames/"});
    ASSERT_TRUE(working_files_appear(dir, 5));
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    const std::string frames_work = "frames.partial-" + std::to_string(killed);
    ASSERT_TRUE(fs::exists(dir / frames_work));

    const long gone = dead_pid();
    const std::string g = std::to_string(gone), live = std::to_string(::getpid());
    struct Case {
        std::string args;
        std::vector<std::string> left;  // working names of a dead process, made before the run
        std::string alive;              // a working name of a running process
    };
    const Case cases[] = {
        {"--segments 11 frames/", {frames_work}, ""},
        {"--segments 11 a.wav", {"a.partial-" + g + ".wav"}, "a.partial-" + live + ".wav"},
        {"--segments 11 v.mkv",
         {"v.partial-" + g + ".mkv", "v.partial-" + g + ".wav", "v.partial-" + g + "-video.mkv"},
         ""},
        {"--segments 1-1 --marks m.txt b.wav", {"m.txt.partial-" + g}, ""},
    };
    fs::create_directories(dir / "into");
    for (const Case& c : cases) {
        if (c.args.find(".mkv") != std::string::npos && !have_ffmpeg())
            continue;
        for (const std::string& name : c.left)
            if (!fs::exists(dir / name))
                std::ofstream(dir / name) << "left";
        if (!c.alive.empty())
            std::ofstream(dir / c.alive) << "running";
        EXPECT_EQ(run(capture_cmd(dir, c.args)), 0) << c.args << read_file(dir / "err.txt");
        const std::string err = read_file(dir / "err.txt");
        for (const std::string& name : c.left) {
            EXPECT_FALSE(fs::exists(dir / name)) << name;
            EXPECT_NE(err.find("removed " + (dir / name).string() +
                               ", left by a capture that was stopped (process "),
                      std::string::npos)
                << err;
        }
        if (!c.alive.empty()) {
            EXPECT_TRUE(fs::exists(dir / c.alive));
            EXPECT_NE(err.find((dir / c.alive).string() + " belongs to a capture still running"),
                      std::string::npos)
                << err;
            fs::remove(dir / c.alive);
        }
    }
    // Left inside a folder the frames went into.
    const std::string inner = "frames.partial-" + g;
    fs::create_directories(dir / "into" / inner);
    ASSERT_EQ(run(capture_cmd(dir, "--segments 11 into/")), 0) << read_file(dir / "err.txt");
    EXPECT_FALSE(fs::exists(dir / "into" / inner));
    EXPECT_TRUE(fs::exists(dir / "into" / "000000.png"));
}

// A FIFO in the data set: the check names it without opening it for good, and a capture told
// to play on regardless still ends on a signal.
TEST_F(Capture, ASignalEndsAWaitOnAFifoInTheDataSet)
{
    link_data_set();
    fs::remove(dir / "color.dat");
    ASSERT_EQ(::mkfifo((dir / "color.dat").c_str(), 0600), 0);
    EXPECT_EQ(run("timeout 20 sh -c \"" + capture_cmd(dir, "--segments 11 x.wav") + "\""), 1);
    EXPECT_NE(read_file(dir / "err.txt").find("color.dat: not a regular file (a FIFO)"),
              std::string::npos)
        << read_file(dir / "err.txt");
    for (int sig : {SIGINT, SIGTERM}) {
        const pid_t pid = start_capture(dir, {"--allow-missing", "--segments", "11", "y.wav"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, sig);
        int status = 0;
        pid_t done = 0;
        for (int tries = 0; tries < 200 && done == 0; ++tries) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "signal " << sig << " did not end a capture waiting on a FIFO";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status;
        EXPECT_EQ(read_file(dir / "err.txt"), "retrace-capture: interrupted, nothing written\n");
        expect_nothing_left("y.wav");
    }
}

// The real binary as a user runs it, on the headless platform: the exit paths with their
// messages and codes, and the timeline's frame counts through its trace.
#include "effects/scene_glue.h"
#include "xm_writer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Ends the output both when the show plays through and when Esc stops it midway, while leaving the
// set-up screen must not print it.
const char SIGN_OFF[] = "retrace: the show is over - thanks for watching.\n";
// Tests match this text from the very start of the output or right after WARNING, so an extra line
// printed earlier by the program fails them.
const char START[] = "Initializing MIDAS Digital Audio System\nLoading music\n";
const char WARNING[] = "Warning! Unable to synchronize to display refresh!\n"
                       "This can lead to problems in music output and flickering.\n"
                       "This usually happens only when running under Windows 95 - please consider\n"
                       "running DOS programs in DOS instead.\n"
                       "Press Esc to quit or any other key to continue\n";

// The two output streams stay apart because messages are checked in out and the trace in err, in
// places as whole strings. A code of -1 marks a run that has not been filled in.
struct ShowRun {
    int code = -1;
    std::string out;
    std::string err;
};

using support::read_file;

// A small module: one pattern of 16 rows, two instruments.
void write_module(const fs::path& path)
{
    XmModule m = xm_module("show test", 2);
    const int p = xm_add_pattern(m, 16);
    m.orders = {static_cast<uint8_t>(p)};
    for (int i = 0; i < 2; ++i) {
        XmInstrument& ins = xm_add_instrument(m, "tone");
        std::vector<float> wave(256);
        // The sign flips every 32 samples, so one period is 64 samples and the 256 samples hold
        // four whole periods. That is why the pitch passed below is 8363 / 64, about 130.7 Hz.
        for (size_t k = 0; k < wave.size(); ++k)
            wave[k] = (k / 32) % 2 ? 0.5f : -0.5f;
        ins.samples.push_back(xm_sample_from_floats("tone", wave, 8363.0, 8363.0 / 64));
    }
    // Instrument numbers in the events count from 1, so 1 and 2 select the two instruments added
    // by the loop above.
    xm_event(m, p, 0, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
    xm_event(m, p, 8, 0) = {XM_NOTE_C4, 2, 0, 0, 0};
    std::string error;
    ASSERT_TRUE(xm_write_file(m, path.string(), &error)) << error;
}

class Show : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep tests that run in parallel out of each other's
        // directories.
        dir = fs::temp_directory_path() /
              ("retrace-show-" + std::to_string(::getpid()) + "-" + info->name());
        // Process ids get reused, so a directory left by a run that died may still be here with
        // old files in it.
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_module(dir / "ilvano.xm");
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the build's data
    // set survives the test that links to it.
    void TearDown() override { fs::remove_all(dir); }

    // Runs the show in `dir` with `input` on standard input and the given environment.
    ShowRun run(const std::string& env, const std::string& input, const std::string& args = "")
    {
        // The settings in env must be NAME=value pairs separated by spaces, since they go in front
        // of the program's path. The path is quoted to survive spaces; args is not quoted, so
        // several words become several arguments.
        const support::ProgramRun p = support::run_program("env RETRACE_PLATFORM=headless " + env +
                                                               " '" RETRACE_BIN "' " + args,
                                                           {dir, input, false});
        return {p.code, p.out, p.err};
    }
};

bool ends_with(const std::string& s, const std::string& tail)
{
    // The size check must come first: with a tail longer than s the unsigned subtraction would
    // wrap and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(Show, WithoutArgumentsADetectedDeviceGivesNoSetUpScreen)
{
    const ShowRun r = run("RETRACE_ESC_AT=0", "2");
    // rfind with position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(r.out.rfind(START, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Sound set-up"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 1);
}

TEST_F(Show, AnyArgumentShowsTheSetUpScreen)
{
    struct Case {
        const char* input;
        int code;
        bool shows_start;
        const char* what;
    };
    const Case cases[] = {
        {"\x1b", 1, false, "Esc leaves it: User exit!"},
        {"", 1, false, "end of input leaves it as Esc does"},
        {"rrm\n2", 1, true, "Enter accepts the changed settings and the show starts"},
    };
    for (const Case& c : cases) {
        const ShowRun r = run("RETRACE_ESC_AT=0", c.input, "setup");
        EXPECT_NE(r.out.find("Sound set-up"), std::string::npos) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
        if (c.shows_start) {
            EXPECT_NE(r.out.find(START), std::string::npos) << c.what;
            EXPECT_NE(r.out.find("22050 Hz"), std::string::npos) << c.what;
            EXPECT_NE(r.out.find("mono"), std::string::npos) << c.what;
        } else {
            EXPECT_TRUE(ends_with(r.out, "User exit!\n")) << c.what << "\n" << r.out;
            EXPECT_EQ(r.out.find(SIGN_OFF), std::string::npos) << c.what;
        }
    }
}

TEST_F(Show, UnmeasurableRefreshWarnsThenEscQuitsAndAnotherKeyGoesOn)
{
    const ShowRun quit = run("RETRACE_REFRESH=0", "\x1b");
    // Equality on the whole output shows that nothing follows the warning. Esc here gives code 0,
    // unlike Esc in the set-up screen or during the show, which gives 1.
    EXPECT_EQ(quit.out, WARNING);
    EXPECT_EQ(quit.code, 0);

    const ShowRun go_on = run("RETRACE_REFRESH=0 RETRACE_ESC_AT=0", "x2");
    // The x answers the warning, and START has to follow it directly.
    EXPECT_EQ(go_on.out.rfind(std::string(WARNING) + START, 0), 0u) << go_on.out;
    EXPECT_EQ(go_on.code, 1);
}

TEST_F(Show, MusicFailuresNameTheReasonAndGive255)
{
    struct Case {
        const char* what;
        // Null means no file at all; otherwise the text replaces the module.
        const char* content;
        const char* message;
    };
    const Case cases[] = {
        {"missing", nullptr, "MIDAS error: cannot open ilvano.xm: No such file or directory\n"},
        {"not an XM", "just some text, no module here at all, not even close to one.......",
         "MIDAS error: ilvano.xm is not an XM module\n"},
    };
    for (const Case& c : cases) {
        // SetUp has already written a valid module, which must go for the missing case to be real.
        fs::remove(dir / "ilvano.xm");
        if (c.content)
            std::ofstream(dir / "ilvano.xm") << c.content;
        const ShowRun r = run("", "2");
        EXPECT_EQ(r.out, std::string(START) + c.message) << c.what;
        EXPECT_EQ(r.code, 255) << c.what;
    }
}

TEST_F(Show, EscDuringTheShowRestoresTheConsoleAndSignsOff)
{
    // Tracing is on so that the missing segment line means something. Esc at 5 falls well inside
    // segment 1, which lasts 1041 frames.
    const ShowRun r = run("RETRACE_ESC_AT=5 RETRACE_TRACE=1", "2");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.out, SIGN_OFF)) << r.out;
    EXPECT_EQ(r.err.find("retrace: segment"), std::string::npos) << "no segment ends: " << r.err;
}

TEST_F(Show, TheWholeShowPlaysElevenSegmentsAndEndsWithZero)
{
    const ShowRun r = run("RETRACE_TRACE=1", "2");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(ends_with(r.out, SIGN_OFF)) << r.out;
    // Frame counts on the virtual clock (one tick per wait, drawing in no time). Segment 8
    // lasts four times the frame span of "pallot.3ds"; without that scene its limit stays 200.
    const std::string expected = "retrace: segment 1: 1041 frames, counter 0..1040\n"
                                 "retrace: segment 2: 361 frames, counter 0..360\n"
                                 "retrace: segment 3: 361 frames, counter 0..360\n"
                                 "retrace: segment 4: 1440 frames, counter 361..1800\n"
                                 "retrace: segment 5: 961 frames, counter 0..960\n"
                                 "retrace: segment 6: 2081 frames, counter 0..2080\n"
                                 "retrace: segment 7: 2240 frames, counter 361..2600\n"
                                 "retrace: segment 8: 801 frames, counter 0..800\n"
                                 "retrace: segment 9: 401 frames, counter 0..400\n"
                                 "retrace: segment 10: 200 frames, counter 401..600\n"
                                 "retrace: segment 11: 1 frames, counter 601..601\n"
                                 // one tick a frame: the sum of the frames above
                                 "retrace: end after 9888 timer ticks\n";
    // Both ends of a counter range are drawn, so 361..1800 is 1440 frames. Comparing all of err
    // also catches stray lines.
    EXPECT_EQ(r.err, expected);
}

TEST_F(Show, TheDataSetPlaysWithSegmentEightAsLongAsItsScene)
{
    // The build's data set (linked, not copied), with its own module and scenes.
    const fs::path data = fs::path(RETRACE_BUILD_DIR) / "data";
    ASSERT_TRUE(fs::exists(data / "pallot.3ds")) << data;
    for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().filename().string().rfind("krnl.", 0) == 0)
            continue;  // the show's configuration and log stay out of it
        // SetUp's ilvano.xm would otherwise block the link of the same name, as create_symlink
        // throws when the target name exists.
        fs::remove(dir / e.path().filename());
        // The link needs an absolute path because a relative one would be resolved from the
        // scratch directory.
        fs::create_symlink(fs::absolute(e.path()), dir / e.path().filename());
    }
    uint8_t* image = nullptr;
    float span = 0.0f;
    ASSERT_EQ(scene_load((data / "pallot.3ds").c_str(), image, span), 0u);
    // The cast drops the fraction: a span of 50.3 gives 201.2, so the counter ends at 201 after
    // 202 frames.
    const uint32_t end = static_cast<uint32_t>(4.0f * span);

    const ShowRun r = run("RETRACE_TRACE=1", "2");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string segment8 = "retrace: segment 8: " + std::to_string(end + 1) +
                                 " frames, counter 0.." + std::to_string(end) + "\n";
    // Only single lines are searched for, since the closing tick total changes with the length of
    // the scene.
    EXPECT_NE(r.err.find(segment8), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("retrace: segment 11: 1 frames, counter 601..601\n"), std::string::npos)
        << r.err;
}

}  // namespace

// What every program says when asked: --version on one line, --help on standard output with
// its exit codes, exit 2 for a wrong argument; and environment values that are not used.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "retrace_config.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int code;
    std::string out, err;
};

using support::read_file;

// Runs the command with dir as its working directory. The tests here pass root, so whatever a
// program creates under a relative name lands in the temporary folder, where a test can look for
// it and TearDown removes it.
Result run_in(const fs::path& dir, const std::string& command)
{
    const support::ProgramRun r = support::run_program(command, {dir, std::nullopt, false});
    return {r.code, r.out, r.err};
}

// Google Test builds a new fixture for each test, so no test sees files left by another.
class Manners : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/retrace-manners-XXXXXX";
        // A failure here returns from SetUp before root is set. The test body is then skipped, but
        // TearDown still runs, with an empty path.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

struct Program {
    // name must be spelled as the program prints it, since the --version check builds the whole
    // expected line from it. command is shell text that arguments can be appended to, with any
    // environment settings in front. An empty wrong leaves out the wrong-argument step.
    std::string name, command, wrong;  // wrong: arguments that are not the program's
};

std::vector<Program> programs()
{
    // The paths are macros joined to the literals around them, so each must expand to a string
    // literal. The single quotes keep a path with spaces as one shell word.
    std::vector<Program> p = {
        {"retrace", "env SDL_VIDEODRIVER=dummy RETRACE_PLATFORM=headless '" RETRACE_BIN "'", ""},
        {"retrace-data", "'" RETRACE_DATA_BIN "'", "bogus"},
        {"retrace-capture", "'" RETRACE_CAPTURE_BIN "'", "out.txt"},
        {"retrace-scene", "'" RETRACE_SCENE_BIN "'", "render x.3ds --zoom"},
        {"check", "'" RETRACE_SOURCE_DIR "/check'", "--all"},
    };
    const fs::path bench = fs::path(RETRACE_BUILD_DIR) / "retrace-bench";
    // The benchmark program is optional, so its presence is tested when the test runs and the
    // other programs are checked either way.
    if (fs::exists(bench))
        p.push_back({"retrace-bench", "'" RETRACE_BUILD_DIR "/retrace-bench'", "--bogus"});
    return p;
}

}  // namespace

TEST_F(Manners, VersionHelpAndWrongArgumentsOnEveryProgram)
{
    for (const Program& p : programs()) {
        Result r = run_in(root, p.command + " --version");
        EXPECT_EQ(r.code, 0) << p.name;
        EXPECT_EQ(r.out, p.name + " " RETRACE_VERSION "\n") << p.name;
        EXPECT_EQ(r.err, "") << p.name;

        r = run_in(root, p.command + " --help");
        EXPECT_EQ(r.code, 0) << p.name << "\n" << r.err;
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << p.name << "\n" << r.out;
        std::string lower = r.out;
        // Lowering a copy lets the heading be written "Exit codes" or "EXIT CODES". The cast
        // matters because tolower is undefined for a negative char, which a byte above 127 can be.
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.find("exit codes"), std::string::npos) << p.name << "\n" << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << p.name;
        if (p.name != "retrace-bench") {  // the library's own option list follows its text
            EXPECT_EQ(r.err, "") << p.name;
        }

        if (!p.wrong.empty()) {
            r = run_in(root, p.command + " " + p.wrong);
            EXPECT_EQ(r.code, 2) << p.name << " " << p.wrong << "\n" << r.err;
            EXPECT_FALSE(r.err.empty()) << p.name << ": no word on standard error";
        }
    }
    EXPECT_FALSE(fs::exists(root / "build")) << "./check --help or a wrong argument ran the suite";
}

TEST_F(Manners, BenchHelpSaysWhatThisProjectAdds)
{
    const fs::path bench = fs::path(RETRACE_BUILD_DIR) / "retrace-bench";
    if (!fs::exists(bench))
        GTEST_SKIP() << "retrace-bench is not built (no Google Benchmark)";
    const Result r = run_in(root, "'" RETRACE_BUILD_DIR "/retrace-bench' --help");
    for (const char* text : {"TMPDIR", "retrace-bench-XXXXXX", "SIGKILL", "--benchmark_filter"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

TEST_F(Manners, EnvironmentValuesThatAreNotUsedAreNamed)
{
    // env is one NAME=value word for the env command. message is what must follow "retrace: " on
    // standard error; it is searched for as a substring, so only the entries that end in a newline
    // also fix how the line ends.
    struct Case {
        std::string env, message;
    };
    const Case cases[] = {
        {"RETRACE_ESC_AT=abc", "RETRACE_ESC_AT=abc is not a frame number (0 or more); ignored\n"},
        {"RETRACE_ESC_AT=-5", "RETRACE_ESC_AT=-5 is not a frame number"},
        {"RETRACE_REFRESH=fast", "RETRACE_REFRESH=fast is not a rate in hertz"},
        {"RETRACE_TRACE=yes", "RETRACE_TRACE=yes is not 1 or 0; ignored\n"},
        {"RETRACE_PLATFORM=headles", "RETRACE_PLATFORM=headles is not a platform's name"},
    };
    const std::string data = RETRACE_BUILD_DIR "/data";
    for (const Case& c : cases) {
        // Headless with Esc from frame 3 and the menu answered with 2; an unknown platform is
        // the window's, left at its sound set-up screen with Esc.
        const bool platform = c.env.rfind("RETRACE_PLATFORM", 0) == 0;
        // env applies its assignments from left to right, so the case's own value comes last and
        // wins: with RETRACE_ESC_AT=abc the earlier RETRACE_ESC_AT=3 is replaced. No Esc frame is
        // then set, and timeout bounds such a run.
        const std::string show =
            platform ? "printf '\\033' | env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + c.env +
                           " timeout 10 '" RETRACE_BIN "' setup"
                     : "echo 2 | env RETRACE_PLATFORM=headless RETRACE_ESC_AT=3 " + c.env +
                           " timeout 10 '" RETRACE_BIN "'";
        // The redirections bind to the last command of the pipeline, which is the show itself and
        // not the echo or printf that feeds it.
        const std::string cmd = "cd '" + data + "' && " + show + " >'" +
                                (root / "out.txt").string() + "' 2>'" +
                                (root / "err.txt").string() + "'";
        // The exit status is dropped on purpose: a run stopped by timeout still counts, because
        // only the text in err.txt is examined.
        std::system(cmd.c_str());
        const std::string err = read_file(root / "err.txt");
        EXPECT_NE(err.find("retrace: " + c.message), std::string::npos) << c.env << "\n" << err;
        // The expected message itself contains the NAME=value text, so a single warning gives a
        // count of 1. A warning repeated on a second read of the variable would give 2.
        size_t lines = 0;
        for (size_t at = err.find(c.env); at != std::string::npos; at = err.find(c.env, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << c.env << ": once a run\n" << err;
    }
    // Good values say nothing.
    // (its streams go to root: nothing is written into the data set, which other tests link)
    const std::string good = "cd '" + data +
                             "' && echo 2 | env RETRACE_PLATFORM=headless RETRACE_ESC_AT=3 "
                             "RETRACE_REFRESH=70 RETRACE_TRACE=0 '" RETRACE_BIN "' >'" +
                             (root / "out.txt").string() + "' 2>'" + (root / "err.txt").string() +
                             "'";
    std::system(good.c_str());
    // Only err is filled from the run; the code and the empty output are placeholders that nothing
    // checks.
    const Result r{0, "", read_file(root / "err.txt")};
    EXPECT_EQ(r.err.find("ignored"), std::string::npos) << r.err;
}

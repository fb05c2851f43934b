// The tool rows of docs/faults.md: what retrace and retrace-data say for arguments and files
// they cannot use. Each program runs as a user runs it, both streams kept.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps every byte as the tool wrote it. A file that cannot be opened gives an empty
// string, not an error, because the two iterators are then equal from the start.
std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test its own scratch directory, in which every command runs. Relative names such as
// short.dat therefore resolve there, and what one command leaves behind is still present for the
// next.
class ToolFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the six X characters in place; a string literal
        // could not be modified.
        char tmpl[] = "/tmp/retrace-tool-faults-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }

    struct Run {
        // The tool's exit code, or -1 when the shell did not exit normally.
        int code;
        std::string out, err;
    };
    // The command in root, with nothing on standard input.
    Run run(const std::string& command)
    {
        // Because of the &&, the tool does not start if cd fails. Empty input makes a program that
        // waits for a key meet end of input at once instead of hanging the test.
        const std::string cmd =
            "cd '" + root.string() + "' && " + command + " </dev/null >out.txt 2>err.txt";
        // This is a wait status, not the exit code: on Linux a tool that exits with 2 gives 512
        // here, which WEXITSTATUS turns back into 2.
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(root / "out.txt"),
                read_text(root / "err.txt")};
    }

    fs::path root;
};

// Used after the cd into the scratch directory, so the build directory has to be an absolute path.
const std::string DATA = RETRACE_BUILD_DIR "/data";

}  // namespace

TEST_F(ToolFaults, EachToolSaysWhatWasWrong)
{
    // A file whose count (3) asks for a directory longer than the file.
    std::ofstream(root / "short.dat", std::ios::binary).write("\x03\0\0\0", 4);
    fs::create_directories(root / "empty");
    const std::string retrace = "env SDL_VIDEODRIVER=dummy RETRACE_PLATFORM=real '" RETRACE_BIN "'";
    const std::string data = "'" RETRACE_DATA_BIN "'";
    struct Case {
        std::string command;
        int code;
        // An empty string needs no special case: find("") returns 0, which is never npos, so the
        // check passes.
        std::string out, err;  // expected in each stream ("" : not looked at)
        std::string never;     // in neither stream
    };
    // The rows share one directory, and several rely on short.dat being a plain file: a path below
    // it, such as short.dat/p.dat, must fail with "Not a directory". Its stored count of 3 is
    // reported as 2 entries.
    const Case cases[] = {
        {retrace + " --help", 0, "usage: retrace [ARGUMENT]\n", "", "Sound set-up"},
        {retrace + " --help", 0, "RETRACE_PLATFORM=headless", "", "ALSA lib"},
        {retrace + " --version", 0, "retrace 0.", "", "Sound set-up"},
        {"env RETRACE_PLATFORM=headless '" RETRACE_BIN "' setup", 1, "User exit!", "", "usage:"},
        {data + " bogus", 2, "", "retrace-data: unknown command 'bogus'\nusage: ", ""},
        {data + " pack empty.dat", 2, "", "retrace-data: wrong arguments for pack\nusage: ", ""},
        {data + " list '" + DATA + "/ilvano.xm'", 1, "", "ilvano.xm is not an archive: its count (",
         ""},
        {data + " list short.dat", 1, "",
         "short.dat is not an archive: its directory of 2 entries would start before the file "
         "does\n",
         ""},
        {data + " unpack '" + DATA + "/color.dat' out", 1, "", "color.dat is not an archive: ", ""},
        {data + " list missing.dat", 1, "",
         "retrace-data: cannot read missing.dat: No such file or directory\n", ""},
        {data + " pack p.dat missing.raw", 1, "",
         "retrace-data: cannot read missing.raw: No such file or directory\n", ""},
        {data + " pack short.dat/p.dat short.dat", 1, "",
         "retrace-data: cannot write short.dat/p.dat: Not a directory\n", ""},
        {data + " unpack '" + DATA + "/ilvano.dat' short.dat", 1, "",
         "retrace-data: cannot write short.dat/calc.raw: Not a directory\n", ""},
        {data + " preview empty", 1, "",
         "retrace-data: empty holds no pictures (.raw files) to preview\n", ""},
    };
    for (const Case& c : cases) {
        const Run r = run(c.command);
        EXPECT_EQ(r.code, c.code) << c.command << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.command << ": standard output\n"
                                                        << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.command << ": standard error\n"
                                                        << r.err;
        // The guard is needed here because the test is reversed: an empty string would be found at
        // 0 and fail every row that leaves this field blank.
        if (!c.never.empty()) {
            EXPECT_EQ((r.out + r.err).find(c.never), std::string::npos) << c.command << "\n"
                                                                        << r.out << r.err;
        }
    }
    // Checked after all rows have run, while the scratch directory still exists; TearDown deletes
    // it.
    EXPECT_FALSE(fs::exists(root / "out"))
        << "unpack made its folder for a file that is no archive";
    EXPECT_FALSE(fs::exists(root / "empty.dat")) << "an archive without members was written";
}

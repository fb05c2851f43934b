// The tool rows of docs/faults.md: what retrace and retrace-data say for arguments and files
// they cannot use. Each program runs as a user runs it, both streams kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "retrace_config.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using support::read_file;

// Commands run inside root, so the cases can use short relative names such as short.dat, and the
// expected messages can quote them without the random folder name.
class ToolFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The array is writable because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/retrace-tool-faults-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }

    struct Run {
        int code;
        std::string out, err;
    };
    // The command in root, with nothing on standard input.
    Run run(const std::string& command)
    {
        const support::ProgramRun r = support::run_program(command, {root, std::nullopt, false});
        return {r.code, r.out, r.err};
    }

    fs::path root;
};

// This has to be an absolute path, as the commands that use it run in root.
const std::string DATA = RETRACE_BUILD_DIR "/data";

}  // namespace

TEST_F(ToolFaults, EachToolSaysWhatWasWrong)
{
    // A file whose count (3) asks for a directory longer than the file.
    std::ofstream(root / "short.dat", std::ios::binary).write("\x03\0\0\0", 4);
    // Serves two kinds of case: a folder without pictures for preview, and a folder given where
    // pack and list want a file.
    fs::create_directories(root / "empty");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);  // no writer: an open would hang
    // The real platform is chosen here so that the forbidden texts mean something: --help and
    // --version have to answer before the sound set-up screen or any ALSA message could appear.
    const std::string retrace = "env SDL_VIDEODRIVER=dummy RETRACE_PLATFORM=real '" RETRACE_BIN "'";
    const std::string data = "'" RETRACE_DATA_BIN "'";
    struct Case {
        std::string command;
        int code;
        // An empty string is found at position 0 of any text, so the same find check passes by
        // itself for a stream that a case leaves open.
        std::string out, err;  // expected in each stream ("" : not looked at)
        std::string never;     // in neither stream
    };
    // Code 2 stands for a wrong command line, code 1 for a file that cannot be used. The stored
    // count includes one blank record, as in write_raw_archive, so the 3 in short.dat is reported
    // as 2 entries, which cannot fit in a file of 4 bytes. Paths such as short.dat/p.dat go
    // through a regular file, which makes the write fail whatever rights the user has, unlike a
    // folder with its write permission removed.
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
        // A folder or a FIFO where a file is wanted: one line with the reason, never a hang.
        {data + " pack p.dat empty", 1, "", "retrace-data: cannot read empty: Is a directory\n",
         "terminate"},
        {data + " pack p.dat fifo", 1, "",
         "retrace-data: cannot read fifo: not a regular file (a FIFO)\n", ""},
        {data + " list fifo", 1, "",
         "retrace-data: cannot read fifo: not a regular file (a FIFO)\n", ""},
        {data + " list empty", 1, "", "retrace-data: cannot read empty: Is a directory\n", ""},
        {data + " unpack fifo out", 1, "",
         "retrace-data: cannot read fifo: not a regular file (a FIFO)\n", ""},
    };
    // The cases share one root and run in order, so a file that one of them wrongly creates is
    // still there for the checks after the loop.
    for (const Case& c : cases) {
        const Run r = run(c.command);
        EXPECT_EQ(r.code, c.code) << c.command << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.command << ": standard output\n"
                                                        << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.command << ": standard error\n"
                                                        << r.err;
        // This guard is needed, unlike for out and err: an empty never would be found at position
        // 0 and fail the case.
        if (!c.never.empty()) {
            EXPECT_EQ((r.out + r.err).find(c.never), std::string::npos) << c.command << "\n"
                                                                        << r.out << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(root / "out"))
        << "unpack made its folder for a file that is no archive";
    EXPECT_FALSE(fs::exists(root / "empty.dat")) << "an archive without members was written";
    // Several failing pack cases name p.dat, so one look at the end covers them all.
    EXPECT_FALSE(fs::exists(root / "p.dat")) << "an archive was written from a folder or a FIFO";
}

namespace {

// Nothing ties offset and size to the bytes that are written, so entries may overlap, share data
// or point outside the file. A name is cut to 12 bytes.
struct RawEntry {
    std::string name;
    uint32_t offset, size;
};

// An archive as a hostile writer makes it: the bytes, then any directory (names, offsets and
// sizes as given), scrambled as the show reads it.
void write_raw_archive(const fs::path& path, const std::string& bytes,
                       const std::vector<RawEntry>& entries)
{
    // The zero fill pads short names and leaves byte 12 of each record at zero, so even a name of
    // 12 bytes is terminated. A record holds the name from byte 0, the offset from 13 and the size
    // from 17, so ARCHIVE_ENTRY_BYTES must be at least 21.
    std::vector<uint8_t> dir(entries.size() * ARCHIVE_ENTRY_BYTES, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = dir.data() + i * ARCHIVE_ENTRY_BYTES;
        std::memcpy(e, entries[i].name.data(), std::min<size_t>(entries[i].name.size(), 12));
        // Both numbers are stored low byte first, whatever the host's byte order: an offset of 300
        // (0x012C) becomes 2C 01 00 00.
        for (int b = 0; b < 4; ++b) {
            e[13 + b] = uint8_t(entries[i].offset >> (8 * b));
            e[17 + b] = uint8_t(entries[i].size >> (8 * b));
        }
    }
    // The unscrambling function is run over plain records to scramble them, which works only as
    // long as applying it twice gives back the input. The member bytes, the blank record and the
    // count are written as they are.
    archive_unscramble(dir.data(), int(entries.size()), RETRACE_ARCHIVE_PASSWORD);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.write(reinterpret_cast<const char*>(dir.data()), std::streamsize(dir.size()));
    // One blank record stands between the directory and the count.
    const std::string gap(ARCHIVE_ENTRY_BYTES, '\0');
    out.write(gap.data(), std::streamsize(gap.size()));
    // The count covers the blank record too: two entries are stored as 3. It fills the last four
    // bytes of the file, low byte first.
    const uint32_t count = uint32_t(entries.size() + 1);
    const char t[4] = {char(count), char(count >> 8), char(count >> 16), char(count >> 24)};
    out.write(t, 4);
}

}  // namespace

TEST_F(ToolFaults, UnpackAndPreviewNeverWriteThroughALink)
{
    const std::string data = "'" RETRACE_DATA_BIN "'";
    // The offsets split the bytes into AAA for calc.raw (0 to 2) and BBBBB for t2.raw (3 to 7).
    write_raw_archive(root / "a.dat", "AAABBBBB", {{"calc.raw", 0, 3}, {"t2.raw", 3, 5}});
    fs::create_directories(root / "out");
    std::ofstream(root / "target") << "kept";
    // A relative link is resolved from the folder that holds it, so ../target seen from out is the
    // file target in root.
    fs::create_symlink("../target", root / "out" / "calc.raw");
    fs::create_symlink("../nowhere", root / "out" / "t2.raw");  // dangling
    Run r = run(data + " unpack a.dat out");
    // A link in the way is no error: unpack has to replace it and still succeed.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(root / "target"), "kept") << "a member was written through a link";
    EXPECT_FALSE(fs::exists(root / "nowhere")) << "a dangling link made a file outside";
    for (const char* name : {"calc.raw", "t2.raw"}) {
        // Both checks are needed. is_regular_file follows links, so it would also accept a link to
        // a regular file, while is_symlink alone would be satisfied if nothing were there.
        EXPECT_FALSE(fs::is_symlink(root / "out" / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(root / "out" / name)) << name;
    }
    EXPECT_EQ(read_file(root / "out" / "t2.raw"), "BBBBB");

    // preview: the PNG beside a picture, where a link stands.
    fs::create_symlink("../target", root / "out" / "calc.png");
    r = run(data + " preview out");
    // calc.raw holds only three bytes here, and preview is still expected to make a picture of it
    // and exit with 0.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(root / "target"), "kept") << "a preview was written through a link";
    EXPECT_FALSE(fs::is_symlink(root / "out" / "calc.png"));
    // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the three characters
    // from position 1.
    EXPECT_EQ(read_file(root / "out" / "calc.png").substr(1, 3), "PNG");
    // Nothing of the work is left beside the files.
    for (const auto& e : fs::directory_iterator(root / "out"))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

TEST_F(ToolFaults, DuplicateAndControlCharacterNames)
{
    const std::string data = "'" RETRACE_DATA_BIN "'";
    // The literal is split because a hex escape takes every hex digit that follows it: written in
    // one piece, the c would be read as part of \x1bc.
    const std::string esc = "\x1b[2J\x1b"
                            "c";  // clears a terminal
    // The bytes are AAA at 0, BBBBB at 3 and CC at 8. The last two entries share CC, since only
    // their names matter, and all the names are short enough to be stored whole.
    write_raw_archive(root / "dup.dat", "AAABBBBBCC",
                      {{"a.raw", 0, 3}, {"a.raw", 3, 5}, {esc, 8, 2}, {"new\nline", 8, 2}});
    // list: every entry with its own offset and size, the names escaped.
    Run r = run(data + " list dup.dat");
    EXPECT_EQ(r.code, 0) << r.err;
    // The newline straight after the size shows that the first entry carries no remark; only the
    // later one is marked as a second member.
    EXPECT_NE(r.out.find("a.raw                 0          3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a.raw                 3          5  (a second member of this name"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\\x1b[2J\\x1bc"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new\\x0aline"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";

    // unpack: the first a.raw with its own size; the second and the unsafe names skipped.
    r = run(data + " unpack dup.dat out");
    // Skipped members make the exit code 1 even though the usable member is still written.
    EXPECT_EQ(r.code, 1);
    // Looking entries up by name could pair the first offset with the second size, which would
    // give AAABB.
    EXPECT_EQ(read_file(root / "out" / "a.raw"), "AAA") << "a blend of the two entries";
    EXPECT_NE(r.err.find("skipping a second member named \"a.raw\" (offset 3, 5 bytes)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("unsafe name \"\\x1b[2J\\x1bc\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    // Counting catches a file made under any of the refused names, including the one with a
    // newline.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(root / "out")) {
        ++files;
        EXPECT_EQ(e.path().filename(), "a.raw");
    }
    EXPECT_EQ(files, 1u);

    // pack refuses both kinds of name.
    fs::create_directories(root / "x");
    // The two files differ in path but share the name a.raw. A member carries only the file's
    // name, so they would collide in the archive.
    std::ofstream(root / "a.raw") << "1";
    std::ofstream(root / "x" / "a.raw") << "2";
    // The file really exists under this name, so the refusal must come from the name and not from
    // a failed read.
    std::ofstream(root / esc) << "3";
    struct Case {
        std::string files, message;
    };
    // The single quotes keep the shell from treating the [ in the name as a pattern.
    const Case cases[] = {
        {"a.raw x/a.raw", "two members named \"a.raw\" (a.raw and x/a.raw)"},
        {"'" + esc + "'", "member name \"\\x1b[2J\\x1bc\" holds a control character"},
    };
    for (const Case& c : cases) {
        r = run(data + " pack p.dat " + c.files);
        EXPECT_EQ(r.code, 1) << c.files;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_FALSE(fs::exists(root / "p.dat")) << c.files;
    }
}

TEST_F(ToolFaults, PackWritesStandardOutputAndDevicesInPlace)
{
    const std::string data = "'" RETRACE_DATA_BIN "'";
    std::ofstream(root / "m.raw") << "MEMBER";
    // out is the argument given to pack, not an expected output. err is searched for in both
    // streams joined together.
    struct Case {
        std::string out;
        int code;
        std::string err;
    };
    // /dev/full opens normally and fails only when data is written, so this case needs pack to
    // notice an error after a successful open.
    const Case cases[] = {
        {"-", 0, "retrace-data: wrote the archive to standard output (1 members)\n"},
        {"/dev/null", 0, "retrace-data: wrote /dev/null"},
        {"/dev/full", 1, "retrace-data: cannot write /dev/full: No space left on device\n"},
    };
    for (const Case& c : cases) {
        const Run r = run(data + " pack " + c.out + " m.raw");
        EXPECT_EQ(r.code, c.code) << c.out << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.err), std::string::npos) << c.out << "\n"
                                                                  << r.out << r.err;
        // Writing a new file and renaming it over the target would, for a user with the rights,
        // turn the device into a regular file. lstat looks at the entry itself, so a link put in
        // its place would be noticed too.
        struct stat st {};
        EXPECT_TRUE(::lstat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode)) << c.out;
        EXPECT_TRUE(::lstat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) << c.out;
        if (c.out == "-") {
            // With a start position of 0, rfind matches only at the very beginning, so no message
            // may come before the archive's first member.
            EXPECT_EQ(r.out.rfind("MEMBER", 0), 0u) << "the archive on standard output";
            // The captured output is listed as an archive again. Text printed after the archive
            // would push the count away from the end of the file, where list needs it.
            std::ofstream(root / "s.dat", std::ios::binary) << r.out;
            EXPECT_NE(run(data + " list s.dat").out.find("m.raw"), std::string::npos);
        }
    }
}

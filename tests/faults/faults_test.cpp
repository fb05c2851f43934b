// Each row of docs/faults.md: the show on a copy of the data set with one fault, its exit code,
// its messages, krnl.log, and (through the capture tool) what a chosen frame shows.
#include "support.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using support::read_file;
using support::write_file;

void put_u16(const fs::path& p, long at, unsigned v)
{
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    const char b[2] = {char(v & 255), char(v >> 8)};
    f.write(b, 2);
}

// Overwrites the file with the same number of pseudo-random bytes.
void scramble(const fs::path& p)
{
    std::vector<char> bytes(fs::file_size(p));
    uint32_t s = 12345;
    for (char& c : bytes) {
        s = s * 1103515245u + 12345u;
        c = char(s >> 16);
    }
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), long(bytes.size()));
}

struct ShowRun {
    int code = -1;
    std::string output;  // standard output and standard error
    std::string log;     // krnl.log after the run ("<none>" when there is none)
};

// Mean of all RGB bytes of a PNG frame (0 for black), or -1.
double mean_brightness(const fs::path& png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str()))
        return -1;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return -1;
    double sum = 0;
    for (uint8_t b : pixels)
        sum += b;
    return sum / double(pixels.size());
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy.emplace(fs::path(RETRACE_BUILD_DIR) / "data", "faults");
        root = copy->root;
        data = copy->data;
    }
    void TearDown() override { copy.reset(); }

    // Runs a program (with its arguments, quoted as needed) in the data directory, with env
    // assignments, a command prefix and stdin text.
    ShowRun run(const std::string& command, const std::string& env, const std::string& input = "",
                const std::string& prefix = "")
    {
        const support::ProgramRun p =
            support::run_program("env " + env + " " + prefix + " " + command, {data, input, true});
        ShowRun r;
        r.code = p.code;
        r.output = p.out;
        r.log = fs::exists(data / "krnl.log") ? read_file(data / "krnl.log") : "<none>";
        return r;
    }
    ShowRun show(const std::string& input = "")
    {
        return run(RETRACE_BIN, "RETRACE_PLATFORM=headless", input);
    }

    // The brightness of frame `frame` of segment `segment`, as the capture tool writes it.
    double frame_brightness(int segment, int frame, const std::string& prefix = "")
    {
        fs::create_directories(root / "cap");
        fs::permissions(root / "cap", fs::perms::all);  // the capture may run as another user
        const std::string args = "--allow-missing --segments " + std::to_string(segment) + "-" +
                                 std::to_string(segment) + " --scale 1 '" +
                                 (root / "cap" / "f").string() + "/'";
        const ShowRun r = run(std::string(RETRACE_CAPTURE_BIN) + " " + args, "", "", prefix);
        EXPECT_EQ(r.code, 0) << r.output;
        char name[16];
        std::snprintf(name, sizeof name, "%06d.png", frame);
        const double b = mean_brightness(root / "cap" / "f" / name);
        fs::remove_all(root / "cap");
        return b;
    }

    std::optional<support::DataCopy> copy;
    fs::path root, data;
};

constexpr const char* SIGN_OFF = "the show is over";
// Frames looked at: segment 1 shows "pic1.raw" (frame 5, before any flare), segment 2 the cave
// (frame 200), segment 8 "pallot.3ds" (frame 300).
constexpr double BLACK = 0.5;  // mean byte value below which a frame counts as black

}  // namespace

TEST_F(Faults, MissingCorruptOrTruncatedFilesThatEndTheShow)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> fault;
        int code;
        const char* message;
        const char* log;  // nullptr: krnl.log holds nothing
    } cases[] = {
        {"no fault", [](const fs::path&) {}, 0, SIGN_OFF, nullptr},
        {"ilvano.xm missing", [](const fs::path& d) { fs::remove(d / "ilvano.xm"); }, 255,
         "MIDAS error: cannot open ilvano.xm: No such file or directory", nullptr},
        {"ilvano.xm not a module", [](const fs::path& d) { scramble(d / "ilvano.xm"); }, 255,
         "MIDAS error: ilvano.xm is not an XM module", nullptr},
        {"ilvano.xm truncated in its patterns",
         [](const fs::path& d) { fs::resize_file(d / "ilvano.xm", 1000); }, 255,
         "MIDAS error: cannot load ilvano.xm: libxmp refuses it: pattern 1 holds fewer events "
         "than its 16 rows of 20 channels",
         nullptr},
        {"ilvano.xm with BPM 0", [](const fs::path& d) { put_u16(d / "ilvano.xm", 78, 0); }, 255,
         "MIDAS error: cannot load ilvano.xm: libxmp refuses it: default BPM 0 (32 to 255)",
         nullptr},
        {"ilvano.xm with an order table shorter than its song",
         [](const fs::path& d) { put_u16(d / "ilvano.xm", 60, 21); }, 255,
         "MIDAS error: cannot load ilvano.xm: malformed XM: an order table of 1 for a song of ",
         nullptr},
        // libxmp makes speed 0 into 6; a module cut inside its samples plays what it holds.
        {"ilvano.xm with default speed 0",
         [](const fs::path& d) { put_u16(d / "ilvano.xm", 76, 0); }, 0, SIGN_OFF, nullptr},
        {"ilvano.xm truncated in its samples",
         [](const fs::path& d) { fs::resize_file(d / "ilvano.xm", 100000); }, 0, SIGN_OFF, nullptr},
        {"krnl.cfg missing, no key", [](const fs::path& d) { fs::remove(d / "krnl.cfg"); }, 10,
         "User exit!", "User exit!"},
        {"krnl.cfg with a zero", [](const fs::path& d) { write_file(d / "krnl.cfg", "320 0 16"); },
         10, "Error in Krnl.cfg", "Error in Krnl.cfg"},
        {"krnl.cfg mode not offered",
         [](const fs::path& d) { write_file(d / "krnl.cfg", "640 480 16"); }, 10,
         "640x480x16 not found", "640x480x16 not found"},
        {"krnl.cfg negative", [](const fs::path& d) { write_file(d / "krnl.cfg", "-1 200 16"); },
         10, "4294967295x200x16 not found", "4294967295x200x16 not found"},
        {"krnl.cfg 8 bits", [](const fs::path& d) { write_file(d / "krnl.cfg", "320 200 8"); }, 0,
         SIGN_OFF, nullptr},
        {"krnl.cfg 24 bits", [](const fs::path& d) { write_file(d / "krnl.cfg", "320 200 24"); }, 0,
         SIGN_OFF, nullptr},
        {"krnl.cfg not numbers",
         [](const fs::path& d) { write_file(d / "krnl.cfg", "fast please"); }, 0, SIGN_OFF,
         nullptr},
        {"krnl.cfg empty", [](const fs::path& d) { write_file(d / "krnl.cfg", ""); }, 0, SIGN_OFF,
         nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        c.fault(data);
        const ShowRun r = show();
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
        if (c.log)
            EXPECT_NE(r.log.find(c.log), std::string::npos)
                << c.what << ": krnl.log is \"" << r.log << "\"";
        else
            EXPECT_TRUE(r.log.empty() || r.log == "<none>")
                << c.what << ": krnl.log is \"" << r.log << "\"";
        TearDown();
    }
}

// One case a test, so that ctest runs them side by side: each plays the show twice.
// How a frame looks: black, dim (some pixels lit, mostly dark) or shown.
enum Look { LOOK_BLACK, LOOK_DIM, LOOK_SHOWN };

struct PictureCase {
    const char* what;
    void (*fault)(const fs::path&);
    int segment, frame;
    Look look;
};

const PictureCase PICTURE_CASES[] = {
    {"no fault: the picture", [](const fs::path&) {}, 1, 5, LOOK_SHOWN},
    {"ilvano.dat missing", [](const fs::path& d) { fs::remove(d / "ilvano.dat"); }, 1, 5,
     LOOK_BLACK},
    {"ilvano.dat corrupt", [](const fs::path& d) { scramble(d / "ilvano.dat"); }, 1, 5, LOOK_BLACK},
    {"ilvano.dat truncated", [](const fs::path& d) { fs::resize_file(d / "ilvano.dat", 100000); },
     1, 5, LOOK_BLACK},
    {"no fault: the cave", [](const fs::path&) {}, 2, 200, LOOK_SHOWN},
    {"cave.3ds missing", [](const fs::path& d) { fs::remove(d / "cave.3ds"); }, 2, 200, LOOK_BLACK},
    {"cave.3ds corrupt", [](const fs::path& d) { scramble(d / "cave.3ds"); }, 2, 200, LOOK_BLACK},
    {"cave.3ds truncated", [](const fs::path& d) { fs::resize_file(d / "cave.3ds", 5000); }, 2, 200,
     LOOK_BLACK},
    {"color.dat missing", [](const fs::path& d) { fs::remove(d / "color.dat"); }, 2, 200,
     LOOK_BLACK},
    // The file's 100 bytes are the palette's first 33 entries, the darkest of the show's colours.
    {"color.dat truncated", [](const fs::path& d) { fs::resize_file(d / "color.dat", 100); }, 2,
     200, LOOK_DIM},
    {"a texture missing", [](const fs::path& d) { fs::remove(d / "cvrock.tga"); }, 2, 200,
     LOOK_SHOWN},
    {"a texture corrupt", [](const fs::path& d) { scramble(d / "cvrock.tga"); }, 2, 200,
     LOOK_SHOWN},
    {"pallot.3ds missing: the cave again", [](const fs::path& d) { fs::remove(d / "pallot.3ds"); },
     8, 300, LOOK_SHOWN},
};

class DamagedData : public Faults, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(DamagedData, PlaysOnShowingBlackOrTheLastScene)
{
    const PictureCase& c = GetParam();
    c.fault(data);
    const ShowRun r = show();
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(SIGN_OFF), std::string::npos) << c.what << "\n" << r.output;
    const double b = frame_brightness(c.segment, c.frame);
    ASSERT_GE(b, 0) << c.what << ": no frame captured";
    switch (c.look) {
    case LOOK_BLACK:
        EXPECT_LT(b, BLACK) << c.what;
        break;
    case LOOK_DIM:
        EXPECT_GT(b, BLACK) << c.what;
        EXPECT_LT(b, 8.0) << c.what;
        break;
    case LOOK_SHOWN:
        EXPECT_GT(b, 8.0) << c.what;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedData, ::testing::ValuesIn(PICTURE_CASES),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(Faults, ReadOnlyDataDirectory)
{
    // Root may write anywhere: the show then runs as "nobody", for whom the directory and its
    // files are read-only.
    const bool root_user = geteuid() == 0;
    std::string prefix;
    if (root_user) {
        if (std::system("command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "running as root without setpriv or the user nobody";
        prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
        for (fs::path p = root; p != p.root_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
    }
    for (const auto& e : fs::directory_iterator(data))
        fs::permissions(e.path(),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    fs::permissions(data, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const ShowRun r = run(RETRACE_BIN, "RETRACE_PLATFORM=headless", "", prefix);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(SIGN_OFF), std::string::npos) << r.output;
    EXPECT_EQ(r.log, "<none>") << "krnl.log cannot be made, and nothing needs it";

    // The pictures come from the read-only archive. The capture tool writes beside the data.
    fs::permissions(root, fs::perms::all, fs::perm_options::add);
    EXPECT_GT(frame_brightness(1, 5, prefix), 8.0);
}

TEST_F(Faults, NoAudioDeviceAndNoDisplay)
{
    // The real platform with SDL's drivers pointed at nothing. No sound device: the sound
    // set-up screen offers "No sound"; Enter plays the show silently (stopped here by the
    // time limit), end of input leaves with "User exit!".
    const std::string no_audio =
        "SDL_AUDIODRIVER=none-here SDL_VIDEODRIVER=dummy RETRACE_PLATFORM=real";
    ShowRun r = run(RETRACE_BIN, no_audio);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("No sound"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("User exit!"), std::string::npos) << r.output;
    r = run(RETRACE_BIN, no_audio, "\n", "timeout -s INT 3");
    EXPECT_NE(r.output.find("Loading music"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("MIDAS error"), std::string::npos) << r.output;

    // ALSA without a device (an empty configuration): libasound's own lines stay off the
    // terminal; choosing the output that cannot open says why, once.
    const std::string alsa = "SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=/dev/null "
                             "SDL_VIDEODRIVER=dummy RETRACE_PLATFORM=real";
    r = run(RETRACE_BIN, alsa);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("No sound"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ALSA lib"), std::string::npos) << r.output;
    r = run(RETRACE_BIN, alsa, "o\n");
    EXPECT_EQ(r.code, 255) << r.output;
    const size_t why = r.output.find("MIDAS error: cannot open sound output (default): ");
    EXPECT_NE(why, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("MIDAS error", why + 1), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ALSA lib"), std::string::npos) << r.output;

    // No display: the mode cannot be set; the kernel's fatal path names the mode.
    r = run(RETRACE_BIN, "SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=none-here RETRACE_PLATFORM=real");
    EXPECT_EQ(r.code, 10) << r.output;
    EXPECT_NE(r.output.find("no window can be opened"), std::string::npos) << r.output;
    EXPECT_NE(r.log.find("320x200x32 not found"), std::string::npos) << r.log;
}

// Without "pallot.3ds" (missing, corrupt or truncated) segment 8 runs its default 200 frames
// of scene time, 801 frames instead of the scene's 1201, and the show ends 400 frames sooner;
// the segments after it keep their lengths.
TEST_F(Faults, PallotSceneMissingShortensSegment8)
{
    auto segment_lines = [](const std::string& output) {
        std::vector<std::string> lines;
        for (size_t at = output.find("retrace: segment "); at != std::string::npos;
             at = output.find("retrace: segment ", at + 1))
            lines.push_back(output.substr(at, output.find(',', at) - at));
        return lines;
    };
    const ShowRun whole = run(RETRACE_BIN, "RETRACE_PLATFORM=headless RETRACE_TRACE=1");
    ASSERT_EQ(whole.code, 0) << whole.output;
    const std::vector<std::string> expected = segment_lines(whole.output);
    ASSERT_GE(expected.size(), 8u) << whole.output;
    EXPECT_EQ(expected[7], "retrace: segment 8: 1201 frames") << whole.output;
    const struct {
        const char* what;
        void (*fault)(const fs::path&);
    } faults[] = {
        {"missing", [](const fs::path& d) { fs::remove(d / "pallot.3ds"); }},
        {"corrupt", [](const fs::path& d) { scramble(d / "pallot.3ds"); }},
        {"truncated", [](const fs::path& d) { fs::resize_file(d / "pallot.3ds", 3000); }},
    };
    for (const auto& f : faults) {
        SetUp();
        f.fault(data);
        const ShowRun r = run(RETRACE_BIN, "RETRACE_PLATFORM=headless RETRACE_TRACE=1");
        EXPECT_EQ(r.code, 0) << f.what << "\n" << r.output;
        std::vector<std::string> lines = segment_lines(r.output);
        ASSERT_EQ(lines.size(), expected.size()) << f.what << "\n" << r.output;
        EXPECT_EQ(lines[7], "retrace: segment 8: 801 frames") << f.what;
        lines[7] = expected[7];
        EXPECT_EQ(lines, expected) << f.what << ": the other segments as without the fault";
        TearDown();
    }
}

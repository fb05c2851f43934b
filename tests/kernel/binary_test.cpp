// The real retrace binary, headless, as a user would run it: what it prints, krnl.log and the
// exit code of the kernel's paths.
#include "kernel_fixture.h"

#include <sys/wait.h>

namespace {

struct ShowRun {
    int code;
    std::string out, err;
};

struct KernelBinary : ::testing::Test {
    kt::TempDir dir;
    void SetUp() override
    {
        // Start-up loads the music before the kernel starts.
        std::filesystem::path xm = std::filesystem::path(RETRACE_BUILD_DIR) / "data" / "ilvano.xm";
        ASSERT_TRUE(std::filesystem::exists(xm)) << xm << " (the build's data set)";
        std::filesystem::copy_file(xm, dir.path / "ilvano.xm");
    }
    // Runs the show in the temporary directory with the keys on standard input.
    ShowRun run(const std::string& keys, const std::string& esc_at = "")
    {
        const support::ProgramRun r = support::run_program(
            "RETRACE_PLATFORM=headless LC_ALL=C " +
                (esc_at.empty() ? "" : "RETRACE_ESC_AT=" + esc_at + " ") + "'" RETRACE_BIN "'",
            {dir.path, keys, false});
        return {r.code, r.out, r.err};
    }
};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

TEST_F(KernelBinary, ZeroInKrnlCfgEndsWithTheKernelError)
{
    kt::write_file("krnl.cfg", "0 200 16\n");
    for (int pass = 1; pass <= 2; ++pass) {
        ShowRun r = run("");
        EXPECT_EQ(r.code, 10);
        EXPECT_TRUE(contains(r.out, "krnl.cfg found!\nError in Krnl.cfg\n\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "Select videomode")) << r.out;
    }
    EXPECT_EQ(kt::read_file("krnl.log"), "Error in Krnl.cfg\nError in Krnl.cfg\n");
}

TEST_F(KernelBinary, MenuExitAndMissingMode)
{
    ShowRun r = run("x");
    EXPECT_EQ(r.code, 10);
    EXPECT_TRUE(contains(r.out, "\nkernel version 0.40\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "   \xC3 2.320x200x32bpp\n   \xC0 X.exit\nUser exit!\n\n"))
        << r.out;
    kt::write_file("krnl.cfg", "320 300 16");
    r = run("");
    EXPECT_EQ(r.code, 10);
    EXPECT_TRUE(contains(r.out, "320x300x16 not found\n")) << r.out;
    EXPECT_EQ(kt::read_file("krnl.log"), "User exit!\n320x300x16 not found\n");
}

// Good runs (Esc after a few frames) leave krnl.log as it was, also in the tallest mode, where
// the depth would clear far more than the renderer's image holds.
TEST_F(KernelBinary, GoodRunsLeaveTheLogAlone)
{
    kt::write_file("krnl.log", "older\n");
    struct Case {
        const char* cfg;  // nullptr: the menu, key 2
        const char* keys;
    };
    const Case cases[] = {
        {nullptr, "2"}, {"320 480 32", ""}, {"320 240 8", ""}, {"320 400 24", ""}};
    for (const Case& c : cases) {
        std::remove("krnl.cfg");
        if (c.cfg)
            kt::write_file("krnl.cfg", c.cfg);
        ShowRun r = run(c.keys, "3");
        EXPECT_EQ(r.code, 1) << (c.cfg ? c.cfg : "menu") << "\n" << r.out << r.err;
    }
    EXPECT_EQ(kt::read_file("krnl.log"), "older\n");
}

// The real platform without a display: one line with SDL's reason, then the mode search
// finds nothing and the kernel's fatal path ends the run.
TEST_F(KernelBinary, NoDisplayMeansNoMode)
{
    if (std::filesystem::exists("/dev/dri/card0"))
        GTEST_SKIP() << "a DRM device could give SDL a screen without X or Wayland";
    kt::write_file("krnl.cfg", "320 200 32");
    const support::ProgramRun r =
        support::run_program("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u "
                             "RETRACE_PLATFORM SDL_AUDIODRIVER=dummy '" RETRACE_BIN "'",
                             {dir.path, std::nullopt, false});
    ASSERT_NE(r.code, -1) << "ended by a signal";
    const std::string& out = r.out;
    EXPECT_EQ(r.code, 10) << out;
    EXPECT_TRUE(contains(out, "retrace: no window can be opened: ")) << out;
    EXPECT_TRUE(contains(out, "\n320x200x32 not found\n\n")) << out;
    EXPECT_EQ(kt::read_file("krnl.log"), "320x200x32 not found\n");
}

}  // namespace

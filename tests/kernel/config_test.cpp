// krnl.cfg, the mode menu, krnl.log and the fatal path.
#include "kernel_fixture.h"

#include "platform/console.h"

namespace {

using ::testing::ExitedWithCode;

// Runs kernel start-up against real files and streams and checks what it prints, logs and selects.
// Each fixture test gets a fresh temporary directory as its working directory, so the krnl.cfg and
// krnl.log it touches are its own. Runs that should end the process happen in a child made by
// EXPECT_EXIT, which leaves its output in files for the parent to compare. Runs that should
// succeed stay in this process, with standard output captured and krnl_init paired with
// krnl_shutdown.
struct KernelConfig : ::testing::Test {
    kt::TempDir dir;
};

// The three numbers are read in order and reading stops at the first that does not parse; the
// fields from there on keep 320, 200 and 16. So "320 - 32" sets the width only, and its 32 never
// reaches the depth.
TEST_F(KernelConfig, ReadsTheRequestedMode)
{
    // Marks the case where krnl.cfg is a directory. It is recognised by its address, not its text,
    // so the loop must compare the pointer.
    static const char* const FOLDER = "(folder)";
    struct Case {
        const char* cfg;  // nullptr: no file
        uint32_t configured, width, height, depth;
    };
    const Case cases[] = {
        {"320 240 16", 1, 320, 240, 16},
        {"320 200", 1, 320, 200, 16},
        {"", 1, 320, 200, 16},
        {"hello 240 32", 1, 320, 200, 16},
        {"320\n\n 400\t24 trailing words", 1, 320, 400, 24},
        {"\r\n\v\f320\r\n240\r\n32\r\n", 1, 320, 240, 32},
        {"320 480 32 99", 1, 320, 480, 32},
        {"640 200 15x", 1, 640, 200, 15},
        {"320,240,32", 1, 320, 200, 16},
        // signs as "%u" takes them: '+' is dropped, '-' negates modulo 2^32, a lone sign stops
        {"+320 +240 +32", 1, 320, 240, 32},
        {"320 -1 -4294967295", 1, 320, 4294967295u, 1},
        {"320 - 32", 1, 320, 200, 16},
        // beyond 32 bits: 4294967295, never the value wrapped (which could be 0 or a real mode)
        {"320 4294967496 16", 1, 320, 4294967295u, 16},
        {"4294967296 200 16", 1, 4294967295u, 200, 16},
        {"320 -4294967296 16", 1, 320, 4294967295u, 16},
        {"320 200 99999999999999999999999", 1, 320, 200, 4294967295u},
        {nullptr, 0, 320, 200, 16},
        {FOLDER, 0, 320, 200, 16},
    };
    for (const Case& c : cases) {
        // The previous case may have left a file or a directory under this name; either would
        // spoil the next case, above all the one that expects no file.
        std::filesystem::remove_all("krnl.cfg");
        if (c.cfg == FOLDER)
            std::filesystem::create_directory("krnl.cfg");
        else if (c.cfg)
            kt::write_file("krnl.cfg", c.cfg);
        // A new request for each case, so the expected defaults cannot be values left by the case
        // before.
        ModeRequest request;
        VbeDriver driver;
        driver.request = &request;
        testing::internal::CaptureStdout();
        krnl_read_cfg(&driver);
        std::string out = testing::internal::GetCapturedStdout();
        const char* name = c.cfg ? c.cfg : "(none)";
        EXPECT_EQ(out, c.configured ? "krnl.cfg found!\n" : "") << name;
        EXPECT_EQ(driver.configured, c.configured) << name;
        EXPECT_EQ(request.width, c.width) << name;
        EXPECT_EQ(request.height, c.height) << name;
        EXPECT_EQ(request.depth, c.depth) << name;
    }
}

// A run that ends in the fatal path: what it printed, with its exit code checked.
void expect_fatal(const std::string& stdout_file, void (*run)())
{
    // The statement runs in a child process, so redirecting descriptor 1 there leaves the test's
    // own output alone. The empty pattern accepts whatever the child writes to standard error.
    EXPECT_EXIT(
        {
            kt::stdout_to(stdout_file);
            run();
        },
        ExitedWithCode(KRNL_EXIT_CODE), "");
}

void start_kernel()
{
    Kernel kernel;
    krnl_init(&kernel);
}

TEST_F(KernelConfig, ZeroValueIsFatalAndLogged)
{
    // "00" gives a width of 0 while height and depth keep their defaults, so one zero field is
    // enough to be fatal.
    for (const char* cfg : {"0 200 16", "320 0 16", "320 200 0", "320 -0 16", "00"}) {
        // The log is appended to, so without this the second case would find two messages.
        std::remove("krnl.log");
        kt::write_file("krnl.cfg", cfg);
        expect_fatal("out.txt", start_kernel);
        // The screen gets one newline more than the log.
        EXPECT_EQ(kt::read_file("out.txt"), "krnl.cfg found!\nError in Krnl.cfg\n\n") << cfg;
        EXPECT_EQ(kt::read_file("krnl.log"), "Error in Krnl.cfg\n") << cfg;
    }
}

TEST_F(KernelConfig, FailingRunsAppendAndAGoodRunLeavesTheLog)
{
    // Text already in the log shows that a failing run adds to the file instead of truncating it.
    kt::write_file("krnl.log", "earlier\n");
    kt::write_file("krnl.cfg", "320 240 17");
    expect_fatal("out1.txt", start_kernel);
    kt::write_file("krnl.cfg", "320 200 0");
    expect_fatal("out2.txt", start_kernel);
    EXPECT_EQ(kt::read_file("krnl.log"), "earlier\n320x240x17 not found\nError in Krnl.cfg\n");
    EXPECT_EQ(kt::read_file("out1.txt"), "krnl.cfg found!\n320x240x17 not found\n\n");

    kt::write_file("krnl.cfg", "320 200 32");
    Kernel kernel;
    testing::internal::CaptureStdout();
    krnl_init(&kernel);
    krnl_shutdown(&kernel);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kt::read_file("krnl.log"), "earlier\n320x240x17 not found\nError in Krnl.cfg\n");
}

// The menu as printed, with the choice lines numbered from menu_count.
std::string menu_text(const char* branch, const char* corner)
{
    // The frame that every menu shares; only the two line-drawing strings vary with the console.
    std::string s = "\nkernel version 0.40\n\nretrace demo system: 320-pixel VESA 2.0 linear frame "
                    "buffer modes\n"
                    "\nSelect videomode:\n";
    for (const char* line : {"0.320x200x15bpp", "1.320x200x16bpp", "2.320x200x32bpp"})
        s += std::string("   ") + branch + " " + line + "\n";
    return s + "   " + corner + " X.exit\n";
}

TEST_F(KernelConfig, MenuKeysPickTheMode)
{
    struct Case {
        const char* keys;
        uint32_t depth;
    };
    const Case cases[] = {{"0", 15}, {"1", 16}, {"2", 32}, {"2\n", 32}};
    // The menu's line characters depend on the locale, so it is fixed here to get the single bytes
    // C3 and C0.
    setenv("LC_ALL", "C", 1);
    for (const Case& c : cases) {
        // No krnl.cfg exists in this directory, so krnl_init asks for a key. The object puts the
        // real standard input back at the end of each pass.
        kt::StdinFrom in(c.keys);
        Kernel kernel;
        testing::internal::CaptureStdout();
        krnl_init(&kernel);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, menu_text("\xC3", "\xC0")) << c.keys;
        EXPECT_EQ(kernel.driver->request->depth, c.depth);
        EXPECT_EQ(kernel.driver->request->menu_count, 3u);
        EXPECT_EQ(display_screen().depth, c.depth);
        EXPECT_EQ(display_screen().height, 200u);
        krnl_shutdown(&kernel);
    }
    unsetenv("LC_ALL");
}

TEST_F(KernelConfig, MenuBoxCharactersFollowTheConsole)
{
    struct Case {
        const char* locale;
        const char* branch;
        const char* corner;
    };
    const Case cases[] = {
        {"C", "\xC3", "\xC0"},
        {"en_US.UTF-8", "\u251C", "\u2514"},
        {"fi_FI.utf8", "\u251C", "\u2514"},
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        ModeRequest request;
        testing::internal::CaptureStdout();
        // Printing the banner reads no key, so standard input needs no replacement here.
        krnl_print_banner(&request);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), menu_text(c.branch, c.corner))
            << c.locale;
    }
    unsetenv("LC_ALL");
}

TEST_F(KernelConfig, OtherMenuKeysAreUserExit)
{
    // '3', 'x', 'X', Esc, and the end of input.
    for (const char* keys : {"3", "x", "X", "\x1b", ""}) {
        std::remove("krnl.log");
        EXPECT_EXIT(
            {
                kt::StdinFrom in(keys);
                kt::stdout_to("out.txt");
                start_kernel();
            },
            ExitedWithCode(KRNL_EXIT_CODE), "");
        std::string out = kt::read_file("out.txt");
        // The menu comes first in the output, so only its tail is compared. For the empty string
        // keys[0] is the terminator, shown as 0.
        EXPECT_TRUE(out.ends_with("X.exit\nUser exit!\n\n")) << int(keys[0]) << ": " << out;
        EXPECT_EQ(kt::read_file("krnl.log"), "User exit!\n");
    }
}

// The second call must still find 'b', so the first may not read ahead and discard it.
TEST(KernelConsole, KeyReadTakesOneByteFromAPipe)
{
    kt::StdinFrom in("ab");
    EXPECT_EQ(console_read_key(), 'a');
    EXPECT_EQ(console_read_key(), 'b');
    EXPECT_EQ(console_read_key(), CONSOLE_NO_KEY);
}

// Nothing is added between writes: the two messages run together without a newline, and text
// written before opening or after closing leaves no trace.
TEST_F(KernelConfig, LogWritesVerbatimOnlyWhileOpen)
{
    krnl_log_write("dropped\n");
    krnl_log_open();
    krnl_log_write("Mode is not linear");
    krnl_log_write("LFB invalid");
    krnl_log_close();
    krnl_log_write("dropped too\n");
    EXPECT_EQ(kt::read_file("krnl.log"), "Mode is not linearLFB invalid");
}

}  // namespace

// The real platform as a user meets it: the prompts in a pseudo-terminal, the show's signals,
// the X display going away under Xvfb, and the pictures against the music heard through a
// sound server outside the process.
#include "platform/display.h"
#include "platform/input.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In a sanitizer build: SDL's X11 and GL drivers leave their allocations to the end of the
// process (libdbus, Mesa's unloaded drivers), which the leak check would take for ours. Memory
// errors are still caught.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

constexpr double REFRESH_MS = 1000.0 / 70.0;
constexpr int RATE = 44100;
constexpr int DEVICE_BUFFER_FRAMES = 1024;  // the show's audio block
constexpr double DEVICE_BUFFER_MS = DEVICE_BUFFER_FRAMES * 1000.0 / RATE;

std::string read_text(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

bool on_path(const char* tool)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value, added to ours
    fs::path dir = ".";
    fs::path out = "/dev/null";  // standard output and error
    int cpu = -1;                // pinned to this processor
};

void exec_child(const Spawn& s)
{
    for (const std::string& e : s.env) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (s.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(s.cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    if (chdir(s.dir.c_str()) != 0)
        _exit(126);
    std::vector<char*> args;
    for (const std::string& a : s.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

pid_t spawn(const Spawn& s)
{
    // Emptied here, before the child runs: a wait for its output never reads an earlier run's.
    if (s.out != "/dev/null")
        std::ofstream(s.out, std::ios::trunc);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setpgid(0, 0);  // Ctrl+C of the test's own terminal stays with the test
        exec_child(s);
    }
    return pid;
}

// The exit code, 1000 + signal when killed, -1 when it did not end in time (it is then killed).
int wait_exit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

bool wait_for_text(const fs::path& file, const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (read_text(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class RealPlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/retrace-real-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        data = root / "data";
        fs::copy(fs::path(RETRACE_BUILD_DIR) / "data", data, fs::copy_options::recursive);
        fs::remove(data / "krnl.log");
        write_text(data / "krnl.cfg", "320 200 32\n");
    }
    void TearDown() override
    {
        for (pid_t pid : helpers) {
            kill(pid, SIGTERM);
            if (wait_exit(pid, 3000ms) < 0)
                kill(pid, SIGKILL);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A helper program that runs until the test ends (the X server, the sound server).
    pid_t helper(const Spawn& s)
    {
        const pid_t pid = spawn(s);
        helpers.push_back(pid);
        return pid;
    }

    // Xvfb on a display it finds free itself, without a window manager; the display name, or
    // "" (skip).
    std::string start_xvfb()
    {
        if (!on_path("Xvfb"))
            return "";
        int fds[2];
        if (pipe(fds) != 0)
            return "";
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            dup2(fds[1], 3);  // -displayfd: the display's number is written there
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        helpers.push_back(pid);
        xvfb = pid;
        std::string number;
        pollfd pf{fds[0], POLLIN, 0};
        char c;
        while (poll(&pf, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        return number.empty() ? "" : ":" + number;
    }

    fs::path root, data;
    std::vector<pid_t> helpers;
    pid_t xvfb = -1;
};

// ---- Ctrl+C at a console prompt ----

struct Prompt {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool config;        // krnl.cfg present
    const char* shown;  // the prompt's text, seen before Ctrl+C is typed
};

TEST_F(RealPlatform, CtrlCAtAPromptEndsAtOnceWithTheTerminalRestored)
{
    const Prompt prompts[] = {
        {"mode menu", {}, {}, false, "Select videomode"},
        {"sound set-up", {"setup"}, {}, true, "Sound set-up"},
        {"refresh-rate warning", {}, {"RETRACE_REFRESH=0"}, true, "Press Esc to quit"},
    };
    for (const Prompt& p : prompts) {
        SCOPED_TRACE(p.name);
        if (!p.config)
            fs::remove(data / "krnl.cfg");
        else
            write_text(data / "krnl.cfg", "320 200 32\n");
        Spawn s{{RETRACE_BIN}, {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=offscreen"}, data};
        s.argv.insert(s.argv.end(), p.args.begin(), p.args.end());
        s.env.insert(s.env.end(), p.env.begin(), p.env.end());
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0)
            GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
        if (pid == 0)
            exec_child(s);
        std::string seen;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (seen.find(p.shown) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, 50) > 0) {
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    break;
                seen.append(buf, size_t(n));
            }
        }
        ASSERT_NE(seen.find(p.shown), std::string::npos) << seen;
        std::this_thread::sleep_for(100ms);  // the key read has begun
        ASSERT_EQ(write(master, "\x03", 1), 1);
        EXPECT_EQ(wait_exit(pid, 3000ms), 130) << seen;
        termios t{};
        ASSERT_EQ(tcgetattr(master, &t), 0);
        EXPECT_TRUE(t.c_lflag & ECHO) << "echo left off";
        EXPECT_TRUE(t.c_lflag & ICANON) << "line editing left off";
        close(master);
    }
}

// ---- SIGINT and SIGTERM during the show: Esc ----

TEST_F(RealPlatform, SignalsDuringTheShowActAsEsc)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path out = root / "out";
        const pid_t pid =
            spawn({{RETRACE_BIN},
                   {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=offscreen", "RETRACE_TRACE=1"},
                   data,
                   out});
        ASSERT_TRUE(wait_for_text(out, "krnl.cfg found!", 10000ms)) << read_text(out);
        std::this_thread::sleep_for(1500ms);
        kill(pid, sig);
        EXPECT_EQ(wait_exit(pid, 5000ms), 1) << read_text(out);
        const std::string text = read_text(out);
        EXPECT_NE(text.find("retrace: Esc after "), std::string::npos) << text;
        EXPECT_NE(text.find("thanks for watching"), std::string::npos) << text;
    }
}

// ---- the X display going away ----

TEST_F(RealPlatform, LostDisplayIsADisplayFailure)
{
    const std::string display = start_xvfb();
    if (display.empty())
        GTEST_SKIP() << "no Xvfb: the lost display is not tried";
    const fs::path out = root / "out";
    const pid_t pid = spawn({{RETRACE_BIN},
                             {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                              "LSAN_OPTIONS=detect_leaks=0"},  // SDL's X11 driver's, at exit
                             data,
                             out});
    ASSERT_TRUE(wait_for_text(out, "krnl.cfg found!", 10000ms)) << read_text(out);
    std::this_thread::sleep_for(2000ms);  // the show is playing
    kill(xvfb, SIGKILL);
    EXPECT_EQ(wait_exit(pid, 10000ms), 10) << read_text(out);
    const std::string text = read_text(out);
    const std::string line =
        "retrace: the display was lost (the connection to the X server " + display + " broke)\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("XIO"), std::string::npos) << "Xlib's own line: " << text;
    EXPECT_EQ(text.find("thanks for watching"), std::string::npos) << text;
    EXPECT_EQ(read_text(data / "krnl.log"), line.substr(0, line.size() - 1));
}

// ---- the window itself (in this process) ----

// The show's 320 x 200 x 32 mode on the card, every pixel `colour`, the bottom right 16 x 16
// block `corner`.
void show_picture(uint32_t colour, uint32_t corner)
{
    uint8_t info[512];
    display_vbe_controller_info(info);
    display_vbe_set_mode(0x4120);
    auto* vram =
        reinterpret_cast<uint32_t*>(display_map_physical(DISPLAY_PHYS_BASE, 320 * 200 * 4));
    ASSERT_NE(vram, nullptr);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            vram[y * 320 + x] = x >= 304 && y >= 184 ? corner : colour;
    display_present();
}

void push_key(SDL_Scancode code, Uint16 mod)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    e.key.keysym.mod = mod;
    e.key.state = SDL_PRESSED;
    e.key.windowID = SDL_GetWindowID(SDL_GetKeyboardFocus());
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

TEST_F(RealPlatform, EscPressedWhileLoadingIsSeenAtTheFirstTest)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    uint8_t info[512];
    display_vbe_controller_info(info);  // the window opens (hidden), nothing presented yet
    push_key(SDL_SCANCODE_ESCAPE, KMOD_NONE);
    EXPECT_EQ(input_latest_key(), INPUT_SCAN_ESC) << "the key waited for a presented frame";
    display_bios_set_mode(0x03);
    input_posted_key();  // read: not pending for later tests
    unsetenv("SDL_VIDEODRIVER");
}

TEST_F(RealPlatform, AltEnterWithoutWindowManagerShowsTheWholePicture)
{
    const std::string display = start_xvfb();
    if (display.empty())
        GTEST_SKIP() << "no Xvfb: the window is not tried";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    const struct {
        const char* name;
        WindowRenderer renderer;
    } renderers[] = {{"window pixels", WINDOW_RENDERER_SOFTWARE}, {"GL", WINDOW_RENDERER_GL}};
    for (const auto& r : renderers) {
        SCOPED_TRACE(r.name);
        display_window_use(r.renderer);
        show_picture(0xFFFFFF, 0xFF0000);
        push_key(SDL_SCANCODE_RETURN, KMOD_LALT);
        for (int i = 0; i < 20; ++i) {  // the request goes out, nobody carries it out
            display_present();
            SDL_Delay(10);
        }
        SDL_SysWMinfo wm;
        SDL_VERSION(&wm.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetKeyboardFocus(), &wm)) << SDL_GetError();
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(x, wm.info.x11.window, &a));
        XImage* image = XGetImage(x, wm.info.x11.window, 0, 0, unsigned(a.width),
                                  unsigned(a.height), AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        // The window is 4:3: the picture fills it, its red corner in the window's corner.
        const unsigned long corner = XGetPixel(image, a.width - 8, a.height - 8);
        const unsigned long middle = XGetPixel(image, a.width / 2, a.height / 2);
        XDestroyImage(image);
        EXPECT_EQ(corner & 0xFFFFFF, 0xFF0000u) << "window " << a.width << " x " << a.height;
        EXPECT_EQ(middle & 0xFFFFFF, 0xFFFFFFu);
        display_bios_set_mode(0x03);
    }
    display_window_use(WINDOW_RENDERER_AUTO);
    XCloseDisplay(x);
    unsetenv("SDL_VIDEODRIVER");
}

// ---- the pictures against the music heard ----
//
// The show plays through PulseAudio's null sink (a sound server outside the process, as a real
// card is: a stopped process stops feeding it, it does not stop playing), recorded from the
// sink's monitor. At the show's end the recording's last samples are found in the headless
// capture's WAV, which has the music exactly where the pictures are: the song position heard
// then, against the timer's ticks the show ran (RETRACE_TRACE's closing line), is how far the
// pictures ran ahead of the sound or behind it.

std::vector<int16_t> read_samples(const fs::path& p, size_t skip_bytes)
{
    const std::string bytes = read_text(p);
    std::vector<int16_t> out;
    if (bytes.size() > skip_bytes) {
        out.resize((bytes.size() - skip_bytes) / 2);
        std::memcpy(out.data(), bytes.data() + skip_bytes, out.size() * 2);
    }
    return out;
}

// The song position (stereo frames) the recording ends at: the end of its last sound, found in
// the reference near `expected`; nullopt when no place there matches.
std::optional<int64_t> song_end(const std::vector<int16_t>& recording,
                                const std::vector<int16_t>& reference, int64_t expected)
{
    const int64_t rec_frames = int64_t(recording.size() / 2);
    const int64_t ref_frames = int64_t(reference.size() / 2);
    int64_t e = rec_frames;
    while (e > 0 && recording[2 * (e - 1)] == 0 && recording[2 * (e - 1) + 1] == 0)
        --e;
    constexpr int64_t WINDOW = 4096;
    if (e < WINDOW)
        return std::nullopt;
    const int16_t* w = recording.data() + 2 * (e - WINDOW);
    double energy = 0;
    for (int64_t i = 0; i < 2 * WINDOW; ++i)
        energy += double(w[i]) * w[i];
    const int64_t lo = std::max<int64_t>(WINDOW, expected - 2 * RATE);
    const int64_t hi = std::min<int64_t>(ref_frames, expected + 2 * RATE);
    double best = energy * 1e-4;  // a match leaves almost nothing of the window
    std::optional<int64_t> at;
    for (int64_t q = lo; q <= hi; ++q) {
        const int16_t* r = reference.data() + 2 * (q - WINDOW);
        double sse = 0;
        for (int64_t i = 0; i < 2 * WINDOW && sse < best; ++i) {
            const double d = double(w[i]) - r[i];
            sse += d * d;
        }
        if (sse < best) {
            best = sse;
            at = q;
        }
    }
    return at;
}

struct SyncRun {
    const char* name;
    int stalls;  // 0.2 s SIGSTOPs
    bool busy;   // pinned to one processor with three busy workers
};

TEST_F(RealPlatform, PicturesFollowTheMusicHeard)
{
    if (!on_path("pulseaudio") || !on_path("parec"))
        GTEST_SKIP() << "no pulseaudio or parec: the music heard is not measured";
    // RETRACE_SYNC_FULL=1: nearly the whole show (to segment 10), not only segment 1.
    const bool full = std::getenv("RETRACE_SYNC_FULL") != nullptr;
    // The music exactly where the pictures are.
    const fs::path wav = root / "headless.wav";
    {
        Spawn cap{{RETRACE_CAPTURE_BIN, "--data", data.string()}, {}, data, root / "cap.txt"};
        if (!full)
            cap.argv.insert(cap.argv.end(), {"--segments", "1-1"});
        cap.argv.push_back(wav.string());
        ASSERT_EQ(wait_exit(spawn(cap), 600s), 0) << read_text(root / "cap.txt");
    }
    const std::vector<int16_t> reference = read_samples(wav, 44);

    const fs::path server = root / "pulse";
    fs::create_directories(server);
    const std::string socket = (server / "native").string();
    const std::vector<std::string> pulse_env = {"PULSE_SERVER=unix:" + socket,
                                                "HOME=" + server.string(),
                                                "XDG_RUNTIME_DIR=" + server.string()};
    helper({{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
             "module-null-sink sink_name=nul rate=44100"},
            pulse_env,
            server,
            root / "pulse.txt"});
    for (int i = 0; i < 500 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(10ms);
    if (!fs::exists(socket))
        GTEST_SKIP() << "the sound server did not start: " << read_text(root / "pulse.txt");
    std::this_thread::sleep_for(300ms);

    const SyncRun runs[] = {
        {"unstalled", 0, false},
        {"two 0.2 s stalls", 2, false},
        {"one busy processor", 0, true},
    };
    const double limit_ms = REFRESH_MS + DEVICE_BUFFER_MS;
    for (const SyncRun& run : runs) {
        SCOPED_TRACE(run.name);
        const fs::path rec = root / "rec.raw";
        std::vector<std::string> rec_args = {"parec",          "-d",           "nul.monitor",
                                             "--format=s16le", "--rate=44100", "--channels=2",
                                             "--raw"};
        Spawn recorder{rec_args, pulse_env, root, rec};
        const pid_t parec = spawn(recorder);
        std::this_thread::sleep_for(300ms);

        const int cpu = sched_getcpu();
        std::vector<pid_t> workers;
        if (run.busy)
            for (int i = 0; i < 3; ++i) {
                const pid_t w = fork();
                if (w == 0) {
                    cpu_set_t set;
                    CPU_ZERO(&set);
                    CPU_SET(cpu, &set);
                    sched_setaffinity(0, sizeof set, &set);
                    for (;;)
                        asm volatile("");
                }
                workers.push_back(w);
            }
        const fs::path out = root / "show.txt";
        Spawn show{{RETRACE_BIN},
                   {"SDL_AUDIODRIVER=pulseaudio", "SDL_VIDEODRIVER=offscreen", "RETRACE_TRACE=1"},
                   data,
                   out,
                   run.busy ? cpu : -1};
        show.env.insert(show.env.end(), pulse_env.begin(), pulse_env.end());
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn(show);
        ASSERT_TRUE(wait_for_text(out, "krnl.cfg found!", 20000ms)) << read_text(out);
        for (int i = 0; i < run.stalls; ++i) {
            std::this_thread::sleep_for(full ? 30s : 2s);
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(200ms);
            kill(pid, SIGCONT);
        }
        if (full) {
            // Well into segment 10, the last with music under it: the song's closing silence
            // would hide where the recording ends.
            EXPECT_TRUE(wait_for_text(out, "retrace: segment 9:", 400s)) << read_text(out);
            std::this_thread::sleep_for(1500ms);
        } else {
            std::this_thread::sleep_until(start + 9s);  // within segment 1
        }
        kill(pid, SIGTERM);  // Esc
        EXPECT_EQ(wait_exit(pid, 10s), 1) << read_text(out);
        for (pid_t w : workers) {
            kill(w, SIGKILL);
            waitpid(w, nullptr, 0);
        }
        std::this_thread::sleep_for(500ms);  // the server's last samples reach the monitor
        kill(parec, SIGTERM);
        wait_exit(parec, 3000ms);

        const std::string text = read_text(out);
        const char* key = "retrace: Esc after ";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        const uint64_t ticks = std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
        const int64_t pictures = int64_t(ticks) * RATE / 70;  // sample frames
        const auto end = song_end(read_samples(rec, 0), reference, pictures);
        ASSERT_TRUE(end.has_value()) << "the recording's end is nowhere in the capture's WAV";
        const double heard_minus_pictures_ms = double(*end - pictures) * 1000.0 / RATE;
        std::printf("[ sync     ] %s: %llu ticks (%.3f s), song heard at %.3f s: %+.1f ms\n",
                    run.name, static_cast<unsigned long long>(ticks), double(pictures) / RATE,
                    double(*end) / RATE, heard_minus_pictures_ms);
        EXPECT_LE(std::fabs(heard_minus_pictures_ms), limit_ms);
    }
}

}  // namespace

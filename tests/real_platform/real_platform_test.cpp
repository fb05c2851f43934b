// The real platform as a user meets it: the prompts in a pseudo-terminal, the show's signals,
// the X display going away under Xvfb, and the pictures against the music heard through a
// sound server outside the process.
#include "platform/display.h"
#include "platform/display_window.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "support.h"

#include <algorithm>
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
#include <ctime>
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

using support::read_file;
using support::write_file;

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
        if (read_file(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class RealPlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy.emplace(fs::path(RETRACE_BUILD_DIR) / "data", "real");
        root = copy->root;
        data = copy->data;
    }
    void TearDown() override
    {
        for (pid_t pid : helpers) {
            kill(pid, SIGTERM);
            if (wait_exit(pid, 3000ms) < 0)
                kill(pid, SIGKILL);
        }
        copy.reset();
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

    std::optional<support::DataCopy> copy;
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
            write_file(data / "krnl.cfg", "320 200 32\n");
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
        ASSERT_TRUE(wait_for_text(out, "krnl.cfg found!", 10000ms)) << read_file(out);
        std::this_thread::sleep_for(1500ms);
        kill(pid, sig);
        EXPECT_EQ(wait_exit(pid, 5000ms), 1) << read_file(out);
        const std::string text = read_file(out);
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
    ASSERT_TRUE(wait_for_text(out, "krnl.cfg found!", 10000ms)) << read_file(out);
    std::this_thread::sleep_for(2000ms);  // the show is playing
    kill(xvfb, SIGKILL);
    EXPECT_EQ(wait_exit(pid, 10000ms), 10) << read_file(out);
    const std::string text = read_file(out);
    const std::string line =
        "retrace: the display was lost (the connection to the X server " + display + " broke)\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("XIO"), std::string::npos) << "Xlib's own line: " << text;
    EXPECT_EQ(text.find("thanks for watching"), std::string::npos) << text;
    EXPECT_EQ(read_file(data / "krnl.log"), line.substr(0, line.size() - 1));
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
// sink's monitor through a pipe, each piece stamped with the moment it arrived. The show's trace
// gives, about once a second, the timer tick it has just run and the moment (CLOCK_MONOTONIC, as
// here). The recording's pieces put a moment on each of its samples; the last samples heard at
// a stamp are found in the headless capture's WAV, which has the music exactly where the
// pictures are: the song position heard then, against the ticks run, is how far the pictures
// ran ahead of the sound or behind it. The same is done at the show's end, against the closing
// line's count.

std::vector<int16_t> read_samples(const fs::path& p, size_t skip_bytes)
{
    const std::string bytes = read_file(p);
    std::vector<int16_t> out;
    if (bytes.size() > skip_bytes) {
        out.resize((bytes.size() - skip_bytes) / 2);
        std::memcpy(out.data(), bytes.data() + skip_bytes, out.size() * 2);
    }
    return out;
}

constexpr int64_t MATCH_WINDOW = 4096;  // stereo frames compared

// The song position (stereo frames) that the recording's frames up to `end` (exclusive) end at
// in the reference, searched within `range` frames of `expected`, the nearest place first (a
// phrase the song repeats exactly is taken where the pictures are); nullopt when the window is
// silent, runs past the recording, or matches nowhere there.
std::optional<int64_t> song_position(const std::vector<int16_t>& recording, int64_t end,
                                     const std::vector<int16_t>& reference, int64_t expected,
                                     int64_t range)
{
    const int64_t rec_frames = int64_t(recording.size() / 2);
    const int64_t ref_frames = int64_t(reference.size() / 2);
    if (end < MATCH_WINDOW || end > rec_frames)
        return std::nullopt;
    const int16_t* w = recording.data() + 2 * (end - MATCH_WINDOW);
    double energy = 0;
    for (int64_t i = 0; i < 2 * MATCH_WINDOW; ++i)
        energy += double(w[i]) * w[i];
    double best = energy * 1e-4;  // a match leaves almost nothing of the window
    std::optional<int64_t> at;
    for (int64_t d = 0; d <= range && best > 0; ++d) {
        for (const int64_t side : {-1, 1}) {
            const int64_t q = expected + side * d;
            if ((d == 0 && side > 0) || q < MATCH_WINDOW || q > ref_frames)
                continue;
            const int16_t* r = reference.data() + 2 * (q - MATCH_WINDOW);
            double sse = 0;
            for (int64_t i = 0; i < 2 * MATCH_WINDOW && sse < best; ++i) {
                const double e = double(w[i]) - r[i];
                sse += e * e;
            }
            if (sse < best) {
                best = sse;
                at = q;
            }
        }
    }
    return at;
}

// The song position the recording ends at: the end of its last sound.
std::optional<int64_t> song_end(const std::vector<int16_t>& recording,
                                const std::vector<int16_t>& reference, int64_t expected)
{
    int64_t e = int64_t(recording.size() / 2);
    while (e > 0 && recording[2 * (e - 1)] == 0 && recording[2 * (e - 1) + 1] == 0)
        --e;
    return song_position(recording, e, reference, expected, 2 * RATE);
}

double monotonic_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// parec's output read through a pipe: the samples, and after each piece the frames recorded so
// far with the moment they had arrived.
struct Recording {
    struct Piece {
        int64_t frames;
        double at;
    };
    std::vector<int16_t> samples;
    std::vector<Piece> pieces;
    std::string bytes;
};

// The moment the recording's frame `k` was played by the sink: the pieces that arrived within
// ten seconds of `near` give the earliest arrival for their frames (a piece never arrives
// before the sink mixed its frames; the sink mixes ahead of its play-out by its latency, a few
// milliseconds for the 5 ms the recorder asks), at the recording's own rate.
std::optional<double> frame_moment(const Recording& rec, int64_t k, double near)
{
    std::optional<double> origin;
    for (const Recording::Piece& p : rec.pieces)
        if (std::fabs(p.at - near) < 10.0) {
            const double o = p.at - double(p.frames) / RATE;
            if (!origin || o < *origin)
                origin = o;
        }
    if (!origin)
        return std::nullopt;
    return *origin + double(k) / RATE;
}

// The recording's frame played at moment `t` (see frame_moment).
std::optional<int64_t> frame_at(const Recording& rec, double t)
{
    const auto zero = frame_moment(rec, 0, t);
    if (!zero)
        return std::nullopt;
    return int64_t(std::floor((t - *zero) * RATE));
}

struct TickStamp {
    uint64_t tick;
    double at;
};

// RETRACE_TRACE's "retrace: timer tick N at S s" lines.
std::vector<TickStamp> tick_stamps(const std::string& text)
{
    std::vector<TickStamp> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long n = 0;
        double at = 0;
        if (std::sscanf(line.c_str(), "retrace: timer tick %llu at %lf s", &n, &at) == 2)
            out.push_back({n, at});
    }
    return out;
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
        ASSERT_EQ(wait_exit(spawn(cap), 600s), 0) << read_file(root / "cap.txt");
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
        GTEST_SKIP() << "the sound server did not start: " << read_file(root / "pulse.txt");
    std::this_thread::sleep_for(300ms);

    const SyncRun runs[] = {
        {"unstalled", 0, false},
        {"two 0.2 s stalls", 2, false},
        {"one busy processor", 0, true},
    };
    const double limit_ms = REFRESH_MS + DEVICE_BUFFER_MS;
    for (const SyncRun& run : runs) {
        SCOPED_TRACE(run.name);
        // The recorder, its output read here as it comes (small pieces: a short latency).
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t parec = fork();
        if (parec == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(fds[1], 1);
            dup2(null, 2);
            close(fds[0]);
            close(fds[1]);
            setpgid(0, 0);
            exec_child({{"parec", "-d", "nul.monitor", "--format=s16le", "--rate=44100",
                         "--channels=2", "--raw", "--latency-msec=5"},
                        pulse_env,
                        root});
        }
        close(fds[1]);
        Recording rec;
        std::thread reader([&rec, fd = fds[0]] {
            char buf[16384];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                const double at = monotonic_seconds();
                rec.bytes.append(buf, size_t(n));
                rec.pieces.push_back({int64_t(rec.bytes.size() / 4), at});
            }
            close(fd);
        });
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
        const bool started = wait_for_text(out, "krnl.cfg found!", 20000ms);
        for (int i = 0; started && i < run.stalls; ++i) {
            std::this_thread::sleep_for(full ? 30s : 2s);
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(200ms);
            kill(pid, SIGCONT);
        }
        if (!started) {
        } else if (full) {
            // Well into segment 10, the last with music under it: the song's closing silence
            // would hide where the recording ends.
            EXPECT_TRUE(wait_for_text(out, "retrace: segment 9:", 400s)) << read_file(out);
            std::this_thread::sleep_for(1500ms);
        } else {
            std::this_thread::sleep_until(start + 9s);  // within segment 1
        }
        kill(pid, SIGTERM);  // Esc
        EXPECT_EQ(wait_exit(pid, 10s), 1) << read_file(out);
        for (pid_t w : workers) {
            kill(w, SIGKILL);
            waitpid(w, nullptr, 0);
        }
        std::this_thread::sleep_for(500ms);  // the server's last samples reach the monitor
        kill(parec, SIGTERM);
        wait_exit(parec, 3000ms);
        reader.join();
        ASSERT_TRUE(started) << read_file(out);
        rec.samples.resize(rec.bytes.size() / 2);
        std::memcpy(rec.samples.data(), rec.bytes.data(), rec.samples.size() * 2);

        const std::string text = read_file(out);
        const char* key = "retrace: Esc after ";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        const uint64_t ticks = std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);

        // Once a second of ticks: the song heard at the moment each tick had just run.
        const std::vector<TickStamp> stamps = tick_stamps(text);
        ASSERT_GE(stamps.size() + 1, ticks / 70) << "a second without its stamp: " << text;
        size_t located = 0;
        double worst = 0, lowest = 1e9, highest = -1e9;
        uint64_t worst_tick = 0;
        std::string over;
        for (const TickStamp& st : stamps) {
            const int64_t pictures = int64_t(st.tick) * RATE / 70;
            const auto k = frame_at(rec, st.at);
            const auto heard =
                k ? song_position(rec.samples, *k, reference, pictures, 3 * RATE) : std::nullopt;
            if (!heard)
                continue;  // silence, a stall's gap, past the recording, or more than 3 s off
            ++located;
            const double d = double(*heard - pictures) * 1000.0 / RATE;
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
            if (std::fabs(d) > std::fabs(worst)) {
                worst = d;
                worst_tick = st.tick;
            }
            if (std::fabs(d) > limit_ms)
                over += " tick " + std::to_string(st.tick) + ": " + std::to_string(d) + " ms;";
        }
        const double piece_ms = rec.pieces.size() > 1
                                    ? (rec.pieces.back().at - rec.pieces.front().at) * 1000.0 /
                                          double(rec.pieces.size() - 1)
                                    : 0.0;
        if (!located)
            lowest = highest = 0;
        std::printf("[ sync     ] %s: %zu of %zu tick stamps located, heard - pictures %+.1f .. "
                    "%+.1f ms, largest %+.1f ms at tick %llu (recorded in pieces %.1f ms "
                    "apart)\n",
                    run.name, located, stamps.size(), lowest, highest, worst,
                    static_cast<unsigned long long>(worst_tick), piece_ms);
        // A stamp whose window falls in a stall's gap, or one a busy processor delays past its
        // piece, cannot be placed: one a stall and one more are let go, and at least 3 in 4
        // must be placed in a whole-show run.
        const size_t may_miss = std::max(size_t(run.stalls) + 1, stamps.size() / 4);
        EXPECT_GE(located + may_miss, stamps.size())
            << "at most stamps the music heard is silent or not within 3 s of the pictures";
        EXPECT_TRUE(over.empty()) << "beyond " << limit_ms << " ms:" << over;

        // At the end: the recording's last sound against the closing line's count.
        const int64_t pictures = int64_t(ticks) * RATE / 70;  // sample frames
        const auto end = song_end(rec.samples, reference, pictures);
        ASSERT_TRUE(end.has_value()) << "the recording's end is nowhere in the capture's WAV";
        const double heard_minus_pictures_ms = double(*end - pictures) * 1000.0 / RATE;
        std::printf("[ sync     ] %s: %llu ticks (%.3f s), song heard at %.3f s: %+.1f ms\n",
                    run.name, static_cast<unsigned long long>(ticks), double(pictures) / RATE,
                    double(*end) / RATE, heard_minus_pictures_ms);
        // The device goes on playing while the show shuts down after its last tick, until it
        // is closed: the block it was handed last is heard too (longer on a busy processor).
        // The stamps above measure the clock itself; this end figure allows that one block.
        EXPECT_LE(std::fabs(heard_minus_pictures_ms), limit_ms + DEVICE_BUFFER_MS);
    }
}

}  // namespace

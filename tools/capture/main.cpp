// retrace-capture: plays the show on the headless platform (virtual clock, one displayed frame
// per refresh, music rendered in lockstep) and writes what a perfect machine would have shown
// and played: PNG frames and a WAV, a WAV alone, or a video through the ffmpeg program.
#include "capture_check.h"
#include "capture_out.h"
#include "capture_pool.h"

#include "platform/display.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "runtime/session.h"
#include "runtime/timeline.h"

#include "retrace_config.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

enum CaptureKind { CAPTURE_FRAMES, CAPTURE_WAV, CAPTURE_VIDEO };

struct CaptureOptions {
    std::string output;
    std::string data;
    uint32_t depth = 32;
    int first = 1;
    int last = TIMELINE_SEGMENTS;
    std::string refresh;  // hertz, as RETRACE_REFRESH
    uint32_t scale = 4;
    bool verbose = false;        // the show's console lines on standard output
    bool allow_missing = false;  // run on an incomplete data set as the show would
    std::string marks;           // where the instrument marks go (empty: none)
    std::string format;          // --format: what OUTPUT - is (wav, mp4, mkv, webm)
    CaptureKind kind = CAPTURE_FRAMES;
    std::string extension;  // ".wav", ".mp4", ".mkv" or ".webm"; empty for frames
};

// From sample frame `position` of the music on, the first channel's instrument is `instrument`.
struct InstrumentMark {
    uint64_t position;
    int instrument;
};

struct Capture {
    CaptureOptions options;
    CaptureKind kind = CAPTURE_FRAMES;
    // Written in place at the end, from a working file of the temporary folder: standard output
    // ("-") or an output that is no regular file (a device, a FIFO, a link). Empty: renamed.
    std::string copy_to;
    bool marks_in_place = false;  // the marks: written straight to --marks ("-", a device ...)
    bool into_folder = false;     // frames: the folder exists; the work is inside it
    fs::path final_path;          // where the result goes once complete
    fs::path work_path;           // where it is written meanwhile
    fs::path video_only;          // video: the frames before the music is added
    fs::path audio_path;          // the WAV being written
    fs::path marks_final, marks_work;
    std::vector<InstrumentMark> marks;
    uint64_t audio_frames = 0;  // sample frames of music written so far
    WavWriter wav;
    CaptureChild encoder;    // video: ffmpeg reading raw frames
    PngPool* png = nullptr;  // frames: the encoding threads
    uint64_t frame_count = 0;
    bool finished = false;  // main returns: its own message has been printed
    // Progress.
    bool progress = false;
    int segment = 0;
    uint64_t expected[TIMELINE_SEGMENTS] = {};
    SteadyClock::time_point start, last_draw, first_frame;
};

Capture capture;

// A progress bar is on the current line of standard error (the show's lines start below it).
std::atomic<bool> progress_drawn{false};

// ---- the show's console ----
// The show prints its start-up lines and its sign-off on standard output, and clears a terminal
// there. During the run standard output is a pipe: a thread keeps what comes through, or passes
// it on with --verbose, and the terminal is never cleared.
struct Console {
    int saved = -1;  // the real standard output
    int from_show = -1;
    std::thread reader;
    std::string text;
    bool pass_on = false;
};
Console console;

void console_begin(bool pass_on)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return;  // then the show keeps the real standard output
    std::fflush(stdout);
    console.saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(p[1], STDOUT_FILENO);
    ::close(p[1]);
    console.from_show = p[0];
    console.pass_on = pass_on;
    // Signals go to the main thread, which stops the capture.
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    console.reader = std::thread([] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(console.from_show, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (console.pass_on) {
                if (progress_drawn.exchange(false))
                    capture_write_all(console.saved, "\n", 1);  // off the progress bar's line
                capture_write_all(console.saved, buf, size_t(n));
            } else
                console.text.append(buf, size_t(n));
        }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Gives the show's standard output back; show_text: what the show printed is printed now
// (the show left through one of its own exits, and its last line says why).
void console_end(bool show_text)
{
    if (console.saved < 0)
        return;
    std::fflush(stdout);
    ::dup2(console.saved, STDOUT_FILENO);  // closes the pipe's last write end: the reader ends
    console.reader.join();
    ::close(console.saved);
    console.saved = -1;
    ::close(console.from_show);
    if (show_text && !console.pass_on)
        capture_write_all(STDOUT_FILENO, console.text.data(), console.text.size());
}

// Removes what an unfinished capture has written (under its working names only).
void capture_cleanup()
{
    std::error_code ec;
    if (capture.png) {
        png_pool_stop(capture.png);
        capture.png = nullptr;
    }
    capture_stop(capture.encoder);
    if (capture.wav.file)
        wav_close(capture.wav);
    for (const fs::path& p :
         {capture.work_path, capture.video_only, capture.audio_path, capture.marks_work})
        if (!p.empty())
            fs::remove_all(p, ec);
}

void end_progress_line();
void stop_alarms();

// The show's own exits (a module that cannot be played, no memory) leave through exit().
void capture_at_exit()
{
    if (capture.finished)
        return;
    stop_alarms();
    end_progress_line();
    console_end(true);
    capture_cleanup();
}

// ---- signals ----
volatile sig_atomic_t interrupted = 0;

void on_signal(int signal)
{
    // A second signal while the first is being acted on ends the process at once (the first
    // may be waiting for an open that never returns).
    if (interrupted)
        ::_exit(128 + interrupted);
    interrupted = signal;
    capture_stop_children();
    // Until the capture stops, every 50 ms an alarm ends whatever call the main thread waits
    // in (the show opens a file twice: a FIFO would hold it at the second open again).
    struct itimerval every {};
    every.it_interval.tv_usec = every.it_value.tv_usec = 50000;
    ::setitimer(ITIMER_REAL, &every, nullptr);
}

void on_alarm(int) {}

void stop_alarms()
{
    struct itimerval none {};
    ::setitimer(ITIMER_REAL, &none, nullptr);
    std::signal(SIGALRM, SIG_IGN);
}

void install_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking call (an open of a FIFO in the data set) returns EINTR, and the
    // capture stops at its next look at the flag; any error on the way out is the signal's.
    sa.sa_flags = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &sa, nullptr);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    // A reader that went away and a file size limit are write errors, with their reasons.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// Ends the capture now, removing what it has written: the show, ffmpeg, the working files.
[[noreturn]] void stop_now(const std::string& message, int code)
{
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, SIG_IGN);
    stop_alarms();
    capture.finished = true;
    end_progress_line();
    console_end(false);
    capture_cleanup();
    std::fprintf(stderr, "retrace-capture: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(code);
}

// A signal asked the capture to stop: 128 + its number, as a shell reports it.
void check_interrupt()
{
    if (interrupted)
        stop_now("interrupted, nothing written", 128 + interrupted);
}

// The output the user asked for could not be written, for the system's reason.
[[noreturn]] void stop_on_write_error(int error_number)
{
    check_interrupt();
    stop_now("cannot write " + capture.options.output + ": " +
                 std::strerror(error_number ? error_number : EIO),
             1);
}

int usage(FILE* out)
{
    std::fputs("usage: retrace-capture [options] OUTPUT\n"
               "  OUTPUT ending in /          one PNG per displayed frame and audio.wav (a folder\n"
               "                              that exists must be empty; the files go into it)\n"
               "  OUTPUT ending in .wav       the audio only\n"
               "  OUTPUT ending in .mp4, .mkv or .webm   a video through ffmpeg\n"
               "  OUTPUT -                    standard output, as --format says (default wav)\n"
               "options:\n"
               "  --data DIR       the data directory (default: the current one)\n"
               "  --depth N        15, 16 or 32 bits per pixel, as the mode menu (default 32)\n"
               "  --segments A-B   capture segments A to B (1-11; the show plays from the start)\n"
               "  --refresh HZ     the display refresh, as RETRACE_REFRESH (default 70)\n"
               "  --scale N        video size 320N x 240N, nearest neighbour (default 4)\n"
               "  --format F       what OUTPUT - is: wav, mp4, mkv or webm\n"
               "  --marks FILE     also the first channel's instrument as the show asks for it:\n"
               "                   \"position instrument\" lines, from that sample frame on\n"
               "                   (- for standard output)\n"
               "  --verbose        the show's own console lines on standard output\n"
               "  --allow-missing  capture an incomplete data set as the show plays it\n"
               "  -h, --help       this text\n"
               "  --version        the program's version\n"
               "\n"
               "Files are written under working names (NAME.partial-PID) and get their names when\n"
               "complete; an output that is no regular file (a device, a FIFO, a link) and\n"
               "standard output are written in place at the end. Working files that a capture\n"
               "killed earlier left beside OUTPUT are removed (one line each). Ctrl+C, SIGTERM\n"
               "and SIGHUP stop the capture and remove what it has written; a second one ends it\n"
               "at once.\n"
               "\n"
               "environment:\n"
               "  TMPDIR           the working files of OUTPUT - and of outputs written in place\n"
               "  PATH             where the ffmpeg program is found (videos)\n"
               "\n"
               "exit codes: 0 written, 1 the data set or an output cannot be used,\n"
               "2 wrong arguments, 128 + N stopped by signal N\n",
               out);
    return out == stdout ? 0 : 2;
}

bool fail(const std::string& message)
{
    std::fprintf(stderr, "retrace-capture: %s\n", message.c_str());
    return false;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool parse_number(const char* text, long lo, long hi, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= lo && value <= hi;
}

bool parse_options(int argc, char** argv, CaptureOptions& o, bool& help)
{
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        long v = 0;
        if (a == "-h" || a == "--help" || a == "--version") {
            help = true;
            o.output = a;
            return true;
        } else if (a == "--format" && has_value) {
            o.format = argv[++i];
            if (o.format != "wav" && o.format != "mp4" && o.format != "mkv" && o.format != "webm")
                return fail("--format takes wav, mp4, mkv or webm");
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--allow-missing") {
            o.allow_missing = true;
        } else if (a == "--data" && has_value) {
            o.data = argv[++i];
        } else if (a == "--depth" && has_value) {
            if (!parse_number(argv[++i], 15, 32, v) || (v != 15 && v != 16 && v != 32))
                return fail("--depth takes 15, 16 or 32");
            o.depth = uint32_t(v);
        } else if (a == "--segments" && has_value) {
            const std::string s = argv[++i];
            const size_t dash = s.find('-');
            long first = 0, last = 0;
            const std::string f = s.substr(0, dash),
                              l = dash == std::string::npos ? f : s.substr(dash + 1);
            if (!parse_number(f.c_str(), 1, TIMELINE_SEGMENTS, first) ||
                !parse_number(l.c_str(), 1, TIMELINE_SEGMENTS, last) || first > last)
                return fail("--segments takes A-B with 1 <= A <= B <= 11");
            o.first = int(first);
            o.last = int(last);
        } else if (a == "--refresh" && has_value) {
            o.refresh = argv[++i];
            char* end = nullptr;
            const double hz = std::strtod(o.refresh.c_str(), &end);
            if (end == o.refresh.c_str() || *end != '\0' || !(hz >= 1.0 && hz <= 1000.0))
                return fail("--refresh takes a rate in hertz from 1 to 1000");
        } else if (a == "--marks" && has_value) {
            o.marks = argv[++i];
        } else if (a == "--scale" && has_value) {
            if (!parse_number(argv[++i], 1, 16, v))
                return fail("--scale takes 1 to 16");
            o.scale = uint32_t(v);
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else if (o.output.empty()) {
            o.output = a;
        } else {
            return fail("one OUTPUT only");
        }
    }
    if (o.output.empty())
        return fail("no OUTPUT given");
    const std::string& out = o.output;
    if (out == "-") {
        const std::string f = o.format.empty() ? "wav" : o.format;
        o.kind = f == "wav" ? CAPTURE_WAV : CAPTURE_VIDEO;
        o.extension = "." + f;
        if (o.verbose)
            return fail("--verbose prints on standard output, which OUTPUT - takes");
        if (o.marks == "-")
            return fail("--marks - and OUTPUT - cannot share standard output");
    } else if (!o.format.empty()) {
        return fail("--format is for OUTPUT -; a file's name says its format");
    } else if (ends_with(out, "/")) {
        o.kind = CAPTURE_FRAMES;
    } else if (ends_with(out, ".wav")) {
        o.kind = CAPTURE_WAV;
        o.extension = ".wav";
    } else if (ends_with(out, ".mp4") || ends_with(out, ".mkv") || ends_with(out, ".webm")) {
        o.kind = CAPTURE_VIDEO;
        o.extension = out.substr(out.rfind('.'));
    } else {
        return fail("OUTPUT must end in /, .wav, .mp4, .mkv or .webm, or be -: " + out);
    }
    if (o.marks == "-" && o.verbose)
        return fail("--verbose prints on standard output, which --marks - takes");
    // The marks count sample frames from the music's start: the music written must start there.
    if (!o.marks.empty() && o.first != 1)
        return fail("--marks needs the capture to start with segment 1");
    return true;
}

// ---- progress ----

std::string clock_text(double seconds)
{
    const long s = long(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

const char* frames_word(uint64_t n) { return n == 1 ? "frame" : "frames"; }

uint64_t expected_total()
{
    uint64_t n = 0;
    for (int s = capture.options.first; s <= capture.options.last; ++s)
        n += capture.expected[s - 1];
    return n;
}

void draw_progress(bool final)
{
    if (!capture.progress)
        return;
    const auto now = SteadyClock::now();
    if (!final && progress_drawn && now - capture.last_draw < std::chrono::milliseconds(100))
        return;
    capture.last_draw = now;
    progress_drawn = true;
    const uint64_t total = std::max<uint64_t>(expected_total(), capture.frame_count);
    const double elapsed = std::chrono::duration<double>(now - capture.start).count();
    // The time left at the pace of the frames captured so far (the segments played before the
    // first one captured take their time before that).
    const double capturing = std::chrono::duration<double>(now - capture.first_frame).count();
    const double left = capture.frame_count > 1 ? capturing * double(total - capture.frame_count) /
                                                      double(capture.frame_count - 1)
                                                : 0.0;
    const int width = 30;
    const int filled = total ? int(width * capture.frame_count / total) : 0;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(width - filled), '.');
    std::fprintf(stderr, "\r[%s] %llu/%llu %s  segment %d  %s elapsed  %s left ", bar.c_str(),
                 static_cast<unsigned long long>(capture.frame_count),
                 static_cast<unsigned long long>(total), frames_word(total), capture.segment,
                 clock_text(elapsed).c_str(), clock_text(left).c_str());
    if (final) {
        std::fputc('\n', stderr);
        progress_drawn = false;
    }
}

// Any message after the bar starts on a line of its own.
void end_progress_line()
{
    if (progress_drawn.exchange(false))
        std::fputc('\n', stderr);
}

// ---- the session's hooks ----

[[noreturn]] void stop_on_encoder_failure();

// After every frame the show presents, captured or not: a signal stops the capture here.
void on_any_frame(void*) { check_interrupt(); }

void on_segment_start(int segment, void*)
{
    check_interrupt();
    capture.segment = segment;
}

// Frames: waits for the files still being encoded; stops the capture when one failed.
void finish_frames()
{
    if (!capture.png)
        return;
    int error_number = 0;
    const bool ok = png_pool_finish(capture.png, &error_number);
    capture.png = nullptr;
    if (!ok)
        stop_on_write_error(error_number);
}

// The instrument the frame just shown was drawn with (the show asks at this same position: the
// music written so far is what the virtual clock has played), kept when it differs from the
// last one kept.
void record_mark()
{
    const InstrumentMark m{capture.audio_frames,
                           music_get_channel_instrument(runtime.play_handle, 0)};
    if (capture.marks.empty() || capture.marks.back().instrument != m.instrument)
        capture.marks.push_back(m);
}

void on_frame(int, int, void*)
{
    check_interrupt();
    if (!capture.marks_final.empty())
        record_mark();
    if (capture.kind == CAPTURE_WAV) {
        if (capture.frame_count++ == 0)
            capture.first_frame = SteadyClock::now();
        draw_progress(false);
        return;
    }
    std::vector<uint8_t> rgb = display_screen_rgb();
    const DisplayScreen screen = display_screen();
    if (rgb.empty())
        stop_now("the display shows no picture", 1);
    if (capture.kind == CAPTURE_FRAMES) {
        char name[32];
        std::snprintf(name, sizeof name, "%06llu.png",
                      static_cast<unsigned long long>(capture.frame_count));
        if (!png_pool_add(capture.png, (capture.work_path / name).string(), std::move(rgb),
                          screen.width, screen.height))
            finish_frames();
    } else if (capture.kind == CAPTURE_VIDEO) {
        if (!capture_write_all(capture.encoder.input, rgb.data(), rgb.size()))
            stop_on_encoder_failure();
    }
    if (capture.frame_count++ == 0)
        capture.first_frame = SteadyClock::now();
    draw_progress(false);
}

void on_audio(const int16_t* samples, size_t frames, int, void*)
{
    if (!wav_append(capture.wav, samples, frames))
        stop_on_write_error(capture.wav.error_number);
    capture.audio_frames += frames;
}

// ---- outputs ----

bool start_encoder();

fs::path working_name(const fs::path& final_path, const std::string& extension)
{
    const std::string stem = final_path.filename().string();
    const std::string base =
        extension.empty() ? stem : stem.substr(0, stem.size() - extension.size());
    return final_path.parent_path() / (base + ".partial-" + std::to_string(::getpid()) + extension);
}

// An output written in place: "-", or a path that is there and is no regular file (a device,
// a FIFO, a link); a folder is none.
bool written_in_place(const std::string& path)
{
    if (path == "-")
        return true;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st))
        return false;
    return fs::is_symlink(st) ? !fs::is_directory(path, ec) : !fs::is_regular_file(st);
}

bool process_running(long pid)
{
    return pid > 0 && pid <= INT32_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The working files that an earlier capture, killed before it could remove them, left in dir:
// "STEM.partial-PID" followed by one of the suffixes, with no process PID running. Each is
// removed with a line on standard error; those of a capture still running are named and left.
void remove_leftovers(const fs::path& dir, const std::string& stem,
                      const std::vector<std::string>& suffixes)
{
    std::error_code ec;
    const std::string head = stem + ".partial-";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, head.size(), head) != 0)
            continue;
        size_t digits = head.size();
        while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
            ++digits;
        if (digits == head.size() || digits - head.size() > 9)
            continue;
        const std::string rest = name.substr(digits);
        if (std::find(suffixes.begin(), suffixes.end(), rest) == suffixes.end())
            continue;
        const long pid = std::strtol(name.c_str() + head.size(), nullptr, 10);
        if (pid == long(::getpid()))
            continue;
        const fs::path p = it->path();
        if (process_running(pid)) {
            std::fprintf(stderr,
                         "retrace-capture: %s belongs to a capture still running (process %ld); "
                         "left alone\n",
                         p.c_str(), pid);
            continue;
        }
        std::error_code rm;
        fs::remove_all(p, rm);
        if (rm)
            std::fprintf(stderr,
                         "retrace-capture: cannot remove %s, left by a capture that was stopped "
                         "(process %ld): %s\n",
                         p.c_str(), pid, rm.message().c_str());
        else
            std::fprintf(stderr,
                         "retrace-capture: removed %s, left by a capture that was stopped "
                         "(process %ld)\n",
                         p.c_str(), pid);
    }
}

// What the output is and where it goes; refuses what cannot work before anything is written.
bool choose_output()
{
    const std::string out = capture.options.output;
    const std::string extension = capture.options.extension;
    capture.kind = capture.options.kind;
    std::error_code ec;
    const std::vector<std::string> work_suffixes = {
        ".wav", ".mp4", ".mkv", ".webm", "-video.mp4", "-video.mkv", "-video.webm"};
    if (capture.kind != CAPTURE_FRAMES && written_in_place(out)) {
        // The work goes to the temporary folder; the result is copied in place at the end.
        capture.copy_to = out == "-" ? out : fs::absolute(out).string();
        capture.final_path = fs::temp_directory_path(ec) / ("retrace-capture" + extension);
        if (ec)
            return fail("no temporary folder for " + out + ": " + ec.message());
        remove_leftovers(capture.final_path.parent_path(), "retrace-capture", work_suffixes);
    } else {
        capture.final_path = fs::absolute(fs::path(out).lexically_normal());
        if (capture.kind == CAPTURE_FRAMES && capture.final_path.filename().empty())
            capture.final_path = capture.final_path.parent_path();
        const std::string stem = capture.final_path.filename().string();
        remove_leftovers(
            capture.final_path.parent_path(), stem.substr(0, stem.size() - extension.size()),
            capture.kind == CAPTURE_FRAMES ? std::vector<std::string>{""} : work_suffixes);
    }
    if (capture.kind == CAPTURE_FRAMES && fs::exists(capture.final_path)) {
        if (!fs::is_directory(capture.final_path))
            return fail(out + " exists and is not a folder");
        // The folder the user named, through its link, with its owner and permissions: the
        // frames are made in a working folder inside it and moved up when complete.
        remove_leftovers(capture.final_path, "frames", {""});
        const bool empty = fs::is_empty(capture.final_path, ec);
        if (ec)
            return fail("cannot write " + out + ": " + ec.message());
        if (!empty)
            return fail(out + " is not empty");
        capture.into_folder = true;
    }
    if (capture.kind != CAPTURE_FRAMES && capture.copy_to.empty() &&
        fs::is_directory(capture.final_path, ec))
        return fail("cannot write " + out + ": " + std::strerror(EISDIR));
    if (capture.kind == CAPTURE_VIDEO && !capture_have_ffmpeg())
        return fail("the ffmpeg program is needed for " + out + " (Debian package ffmpeg)");
    capture.work_path = capture.into_folder
                            ? capture.final_path / ("frames.partial-" + std::to_string(::getpid()))
                            : working_name(capture.final_path, extension);
    if (!capture.options.marks.empty()) {
        const std::string& marks = capture.options.marks;
        capture.marks_in_place = written_in_place(marks);
        capture.marks_final =
            marks == "-" ? fs::path("-") : fs::absolute(fs::path(marks).lexically_normal());
        if (!capture.marks_in_place) {
            remove_leftovers(capture.marks_final.parent_path(),
                             capture.marks_final.filename().string(), {""});
            capture.marks_work = working_name(capture.marks_final, "");
        }
    }
    if (capture.kind == CAPTURE_FRAMES) {
        capture.audio_path = capture.work_path / "audio.wav";
    } else if (capture.kind == CAPTURE_WAV) {
        capture.audio_path = capture.work_path;
    } else {
        capture.audio_path = working_name(capture.final_path, ".wav");
        capture.video_only = working_name(capture.final_path, "-video" + extension);
    }
    return true;
}

// Creates the working files: the frames directory, the WAV, the encoder.
bool open_output(int rate, int channels)
{
    std::error_code ec;
    if (capture.kind == CAPTURE_FRAMES && !fs::create_directory(capture.work_path, ec)) {
        const fs::path keep = capture.work_path;
        capture.work_path.clear();  // not ours: nothing to remove
        capture.audio_path.clear();
        return fail("cannot write " + capture.options.output + ": " +
                    (ec ? ec.message() : keep.string() + " exists"));
    }
    if (!capture.copy_to.empty() && capture.copy_to != "-" &&
        ::access(capture.copy_to.c_str(), W_OK) != 0) {
        const int e = errno;
        capture.work_path.clear();
        capture.audio_path.clear();
        capture.video_only.clear();
        return fail("cannot write " + capture.options.output + ": " + std::strerror(e));
    }
    if (!wav_open(capture.wav, capture.audio_path.string(), rate, channels))
        return fail("cannot write " + capture.options.output + ": " +
                    std::strerror(capture.wav.error_number));
    if (capture.kind == CAPTURE_VIDEO && !start_encoder())
        return false;
    if (capture.kind == CAPTURE_FRAMES) {
        const int workers = png_pool_default_workers();
        // The encoders never take a signal: it must reach the main thread, which may be
        // waiting in an open that only a signal ends.
        sigset_t block, old;
        sigemptyset(&block);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
            sigaddset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        capture.png = png_pool_start(workers, 4 * size_t(workers));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    return true;
}

bool start_encoder()
{
    const std::string fps = capture.options.refresh.empty() ? "70" : capture.options.refresh;
    const std::string size = std::to_string(320 * capture.options.scale) + ":" +
                             std::to_string(240 * capture.options.scale);
    const bool webm = ends_with(capture.final_path.string(), ".webm");
    std::vector<std::string> args = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgb24",
                                     "-s",
                                     "320x200",
                                     "-r",
                                     fps,
                                     "-i",
                                     "-",
                                     "-vf",
                                     "scale=" + size + ":flags=neighbor"};
    const std::vector<std::string> codec =
        webm ? std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used",
                                        "8",    "-b:v",       "0",         "-crf",     "30"}
             : std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p", capture.video_only.string()});
    if (!capture_spawn(args, true, capture.encoder))
        return fail(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    return true;
}

// ffmpeg stopped reading or failed: its reason, e.g. a full disk.
[[noreturn]] void stop_on_encoder_failure()
{
    capture_wait(capture.encoder);
    check_interrupt();
    stop_now("cannot write " + capture.options.output + ": " +
                 capture_failure_reason("ffmpeg", capture_child_errors(capture.encoder)),
             1);
}

// Waits for ffmpeg; stops the capture when it failed or a signal came meanwhile.
void wait_for_ffmpeg(CaptureChild& child)
{
    const int status = capture_wait(child);
    check_interrupt();
    const std::string messages = capture_child_errors(child);
    if (status != 0)
        stop_now("cannot write " + capture.options.output + ": " +
                     capture_failure_reason("ffmpeg", messages),
                 1);
}

void finish_video()
{
    wait_for_ffmpeg(capture.encoder);
    const bool webm = ends_with(capture.final_path.string(), ".webm");
    const bool mp4 = ends_with(capture.final_path.string(), ".mp4");
    CaptureChild mux;
    if (!capture_spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                        capture.video_only.string(), "-i", capture.audio_path.string(), "-c:v",
                        "copy", "-c:a",
                        webm  ? "libopus"
                        : mp4 ? "aac"
                              : "flac",
                        "-shortest", capture.work_path.string()},
                       false, mux))
        stop_now(std::string("cannot start ffmpeg: ") + std::strerror(errno), 1);
    wait_for_ffmpeg(mux);
    std::error_code ec;
    fs::remove(capture.video_only, ec);
    fs::remove(capture.audio_path, ec);
}

void write_marks()
{
    const auto failed = [](int error_number) {
        stop_now("cannot write " + capture.options.marks + ": " +
                     std::strerror(error_number ? error_number : EIO),
                 1);
    };
    const bool to_stdout = capture.options.marks == "-";
    // In place: the device or FIFO itself (opened for writing, truncated), never replaced.
    FILE* f = to_stdout ? stdout
                        : std::fopen(capture.marks_in_place ? capture.marks_final.c_str()
                                                            : capture.marks_work.c_str(),
                                     "w");
    if (!f)
        failed(errno);
    std::fputs("# sample frame (since the music started) and the first channel's instrument from "
               "there on\n",
               f);
    for (const InstrumentMark& m : capture.marks)
        std::fprintf(f, "%llu %d\n", static_cast<unsigned long long>(m.position), m.instrument);
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    const int error_number = errno;
    if ((!to_stdout && std::fclose(f) != 0) || !ok)
        failed(ok ? errno : error_number);
}

// Copies the finished working file to standard output or to the output written in place.
void copy_in_place()
{
    const int in = ::open(capture.work_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = capture.copy_to == "-"
                        ? STDOUT_FILENO
                        : ::open(capture.copy_to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int error_number = in < 0 || out < 0 ? errno : 0;
    char buf[65536];
    while (error_number == 0) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_number = n < 0 ? errno : 0;
            break;
        }
        if (!capture_write_all(out, buf, size_t(n)))
            error_number = errno ? errno : EIO;
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0 && out != STDOUT_FILENO && ::close(out) != 0 && error_number == 0)
        error_number = errno;
    if (error_number)
        stop_on_write_error(error_number);
}

// Frames into a folder that was there: each file of the working folder moves up into it.
void move_frames_up()
{
    std::error_code ec;
    for (fs::directory_iterator it(capture.work_path, ec), end; !ec && it != end;
         it.increment(ec)) {
        fs::rename(it->path(), capture.final_path / it->path().filename(), ec);
        if (ec)
            break;
    }
    if (!ec)
        fs::remove(capture.work_path, ec);
    if (ec)
        stop_now("cannot write " + capture.options.output + ": " + ec.message(), 1);
}

void finish()
{
    check_interrupt();
    finish_frames();
    if (!wav_close(capture.wav))
        stop_on_write_error(capture.wav.error_number);
    if (!capture.marks_final.empty())
        write_marks();
    if (capture.kind == CAPTURE_VIDEO)
        finish_video();
    check_interrupt();
    // Complete: from here a signal no longer undoes the capture.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, SIG_IGN);
    std::error_code ec;
    if (!capture.copy_to.empty())
        copy_in_place();
    else if (capture.into_folder)
        move_frames_up();
    else
        fs::rename(capture.work_path, capture.final_path, ec);
    if (ec)
        stop_now("cannot write " + capture.options.output + ": " + ec.message(), 1);
    if (!capture.copy_to.empty())
        fs::remove(capture.work_path, ec);
    if (!capture.marks_work.empty()) {
        fs::rename(capture.marks_work, capture.marks_final, ec);
        if (ec)
            stop_now("cannot write " + capture.options.marks + ": " + ec.message(), 1);
        capture.marks_work.clear();
    }
    capture.work_path.clear();
    capture.audio_path.clear();
    capture.video_only.clear();
}

// Frames each segment shows on the virtual clock (one a refresh), for the progress bar. They
// follow from the timeline's limits and counters; segment 8 runs until four times its limit,
// the span of "pallot.3ds", has passed.
void expect_frames(float pallot_limit)
{
    const uint64_t nominal[TIMELINE_SEGMENTS] = {1041, 361, 361, 1440, 961, 2081,
                                                 2240, 801, 401, 200,  1};
    std::memcpy(capture.expected, nominal, sizeof nominal);
    capture.expected[7] = uint64_t(4.0f * pallot_limit) + 1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool help = false;
    if (!parse_options(argc, argv, capture.options, help))
        return std::fputs("(retrace-capture --help lists the options)\n", stderr), 2;
    if (help && capture.options.output == "--version")
        return std::printf("retrace-capture %s\n", RETRACE_VERSION), 0;
    if (help)
        return usage(stdout);
    install_signals();
    if (!choose_output())
        return 1;
    if (!capture.options.data.empty() && ::chdir(capture.options.data.c_str()) != 0)
        return fail("cannot enter the data directory " + capture.options.data + ": " +
                    std::strerror(errno)),
               1;
    const CaptureData data = capture_check_data();
    if (!data.problems.empty() && !capture.options.allow_missing) {
        std::fprintf(stderr, "retrace-capture: the data set in %s is incomplete:\n",
                     fs::current_path().c_str());
        for (const std::string& p : data.problems)
            std::fprintf(stderr, "  %s\n", p.c_str());
        std::fputs("retrace-capture: --allow-missing captures the show as it plays without them\n",
                   stderr);
        return 1;
    }
    expect_frames(data.pallot_limit);
    check_interrupt();

    if (!platform_select("headless")) {
        std::fputs("retrace-capture: the headless platform cannot be chosen (one is in use)\n",
                   stderr);
        return 1;
    }
    if (!capture.options.refresh.empty())
        ::setenv("RETRACE_REFRESH", capture.options.refresh.c_str(), 1);
    else
        ::unsetenv("RETRACE_REFRESH");
    ::unsetenv("RETRACE_ESC_AT");

    int rate = 0, channels = 0;
    music_output_format(&rate, &channels);  // the headless defaults: no set-up screen runs
    std::atexit(capture_at_exit);
    if (!open_output(rate, channels)) {
        capture_cleanup();
        capture.finished = true;
        return 1;
    }
    capture.progress = ::isatty(STDERR_FILENO);
    capture.start = capture.last_draw = SteadyClock::now();
    capture.segment = capture.options.first;
    if (!capture.options.verbose)
        draw_progress(
            false);  // the total from the start (with --verbose the show's lines come first)

    SessionOptions so;
    so.depth = capture.options.depth;
    so.first_segment = capture.options.first;
    so.last_segment = capture.options.last;
    SessionHooks hooks;
    hooks.frame = on_frame;
    hooks.audio = on_audio;
    hooks.segment_start = on_segment_start;
    hooks.any_frame = on_any_frame;
    console_begin(capture.options.verbose);
    session_play(so, hooks);
    console_end(false);
    draw_progress(true);
    finish();
    capture.finished = true;
    std::fprintf(stderr, "retrace-capture: %llu %s written to %s\n",
                 static_cast<unsigned long long>(capture.frame_count),
                 frames_word(capture.frame_count),
                 capture.copy_to == "-"    ? "standard output"
                 : capture.copy_to.empty() ? capture.final_path.c_str()
                                           : capture.copy_to.c_str());
    return 0;
}

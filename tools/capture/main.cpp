// retrace-capture: plays the show on the headless platform (virtual clock, one displayed frame
// per refresh, music rendered in lockstep) and writes what a perfect machine would have shown
// and played: PNG frames and a WAV, a WAV alone, or a video through the ffmpeg program.
#include "capture_out.h"

#include "platform/display.h"
#include "platform/music.h"
#include "runtime/session.h"
#include "runtime/timeline.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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
};

struct Capture {
    CaptureOptions options;
    CaptureKind kind = CAPTURE_FRAMES;
    fs::path final_path;   // where the result goes once complete
    fs::path work_path;    // where it is written meanwhile
    fs::path video_only;   // video: the frames before the music is added
    fs::path audio_path;   // the WAV being written
    WavWriter wav;
    FILE* encoder = nullptr;  // video: ffmpeg reading raw frames
    uint64_t frame_count = 0;
    std::string error;
    // Progress.
    bool progress = false;
    int segment = 0;
    uint64_t expected[TIMELINE_SEGMENTS] = {};
    SteadyClock::time_point start, last_draw;
};

Capture capture;

// Removes what an unfinished capture has written (under its working names only).
void capture_cleanup()
{
    std::error_code ec;
    if (capture.encoder) {
        pclose(capture.encoder);
        capture.encoder = nullptr;
    }
    if (capture.wav.file)
        wav_close(capture.wav);
    for (const fs::path& p : {capture.work_path, capture.video_only, capture.audio_path})
        if (!p.empty())
            fs::remove_all(p, ec);
}

int usage(FILE* out)
{
    std::fputs("usage: retrace-capture [options] OUTPUT\n"
               "  OUTPUT ending in /          one PNG per displayed frame and audio.wav\n"
               "  OUTPUT ending in .wav       the audio only\n"
               "  OUTPUT ending in .mp4, .mkv or .webm   a video through ffmpeg\n"
               "options:\n"
               "  --data DIR       the data directory (default: the current one)\n"
               "  --depth N        15, 16 or 32 bits per pixel, as the mode menu (default 32)\n"
               "  --segments A-B   capture segments A to B (1-11; the show plays from the start)\n"
               "  --refresh HZ     the display refresh, as RETRACE_REFRESH (default 70)\n"
               "  --scale N        video size 320N x 240N, nearest neighbour (default 4)\n",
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
        if (a == "-h" || a == "--help") {
            help = true;
            return true;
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
            const std::string f = s.substr(0, dash), l = dash == std::string::npos ? f : s.substr(dash + 1);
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
        } else if (a == "--scale" && has_value) {
            if (!parse_number(argv[++i], 1, 16, v))
                return fail("--scale takes 1 to 16");
            o.scale = uint32_t(v);
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else if (o.output.empty()) {
            o.output = a;
        } else {
            return fail("one OUTPUT only");
        }
    }
    if (o.output.empty())
        return fail("no OUTPUT given");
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
    if (!final && now - capture.last_draw < std::chrono::milliseconds(100))
        return;
    capture.last_draw = now;
    const uint64_t total = std::max<uint64_t>(expected_total(), capture.frame_count);
    const double elapsed = std::chrono::duration<double>(now - capture.start).count();
    const double left = capture.frame_count ? elapsed * double(total - capture.frame_count) / double(capture.frame_count) : 0.0;
    const int width = 30;
    const int filled = total ? int(width * capture.frame_count / total) : 0;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(width - filled), '.');
    std::fprintf(stderr, "\r[%s] %llu/%llu frames  segment %d  %s elapsed  %s left ", bar.c_str(),
                 static_cast<unsigned long long>(capture.frame_count), static_cast<unsigned long long>(total),
                 capture.segment, clock_text(elapsed).c_str(), clock_text(left).c_str());
    if (final)
        std::fputc('\n', stderr);
}

// ---- the session's hooks ----

void on_segment_start(int segment, void*)
{
    capture.segment = segment;
    // Segment 8 lasts four times the span of its scene, known once the scene has loaded.
    if (segment == 8)
        capture.expected[7] = uint64_t(4.0f * timeline.segment_limit) + 1;
}

void on_frame(int, int, void*)
{
    if (!capture.error.empty())
        return;
    if (capture.kind == CAPTURE_WAV) {
        ++capture.frame_count;
        draw_progress(false);
        return;
    }
    const std::vector<uint8_t> rgb = display_screen_rgb();
    const DisplayScreen screen = display_screen();
    if (rgb.empty()) {
        capture.error = "the display shows no picture";
        return;
    }
    if (capture.kind == CAPTURE_FRAMES) {
        char name[32];
        std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(capture.frame_count));
        std::string error;
        if (!capture_write_png((capture.work_path / name).string(), rgb.data(), screen.width,
                               screen.height, &error))
            capture.error = error;
    } else if (capture.kind == CAPTURE_VIDEO) {
        if (std::fwrite(rgb.data(), 1, rgb.size(), capture.encoder) != rgb.size())
            capture.error = "ffmpeg stopped reading the frames";
    }
    ++capture.frame_count;
    draw_progress(false);
}

void on_audio(const int16_t* samples, size_t frames, int, void*)
{
    wav_append(capture.wav, samples, frames);
}

// ---- outputs ----

fs::path working_name(const fs::path& final_path, const std::string& extension)
{
    const std::string stem = final_path.filename().string();
    const std::string base = extension.empty() ? stem : stem.substr(0, stem.size() - extension.size());
    return final_path.parent_path() / (base + ".partial-" + std::to_string(::getpid()) + extension);
}

bool prepare_output()
{
    const std::string out = capture.options.output;
    std::string extension;
    if (ends_with(out, "/")) {
        capture.kind = CAPTURE_FRAMES;
    } else if (ends_with(out, ".wav")) {
        capture.kind = CAPTURE_WAV;
        extension = ".wav";
    } else if (ends_with(out, ".mp4") || ends_with(out, ".mkv") || ends_with(out, ".webm")) {
        capture.kind = CAPTURE_VIDEO;
        extension = out.substr(out.rfind('.'));
    } else {
        return fail("OUTPUT must end in /, .wav, .mp4, .mkv or .webm: " + out);
    }
    capture.final_path = fs::absolute(fs::path(out).lexically_normal());
    if (capture.kind == CAPTURE_FRAMES && capture.final_path.filename().empty())
        capture.final_path = capture.final_path.parent_path();
    std::error_code ec;
    if (capture.kind == CAPTURE_FRAMES && fs::exists(capture.final_path) &&
        !(fs::is_directory(capture.final_path) && fs::is_empty(capture.final_path, ec)))
        return fail(capture.final_path.string() + " exists and is not an empty directory");
    if (capture.kind == CAPTURE_VIDEO && !capture_have_ffmpeg())
        return fail("the ffmpeg program is needed for " + out + " (Debian package ffmpeg)");
    capture.work_path = working_name(capture.final_path, extension);
    if (capture.kind == CAPTURE_FRAMES) {
        if (!fs::create_directory(capture.work_path, ec))
            return fail("cannot write " + capture.final_path.string() + ": " +
                        (ec ? ec.message() : std::string("cannot create a directory there")));
        capture.audio_path = capture.work_path / "audio.wav";
    } else if (capture.kind == CAPTURE_WAV) {
        capture.audio_path = capture.work_path;
    } else {
        capture.audio_path = working_name(capture.final_path, ".wav");
        capture.video_only = working_name(capture.final_path, "-video" + extension);
    }
    return true;
}

bool start_encoder()
{
    const std::string fps = capture.options.refresh.empty() ? "70" : capture.options.refresh;
    const std::string size = std::to_string(320 * capture.options.scale) + ":" +
                             std::to_string(240 * capture.options.scale);
    const bool webm = ends_with(capture.final_path.string(), ".webm");
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s 320x200 -r " +
                      capture_quote(fps) + " -i - -vf " + capture_quote("scale=" + size + ":flags=neighbor") +
                      (webm ? " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 0 -crf 30"
                            : " -c:v libx264 -preset veryfast -crf 18") +
                      " -pix_fmt yuv420p " + capture_quote(capture.video_only.string());
    capture.encoder = popen(cmd.c_str(), "w");
    return capture.encoder != nullptr || fail("cannot start ffmpeg");
}

bool finish_video()
{
    const int status = pclose(capture.encoder);
    capture.encoder = nullptr;
    if (status != 0)
        return fail("ffmpeg could not encode the frames");
    const bool webm = ends_with(capture.final_path.string(), ".webm");
    const bool mp4 = ends_with(capture.final_path.string(), ".mp4");
    const int r = capture_run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                               capture.video_only.string(), "-i", capture.audio_path.string(), "-c:v",
                               "copy", "-c:a", webm ? "libopus" : mp4 ? "aac" : "flac", "-shortest",
                               capture.work_path.string()},
                              false);
    if (r != 0)
        return fail("ffmpeg could not add the music");
    std::error_code ec;
    fs::remove(capture.video_only, ec);
    fs::remove(capture.audio_path, ec);
    return true;
}

bool finish()
{
    if (!wav_close(capture.wav))
        return fail("cannot write " + capture.audio_path.string());
    if (capture.kind == CAPTURE_VIDEO && !finish_video())
        return false;
    std::error_code ec;
    if (capture.kind == CAPTURE_FRAMES && fs::exists(capture.final_path))
        fs::remove(capture.final_path, ec);  // an empty directory, checked at the start
    fs::rename(capture.work_path, capture.final_path, ec);
    if (ec)
        return fail("cannot write " + capture.final_path.string() + ": " + ec.message());
    capture.work_path.clear();
    capture.audio_path.clear();
    capture.video_only.clear();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool help = false;
    if (!parse_options(argc, argv, capture.options, help))
        return usage(stderr), 2;
    if (help)
        return usage(stdout);
    if (!prepare_output())
        return 1;
    std::atexit(capture_cleanup);
    if (!capture.options.data.empty() && ::chdir(capture.options.data.c_str()) != 0)
        return fail("cannot enter the data directory " + capture.options.data), 1;
    if (!fs::exists("ilvano.xm"))
        return fail("no data here (" + fs::current_path().string() + "): ilvano.xm is missing"), 1;

    ::setenv("RETRACE_PLATFORM", "headless", 1);
    if (!capture.options.refresh.empty())
        ::setenv("RETRACE_REFRESH", capture.options.refresh.c_str(), 1);
    else
        ::unsetenv("RETRACE_REFRESH");
    ::unsetenv("RETRACE_ESC_AT");

    // Nominal frames per segment on the virtual clock, for the progress bar only; segment 8's
    // is corrected when its scene has loaded.
    const uint64_t nominal[TIMELINE_SEGMENTS] = {1041, 361, 361, 1440, 961, 2081, 2240, 801, 401, 200, 1};
    std::memcpy(capture.expected, nominal, sizeof nominal);
    capture.progress = ::isatty(STDERR_FILENO);
    capture.start = capture.last_draw = SteadyClock::now();

    int rate = 0, channels = 0;
    music_output_format(&rate, &channels);  // the headless defaults: no set-up screen runs
    if (!wav_open(capture.wav, capture.audio_path.string(), rate, channels))
        return fail("cannot write " + capture.audio_path.string()), 1;
    if (capture.kind == CAPTURE_VIDEO && !start_encoder())
        return 1;

    SessionOptions so;
    so.depth = capture.options.depth;
    so.first_segment = capture.options.first;
    so.last_segment = capture.options.last;
    SessionHooks hooks;
    hooks.frame = on_frame;
    hooks.audio = on_audio;
    hooks.segment_start = on_segment_start;
    session_play(so, hooks);
    draw_progress(true);
    if (!capture.error.empty())
        return fail(capture.error), 1;
    if (!finish())
        return 1;
    std::fprintf(stderr, "retrace-capture: %llu frames written to %s\n",
                 static_cast<unsigned long long>(capture.frame_count), capture.final_path.c_str());
    return 0;
}

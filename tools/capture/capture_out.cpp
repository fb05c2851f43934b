// PNG through libpng, WAV by hand, ffmpeg as a child process.
#include "capture_out.h"
#include "tool_files.h"

#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Turns pictures and sound into files and runs child processes such as ffmpeg. Pictures are scaled
// and PNG-encoded in memory, while sound is streamed: wav_open writes a header for zero frames,
// wav_append counts what it adds, and wav_close goes back to write the real sizes. A child goes
// from capture_spawn to capture_wait and then capture_child_errors, or to capture_stop, which ends
// it and drops its messages. Two atomics shared with capture_stop_children let a child be killed
// from outside that sequence.
void png_append(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void png_no_flush(png_structp) {}

// libpng requires that an error handler does not return, so this jumps back to the setjmp in
// capture_encode_png, without the message libpng would print by default.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void png_quiet_warning(png_structp, png_const_charp) {}

}  // namespace

bool capture_encode_png(const uint8_t* rgb, uint32_t width, uint32_t height,
                        std::vector<uint8_t>& out)
{
    out.clear();
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // png_destroy_write_struct copes with either pointer being null, so one call covers both
    // failures.
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Any libpng error in the calls below lands here. out may then hold the start of a PNG, so it
    // is usable only when the function returns true.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A low zlib level, trading file size for speed; the pixels are lossless at any level.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // Rows are expected tightly packed, width * 3 bytes each with no padding.
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool capture_write_file(const std::string& path, const uint8_t* bytes, size_t n, int* error_number)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error_number = errno;
        return false;
    }
    // Cleared so that a failed write which sets no errno is seen as 0 and reported as EIO, not as
    // some older error.
    errno = 0;
    const bool written = std::fwrite(bytes, 1, n, f) == n && std::fflush(f) == 0;
    // Saved before fclose, which can change errno. An error from fclose counts only if the write
    // had succeeded, so the first cause is the one reported; buffered data can still fail at the
    // close.
    int reason = errno;
    if (std::fclose(f) != 0 && written)
        reason = errno;
    else if (written)
        return true;
    *error_number = reason ? reason : EIO;
    return false;
}

namespace {

void put_le(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void wav_failed(WavWriter& w)
{
    // Only the first failure sets error_number; later ones are mostly consequences of it.
    if (!w.failed)
        w.error_number = errno ? errno : EIO;
    w.failed = true;
}

void wav_header(uint8_t h[44], int rate, int channels, uint64_t frames)
{
    // Samples are 16-bit, hence the 2. For 100 stereo frames data is 400 and the RIFF size 436, as
    // that size leaves out the first 8 of the 44 header bytes. At 44100 Hz the byte rate is 176400
    // and the frame size 4.
    const uint32_t data = uint32_t(frames * uint64_t(channels) * 2);
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + data, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, uint32_t(channels), 2);
    put_le(h + 24, uint32_t(rate), 4);
    put_le(h + 28, uint32_t(rate * channels * 2), 4);
    put_le(h + 32, uint32_t(channels * 2), 2);
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data, 4);
}

}  // namespace

bool wav_open(WavWriter& w, const std::string& path, int rate, int channels)
{
    w = WavWriter{};
    w.rate = rate;
    w.channels = channels;
    w.file = std::fopen(path.c_str(), "wb");
    if (!w.file) {
        w.failed = true;
        w.error_number = errno;
        return false;
    }
    uint8_t h[44];
    wav_header(h, rate, channels, 0);
    // If this fails the file stays open, so wav_close is still needed to release it.
    if (std::fwrite(h, 1, 44, w.file) != 44)
        wav_failed(w);
    return !w.failed;
}

bool wav_append(WavWriter& w, const int16_t* samples, size_t frames)
{
    if (!w.file || w.failed)
        return false;
    const size_t n = frames * size_t(w.channels);
    std::vector<uint8_t> bytes(n * 2);
    // Bytes are laid out one by one, so the file is little-endian on any host: sample -2 becomes
    // FE FF.
    for (size_t i = 0; i < n; ++i)
        put_le(&bytes[2 * i], uint16_t(samples[i]), 2);
    if (std::fwrite(bytes.data(), 1, bytes.size(), w.file) != bytes.size())
        wav_failed(w);
    w.frames += frames;
    return !w.failed;
}

bool wav_close(WavWriter& w)
{
    if (!w.file)
        return false;
    uint8_t h[44];
    wav_header(h, w.rate, w.channels, w.frames);
    // After an earlier failure the header is not rewritten, but the file is still closed below and
    // the result is false.
    if (!w.failed && (std::fseek(w.file, 0, SEEK_SET) != 0 || std::fwrite(h, 1, 44, w.file) != 44))
        wav_failed(w);
    if (std::fclose(w.file) != 0 && !w.failed)
        wav_failed(w);
    w.file = nullptr;
    return !w.failed;
}

void capture_scale(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t out_width,
                   uint32_t out_height, std::vector<uint8_t>& out)
{
    out.resize(size_t(out_width) * out_height * 3);
    for (uint32_t y = 0; y < out_height; ++y) {
        // Nearest-neighbour choice, rounding down: going from 200 rows to 480, output row 3 takes
        // source row 3 * 200 / 480 = 1. As y is below out_height the result stays below height.
        // The product is 64-bit so that large sizes cannot overflow it.
        const uint8_t* row = rgb + size_t(uint64_t(y) * height / out_height) * width * 3;
        uint8_t* o = &out[size_t(y) * out_width * 3];
        for (uint32_t x = 0; x < out_width; ++x) {
            const uint8_t* p = row + size_t(uint64_t(x) * width / out_width) * 3;
            o[3 * x] = p[0];
            o[3 * x + 1] = p[1];
            o[3 * x + 2] = p[2];
        }
    }
}

namespace {

// Holds one pid, that of the latest child started, or 0 when none is waited for.
std::atomic<int> running_child{0};
// Never cleared: once set, each later capture_spawn kills its child at once.
std::atomic<bool> children_stopped{false};

}  // namespace

bool capture_spawn(const std::vector<std::string>& args, bool with_input, CaptureChild& child)
{
    // Overwrites the old contents without closing anything, so a previous child must have been
    // finished first. args must begin with the program's name.
    child = CaptureChild{};
    // Close-on-exec keeps both pipe ends out of the child except for the copy dup2 makes as its
    // stdin. If the child inherited the write end, it would never see the end of its own input.
    int in[2] = {-1, -1};
    if (with_input && ::pipe2(in, O_CLOEXEC) != 0)
        return false;
    // An in-memory file takes stderr, so a talkative child cannot block on a full pipe while
    // nobody reads. If it cannot be created, the messages go to /dev/null.
    child.errors = ::memfd_create("capture-child-errors", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (with_input)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (child.errors >= 0)
        posix_spawn_file_actions_adddup2(&actions, child.errors, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t defaults, none;
    // Ignored signals and the signal mask survive an exec, so both are reset to let the child
    // react normally.
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // A group of its own keeps a Ctrl-C at the terminal from reaching the child directly.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns the error as its value instead of through errno; errno is set from r only after the
    // closes below.
    const int r = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent drops its read end; while it stayed open, writing to a dead child would not fail
    // with EPIPE.
    if (with_input)
        ::close(in[0]);
    if (r != 0) {
        if (with_input)
            ::close(in[1]);
        if (child.errors >= 0)
            ::close(child.errors);
        child = CaptureChild{};
        errno = r;
        return false;
    }
    child.pid = pid;
    child.input = with_input ? in[1] : -1;
    running_child.store(pid);
    // After the store: either a handler that runs now finds the pid, or this sees its flag.
    if (children_stopped.load())
        ::kill(pid, SIGKILL);
    return true;
}

int capture_wait(CaptureChild& child)
{
    // Closing the input first gives the child its end of file; one that reads until then would
    // otherwise never exit, and waitpid would hang.
    if (child.input >= 0) {
        ::close(child.input);
        child.input = -1;
    }
    if (child.pid <= 0)
        return -1;
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(child.pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // From here capture_stop_children finds 0 and sends no signal.
    running_child.store(0);
    child.pid = -1;
    if (r < 0)
        return -1;
    // The shell's convention: a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void capture_stop(CaptureChild& child)
{
    if (child.pid > 0)
        ::kill(child.pid, SIGKILL);
    capture_wait(child);
    if (child.errors >= 0) {
        ::close(child.errors);
        child.errors = -1;
    }
}

std::string capture_child_errors(CaptureChild& child)
{
    std::string text;
    if (child.errors < 0)
        return text;
    char buf[4096];
    ssize_t n;
    // The descriptor shares its file offset with the child's stderr, which stands at the end of
    // what was written, so it must be rewound. Call this after capture_wait to get the whole text;
    // the descriptor is closed, and a second call returns an empty string.
    if (::lseek(child.errors, 0, SEEK_SET) == 0)
        while ((n = ::read(child.errors, buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
    ::close(child.errors);
    child.errors = -1;
    return text;
}

void capture_stop_children()
{
    children_stopped.store(true);
    // The test matters: kill with pid 0 would signal the caller's own process group.
    if (const int pid = running_child.load(); pid > 0)
        ::kill(pid, SIGKILL);
}

bool capture_write_all(int fd, const void* bytes, size_t n)
{
    return tool_write_all(fd, bytes, n);
}

std::string capture_failure_reason(const std::string& program, const std::string& messages)
{
    // The errors a write of the output can meet; the earliest named in the messages wins.
    size_t best = std::string::npos;
    std::string reason;
    for (int e : {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM, EIO, ENOENT, ENOTDIR, EISDIR}) {
        const size_t at = messages.find(std::strerror(e));
        // A text that is not found gives npos, which is never below best.
        if (at < best) {
            best = at;
            reason = std::strerror(e);
        }
    }
    if (!reason.empty())
        return reason;
    // Otherwise the last non-blank line is used: "a\nb\n" from ffmpeg gives "ffmpeg: b".
    const size_t end = messages.find_last_not_of(" \r\n");
    if (end == std::string::npos)
        return program + " failed without a message";
    const size_t newline = messages.rfind('\n', end);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return program + ": " + messages.substr(begin, end + 1 - begin);
}

bool capture_have_ffmpeg()
{
    CaptureChild child;
    if (!capture_spawn({"ffmpeg", "-version"}, false, child))
        return false;
    const int status = capture_wait(child);
    // Called only to close the descriptor; the text is dropped.
    capture_child_errors(child);
    return status == 0;
}

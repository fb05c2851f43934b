// The kernel object, krnl.cfg, the mode menu, krnl.log and the fatal path.
#include "kernel/krnl.h"

#include "platform/console.h"
#include "platform/display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

FILE* log_file = nullptr;

// One driver per program: krnl_init resets these to their defaults ("creates" them).
VbeDriver driver_storage;
ModeRequest request_storage;

// The code-page-437 box characters of the menu, or their Unicode equivalents.
const char* box_char(uint8_t cp437)
{
    bool utf8 = console_is_utf8();
    switch (cp437) {
    case 0xC3:
        return utf8 ? "\u251C" : "\xC3";
    case 0xC0:
        return utf8 ? "\u2514" : "\xC0";
    default:
        return "?";
    }
}

void shutdown_video(uint32_t no_video)
{
    if (no_video == 0) {
        vbe_set_mode(VBE_MODE_TEXT, 0, 0);
        vbe_restore();
    }
    krnl_log_close();
}

[[noreturn]] void fatal_path(uint32_t no_video, const char* message)
{
    krnl_log_write(message);
    shutdown_video(no_video);
    std::printf("%s\n", message);
    std::fflush(stdout);
    std::exit(KRNL_EXIT_CODE);
}

// The 8-bit modes: the kernel's own DAC palette (entry 0 black, entries 3-255 random 6-bit
// components, 1 and 2 left as the card had them) and the colour cube mapping every 15-bit
// colour to the nearest entry by the sum of component differences, or entry 0 when even the
// nearest is 192 or more away.
void build_index_table(Kernel* kernel)
{
    uint8_t dac[768];
    display_get_dac(dac);
    dac[0] = dac[1] = dac[2] = 0;
    uint32_t seed = 1;  // a fixed sequence: the same colours every run
    for (int i = 3 * 3; i < 768; ++i) {
        seed = seed * 1103515245u + 12345u;
        dac[i] = uint8_t((seed >> 16) & 63);
    }
    display_set_dac(dac);
    kernel->index_table.assign(KRNL_INDEX_TABLE_BYTES, 0);
    for (uint32_t c = 0; c < KRNL_INDEX_TABLE_BYTES; ++c) {
        int r = int((c >> 10) & 31) * 2, g = int((c >> 5) & 31) * 2, b = int(c & 31) * 2;
        int best = 0, best_sum = 1 << 30;
        for (int e = 0; e < 256; ++e) {
            int sum = std::abs(dac[3 * e] - r) + std::abs(dac[3 * e + 1] - g) +
                      std::abs(dac[3 * e + 2] - b);
            if (sum < best_sum) {
                best_sum = sum;
                best = e;
            }
        }
        kernel->index_table[c] = uint8_t(best_sum < 192 ? best : 0);
    }
}

// One "%u" as the 32-bit C library reads it: white space skipped (new lines too), an optional
// sign, then decimal digits up to the first other character, which stays unread. A value
// beyond 32 bits reads as 4294967295 whatever its sign; otherwise '-' negates modulo 2^32
// ("-1" is 4294967295). False, with the value left alone, when no digit comes. The host's own
// scanf would wrap 4294967296 to 0 on a 64-bit machine.
bool read_unsigned(FILE* f, uint32_t& value)
{
    auto is_space = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    int c;
    do
        c = std::fgetc(f);
    while (c != EOF && is_space(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::fgetc(f);
    }
    if (c < '0' || c > '9')
        return false;
    uint64_t magnitude = 0;
    for (; c >= '0' && c <= '9'; c = std::fgetc(f))
        magnitude =
            std::min<uint64_t>(magnitude * 10 + uint64_t(c - '0'), uint64_t(UINT32_MAX) + 1);
    if (c != EOF)
        std::ungetc(c, f);  // the character after the number is the next one to read
    if (magnitude > UINT32_MAX)
        value = UINT32_MAX;
    else
        value = negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
    return true;
}

}  // namespace

void krnl_log_open()
{
    if (!log_file)
        log_file = std::fopen("krnl.log", "a");
}

void krnl_log_write(const char* text)
{
    if (!log_file)
        return;
    std::fputs(text, log_file);
    std::fflush(log_file);
}

void krnl_log_close()
{
    if (log_file)
        std::fclose(log_file);
    log_file = nullptr;
}

namespace {

// The window's display went away mid-run: the display failure it is, by the fatal path.
[[noreturn]] void display_lost(const char* message)
{
    fatal_path(request_storage.no_video, message);
}

// Steps 1 to 3 of the start-up: a fresh driver and request with their defaults, the log open.
void start_kernel(Kernel* kernel)
{
    display_on_lost(display_lost);
    request_storage = ModeRequest{};
    driver_storage = VbeDriver{};
    driver_storage.request = &request_storage;
    kernel->driver = &driver_storage;
    kernel->width = 320;
    kernel->height = 200;
    kernel->depth = 16;
    kernel->no_video = 0;
    krnl_log_open();
}

void set_mode(Kernel* kernel)
{
    vbe_set_requested_mode(kernel->driver);
    if (vbe_current().depth == 8)
        build_index_table(kernel);
}

}  // namespace

void krnl_init(Kernel* kernel)
{
    start_kernel(kernel);
    krnl_read_cfg(kernel->driver);
    krnl_mode_menu(kernel->driver);
    set_mode(kernel);
}

void krnl_init_mode(Kernel* kernel, uint32_t width, uint32_t height, uint32_t depth)
{
    start_kernel(kernel);
    request_storage.width = width;
    request_storage.height = height;
    request_storage.depth = depth;
    set_mode(kernel);
}

void krnl_shutdown(Kernel* kernel) { shutdown_video(kernel->no_video); }
void krnl_shutdown(ModeRequest* request) { shutdown_video(request->no_video); }

void krnl_fatal(Kernel* kernel, const char* message) { fatal_path(kernel->no_video, message); }
void krnl_fatal(ModeRequest* request, const char* message)
{
    fatal_path(request->no_video, message);
}

void krnl_read_cfg(VbeDriver* driver)
{
    // A folder of that name is no configuration file (DOS cannot open one either).
    std::error_code ec;
    FILE* f = std::filesystem::is_directory("krnl.cfg", ec) ? nullptr : std::fopen("krnl.cfg", "r");
    if (!f) {
        driver->configured = 0;
        return;
    }
    std::printf("krnl.cfg found!\n");
    std::fflush(stdout);
    driver->configured = 1;
    ModeRequest* r = driver->request;
    // "%u %u %u": width, height, depth; reading stops at the first text that is no number and
    // the values not read keep their defaults.
    for (uint32_t* field : {&r->width, &r->height, &r->depth})
        if (!read_unsigned(f, *field))
            break;
    if (r->width == 0 || r->height == 0 || r->depth == 0) {
        std::fclose(f);
        krnl_fatal(r, "Error in Krnl.cfg\n");
    }
    std::fclose(f);
}

void krnl_print_banner(ModeRequest* request)
{
    std::printf("\nkernel version %.2f\n", KRNL_VERSION);
    std::printf("\nretrace demo system: 320-pixel VESA 2.0 linear frame buffer modes\n");
    std::printf("\nSelect videomode:\n");
    static constexpr uint32_t depths[] = {15, 16, 32};
    for (uint32_t depth : depths) {
        std::printf("   %s %u.320x%ux%ubpp\n", box_char(0xC3), request->menu_count, 200u, depth);
        ++request->menu_count;
    }
    std::printf("   %s X.exit\n", box_char(0xC0));
    std::fflush(stdout);
}

void krnl_mode_menu(VbeDriver* driver)
{
    if (driver->configured == 1)
        return;
    ModeRequest* r = driver->request;
    krnl_print_banner(r);
    int key = console_read_key();
    static constexpr struct {
        int key;
        uint32_t depth;
    } choices[] = {{'0', 15}, {'1', 16}, {'2', 32}};
    for (const auto& c : choices)
        if (key == c.key) {
            r->width = 320;
            r->height = 200;
            r->depth = c.depth;
            r->no_video = driver->configured;
            return;
        }
    krnl_fatal(r, "User exit!\n");
}

// Headless keys: only those posted by tests, and RETRACE_ESC_AT=N, which makes Esc the latest
// key event once N frames have been presented (0: from the start).
#include "platform/display.h"
#include "platform/input.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>

namespace {

// RETRACE_ESC_AT, read once; -1 when unset or not a number.
long long esc_at()
{
    static long long value = [] {
        const char* v = std::getenv("RETRACE_ESC_AT");
        if (!v || !*v)
            return -1LL;
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(v, &end, 10);
        if (*end != 0 || n < 0 || errno != 0) {
            platform_warn_env("RETRACE_ESC_AT", v, "a frame number (0 or more)");
            return -1LL;
        }
        return n;
    }();
    return value;
}

uint8_t scripted_latest_key()
{
    const long long n = esc_at();
    if (n >= 0 && display_screen().presented >= uint64_t(n))
        return INPUT_SCAN_ESC;
    return input_posted_key();
}

}  // namespace

const InputOps input_scripted = {"scripted", scripted_latest_key};

// The latest key event, as the keyboard controller's data port would show it.
#include "platform/input.h"

#include "platform/display.h"
#include "platform/platform_env.h"

#include <cstdlib>

namespace {

uint8_t latest = 0;
bool esc_pending = false;  // an Esc press not read yet
bool window_closed = false;

// Headless: RETRACE_ESC_AT=N, read once; -1 when unset or not a number.
long long esc_at()
{
    static long long value = [] {
        const char* v = std::getenv("RETRACE_ESC_AT");
        if (!v || !*v)
            return -1LL;
        char* end = nullptr;
        long long n = std::strtoll(v, &end, 10);
        return (*end == 0 && n >= 0) ? n : -1LL;
    }();
    return value;
}

} // namespace

// Closing the show's window: Esc from now on.
void input_window_closed() { window_closed = true; }

void input_post_scancode(uint8_t code)
{
    latest = code;
    if (code == INPUT_SCAN_ESC)
        esc_pending = true;
}

uint8_t input_latest_key()
{
    if (window_closed)
        return INPUT_SCAN_ESC;
    if (platform_is_headless()) {
        long long n = esc_at();
        if (n >= 0 && display_screen().presented >= uint64_t(n))
            return INPUT_SCAN_ESC;
    }
    if (esc_pending) {
        esc_pending = false;
        return INPUT_SCAN_ESC;
    }
    return latest;
}

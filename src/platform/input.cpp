// The latest key event, as the keyboard controller's data port would show it. The events are
// posted here; the platform's input variant (input_window.cpp, input_scripted.cpp) reads them.
#include "platform/input.h"

#include "platform/platform.h"

#include <atomic>

namespace {

uint8_t latest = 0;
bool esc_pending = false;            // an Esc press not read yet
std::atomic<bool> signalled{false};  // SIGINT or SIGTERM came: Esc from now on

}  // namespace

void input_post_signal() { signalled.store(true); }

void input_post_scancode(uint8_t code)
{
    latest = code;
    if (code == INPUT_SCAN_ESC)
        esc_pending = true;
}

uint8_t input_posted_key()
{
    if (signalled.load())
        return INPUT_SCAN_ESC;
    if (esc_pending) {
        esc_pending = false;
        return INPUT_SCAN_ESC;
    }
    return latest;
}

uint8_t input_latest_key() { return platform().input->latest_key(); }

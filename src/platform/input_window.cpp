// The window's keys: the events display_window.cpp pumps, and closing the window as Esc.
#include "platform/display_window.h"
#include "platform/input.h"
#include "platform/platform.h"

namespace {

bool window_closed = false;

// The events are read here too, not only when a frame is presented: a key pressed while the
// show was loading is seen at the next test.
uint8_t window_latest_key()
{
    display_window_pump();
    return window_closed ? INPUT_SCAN_ESC : input_posted_key();
}

}  // namespace

void input_window_closed() { window_closed = true; }

const InputOps input_window = {"window", window_latest_key};

// The keyboard as the show sees it: the latest key event, as a PC keyboard controller's data
// port would deliver it (set 1 scan codes: a make code on press, make | 80h on release).
//
// Real: key events of the show's window, pumped by display_present. An Esc press is held
// until it has been read once, so a short tap between two frames is not lost; closing the
// window counts as Esc for the rest of the run.
// Headless: no key events, except RETRACE_ESC_AT=N, which makes Esc the latest key event once
// N frames have been presented (0: from the start).
#pragma once

#include <cstdint>

inline constexpr uint8_t INPUT_SCAN_ESC = 0x01;

// The latest scan code (0 before any key event).
uint8_t input_latest_key();
// Records a key event (used by the window's event pump and by tests).
void input_post_scancode(uint8_t code);
// Esc for the rest of the run (SIGINT, SIGTERM: console_catch_signals). Safe in a signal handler.
void input_post_signal();

// The text console: one key read without echo and without Enter, text mode 3, and the
// character set the console shows.
#pragma once

inline constexpr int CONSOLE_NO_KEY = -1;  // end of input: no menu accepts it
inline constexpr int CONSOLE_KEY_ESC = 27;

// One key from standard input: on a terminal read in non-canonical mode without echo (the
// terminal's settings are restored afterwards); from a pipe or file the next byte. End of
// input or a read error gives CONSOLE_NO_KEY.
int console_read_key();
// SIGINT and SIGTERM (Ctrl+C, kill) from now on: during a console_read_key on a terminal they
// end the program at once, the terminal's settings restored, with exit code 128 + the signal
// (130 for Ctrl+C); at any other time they are Esc for the rest of the run, as closing the
// window is. The show calls it first thing.
void console_catch_signals();
// Text mode 3: the show's window goes away and, when standard output is a terminal, the
// terminal is cleared.
void console_text_mode();
// True when the console shows UTF-8 (the locale named by LC_ALL, LC_CTYPE or LANG): the
// code-page-437 box characters are then printed as their Unicode equivalents.
bool console_is_utf8();

// The page around the show in a browser: the calls the web variants of the platform make into
// the program's JavaScript (web/program.js), which paints the canvas and reads the marks of the
// pre-rendered music, and through it into the page's (web/page.js), which owns the Web Audio
// output, the keys and the start gesture.
#pragma once

#include <cstddef>
#include <cstdint>

enum { WEB_KEY_DOWN = 1, WEB_KEY_UP = 2 };

// JavaScript functions have C linkage.
extern "C" {

// N of ?frame=N, or -1 in normal mode.
int32_t web_requested_frame();

// Shows width x height pixels on the canvas, as the canvas keeps them: R, G, B and 255 bytes.
// The page reads them where they are (it paints at the display's next frame, and hashes the
// shown frame when paused): they stay until the next call.
void web_show_rgba(const uint8_t* rgba, uint32_t width, uint32_t height);
// Text mode: the canvas gives way to the page's text.
void web_text_mode();
// Shows the card's current picture (display_canvas.cpp).
void web_window_draw();

// True when the music and its marks have been fetched (and, in normal mode, decoded).
bool web_music_ready();
// Waits for the click that allows sound, then starts the music from its first sample.
void web_music_begin();
void web_music_end();
// Seconds of music heard since web_music_begin (0 before it and in deterministic mode); during
// a seek, the seconds of the ticks run.
double web_music_seconds();
// The sample frames heard at `rate` a second: during a seek exactly the ticks run times rate /
// 70, as the deterministic page counts them.
double web_music_heard(uint32_t rate);
// The clock ticks a seek runs through before the music starts (index.html?t=SECONDS), 0 for none.
double web_seek_ticks();
// True while a seek runs the ticks before its moment.
bool web_seeking();
// The segment a seek lands in, from the chapters; -1 when they are not known.
int32_t web_seek_segment();
// The instrument of channel 1's last started note from sample frame `position` on (-1 before
// its first note), from the marks written with the music.
int32_t web_music_instrument_at(double position);

// Lets the browser run its own work (deterministic mode, now and then).
void web_yield();
// Sleeps until `seconds` of music have been heard (normal mode).
void web_sleep_until(double seconds);
// Stops the program here for good: the page keeps what it shows.
void web_halt();

// The next key the page passed on (KeyboardEvent.code into `code`, `size` bytes with its end):
// WEB_KEY_DOWN or WEB_KEY_UP, or 0 when none is left.
int web_take_key(char* code, int size);

// The page's counters: a frame of the show presented, a refresh of the clock.
void web_count_frame(int segment, int segment_frame);
void web_count_tick();
// Deterministic mode: frame N's fingerprint (or the end of the show before frame N).
void web_report_frame(int32_t frame, const char* sha256_hex);
void web_report_past_end(int32_t frame, int32_t frames);

}  // extern "C"

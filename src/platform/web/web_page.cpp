// The page's side of the web platform: thin calls into Module.retrace (web/program.js). The
// waits suspend the program through Asyncify (their names are listed in web/CMakeLists.txt).
#include "platform/web/web_page.h"

#include <emscripten.h>

// The page's side is JavaScript: kept as written, not laid out as C++.
// clang-format off
EM_JS(int32_t, web_requested_frame, (), { return Module.retrace.frame; });
// The pointer is a byte offset into the program's memory, so subarray gives a view of width *
// height * 4 bytes, not a copy: 320 x 200 spans 256000.
EM_JS(void, web_show_rgba, (const uint8_t* rgba, uint32_t width, uint32_t height),
      { Module.retrace.showRgba(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height); });
EM_JS(void, web_text_mode, (), { Module.retrace.textMode(); });
// The ? 1 : 0 turns whatever truthy or falsy value the page gives into a plain int, which
// web_music_ready makes a bool.
EM_JS(int, web_page_music_ready, (), { return Module.retrace.musicReady() ? 1 : 0; });
// The program stays suspended until musicBegin's promise settles, so recording_play returns only
// then.
EM_JS(void, web_music_begin, (), { return Asyncify.handleAsync(async () => { await Module.retrace.musicBegin(); }); });
EM_JS(void, web_music_end, (), { Module.retrace.musicEnd(); });
EM_JS(double, web_music_seconds, (), { return Module.retrace.musicSeconds(); });
EM_JS(double, web_music_heard, (uint32_t rate), { return Module.retrace.musicHeard(rate); });
EM_JS(double, web_seek_ticks, (), { return Module.retrace.seekTicks(); });
EM_JS(int, web_page_seeking, (), { return Module.retrace.seeking() ? 1 : 0; });
EM_JS(int32_t, web_seek_segment, (), { return Module.retrace.seekSegment(); });
EM_JS(int32_t, web_music_instrument_at, (double position), { return Module.retrace.instrumentAt(position); });
EM_JS(void, web_yield, (), { return Asyncify.handleAsync(async () => { await Module.retrace.yieldToPage(); }); });
// The time is a position in the music, not a delay: audio_wait_change at rate 70000 with 69 ticks
// run passes 70 * 1000 / 70000 = 1.0.
EM_JS(void, web_sleep_until, (double seconds), {
    return Asyncify.handleAsync(async () => { await Module.retrace.sleepUntil(seconds); });
});
// This promise never settles, so no code after the call runs, destructors included.
EM_JS(void, web_halt, (), { return Asyncify.handleAsync(async () => { await new Promise(() => {}); }); });
// The results 1 and 2 must match WEB_KEY_DOWN and WEB_KEY_UP. With no key left, `code` is not
// written; a name too long for `size` is cut but still ends in a zero.
EM_JS(int, web_take_key, (char* code, int size), {
    const key = Module.retrace.takeKey();
    if (!key)
        return 0;
    stringToUTF8(key.code, code, size);
    return key.down ? 1 : 2;
});
EM_JS(void, web_count_frame, (int segment, int segment_frame), { Module.retrace.countFrame(segment, segment_frame); });
EM_JS(void, web_count_tick, (), { Module.retrace.countTick(); });
EM_JS(void, web_report_frame, (int32_t frame, const char* hex), { Module.retrace.reportFrame(frame, UTF8ToString(hex)); });
EM_JS(void, web_report_past_end, (int32_t frame, int32_t frames), { Module.retrace.reportPastEnd(frame, frames); });
// clang-format on

bool web_music_ready() { return web_page_music_ready() != 0; }
bool web_seeking() { return web_page_seeking() != 0; }

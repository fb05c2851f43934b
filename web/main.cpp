// The show in a browser: the headless session's start-up and timeline on the web platform,
// in 32 bits per pixel without the mode menu. index.html?frame=N stops at displayed frame N
// (numbered from 0 as retrace-capture numbers its PNGs), shows it and reports the SHA-256 of
// its 320 x 200 RGB bytes.
#include "platform/display.h"
#include "platform/web/web_page.h"
#include "runtime/session.h"
#include "sha256.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void web_window_draw();  // platform/web/display_canvas.cpp

namespace {

constexpr char WEB_DATA_DIR[] = "/data";  // where the page puts the data set

int32_t requested = -1;
int32_t shown = 0;

void web_frame(int segment, int segment_frame, void*)
{
    web_count_frame(segment, segment_frame);
    if (shown == requested) {
        web_window_draw();
        const std::vector<uint8_t> rgb = display_screen_rgb();
        web_report_frame(requested, sha256_hex(rgb.data(), rgb.size()).c_str());
        web_halt();
    }
    ++shown;
}

}  // namespace

int main()
{
    if (chdir(WEB_DATA_DIR) != 0) {
        std::printf("retrace: the data set is missing\n");
        return 1;
    }
    requested = web_requested_frame();
    SessionHooks hooks;
    hooks.frame = web_frame;
    // A seek on its way shows nothing until its moment: the frames it runs through draw only
    // what the frames from its moment on depend on.
    hooks.unseen = [](void*) { return web_seeking() ? web_seek_segment() : 0; };
    const int code = session_play(SessionOptions{}, hooks);
    if (requested >= 0)
        web_report_past_end(requested, shown);
    // Through exit(), as Esc leaves: the page's end (the music's context closed, the state
    // "ended") is the same for every way out.
    std::exit(code);
}

// The show's picture in a browser: the virtual card's picture on the page's canvas (the page
// scales it to 4:3). The deterministic page draws only the frame asked for: its clock runs far
// ahead of any display.
#include "platform/display_internal.h"
#include "platform/platform.h"
#include "platform/web/web_page.h"

#include <vector>

namespace {

// The picture in the canvas's byte order; the page shows it from here, without a copy.
std::vector<uint32_t> rgba;

bool canvas_open(std::string&) { return true; }

void canvas_set_mode(uint32_t, uint32_t) {}
// A seek on its way shows nothing: the picture is not even decoded.
void canvas_present()
{
    if (!web_seeking())
        web_window_draw();
}
void nothing() {}
void canvas_close() { web_text_mode(); }

}  // namespace

void web_window_draw()
{
    uint32_t width = 0, height = 0;
    if (!display_decode_rgba(rgba, width, height))
        return;
    web_show_rgba(reinterpret_cast<const uint8_t*>(rgba.data()), width, height);
}

const DisplayOps display_canvas = {"canvas", canvas_open, canvas_set_mode, canvas_present,
                                   canvas_close};
const DisplayOps display_canvas_frame = {"canvas-frame", canvas_open, canvas_set_mode, nothing,
                                         canvas_close};

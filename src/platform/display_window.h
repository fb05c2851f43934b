// The window variant of the real platform: the show's window (display_window.cpp) and its keys
// (input_window.cpp). Their entries, display_window and input_window, are in platform.h with
// the others; this header holds what the two files call of each other and what the tests and
// benchmarks choose of the window.
#pragma once

// How the window draws: SDL's GL renderer, or the picture scaled on the processor straight
// into the window's own pixels, handed to the X server as they are (WINDOW_RENDERER_SOFTWARE).
// WINDOW_RENDERER_AUTO (the default) takes GL unless GL itself runs on the processor (Mesa's
// llvmpipe and softpipe, as under Xvfb), where scaling a 960 x 720 window costs more than a
// core; SDL_RENDER_DRIVER set by the user wins over either (any of SDL's renderers, its
// software one included). Takes effect at the next open.
enum WindowRenderer { WINDOW_RENDERER_AUTO, WINDOW_RENDERER_SOFTWARE, WINDOW_RENDERER_GL };
void display_window_use(WindowRenderer renderer);
// The renderer the open window draws with ("opengl", "software", ...; "surface" when the
// picture is scaled into the window's own pixels; "" when none is open).
const char* display_window_renderer();
// Reads the window's pending events (keys, close) without presenting.
void display_window_pump();
// Closing the show's window is Esc from now on (input_window.cpp).
void input_window_closed();

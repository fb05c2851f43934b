// The show's window: the virtual card's picture scaled to 4:3 (the shape of the monitors the
// 320-pixel modes were made for), resizable, Alt+Enter for fullscreen. Key events become
// scan codes for the show's Esc test; closing the window counts as Esc.
#include "platform/display_internal.h"
#include "platform/display_window.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/window_scale.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int WINDOW_W = 960;
constexpr int WINDOW_H = 720;

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;  // the mode's pixels
uint32_t texture_w = 0, texture_h = 0;
// The picture blown up by whole factors (each pixel a sharp block), then scaled smoothly to
// the window: no uneven rows or columns at sizes that are not multiples of the mode.
SDL_Texture* scaled = nullptr;
int scaled_w = 0, scaled_h = 0;
std::vector<uint32_t> pixels;
// Without a renderer the picture is scaled here, straight into the window's own pixels (the
// same look: whole-factor blocks, smooth only where the window's size forces it).
bool own_pixels = false;
ScaleWork scale_work;
std::vector<uint32_t> converted;  // the scaled picture, for windows whose pixels are not 32-bit
WindowRenderer wanted = WINDOW_RENDERER_AUTO;
// The X server went away: nothing of the window may be touched again (each call would only
// report the loss once more).
bool display_gone = false;

// Xlib ends the process with code 1 and a line of its own when the connection to the server
// breaks (the server killed, an ssh X connection dropped); the show ends on its display
// failure path instead. Never returns.
int on_x_connection_lost(void*)
{
    display_gone = true;
    const char* name = std::getenv("DISPLAY");
    std::string message =
        std::string("retrace: the display was lost (the connection to the X server") +
        (name && *name ? std::string(" ") + name : std::string()) + " broke)";
    if (DisplayLostHandler handler = display_lost_handler())
        handler(message.c_str());
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    std::exit(DISPLAY_LOST_EXIT_CODE);
}

// The window's size as the X server has it. SDL takes a fullscreen request as done, and then
// gives the screen's size as the window's: without a window manager nobody carries it out and
// the window keeps its size.
using XGetAttributes = int (*)(Display*, ::Window, XWindowAttributes*);
XGetAttributes x_get_attributes = nullptr;
Display* x_display = nullptr;
::Window x_window = 0;
// The real size is asked for again until then (a window manager acts a little after a
// request, and may give the size SDL already assumed, which SDL then does not report).
Uint64 ask_size_until = 0;
int real_w = 0, real_h = 0;

// SDL's X11 driver loaded libX11: the handlers are taken from that same library.
void watch_x_connection()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!lib)
        return;
    using Handler = int (*)(void*);
    if (auto set = reinterpret_cast<Handler (*)(Handler)>(dlsym(lib, "XSetIOErrorHandler")))
        set(on_x_connection_lost);
    x_get_attributes = reinterpret_cast<XGetAttributes>(dlsym(lib, "XGetWindowAttributes"));
    x_display = info.info.x11.display;
    x_window = info.info.x11.window;
}

void ask_size_again() { ask_size_until = SDL_GetTicks64() + 1000; }

// The part of SDL's picture of the window (an output of ow x oh) that the window really shows.
SDL_Rect visible_part(int ow, int oh, bool gl_origin)
{
    int sw = 0, sh = 0;
    SDL_GetWindowSize(window, &sw, &sh);
    if (!x_get_attributes || sw <= 0 || sh <= 0)
        return {0, 0, ow, oh};
    if (real_w == 0 || SDL_GetTicks64() < ask_size_until) {
        XWindowAttributes a;
        if (x_get_attributes(x_display, x_window, &a)) {
            real_w = a.width;
            real_h = a.height;
        }
    }
    if (real_w <= 0 || real_h <= 0)
        return {0, 0, ow, oh};
    const int w = std::min(ow, int(int64_t(real_w) * ow / sw));
    const int h = std::min(oh, int(int64_t(real_h) * oh / sh));
    // GL counts rows from the bottom of the window it draws into: what SDL puts at the bottom
    // of its taller picture is what shows.
    return {0, gl_origin ? oh - h : 0, w, h};
}

// Set 1 make codes of the keys worth telling apart; other keys give 0.
uint8_t scancode_of(SDL_Scancode sc)
{
    struct Pair {
        SDL_Scancode sdl;
        uint8_t pc;
    };
    static constexpr Pair table[] = {
        {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02},      {SDL_SCANCODE_2, 0x03},
        {SDL_SCANCODE_3, 0x04},      {SDL_SCANCODE_4, 0x05},      {SDL_SCANCODE_5, 0x06},
        {SDL_SCANCODE_6, 0x07},      {SDL_SCANCODE_7, 0x08},      {SDL_SCANCODE_8, 0x09},
        {SDL_SCANCODE_9, 0x0A},      {SDL_SCANCODE_0, 0x0B},      {SDL_SCANCODE_BACKSPACE, 0x0E},
        {SDL_SCANCODE_TAB, 0x0F},    {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D},
        {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_LALT, 0x38},
        {SDL_SCANCODE_SPACE, 0x39},  {SDL_SCANCODE_X, 0x2D},
    };
    for (const Pair& p : table)
        if (p.sdl == sc)
            return p.pc;
    return 0;
}

// Alt+Enter. The windowed size and place are put back by hand on the way out: without a
// window manager SDL leaves the window at the screen's size.
void toggle_fullscreen()
{
    static int saved_x, saved_y, saved_w, saved_h;
    ask_size_again();
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) {
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowSize(window, saved_w, saved_h);
        SDL_SetWindowPosition(window, saved_x, saved_y);
        return;
    }
    SDL_GetWindowPosition(window, &saved_x, &saved_y);
    SDL_GetWindowSize(window, &saved_w, &saved_h);
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void pump_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            input_window_closed();
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            if (scaled)
                SDL_DestroyTexture(scaled);
            scaled = nullptr;
            scaled_w = scaled_h = 0;
            break;
        case SDL_WINDOWEVENT:
            ask_size_again();
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                input_window_closed();
            break;
        case SDL_KEYDOWN:
            if (e.key.keysym.scancode == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
                if (!e.key.repeat)
                    toggle_fullscreen();
                break;
            }
            if (!e.key.repeat)
                if (uint8_t code = scancode_of(e.key.keysym.scancode))
                    input_post_scancode(code);
            break;
        case SDL_KEYUP:
            if (uint8_t code = scancode_of(e.key.keysym.scancode))
                input_post_scancode(uint8_t(code | 0x80));
            break;
        default:
            break;
        }
    }
}

// Starts SDL's video with a driver that shows a window. SDL falls back on drivers that show
// nothing (offscreen, dummy) when there is no display; those count only when SDL_VIDEODRIVER
// asks for them.
bool start_video(std::string& why)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM: console_catch_signals
    if (SDL_getenv("SDL_VIDEODRIVER")) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            return true;
        why = SDL_GetError();
        return false;
    }
    static constexpr const char* invisible[] = {"offscreen", "dummy", "evdev"};
    std::string reasons;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* name = SDL_GetVideoDriver(i);
        bool skip = false;
        for (const char* n : invisible)
            skip = skip || SDL_strcmp(name, n) == 0;
        if (skip)
            continue;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, name);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
            return true;
        }
        reasons += (reasons.empty() ? "" : "; ") + std::string(name) + ": " + SDL_GetError();
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    why = reasons.empty() ? "no video driver" : reasons;
    return false;
}

void window_close();
void window_present();

// True when the renderer's GL runs on the processor: Mesa's software rasterisers.
bool gl_in_software(SDL_Renderer* r)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(r, &info) != 0 || !info.name ||
        SDL_strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const auto* name =
        get_string ? reinterpret_cast<const char*>(get_string(0x1F01)) : nullptr;  // GL_RENDERER
    if (!name)
        return false;
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (SDL_strstr(name, soft))
            return true;
    return false;
}

// The renderer the window draws with; null when the picture goes into the window's own
// pixels (own_pixels), as it does when the only GL runs on the processor.
SDL_Renderer* make_renderer(SDL_Window* w)
{
    // The window's pixels straight to the X server (shared memory), not through a GL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    own_pixels = false;
    if (SDL_getenv("SDL_RENDER_DRIVER")) {
        SDL_Renderer* r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED);
        return r ? r : SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
    }
    if (wanted != WINDOW_RENDERER_SOFTWARE) {
        if (SDL_Renderer* r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED)) {
            if (wanted == WINDOW_RENDERER_GL || !gl_in_software(r))
                return r;
            SDL_DestroyRenderer(r);
        }
    }
    own_pixels = true;
    return nullptr;
}

// Starts the video subsystem and creates the window hidden; false with SDL's reason.
bool window_open(std::string& why)
{
    if (window)
        return true;
    if (!start_video(why))
        return false;
    window = SDL_CreateWindow("retrace", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WINDOW_W,
                              WINDOW_H,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window)
        renderer = make_renderer(window);
    if (window && own_pixels && !SDL_GetWindowSurface(window)) {
        // No pixels of its own to write (a video driver without them): SDL's renderer draws.
        own_pixels = false;
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    if (!window || (!renderer && !own_pixels)) {
        why = SDL_GetError();
        window_close();
        return false;
    }
    SDL_SetWindowMinimumSize(window, 320, 240);
    watch_x_connection();
    return true;
}

void window_set_mode(uint32_t width, uint32_t height)
{
    if (!window)
        return;
    if (own_pixels) {
        texture_w = width;
        texture_h = height;
    } else if (!texture || texture_w != width || texture_h != height) {
        if (texture)
            SDL_DestroyTexture(texture);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    int(width), int(height));
        if (texture)
            SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
        texture_w = width;
        texture_h = height;
    }
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    window_present();
}

// The largest 4:3 rectangle centred in the part of the output the window shows: every mode of
// the card is shown at the shape of the monitors it was made for.
SDL_Rect fit_4_3(const SDL_Rect& area)
{
    int w = area.w, h = area.w * 3 / 4;
    if (h > area.h) {
        h = area.h;
        w = area.h * 4 / 3;
    }
    return {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
}

// The whole-factor enlargement for a destination rectangle; null when the renderer cannot
// draw into textures.
SDL_Texture* scaled_for(const SDL_Rect& dst)
{
    if (!SDL_RenderTargetSupported(renderer))
        return nullptr;
    int kx = std::max(1, (dst.w + int(texture_w) - 1) / int(texture_w));
    int ky = std::max(1, (dst.h + int(texture_h) - 1) / int(texture_h));
    int w = std::min(4096, kx * int(texture_w)), h = std::min(4096, ky * int(texture_h));
    if (scaled && scaled_w == w && scaled_h == h)
        return scaled;
    if (scaled)
        SDL_DestroyTexture(scaled);
    scaled = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    scaled_w = scaled ? w : 0;
    scaled_h = scaled ? h : 0;
    if (scaled)
        SDL_SetTextureScaleMode(scaled, SDL_ScaleModeLinear);
    return scaled;
}

// The picture scaled into the window's own pixels, black around it.
void present_own_pixels(bool picture)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface)
        return;
    SDL_Rect dst = fit_4_3(visible_part(surface->w, surface->h, false));
    if (!picture || dst.w <= 0 || dst.h <= 0) {
        SDL_FillRect(surface, nullptr, 0);
        SDL_UpdateWindowSurface(window);
        return;
    }
    const SDL_Rect bars[] = {{0, 0, surface->w, dst.y},
                             {0, dst.y + dst.h, surface->w, surface->h - dst.y - dst.h},
                             {0, dst.y, dst.x, dst.h},
                             {dst.x + dst.w, dst.y, surface->w - dst.x - dst.w, dst.h}};
    for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0)
            SDL_FillRect(surface, &bar, 0);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)
        return;
    const uint32_t format = surface->format->format;
    auto* at = static_cast<uint8_t*>(surface->pixels) + size_t(dst.y) * surface->pitch +
               size_t(dst.x) * surface->format->BytesPerPixel;
    if ((format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) &&
        surface->pitch % 4 == 0) {
        window_scale(pixels.data(), texture_w, texture_h, reinterpret_cast<uint32_t*>(at),
                     uint32_t(dst.w), uint32_t(dst.h), size_t(surface->pitch) / 4, scale_work);
    } else {
        converted.resize(size_t(dst.w) * dst.h);
        window_scale(pixels.data(), texture_w, texture_h, converted.data(), uint32_t(dst.w),
                     uint32_t(dst.h), size_t(dst.w), scale_work);
        SDL_ConvertPixels(dst.w, dst.h, SDL_PIXELFORMAT_RGB888, converted.data(), dst.w * 4, format,
                          at, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
}

// Pumps events, shows the decoded picture.
void window_present()
{
    if ((!renderer && !own_pixels) || display_gone)
        return;
    pump_events();
    if (own_pixels) {
        uint32_t w = 0, h = 0;
        present_own_pixels(display_decode_argb(pixels, w, h) && w == texture_w && h == texture_h);
        return;
    }
    uint32_t w = 0, h = 0;
    bool picture = texture && display_decode_argb(pixels, w, h) && w == texture_w && h == texture_h;
    if (picture)
        SDL_UpdateTexture(texture, nullptr, pixels.data(), int(w * 4));
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    SDL_Rect dst =
        fit_4_3(visible_part(ow, oh, SDL_strncmp(display_window_renderer(), "opengl", 6) == 0));
    SDL_Texture* source = texture;
    if (picture) {
        if (SDL_Texture* big = scaled_for(dst); big && SDL_SetRenderTarget(renderer, big) == 0) {
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_SetRenderTarget(renderer, nullptr);
            source = big;
        }
    }
    // Black bars where the picture leaves room (a picture covering the window needs no clear).
    if (!picture || dst.x > 0 || dst.y > 0 || dst.w < ow || dst.h < oh) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
    }
    if (picture)
        SDL_RenderCopy(renderer, source, nullptr, &dst);
    SDL_RenderPresent(renderer);
}

void window_close()
{
    x_get_attributes = nullptr;
    x_display = nullptr;
    x_window = 0;
    real_w = real_h = 0;
    if (display_gone) {
        // Only forgotten: the server that held them is gone.
        scaled = texture = nullptr;
        renderer = nullptr;
        window = nullptr;
        own_pixels = false;
        texture_w = texture_h = 0;
        return;
    }
    if (scaled)
        SDL_DestroyTexture(scaled);
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    scaled = nullptr;
    scaled_w = scaled_h = 0;
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    own_pixels = false;
    scale_work = ScaleWork{};
    converted = {};
    texture_w = texture_h = 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

void display_window_use(WindowRenderer renderer) { wanted = renderer; }

void display_window_pump()
{
    if (window && !display_gone)
        pump_events();
}

const char* display_window_renderer()
{
    if (own_pixels)
        return "surface";
    SDL_RendererInfo info;
    if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name)
        return "";
    return info.name;
}

const DisplayOps display_window = {"window", window_open, window_set_mode, window_present,
                                   window_close};

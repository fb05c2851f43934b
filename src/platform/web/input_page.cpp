// The page's keys: the browser's key events (html5.h) posted as set 1 scan codes, a make code
// on press and make | 80h on release, for the show's Esc test.
#include "platform/input.h"
#include "platform/platform.h"

#include <emscripten/html5.h>

#include <cstring>

namespace {

// Set 1 make codes of the keys worth telling apart (KeyboardEvent.code); other keys give 0.
uint8_t scancode_of(const char* code)
{
    struct Pair {
        const char* web;
        uint8_t pc;
    };
    static constexpr Pair table[] = {
        {"Escape", 0x01},     {"Digit1", 0x02},  {"Digit2", 0x03},      {"Digit3", 0x04},
        {"Digit4", 0x05},     {"Digit5", 0x06},  {"Digit6", 0x07},      {"Digit7", 0x08},
        {"Digit8", 0x09},     {"Digit9", 0x0A},  {"Digit0", 0x0B},      {"Backspace", 0x0E},
        {"Tab", 0x0F},        {"Enter", 0x1C},   {"ControlLeft", 0x1D}, {"ShiftLeft", 0x2A},
        {"ShiftRight", 0x36}, {"AltLeft", 0x38}, {"Space", 0x39},       {"KeyX", 0x2D},
    };
    for (const Pair& p : table)
        if (std::strcmp(p.web, code) == 0)
            return p.pc;
    return 0;
}

// Keys the show knows are the show's (no browser default); F and the rest stay the page's.
EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* e, void*)
{
    const uint8_t code = scancode_of(e->code);
    if (code != 0 && !e->repeat)
        input_post_scancode(type == EMSCRIPTEN_EVENT_KEYUP ? uint8_t(code | 0x80) : code);
    return code != 0;
}

uint8_t page_latest_key() { return input_posted_key(); }

}  // namespace

void web_keys_start()
{
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, on_key);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, on_key);
}

const InputOps input_page = {"page", page_latest_key};

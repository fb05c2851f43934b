// The page's keys: the browser's key events, which the page passes on while the show plays
// (web/page.js; the program may run in a worker, where no event arrives), taken as set 1 scan
// codes, a make code on press and make | 80h on release, for the show's Esc test.
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/web/web_page.h"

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

// The keys the page has passed on since the last look, in their order; keys the show does not
// tell apart give no code.
uint8_t page_latest_key()
{
    char code[32];
    int press;
    while ((press = web_take_key(code, sizeof code)) != 0) {
        const uint8_t pc = scancode_of(code);
        if (pc != 0)
            input_post_scancode(press == WEB_KEY_UP ? uint8_t(pc | 0x80) : pc);
    }
    return input_posted_key();
}

}  // namespace

const InputOps input_page = {"page", page_latest_key};

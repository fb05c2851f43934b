// The text console: a key read without echo (the platform's console variant), text mode 3,
// the console's character set.
#include "platform/console.h"

#include "platform/display.h"
#include "platform/platform.h"

#include <cctype>
#include <cstdlib>
#include <string>

int console_read_key() { return platform().console->read_key(); }

#ifdef __EMSCRIPTEN__
void console_catch_signals() {}  // a page gets no signals
#endif

void console_text_mode() { display_bios_set_mode(0x03); }

bool console_is_utf8()
{
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value)
        return false;
    std::string s;
    for (const char* p = value; *p; ++p)
        if (*p != '-')
            s += char(std::tolower(static_cast<unsigned char>(*p)));
    return s.find("utf8") != std::string::npos;
}

// The text console: a key read without echo, text mode 3, the console's character set.
#include "platform/console.h"

#include "platform/display.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int console_read_key()
{
    std::fflush(stdout);
    termios saved{};
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c = 0;
    ssize_t got;
    do
        got = read(STDIN_FILENO, &c, 1);
    while (got < 0 && errno == EINTR);
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? int(c) : CONSOLE_NO_KEY;
}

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

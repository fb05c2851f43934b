// The terminal's key read: one byte from standard input, a terminal put in non-canonical mode
// without echo for it.
#include "platform/console.h"
#include "platform/platform.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int terminal_read_key()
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

}  // namespace

const ConsoleOps console_terminal = {"terminal", terminal_read_key};

// The terminal's key read: one byte from standard input, a terminal put in non-canonical mode
// without echo for it. SIGINT and SIGTERM during the read end the program with the terminal as
// it was; at other times they are Esc.
#include "platform/console.h"
#include "platform/input.h"
#include "platform/platform.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

// The prompt being read, for the signal handler: the terminal's settings to put back.
std::atomic<bool> prompt_open{false};
termios prompt_saved{};
bool prompt_terminal = false;

void on_stop_signal(int sig)
{
    if (prompt_open.load()) {
        if (prompt_terminal)
            tcsetattr(STDIN_FILENO, TCSANOW, &prompt_saved);
        const char end_line = '\n';
        ssize_t ignored = write(STDOUT_FILENO, &end_line, 1);
        (void)ignored;
        _exit(128 + sig);
    }
    input_post_signal();
}

int terminal_read_key()
{
    std::fflush(stdout);
    termios saved{};
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    prompt_saved = saved;
    prompt_terminal = terminal;
    prompt_open.store(true);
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
    prompt_open.store(false);
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? int(c) : CONSOLE_NO_KEY;
}

}  // namespace

void console_catch_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const ConsoleOps console_terminal = {"terminal", terminal_read_key};

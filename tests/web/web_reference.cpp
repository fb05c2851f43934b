// The native side of the browser tests: plays the show on the headless platform in the
// current directory (a data set) and prints "N SHA-256" for each displayed frame N asked for,
// the fingerprint the page writes for index.html?frame=N.
#include "platform/display.h"
#include "runtime/session.h"
#include "sha256.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

std::set<long> wanted;
long shown = 0;

void on_frame(int, int, void*)
{
    if (wanted.count(shown)) {
        const std::vector<uint8_t> rgb = display_screen_rgb();
        std::printf("%ld %s\n", shown, sha256_hex(rgb.data(), rgb.size()).c_str());
    }
    ++shown;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end || n < 0) {
            std::fprintf(stderr, "usage: web_reference FRAME...\n");
            return 2;
        }
        wanted.insert(n);
    }
    ::setenv("RETRACE_PLATFORM", "headless", 1);
    ::unsetenv("RETRACE_REFRESH");
    ::unsetenv("RETRACE_ESC_AT");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The show's own lines go to standard output too; the test reads only "N hex" lines.
    SessionHooks hooks;
    hooks.frame = on_frame;
    return session_play(SessionOptions{}, hooks);
}

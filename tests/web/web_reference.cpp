// The native side of the browser tests: plays the show on the headless platform in the
// current directory (a data set) and prints "N SHA-256" for each displayed frame N asked for,
// the fingerprint the page writes for index.html?frame=N. With --seek N the frames before N
// are not seen, as a seek's frames in the page (--lands S: the seek lands in segment S, as
// the page tells the program; without it, not known), and only frames from N on may be asked.
#include "platform/display.h"
#include "runtime/session.h"
#include "sha256.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

std::set<long> wanted;
long shown = 0;
long seek_to = 0;
int lands = -1;

void on_frame(int, int, void*)
{
    if (wanted.count(shown)) {
        const std::vector<uint8_t> rgb = display_screen_rgb();
        std::printf("%ld %s\n", shown, sha256_hex(rgb.data(), rgb.size()).c_str());
    }
    ++shown;
}

int unseen(void*) { return shown < seek_to ? lands : 0; }

bool read_number(const char* text, long& n)
{
    char* end = nullptr;
    n = std::strtol(text, &end, 10);
    return end != text && !*end && n >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long n = 0;
        bool ok = true;
        if (a == "--seek" && i + 1 < argc) {
            ok = read_number(argv[++i], seek_to);
        } else if (a == "--lands" && i + 1 < argc) {
            ok = read_number(argv[++i], n) && n >= 1 && n <= 11;
            lands = static_cast<int>(n);
        } else {
            ok = read_number(argv[i], n);
            wanted.insert(n);
        }
        if (!ok || (!wanted.empty() && *wanted.begin() < seek_to)) {
            std::fprintf(stderr, "usage: web_reference [--seek N [--lands SEGMENT]] FRAME...\n");
            return 2;
        }
    }
    ::setenv("RETRACE_PLATFORM", "headless", 1);
    ::unsetenv("RETRACE_REFRESH");
    ::unsetenv("RETRACE_ESC_AT");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The show's own lines go to standard output too; the test reads only "N hex" lines.
    SessionHooks hooks;
    hooks.frame = on_frame;
    if (seek_to > 0)
        hooks.unseen = unseen;
    return session_play(SessionOptions{}, hooks);
}

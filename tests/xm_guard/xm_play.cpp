// xm-play [--frames N] FILE...: each module loaded as the show loads it (the guard, its cells
// made safe, libxmp 4.5) and played for its first N frames at 8 kHz (default 6000, two minutes
// at 125 BPM). Prints one line a module; exits 1 when one that the guard passes does not load,
// or libxmp loads one that the guard says it refuses.
// For valgrind (fuzz/memcheck.sh).
// xm-play --hostile DIR: writes the hostile modules of the guard's tests into DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "xm_cases.h"

namespace {

constexpr int FRAMES = 6000;

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hostile") == 0) {
        for (const XmHostile& h : xm_hostile_modules()) {
            const std::string path = std::string(argv[2]) + "/" + h.name + ".xm";
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(h.bytes.data()),
                      std::streamsize(h.bytes.size()));
            if (!out) {
                std::fprintf(stderr, "xm-play: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    int first = 1, frames = FRAMES;
    if (argc > 2 && std::strcmp(argv[1], "--frames") == 0) {
        frames = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc || frames < 1) {
        std::fprintf(stderr, "usage: xm-play [--frames N] FILE... | xm-play --hostile DIR\n");
        return 2;
    }
    int status = 0;
    for (int a = first; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "xm-play: cannot open %s\n", argv[a]);
            status = 1;
            continue;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        std::vector<std::string> changes;
        const std::string r = xm_case_play(bytes, frames, &changes);
        std::printf("%s: %s (%zu cells made safe)\n", argv[a], r.empty() ? "played" : r.c_str(),
                    changes.size());
        if (r.find("libxmp refused") != std::string::npos ||
            r.find("what libxmp loads") != std::string::npos)
            status = 1;
    }
    return status;
}

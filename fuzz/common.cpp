/*
 * Gives the fuzz targets a scratch directory and a driver for the module player. The file helpers
 * share one function-local static directory, created by whichever of them runs first and deleted
 * with its contents at normal exit. The driver loads a module from memory, sets up the shared
 * music state, renders block by block, then stops and unloads.
 */
#include "common.h"

#include "platform/music.h"
#include "platform/music_internal.h"
#include "platform/music_player.h"
#include "platform/platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
        const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/retrace-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so the path is taken from the buffer only after it
        // succeeds.
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = tmpl;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const std::string& fuzz_dir()
{
    static Scratch scratch;
    return scratch.path;
}

std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string p = fuzz_dir() + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f)
        std::abort();
    // Empty input skips the write and still leaves an empty file.
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    return p;
}

void fuzz_enter_dir()
{
    if (chdir(fuzz_dir().c_str()) != 0)
        std::abort();
}

bool fuzz_copy_data_file(const std::string& name)
{
    const char* env = std::getenv("RETRACE_FUZZ_DATA");
    const fs::path from = fs::path(env ? env : RETRACE_FUZZ_DATA_DEFAULT) / name;
    std::error_code ec;
    fs::copy_file(from, fs::path(fuzz_dir()) / name, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool fuzz_play_module(const uint8_t* data, size_t size, size_t frames, std::string* why)
{
    constexpr int RATE = 8000;
    const MusicModuleOps& ops = music_module_xmp;
    MusicModule* module = ops.load("fuzz.xm", data, size);
    MusicState& s = music_state();
    if (!module) {
        if (why)
            *why = s.error_message;
        return false;
    }
    s.rate = RATE;
    s.channels = 1;
    s.render_ahead = false;
    // A module that loads but does not start is still unloaded and reported as true.
    if (ops.play(s, module, true)) {
        // 8000 / 70 gives 114 mono samples per refresh. Only whole blocks are rendered, so 48,000
        // frames take 422 blocks, or 48,108 samples.
        std::vector<int16_t> block(RATE / 70);
        for (size_t done = 0; done < frames; done += block.size()) {
            player_render(music_player(), block.data(), block.size());
            ops.instrument_at(s, done, 0);
        }
        ops.stop(s);
    }
    ops.unload(module);
    return true;
}

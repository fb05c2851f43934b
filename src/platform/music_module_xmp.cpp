// The module player of the real and headless platforms: XM modules read from files and played
// by libxmp (music_player.cpp), whose samples the SDL device, the silent output and the
// lockstep renderer take.
#include "platform/music_internal.h"
#include "platform/music_player.h"
#include "platform/xm_guard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

struct MusicModule {
    xmp_context context = nullptr;
    std::string file_name;
};

namespace {

constexpr long MUSIC_MAX_MODULE_BYTES = 64L << 20;
constexpr char XM_SIGNATURE[] = "Extended Module: ";
constexpr size_t XM_SIGNATURE_SIZE = sizeof(XM_SIGNATURE) - 1;
constexpr size_t XM_HEADER_SIZE = 80;

// Reads the whole file; false with the error set when it cannot be read.
bool music_read_file(const char* name, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        music_fail(MUSIC_ERR_FILE_OPEN,
                   std::string("cannot open ") + name + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fclose(f);
        music_fail(MUSIC_ERR_FILE_OPEN,
                   std::string("cannot read ") + name + ": " +
                       (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok && size > MUSIC_MAX_MODULE_BYTES) {
        std::fclose(f);
        music_fail(MUSIC_ERR_NOT_XM, std::string(name) + " is not an XM module (too large)");
        return false;
    }
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    const int err = errno;
    std::fclose(f);
    if (!ok) {
        music_fail(MUSIC_ERR_FILE_OPEN, std::string("cannot read ") + name + ": " +
                                            (err ? std::strerror(err) : "read error"));
        return false;
    }
    return true;
}

MusicModule* xmp_module_load(const char* file_name)
{
    std::vector<uint8_t> bytes;
    if (!music_read_file(file_name, bytes))
        return nullptr;
    if (bytes.size() < XM_HEADER_SIZE ||
        std::memcmp(bytes.data(), XM_SIGNATURE, XM_SIGNATURE_SIZE) != 0) {
        music_fail(MUSIC_ERR_NOT_XM, std::string(file_name) + " is not an XM module");
        return nullptr;
    }
    // libxmp 4.5 trusts some fields of a module: check them before it sees one, and make
    // harmless the cells it would read outside its arrays on.
    std::string why;
    const XmGuardVerdict verdict = xm_guard_verdict(bytes.data(), bytes.size(), &why);
    if (verdict == XM_GUARD_UNSAFE) {
        music_fail(MUSIC_ERR_MODULE_LOAD,
                   std::string("cannot load ") + file_name + ": malformed XM: " + why);
        return nullptr;
    }
    if (verdict == XM_GUARD_PLAYER_REFUSES) {
        music_fail(MUSIC_ERR_MODULE_LOAD,
                   std::string("cannot load ") + file_name + ": libxmp refuses it: " + why);
        return nullptr;
    }
    const std::vector<std::string> changes = xm_guard_make_safe(bytes.data(), bytes.size());
    const char* trace = std::getenv("RETRACE_TRACE");
    if (trace && std::strcmp(trace, "1") == 0)
        for (const std::string& c : changes)
            std::fprintf(stderr, "retrace: %s as played: %s\n", file_name, c.c_str());
    xmp_context context = xmp_create_context();
    if (!context) {
        music_fail(MUSIC_ERR_OUT_OF_MEMORY, "no memory for a module player");
        return nullptr;
    }
    const int r =
        xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size()));
    if (r != 0) {
        xmp_free_context(context);
        // What the guard passes libxmp loads, short of memory; say what libxmp said.
        const char* said = r == -XMP_ERROR_FORMAT   ? "not a format it knows"
                           : r == -XMP_ERROR_SYSTEM ? std::strerror(errno)
                                                    : "its loader failed";
        music_fail(MUSIC_ERR_MODULE_LOAD,
                   std::string("cannot load ") + file_name + ": libxmp refuses it: " + said);
        return nullptr;
    }
    auto* m = new MusicModule;
    m->context = context;
    m->file_name = file_name;
    return m;
}

void xmp_module_unload(MusicModule* module)
{
    xmp_release_module(module->context);
    xmp_free_context(module->context);
    delete module;
}

bool xmp_module_play(MusicState& s, MusicModule* module, bool loop)
{
    if (!player_start(music_player(), module->context, s.rate, s.channels, loop, s.render_ahead)) {
        music_fail(MUSIC_ERR_MODULE_LOAD, "cannot play " + module->file_name);
        return false;
    }
    return true;
}

void xmp_module_stop(MusicState&) { player_stop(music_player()); }

int xmp_module_instrument_at(MusicState&, uint64_t position, int channel)
{
    return player_instrument_at(music_player(), position, channel);
}

}  // namespace

MusicPlayer& music_player()
{
    // Never destroyed, as the state: the audio callback may run until the process is gone.
    static MusicPlayer* player = new MusicPlayer;
    return *player;
}

const MusicModuleOps music_module_xmp = {
    "xmp",           xmp_module_load, xmp_module_unload,
    xmp_module_play, xmp_module_stop, xmp_module_instrument_at};

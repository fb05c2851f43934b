// The module player of the real and headless platforms: XM modules read from memory and played
// by libxmp (music_player.cpp), whose samples the SDL device, the silent output and the
// lockstep renderer take.
#include "platform/music_internal.h"
#include "platform/music_player.h"
#include "platform/xm_guard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct MusicModule {
    xmp_context context = nullptr;
    std::string name;  // as the error texts give it
};

namespace {

constexpr char XM_SIGNATURE[] = "Extended Module: ";
// Less one for the terminating NUL, which leaves 17 characters to compare.
constexpr size_t XM_SIGNATURE_SIZE = sizeof(XM_SIGNATURE) - 1;
constexpr size_t XM_HEADER_SIZE = 80;

MusicModule* xmp_module_load(const char* name, const uint8_t* data, size_t size)
{
    if (!data || size < XM_HEADER_SIZE || std::memcmp(data, XM_SIGNATURE, XM_SIGNATURE_SIZE) != 0) {
        music_fail(MUSIC_ERR_NOT_XM, std::string(name) + " is not an XM module");
        return nullptr;
    }
    // libxmp 4.5 trusts some fields of a module: check them before it sees one, and make
    // harmless, in a copy, the cells it would read outside its arrays on.
    std::string why;
    const XmGuardVerdict verdict = xm_guard_verdict(data, size, &why);
    if (verdict == XM_GUARD_UNSAFE) {
        music_fail(MUSIC_ERR_MODULE_LOAD,
                   std::string("cannot load ") + name + ": malformed XM: " + why);
        return nullptr;
    }
    if (verdict == XM_GUARD_PLAYER_REFUSES) {
        music_fail(MUSIC_ERR_MODULE_LOAD,
                   std::string("cannot load ") + name + ": libxmp refuses it: " + why);
        return nullptr;
    }
    std::vector<uint8_t> bytes(data, data + size);
    const std::vector<std::string> changes = xm_guard_make_safe(bytes.data(), bytes.size());
    const char* trace = std::getenv("RETRACE_TRACE");
    if (trace && std::strcmp(trace, "1") == 0)
        for (const std::string& c : changes)
            std::fprintf(stderr, "retrace: %s as played: %s\n", name, c.c_str());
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
                   std::string("cannot load ") + name + ": libxmp refuses it: " + said);
        return nullptr;
    }
    auto* m = new MusicModule;
    m->context = context;
    m->name = name;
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
        music_fail(MUSIC_ERR_MODULE_LOAD, "cannot play " + module->name);
        return false;
    }
    return true;
}

// Ends playback but keeps the module loaded, ready to be played again.
void xmp_module_stop(MusicState&) { player_stop(music_player()); }

// The look-up discards marks it has passed: with marks at 0, 882 and 1764, asking for 900 drops
// the first, and asking for 500 afterwards gives -1.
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
    "xmp",           xmp_module_load,         nullptr, xmp_module_unload, xmp_module_play,
    xmp_module_stop, xmp_module_instrument_at};

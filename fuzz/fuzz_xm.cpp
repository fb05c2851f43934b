// The XM guard, and libxmp behind it: a module that passes the guard has its cells made safe
// and is loaded and played for a few hundred frames, as the show would. The guard's verdict is
// checked on libxmp's loader: what it says libxmp refuses, libxmp must refuse, and what it
// passes libxmp must load (a wrong prediction aborts, like a crash).
#include <xmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "platform/xm_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The show calls anything shorter than an XM header, or without its signature, not an XM
    // module, before the guard (libxmp might take it for another format).
    if (size > FUZZ_MAX_INPUT || size < 80 || std::memcmp(data, "Extended Module: ", 17) != 0)
        return 0;
    std::string reason;
    const XmGuardVerdict verdict = xm_guard_verdict(data, size, &reason);
    if (verdict == XM_GUARD_UNSAFE)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    if (verdict == XM_GUARD_PLAYS)
        xm_guard_make_safe(bytes.data(), bytes.size());
    xmp_context ctx = xmp_create_context();
    const bool loaded = xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size())) == 0;
    if (loaded != (verdict == XM_GUARD_PLAYS)) {
        std::fprintf(stderr, "fuzz_xm: the guard says \"%s\", libxmp %s it\n",
                     verdict == XM_GUARD_PLAYS ? "plays" : reason.c_str(),
                     loaded ? "loads" : "refuses");
        std::abort();
    }
    if (loaded) {
        if (verdict == XM_GUARD_PLAYS && xmp_start_player(ctx, 8000, XMP_FORMAT_MONO) == 0) {
            xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
            for (int i = 0; i < 300 && xmp_play_frame(ctx) == 0; ++i) {
            }
            xmp_end_player(ctx);
        }
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return 0;
}

// The show's module entry over the input's bytes: the XM guard, and libxmp behind it. A module
// that passes the guard has its cells made safe and is loaded and played for a few seconds, as
// the show would. The guard's verdict is checked on libxmp's loader: what it says libxmp
// refuses, libxmp must refuse, and what it passes libxmp must load (a wrong prediction aborts,
// like a crash).
#include <xmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (verdict == XM_GUARD_PLAYS) {
        std::string why;
        if (!fuzz_play_module(data, size, 300 * 160, &why)) {
            std::fprintf(stderr, "fuzz_xm: the guard says \"plays\", the module entry: %s\n",
                         why.c_str());
            std::abort();
        }
        return 0;
    }
    // The entry gives libxmp nothing the guard refuses: libxmp itself is asked.
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, data, long(size)) == 0) {
        std::fprintf(stderr, "fuzz_xm: the guard says \"%s\", libxmp loads it\n", reason.c_str());
        std::abort();
    }
    xmp_free_context(ctx);
    return 0;
}

// The XM guard, and libxmp behind it: a module that passes the guard has its cells made safe
// and is loaded and played for a few hundred frames, as the show would.
#include <xmp.h>

#include <string>
#include <vector>

#include "common.h"
#include "platform/xm_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > FUZZ_MAX_INPUT)
        return 0;
    std::string reason;
    if (!xm_guard_check(data, size, &reason))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    xm_guard_make_safe(bytes.data(), bytes.size());
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size())) == 0) {
        if (xmp_start_player(ctx, 8000, XMP_FORMAT_MONO) == 0) {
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

// The renderer's TGA texture loader, over the bytes.
#include <vector>

#include "common.h"
#include "render/textures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > FUZZ_MAX_INPUT)
        return 0;
    static std::vector<uint8_t> slot(RENDER_TEXTURE_SIZE);
    render_load_texture_bytes(data, size, slot.data());
    return 0;
}

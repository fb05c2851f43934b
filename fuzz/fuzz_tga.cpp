// The renderer's TGA texture loader.
#include <vector>

#include "common.h"
#include "render/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > FUZZ_MAX_INPUT)
        return 0;
    // Allocated on the first run and reused, so the slot still holds whatever earlier inputs left
    // in it.
    static std::vector<uint8_t> slot(RENDER_TEXTURE_SIZE);
    const std::string path = fuzz_write("texture.tga", data, size);
    render_load_texture(path.c_str(), slot.data());
    return 0;
}

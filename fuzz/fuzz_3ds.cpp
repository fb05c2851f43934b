// A 3D Studio scene as the show loads it, from the input's bytes: world and keyframer passes,
// the renderer's set-up (palette, tables, the textures its materials name, read from files of
// the data set) and a few frames across its range.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "effects/scene_glue.h"
#include "render/render.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_enter_dir();
    // The data set's palette and textures, so that materials find what the scenes name.
    for (const char* name : {"color.dat", "cvcryst.tga", "cvglow.tga", "cvrock.tga", "plball.tga",
                             "plchrome.tga", "plfloor.tga", "plpanel.tga"})
        fuzz_copy_data_file(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > FUZZ_MAX_INPUT)
        return 0;
    uint8_t* image = nullptr;
    float span = 0.0f;
    if (scene_load_bytes("scene.3ds", data, size, image, span) == 0) {
        const float times[] = {0.0f, span * 0.25f, span * 0.5f, span - 0.25f, span + 1.0f, -1.0f};
        for (float t : times) {
            std::memset(image, 0, 320 * 200);
            scene_render(std::isfinite(t) ? t : 0.0f);
        }
    }
    scene_free();
    render_release_images();
    return 0;
}

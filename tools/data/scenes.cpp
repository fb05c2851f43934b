// The data builder's scene step: "cave.3ds", "pallot.3ds" and the TGA textures their
// materials name, all made by the generators.
#include <cstdio>

#include "build.h"
#include "scene_gen.h"
#include "tga_writer.h"

// Works through the scenes one at a time, so a failure in the second leaves the first one's files
// already written.
bool data_build_scenes(const std::string& dir)
{
    std::vector<uint8_t> palette = data_palette();
    for (GenScene (*make)() : {cave_scene, pallot_scene}) {
        GenScene g = make();
        // Checked before anything of this scene is saved: a scene with problems has them all
        // printed and writes no file.
        std::vector<std::string> problems = tds_check_scene(g.scene);
        if (!problems.empty()) {
            for (const std::string& p : problems)
                std::fprintf(stderr, "retrace-data: %s: %s\n", g.file.c_str(), p.c_str());
            return false;
        }
        // Textures go first, so the scene file is written only once its textures are saved. 256 by
        // 256 must match SIZE in the texture generators, which fill exactly that many pixels.
        for (const GenTexture& t : g.textures)
            if (!tga_save_indexed(dir + "/" + t.file, 256, 256, t.pixels, palette))
                return false;
        if (!tds_save_scene(g.scene, dir + "/" + g.file))
            return false;
        size_t faces = 0;
        for (const TdsObject& o : g.scene.objects)
            faces += o.faces.size();
        std::printf(
            "retrace-data: wrote %s/%s (%zu objects, %zu faces, frames %u-%u) and %zu textures\n",
            dir.c_str(), g.file.c_str(), g.scene.objects.size(), faces, g.scene.start_frame,
            g.scene.end_frame, g.textures.size());
    }
    return true;
}

// Golden frames: a small scene that reaches every filler and both clip paths (the near plane
// and the window), rendered through the scene glue at a few times. The hash of each frame is
// compared with the reviewed reference in golden/hashes.txt; golden/<name>.png shows each
// reference as the screen would. RENDER_GOLDEN_UPDATE=1 rewrites both after a change that
// was looked at and meant.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "effects/scene_glue.h"
#include "render/state.h"
#include "golden_scene.h"
#include "scene_fixture.h"

namespace {

const std::string GOLDEN_DIR = std::string(RETRACE_SOURCE_DIR) + "/tests/render/golden/";

using namespace golden;

// The set-up routine a face goes to, and whether it was clipped, read from the records of
// the frame just drawn: the fixture's proof that every path is taken.
struct Paths {
    std::set<std::string> routines;
    int near_clipped = 0;
    int window_clipped = 0;
    int environment = 0;
};

void collect_paths(Paths& p)
{
    const ClipWindow& w = render_state.raster.clip_window;
    for (int32_t e = 0; e < render_state.face_count; ++e) {
        const Face& f = *render_state.face_list[e].face;
        const Vertex* v[3] = {f.a, f.b, f.c};
        if (v[0]->flags & v[1]->flags & v[2]->flags & VERT_FAR)
            continue;
        bool near = (v[0]->flags | v[1]->flags | v[2]->flags) & VERT_NEAR;
        if (near && (v[0]->flags & v[1]->flags & v[2]->flags & VERT_NEAR))
            continue;
        const uint8_t* tex = f.material->texture_map.texture;
        if (!near && f.material->reflection_map.texture) {
            tex = f.material->reflection_map.texture;
            ++p.environment;
        }
        if (near)
            ++p.near_clipped;
        if (!near) {
            for (const Vertex* c : v)
                if (c->screen_x < w.left || c->screen_x > w.right || c->screen_y < w.top ||
                    c->screen_y > w.bottom) {
                    ++p.window_clipped;
                    break;
                }
        }
        const uint32_t fl = f.flags;
        const bool unlit = fl & FACE_UNLIT, fog = fl & FACE_FOG, fade = fl & FACE_FADE;
        std::string r;
        if (tex) {
            if (unlit && fog)
                r = "texture_fog";
            else if (unlit && fade)
                r = "texture_shade";
            else if (unlit)
                r = "texture";
            else if (fog)
                r = "texture_shade_fog";
            else
                r = "texture_shade";
        } else {
            r = fog ? "gouraud_fog" : "gouraud";
        }
        p.routines.insert(r);
    }
}

struct GoldenFrame {
    const char* name;
    float time;
    int fog;
};

const GoldenFrame GOLDEN_FRAMES[] = {
    {"fog_t00", 0, 1},
    {"fog_t50", 50, 1},
    {"fog_t99", 99, 1},
    {"show_t50", 50, 0},  // the show's own settings: fog off
};

std::map<std::string, std::string> read_hashes()
{
    std::map<std::string, std::string> h;
    std::ifstream in(GOLDEN_DIR + "hashes.txt");
    std::string name, hash;
    while (in >> name >> hash)
        h[name] = hash;
    return h;
}

TEST(Golden, FramesMatchTheReviewedReferences)
{
    ScratchDir scratch("golden");
    write_golden_files();
    uint8_t* image = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("golden.3ds", image, span), 0u);
    EXPECT_EQ(span, 100.0f);
    // gtiles, gglow (shared with "GGLOW.TGA"), genv, missing: four names, three load.
    EXPECT_EQ(render_state.texture_names, 4);

    const bool update = std::getenv("RENDER_GOLDEN_UPDATE") != nullptr;
    std::map<std::string, std::string> expected = read_hashes();
    std::ostringstream written;
    Paths paths;
    for (const GoldenFrame& g : GOLDEN_FRAMES) {
        render_settings.fog_enabled = g.fog;
        std::fill(image, image + 256000, 0);
        scene_render(g.time);
        collect_paths(paths);
        char hash[32];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, image_hash(image));
        written << g.name << " " << hash << "\n";
        if (update) {
            ASSERT_TRUE(write_png(GOLDEN_DIR + g.name + ".png", image));
        } else {
            EXPECT_EQ(expected[g.name], hash)
                << g.name << ": compare with golden/" << g.name << ".png";
        }
        for (int k = 64000; k < 256000; ++k)
            ASSERT_EQ(image[k], 0) << "past the image";
    }
    render_settings.fog_enabled = 0;
    if (update) {
        std::ofstream out(GOLDEN_DIR + "hashes.txt");
        out << written.str();
    }

    const char* all[] = {"gouraud",     "gouraud_fog",   "texture",
                         "texture_fog", "texture_shade", "texture_shade_fog"};
    for (const char* r : all)
        EXPECT_TRUE(paths.routines.count(r)) << r << " is not reached";
    EXPECT_GT(paths.near_clipped, 0);
    EXPECT_GT(paths.window_clipped, 0);
    EXPECT_GT(paths.environment, 0);

    // The material whose texture is missing but names a reflection map gets neither.
    for (WorldNode* n = render_state.scene->world_head; n; n = n->next)
        if (n->type == WORLD_MATERIAL && std::string(lib_record_name(n)) == "lost") {
            const Material* m = static_cast<const Material*>(n->record);
            EXPECT_EQ(m->texture_map.texture, nullptr);
            EXPECT_EQ(m->reflection_map.texture, nullptr);
        }
    scene_free();
}

}  // namespace

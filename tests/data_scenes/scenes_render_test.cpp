// The generated scenes as the show plays them: loaded by the scene glue from a directory
// holding the scene, its textures and the palette, rendered at the times the timeline asks
// for.
#include "build.h"
#include "scene_gen.h"
#include "tga_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "effects/scene_glue.h"
#include "render/state.h"
#include "scene3d/lib.h"

namespace {

constexpr int TOP = 15, BOTTOM = 165;  // the rows the renderer draws into

// Writes a scene with its textures and "color.dat" into a directory of its own and changes
// into it for the lifetime of the record (the show opens all of them by bare name).
struct SceneDir {
    std::filesystem::path before = std::filesystem::current_path();
    explicit SceneDir(const GenScene& g)
    {
        // A directory per test and scene: the tests may run at the same time.
        std::filesystem::path dir =
            before / (std::string("play_") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                      g.file.substr(0, g.file.find('.')));
        std::filesystem::create_directories(dir);
        std::vector<uint8_t> palette = data_palette();
        for (const GenTexture& t : g.textures)
            EXPECT_TRUE(tga_save_indexed((dir / t.file).string(), 256, 256, t.pixels, palette));
        EXPECT_TRUE(tds_save_scene(g.scene, (dir / g.file).string()));
        std::FILE* f = std::fopen((dir / "color.dat").string().c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(palette.data(), 1, palette.size(), f);
            std::fclose(f);
        }
        std::filesystem::current_path(dir);
    }
    ~SceneDir() { std::filesystem::current_path(before); }
};

const GenScene& cave()
{
    static GenScene g = cave_scene();
    return g;
}
const GenScene& pallot()
{
    static GenScene g = pallot_scene();
    return g;
}

// Pixels of the window the renderer left alone: drawn twice over different backgrounds,
// a pixel it draws comes out the same both times.
int undrawn(uint8_t* image, float time)
{
    std::vector<uint8_t> first(64000);
    std::memset(image, 0x00, 64000);
    std::memcpy(first.data(), scene_render(time), 64000);
    std::memset(image, 0xFF, 64000);
    uint8_t* second = scene_render(time);
    int n = 0;
    for (int p = TOP * 320; p < BOTTOM * 320; p++)
        n += first[p] != second[p];
    return n;
}

TEST(ScenesPlayed, LoadWithTheirSpansCameraAndEveryTexture)
{
    struct Want {
        const GenScene& scene;
        float span;
        const char* camera;
    } want[] = {{cave(), 670, "eye"}, {pallot(), 300, "view"}};
    for (const Want& w : want) {
        SceneDir dir(w.scene);
        uint8_t* image = nullptr;
        float span = -1;
        ASSERT_EQ(scene_load(w.scene.file.c_str(), image, span), 0u) << w.scene.file;
        ASSERT_NE(image, nullptr);
        EXPECT_FLOAT_EQ(span, w.span) << w.scene.file;
        Camera* cam = nullptr;
        lib_get_active_camera(cam);
        ASSERT_NE(cam, nullptr);
        EXPECT_STREQ(cam->name, w.camera);
        // Every material that names a map has its texture loaded.
        int maps = 0;
        for (WorldNode* n = render_state.scene->world_head; n; n = n->next) {
            if (n->type != WORLD_MATERIAL)
                continue;
            Material* m = static_cast<Material*>(n->record);
            if (m->texture_map.filename) {
                EXPECT_NE(m->texture_map.texture, nullptr)
                    << m->name << " " << m->texture_map.filename;
                maps++;
            } else if (m->reflection_map.filename) {
                EXPECT_NE(m->reflection_map.texture, nullptr)
                    << m->name << " " << m->reflection_map.filename;
                maps++;
            }
        }
        EXPECT_GE(maps, 3) << w.scene.file;
    }
}

// The cave is closed all around the flight: at no time of the three segments that play it
// does the camera see out of it (a face wound the wrong way, a gap between sections or the
// camera outside the rock would leave thousands of pixels undrawn). Only the tunnel's far
// end, faded to black and dropped beyond the far distance, may leave a small hole where the
// tunnel runs straight (about 600 pixels at the start).
TEST(ScenesPlayed, TheCaveSurroundsTheFlight)
{
    SceneDir dir(cave());
    uint8_t* image = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("cave.3ds", image, span), 0u);
    for (float t = 0; t < 669; t += 7.25f) {
        int n = undrawn(image, t);
        EXPECT_LT(n, 320 * 150 * 25 / 1000) << "time " << t << ": " << n << " pixels not drawn";
    }
}

// Pallot is open above: the floor and what stands on it fill the lower part of the window
// throughout, the view never empties.
TEST(ScenesPlayed, PallotAlwaysShowsItsBalls)
{
    SceneDir dir(pallot());
    uint8_t* image = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("pallot.3ds", image, span), 0u);
    for (float t = 0; t < 300; t += 9.75f) {
        int n = undrawn(image, t);
        EXPECT_LT(n, 320 * 150 * 3 / 4) << "time " << t;
    }
}

// The cave's walls and pallot's floor are seen far down the tube and out to the horizon,
// where one pixel covers many texels and there is no filtering: a hard edge between two
// neighbouring texels (a one-texel crack, a grout line) flickers as the camera moves. Both
// tile, so the edges across the wrap count too; a step is measured in the palette's levels
// (16 per channel).
TEST(ScenesPlayed, TexturesSeenFromAfarHaveNoHardTexelEdges)
{
    struct Case {
        const GenScene& scene;
        const char* texture;
    } cases[] = {{cave(), "cvrock.tga"}, {pallot(), "plfloor.tga"}};
    for (const Case& c : cases) {
        const GenTexture* tex = nullptr;
        for (const GenTexture& t : c.scene.textures)
            if (t.file == c.texture)
                tex = &t;
        ASSERT_NE(tex, nullptr) << c.texture;
        // Texels are palette indices: compare the colours they stand for.
        const std::vector<uint8_t> palette = data_palette();
        int worst = 0;
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                int p = tex->pixels[y * 256 + x];
                for (int q :
                     {tex->pixels[y * 256 + (x + 1) % 256], tex->pixels[(y + 1) % 256 * 256 + x]})
                {
                    // The step in brightness, weighted as the renderer weights the two bytes.
                    int lp = (77 * palette[3 * p] + 150 * palette[3 * p + 1]) / 227;
                    int lq = (77 * palette[3 * q] + 150 * palette[3 * q + 1]) / 227;
                    worst = std::max(worst, std::abs(lp - lq));
                }
            }
        EXPECT_LE(worst, 51) << c.texture << ": a step of " << worst
                             << " (of 255) between neighbouring texels";
    }
}

// The camera of the cave's flight at one time: where it looks and how far it sees along its
// line of sight (the nearest face under the middle of the window).
struct CaveView {
    float dir[3];
    float sight;
};

CaveView cave_view(float time)
{
    scene_render(time);
    const Camera* cam = render_state.camera;
    CaveView v{};
    float d[3] = {cam->target.x - cam->position.x, cam->target.y - cam->position.y,
                  cam->target.z - cam->position.z};
    float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; k++)
        v.dir[k] = d[k] / len;
    v.sight = 1e9f;
    const float px = 160, py = 90;
    for (int32_t i = 0; i < render_state.face_count; i++) {
        const Face* f = render_state.face_list[i].face;
        if (!f || ((f->a->flags | f->b->flags | f->c->flags) & VERT_NEAR))
            continue;
        const Vertex* p[3] = {f->a, f->b, f->c};
        float w[3];
        for (int k = 0; k < 3; k++) {
            const Vertex* a = p[(k + 1) % 3];
            const Vertex* b = p[(k + 2) % 3];
            w[k] = (b->screen_x - a->screen_x) * (py - a->screen_y) -
                   (b->screen_y - a->screen_y) * (px - a->screen_x);
        }
        bool inside =
            (w[0] >= 0 && w[1] >= 0 && w[2] >= 0) || (w[0] <= 0 && w[1] <= 0 && w[2] <= 0);
        if (!inside)
            continue;
        float z = (f->a->cam_pos.z + f->b->cam_pos.z + f->c->cam_pos.z) / 3;
        v.sight = std::min(v.sight, z);
    }
    return v;
}

// The flight's camera never whips round and never stares at the rock: over any 120 display
// refreshes (30 keyframes) it turns by a bounded angle, and it never spends a second with
// the wall close in front of it. Segment 7 plays the flight on to keyframe 650.
TEST(ScenesPlayed, TheCaveFlightTurnsSmoothlyAndLooksAhead)
{
    SceneDir dir(cave());
    uint8_t* image = nullptr;
    float span = 0;
    ASSERT_EQ(scene_load("cave.3ds", image, span), 0u);
    const bool show = std::getenv("CAVE_VIEW") != nullptr;
    std::vector<CaveView> views;
    for (int q = 0; q <= 650 * 4; q++)
        views.push_back(cave_view(q * 0.25f));
    const int window = 120;
    float worst_turn = 0;
    int worst_at = 0, blind = 0, longest_blind = 0, blind_end = 0;
    for (size_t q = 0; q < views.size(); q++) {
        float turn = 0;
        if (q >= window) {
            const CaveView& a = views[q - window];
            const CaveView& b = views[q];
            float dot = a.dir[0] * b.dir[0] + a.dir[1] * b.dir[1] + a.dir[2] * b.dir[2];
            turn = std::acos(std::min(1.0f, dot)) * 57.29578f;
            if (q >= 90 * 4 + window && turn > worst_turn) {  // the opening turn is meant
                worst_turn = turn;
                worst_at = static_cast<int>(q);
            }
        }
        blind = views[q].sight < 150 ? blind + 1 : 0;
        if (blind > longest_blind) {
            longest_blind = blind;
            blind_end = static_cast<int>(q);
        }
        if (show && q % 20 == 0)
            std::printf("keyframe %6.2f sight %7.1f turn %5.1f\n", q * 0.25f, views[q].sight, turn);
    }
    if (show)
        std::printf("worst turn %.1f degrees ending at keyframe %.2f; wall ahead for %d refreshes "
                    "up to %.2f\n",
                    worst_turn, worst_at * 0.25f, longest_blind, blind_end * 0.25f);
    EXPECT_LT(worst_turn, 40.0f) << "a turn over 120 refreshes ending at keyframe "
                                 << worst_at * 0.25f;
    EXPECT_LT(longest_blind, 100) << "refreshes with the wall close ahead, up to keyframe "
                                  << blind_end * 0.25f;
}

// What the renderer does with the faces of a frame, summed over the times played: each
// scene reaches every filler the show can reach (fog is off in the show), reflects, clips
// at the near plane and fades in the distance.
struct Paths {
    int gouraud = 0, texture = 0, shaded = 0, reflected = 0, clipped = 0, faded = 0, unlit = 0;
};

Paths paths_over(uint8_t* image, float end, float step)
{
    Paths p;
    for (float t = 0; t < end; t += step) {
        std::memset(image, 0, 64000);
        scene_render(t);
        for (int32_t i = 0; i < render_state.face_count; i++) {
            const Face* f = render_state.face_list[i].face;
            if (!f || !f->material)
                continue;
            bool near = (f->a->flags | f->b->flags | f->c->flags) & VERT_NEAR;
            bool all_near = (f->a->flags & f->b->flags & f->c->flags) & VERT_NEAR;
            if (all_near)
                continue;
            const uint8_t* tex = f->material->texture_map.texture;
            bool reflect = !tex && !near && f->material->reflection_map.texture;
            if (reflect)
                tex = f->material->reflection_map.texture;
            p.clipped += near;
            p.reflected += reflect;
            p.faded += (f->flags & FACE_FADE) != 0;
            p.unlit += (f->flags & FACE_UNLIT) != 0;
            if (!tex)
                p.gouraud++;
            else if ((f->flags & FACE_UNLIT) && !(f->flags & FACE_FADE))
                p.texture++;
            else
                p.shaded++;
        }
    }
    return p;
}

TEST(ScenesPlayed, ReachEveryFillerPath)
{
    struct Case {
        const GenScene& scene;
        float step;
    } cases[] = {{cave(), 11.5f}, {pallot(), 7.5f}};
    for (const Case& c : cases) {
        SceneDir dir(c.scene);
        uint8_t* image = nullptr;
        float span = 0;
        ASSERT_EQ(scene_load(c.scene.file.c_str(), image, span), 0u);
        Paths p = paths_over(image, span, c.step);
        EXPECT_GT(p.gouraud, 0) << c.scene.file << ": Gouraud ramps";
        EXPECT_GT(p.texture, 0) << c.scene.file << ": unlit textures at full brightness";
        EXPECT_GT(p.shaded, 0) << c.scene.file << ": shaded textures";
        EXPECT_GT(p.reflected, 0) << c.scene.file << ": reflection maps";
        EXPECT_GT(p.clipped, 0) << c.scene.file << ": faces cut by the near plane";
        EXPECT_GT(p.faded, 0) << c.scene.file << ": faces in the fade zone";
        EXPECT_GT(p.unlit, 0) << c.scene.file << ": unlit faces";
    }
}

}  // namespace

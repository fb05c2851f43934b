// The golden scene: a camera gliding low over a textured floor that reaches behind it,
// past both sides and into the fog, with lit and unlit, textured, untextured and
// environment-mapped objects near and far, an omni light with attenuation and a spot light.
// Written with the data builder's scene writer into the working directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene_mesh.h"
#include "tds_writer.h"
#include "tga_fixture.h"

namespace golden {

// A 256 x 256 texture of palette indices: a checker of two colours with a grain, so that
// texture coordinates and wrapping show in the picture.
inline std::vector<uint8_t> checker(int first_a, int second_a, int first_b, int second_b)
{
    std::vector<uint8_t> px(65536);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            bool a = ((u >> 5) ^ (v >> 5)) & 1;
            int grain = ((u * 7 + v * 13) >> 3) & 1;
            int f = (a ? first_a : first_b) - grain, s = a ? second_a : second_b;
            if (f < 0)
                f = 0;
            px[v * 256 + u] = static_cast<uint8_t>(s * 16 + f);  // entry = (17 f, 17 s, 0)
        }
    return px;
}

inline TdsMaterial material(const std::string& name, TdsColor diffuse)
{
    TdsMaterial m;
    m.name = name;
    m.diffuse = diffuse;
    m.ambient = {diffuse.r * 0.2f, diffuse.g * 0.2f, diffuse.b * 0.2f};
    m.specular = {0.8f, 0.8f, 0.8f};
    m.shininess = 40;
    m.shininess_strength = 60;
    return m;
}

struct GoldenScene {
    TdsScene scene;
    int next_node = 0;

    void add(TdsObject o, const std::string& mat, bool unlit = false)
    {
        TdsVec origin = mesh_finish(o, mat);
        o.unlit = unlit;
        TdsNode n;
        n.chunk = CHUNK_NODE_OBJECT;
        n.id = next_node++;
        n.name = o.name;
        n.has_pivot = true;
        n.tracks.push_back(
            tds_track(CHUNK_TRACK_POSITION, {tds_key(0, origin.x, origin.y, origin.z)}));
        n.tracks.push_back(tds_track(CHUNK_TRACK_ROTATION, {tds_key(0, 0, 0, 0, 1)}));
        n.tracks.push_back(tds_track(CHUNK_TRACK_SCALE, {tds_key(0, 1, 1, 1)}));
        scene.objects.push_back(std::move(o));
        scene.nodes.push_back(n);
    }
};

// The scene, in the file's coordinates (z up, y the depth the camera looks along).
inline TdsScene golden_scene()
{
    GoldenScene g;
    TdsScene& s = g.scene;
    s.start_frame = 0;
    s.end_frame = 100;

    TdsMaterial tiles = material("tiles", {0.8f, 0.8f, 0.8f});
    tiles.texture.file = "gtiles.tga";
    TdsMaterial clay = material("clay", {0.9f, 0.5f, 0.2f});
    TdsMaterial moss = material("moss", {0.3f, 0.9f, 0.4f});
    TdsMaterial glow = material("glow", {1, 1, 1});
    glow.texture.file = "GGLOW.TGA";  // the same file as "gglow.tga" below: one slot
    TdsMaterial lamp = material("lamp", {1, 1, 1});
    lamp.texture.file = "gglow.tga";
    TdsMaterial chrome = material("chrome", {0.9f, 0.9f, 0.9f});
    chrome.reflection.file = "genv.tga";
    TdsMaterial lost = material("lost", {0.2f, 0.6f, 0.9f});
    lost.texture.file = "missing.tga";  // never loads: drawn with its ramp
    lost.reflection.file = "genv.tga";  // and not environment-mapped either
    s.materials = {tiles, clay, moss, glow, lamp, chrome, lost};

    // A floor reaching behind the camera, past both sides and into the fog.
    g.add(mesh_grid("floor", -400, -200, 400, 900, 0, 16, 22, 6), "tiles");
    // Near: a lit ball, an unlit textured box, a chrome ball, a ball whose texture is lost.
    g.add(mesh_sphere("ball", {-45, 90, 25}, 22, 16, 10), "clay");
    TdsObject box;
    box.name = "box";
    mesh_add_box(box, {25, 60, 0}, {55, 95, 40});
    g.add(std::move(box), "glow", true);
    g.add(mesh_sphere("mirror", {5, 170, 35}, 28, 20, 12), "chrome");
    g.add(mesh_sphere("blue", {70, 220, 20}, 18, 12, 8), "lost");
    // Far, in the fog zone: a lit ball, an unlit textured tower reaching into the fade zone,
    // a lit textured slab.
    g.add(mesh_sphere("far_ball", {-170, 640, 70}, 70, 16, 10), "moss");
    TdsObject tower;
    tower.name = "tower";
    mesh_add_box(tower, {90, 600, 0}, {200, 820, 260});
    g.add(std::move(tower), "lamp", true);
    TdsObject slab;
    slab.name = "slab";
    mesh_add_box(slab, {-60, 560, 0}, {40, 600, 120});
    g.add(std::move(slab), "tiles");

    TdsLight sun;
    sun.name = "sun";
    sun.position = {-200, -100, 400};
    sun.color = {0.8f, 0.8f, 0.8f};
    TdsLight near_lamp;
    near_lamp.name = "near";
    near_lamp.position = {0, 120, 60};
    near_lamp.color = {1, 0.8f, 0.6f};
    near_lamp.attenuate = true;
    near_lamp.ranges = true;
    near_lamp.inner_range = 40;
    near_lamp.outer_range = 200;
    TdsLight beam;
    beam.name = "beam";
    beam.spot = true;
    beam.position = {0, -80, 60};
    beam.target = {40, 300, 0};
    beam.hotspot = 20;
    beam.falloff = 40;
    beam.color = {0.9f, 0.9f, 1};
    s.lights = {sun, near_lamp, beam};
    for (const TdsLight& l : s.lights) {
        TdsNode n;
        n.chunk = l.spot ? CHUNK_NODE_SPOTLIGHT : CHUNK_NODE_LIGHT;
        n.id = g.next_node++;
        n.name = l.name;
        n.tracks.push_back(tds_track(CHUNK_TRACK_POSITION,
                                     {tds_key(0, l.position.x, l.position.y, l.position.z)}));
        s.nodes.push_back(n);
        if (l.spot) {
            TdsNode t;
            t.chunk = CHUNK_NODE_LIGHT_TARGET;
            t.id = g.next_node++;
            t.name = l.name;
            t.tracks.push_back(
                tds_track(CHUNK_TRACK_POSITION, {tds_key(0, l.target.x, l.target.y, l.target.z)}));
            s.nodes.push_back(t);
        }
    }

    // The camera glides forward and turns a little, low over the floor.
    TdsCamera cam;
    cam.name = "eye";
    cam.position = {0, -60, 22};
    cam.target = {0, 300, 10};
    cam.lens = 35;
    s.cameras.push_back(cam);
    TdsNode eye;
    eye.chunk = CHUNK_NODE_CAMERA;
    eye.id = g.next_node++;
    eye.name = "eye";
    eye.tracks.push_back(
        tds_track(CHUNK_TRACK_POSITION, {tds_key(0, 0, -60, 22), tds_key(100, 30, 40, 14)}));
    eye.tracks.push_back(tds_track(CHUNK_TRACK_ROLL, {tds_key(0, 0), tds_key(100, 12)}));
    TdsNode target;
    target.chunk = CHUNK_NODE_CAMERA_TARGET;
    target.id = g.next_node++;
    target.name = "eye";
    target.tracks.push_back(
        tds_track(CHUNK_TRACK_POSITION, {tds_key(0, 0, 300, 10), tds_key(100, -60, 320, 30)}));
    s.nodes.push_back(eye);
    s.nodes.push_back(target);
    return s;
}

inline void write_golden_files()
{
    TdsScene s = golden_scene();
    std::vector<std::string> problems = tds_check_scene(s);
    for (const std::string& p : problems)
        ADD_FAILURE() << p;
    ASSERT_TRUE(tds_save_scene(s, "golden.3ds"));
    TgaLayout spec;
    ASSERT_TRUE(write_file("gtiles.tga", tga_bytes(spec, checker(15, 10, 6, 3))));
    ASSERT_TRUE(write_file("gglow.tga", tga_bytes(spec, checker(15, 15, 4, 12))));
    ASSERT_TRUE(write_file("genv.tga", tga_bytes(spec, checker(3, 14, 12, 4))));
}

}  // namespace golden

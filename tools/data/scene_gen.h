// The generators of the show's two 3D scenes and their textures.
#pragma once

#include <string>
#include <vector>

#include "scene_mesh.h"
#include "tds_writer.h"

// A scene file with the textures its materials name.
struct GenScene {
    std::string file;  // "cave.3ds", "pallot.3ds"
    TdsScene scene;
    std::vector<GenTexture> textures;
};

GenScene cave_scene();
GenScene pallot_scene();

// --- building blocks of the generators ------------------------------------------------
// Smooth step from 0 at a to 1 at b.
float gen_smooth(float a, float b, float x);
// A spin about an axis: keys every quarter turn up to one full turn at `period`, looping.
TdsTrack gen_spin(uint32_t period, TdsVec axis, bool backwards = false);
// Phong shading, ambient 0.3 of the diffuse colour, a light grey highlight.
TdsMaterial gen_material(const std::string& name, TdsColor diffuse, uint16_t shininess,
                         uint16_t strength);
// One-value keys (fov, roll) from rows {frame, value}, eased into and out of by `ease`.
std::vector<TdsKey> gen_eased_keys(const float (*table)[2], size_t count, float ease);

// A scene in the making; keyframer nodes get their ids in the order they are made.
struct GenBuilder {
    TdsScene scene;
    int next_node = 0;

    // Finishes the object with one material and appends it.
    TdsObject& add(TdsObject o, const std::string& mat, bool unlit = false);
    // A node of the given chunk with the next id, no tracks, not yet in the scene.
    TdsNode fresh(uint16_t chunk, const std::string& name);
    // An object node with a pivot and one key of position, rotation and scale, appended.
    TdsNode& node(const std::string& name, TdsVec position, int parent = -1,
                  const std::string& instance = "");
    TdsNode& dummy(const std::string& name, TdsVec position, int parent = -1);
    // A static object: a node at its own origin.
    TdsNode& place(const TdsObject& o, int parent = -1);
};

// Textures, 256 x 256 palette indices each.
GenTexture tex_rock(const std::string& file);         // cave walls: layered, cracked rock
GenTexture tex_crystal_env(const std::string& file);  // reflection map of the crystals
GenTexture tex_glow(const std::string& file);         // glowing cells, for unlit faces
GenTexture tex_floor(const std::string& file);        // marble tiles
GenTexture tex_chrome_env(const std::string& file);   // reflection map: sky over a tiled floor
GenTexture tex_ball(const std::string& file);         // a ball's stripes and stars
GenTexture tex_panel(const std::string& file);        // glowing bands, for unlit columns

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

// Textures, 256 x 256 palette indices each.
GenTexture tex_rock(const std::string& file);         // cave walls: layered, cracked rock
GenTexture tex_crystal_env(const std::string& file);  // reflection map of the crystals
GenTexture tex_glow(const std::string& file);         // glowing cells, for unlit faces
GenTexture tex_floor(const std::string& file);        // marble tiles
GenTexture tex_chrome_env(const std::string& file);   // reflection map: sky over a tiled floor
GenTexture tex_ball(const std::string& file);         // a ball's stripes and stars
GenTexture tex_panel(const std::string& file);        // glowing bands, for unlit columns

// Mesh, noise and texture helpers of the scene generators. Everything is deterministic:
// the same build gives the same bytes. Coordinates are the 3D Studio file's (z up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tds_writer.h"

// --- vectors --------------------------------------------------------------------------
TdsVec operator+(TdsVec a, TdsVec b);
TdsVec operator-(TdsVec a, TdsVec b);
TdsVec operator*(TdsVec a, float s);
float mesh_dot(TdsVec a, TdsVec b);
TdsVec mesh_cross(TdsVec a, TdsVec b);
float mesh_length(TdsVec a);
TdsVec mesh_normalize(TdsVec a);
TdsVec mesh_lerp(TdsVec a, TdsVec b, float t);

// --- random numbers and noise ---------------------------------------------------------
struct GenRandom {
    uint32_t state;
};
// Uniform in [0, 1).
float gen_uniform(GenRandom& r);
float gen_range(GenRandom& r, float lo, float hi);

// Value noise in [0, 1] on an integer lattice that repeats every period cells in x and y.
float gen_noise(float x, float y, int period_x, int period_y, uint32_t seed);
// Sum of octaves of gen_noise (each twice the frequency, half the weight), in [0, 1].
float gen_fbm(float x, float y, int period_x, int period_y, int octaves, uint32_t seed);
// A hash of three integers in [0, 1).
float gen_hash(int x, int y, uint32_t seed);

// --- meshes ---------------------------------------------------------------------------
// Appends a vertex (with mapping coordinates when the object has them) and gives its index.
uint16_t mesh_vertex(TdsObject& o, TdsVec p, float u, float v);
// Appends a triangle; a, b, c counter-clockwise seen from the visible side.
void mesh_triangle(TdsObject& o, uint16_t a, uint16_t b, uint16_t c);
// Two triangles a, b, c and a, c, d.
void mesh_quad(TdsObject& o, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
// Every face of the object drawn with one material; the mesh matrix origin at the centre of
// the bounding box. Returns the origin.
TdsVec mesh_finish(TdsObject& o, const std::string& material);
// Moves every vertex by d (before mesh_finish).
void mesh_translate(TdsObject& o, TdsVec d);

// A UV sphere around c: seg segments around z, rings from pole to pole, outward faces,
// u around (0..u_tiles), v from the top pole (0) to the bottom (v_tiles).
TdsObject mesh_sphere(const std::string& name, TdsVec c, float radius, int seg, int rings,
                      float u_tiles = 1, float v_tiles = 1);
// A cone standing on its base circle (centre base, radius r) with its apex at apex; sides
// only, outward. Mapping: u around, v from the base (0) to the apex (1).
TdsObject mesh_cone(const std::string& name, TdsVec base, TdsVec apex, float r, int sides);
// A crystal: a prism of the given sides between base and the shoulder, closed by a pyramid
// up to the tip; the base stays open (it sits in rock) unless `closed`.
void mesh_add_crystal(TdsObject& o, TdsVec base, TdsVec tip, float r, int sides, float twist,
                      bool closed = false);
// A flat grid in the plane z = height, from (x0, y0) to (x1, y1) with nx by ny cells facing
// up; mapping repeats tile times over the grid.
TdsObject mesh_grid(const std::string& name, float x0, float y0, float x1, float y1, float height,
                    int nx, int ny, float tile);
// An axis-aligned box from lo to hi, outward faces, each face mapped 0..1.
void mesh_add_box(TdsObject& o, TdsVec lo, TdsVec hi);

// --- textures -------------------------------------------------------------------------
// 256 x 256 palette indices, row 0 first.
struct GenTexture {
    std::string file;
    std::vector<uint8_t> pixels;
};
// The palette index of the show's colour with the given levels (0..1) of the two channels it
// shows: the first palette byte (seen as blue) and the second (seen as green).
uint8_t tex_index(float first, float second);

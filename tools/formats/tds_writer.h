// The 3D Studio scene writer: a scene described as plain records, written as a .3ds file
// through the chunk writer of tds_chunks.h. The data builder makes "cave.3ds" and
// "pallot.3ds" with it; the tests build their fixtures with it.
//
// Everything here is in the file's own terms: coordinates are the file's (x, y, z with z up;
// the loader stores them as x, z, y), angles in degrees where the file has degrees (cone
// angles, roll, fov) and radians for rotation keys, percentages as integers 0..100.
// World records get their ids in the order the writer emits them: materials first, then
// objects, then lights, then cameras (the loader's default material takes id 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene3d/chunk_ids.h"
#include "tds_chunks.h"

struct TdsVec {
    float x = 0, y = 0, z = 0;
};

struct TdsColor {
    float r = 0, g = 0, b = 0;  // 0..1
};

// How a colour chunk is written: CHUNK_COLOR_BYTES (three bytes) or CHUNK_COLOR_FLOAT (three
// floats).
enum TdsColorForm : uint8_t { TDS_COLOR_BYTES = 0, TDS_COLOR_FLOATS = 1 };

struct TdsMap {
    std::string file;  // empty: the map is not written
    uint16_t percent = 100;
    uint16_t flags = 0;  // tiling flags (CHUNK_MAP_FLAGS): 2 mirror, 8 negative, ...
    float u_scale = 1, v_scale = 1, u_offset = 0, v_offset = 0, angle = 0;
};

struct TdsMaterial {
    std::string name;
    TdsColor ambient, diffuse, specular;
    TdsColorForm color_form = TDS_COLOR_BYTES;
    // Percentages 0..100 (CHUNK_PERCENT chunks).
    uint16_t shininess = 0, shininess_strength = 0, transparency = 0, trans_falloff = 0,
             reflection_blur = 0, self_illumination = 0;
    uint16_t shading = 2;  // 1 flat, 2 gouraud, 3 phong, 4 metal
    bool two_sided = false, soften = false, wireframe = false, additive = false;
    TdsMap texture, bump, reflection;
};

struct TdsFace {
    uint16_t a = 0, b = 0, c = 0;
    uint16_t flags = 7;  // bits 0-2 edge visibility, bit 3 u wrap, bit 4 v wrap
};

// Faces (indices into the object's face list) drawn with a named material
// (CHUNK_FACE_MATERIAL).
struct TdsFaceGroup {
    std::string material;
    std::vector<uint16_t> faces;
};

struct TdsObject {
    std::string name;
    std::vector<TdsVec> vertices;  // where the object rests, as 3D Studio keeps them
    std::vector<float> uv;         // two per vertex (u, v); empty: no mapping chunk
    std::vector<TdsFace> faces;    // counter-clockwise seen from the visible side
    std::vector<TdsFaceGroup> groups;
    // Mesh matrix (CHUNK_MESH_MATRIX): axes X, Y, Z and the origin; the loader expresses the
    // vertices in this frame. Identity axes with the origin at the object's centre is the usual.
    bool has_matrix = true;
    TdsVec axis_x{1, 0, 0}, axis_y{0, 1, 0}, axis_z{0, 0, 1}, origin;
    bool unlit = false;     // CHUNK_UNLIT after the mesh: the renderer does not light it
    bool smoothing = true;  // write a smoothing group chunk (group 1 for every face)
};

struct TdsLight {
    std::string name;
    TdsVec position;
    TdsColor color{1, 1, 1};
    TdsColorForm color_form = TDS_COLOR_FLOATS;
    bool spot = false;
    TdsVec target;                     // spot lights
    float hotspot = 30, falloff = 45;  // full cone angles in degrees (spot lights)
    bool attenuate = false;            // CHUNK_ATTENUATION
    bool ranges = false;               // write inner and outer range chunks
    float inner_range = 0, outer_range = 0;
    std::vector<std::string> exclude;  // names of objects the light does not reach
};

struct TdsCamera {
    std::string name;
    TdsVec position, target;
    float roll = 0;   // degrees
    float lens = 50;  // mm
};

// Track header flags (low two bits): 2 repeat, 3 loop.
enum : uint16_t { TDS_TRACK_SINGLE = 0, TDS_TRACK_REPEATS = 2, TDS_TRACK_LOOPS = 3 };

// Names the keyframer gives special meaning.
extern const char* const TDS_DUMMY_NAME;    // "$$$DUMMY"
extern const char* const TDS_AMBIENT_NAME;  // "$AMBIENT$"

struct TdsKey {
    uint32_t frame = 0;
    float tension = 0, continuity = 0, bias = 0, ease_to = 0, ease_from = 0;
    // Spline-flag bits written in addition to those of the nonzero parameters above (bits
    // 5 to 15 add a float each, which readers drop; a set bit 0 to 4 writes its parameter
    // even when it is 0).
    uint16_t extra_flags = 0;
    // position, scale: x, y, z; colour: r, g, b; fov, roll: [0] (degrees);
    // rotation: angle (radians, relative to the previous key), axis x, y, z.
    float value[4] = {0, 0, 0, 0};
    std::string target;  // morph keys: the name of the object to morph toward
};

struct TdsTrack {
    uint16_t chunk = CHUNK_TRACK_POSITION;
    uint16_t flags = TDS_TRACK_SINGLE;
    std::vector<TdsKey> keys;  // hide keys: hidden from the first, shown from the second, ...
};

struct TdsNode {
    uint16_t chunk = CHUNK_NODE_OBJECT;
    int id = -1;          // >= 0: written as CHUNK_NODE_ID before the header
    std::string name;     // the world record it animates, or TDS_DUMMY_NAME, TDS_AMBIENT_NAME
    uint16_t flags1 = 0;  // bit 11 (0x0800): the object is not displayed
    uint16_t flags2 = 0;
    int parent = -1;         // node id of the parent node, -1 none
    std::string instance;    // CHUNK_INSTANCE_NAME; a dummy's name comes from here
    bool has_pivot = false;  // object nodes: pivot chunk (CHUNK_PIVOT)
    TdsVec pivot;
    std::vector<TdsTrack> tracks;
};

struct TdsScene {
    uint32_t version = 3;  // lands at file offset 28; readers refuse less than 2
    float master_scale = 1;
    bool has_ambient_light = false;
    TdsColor ambient_light;
    std::vector<TdsMaterial> materials;
    std::vector<TdsObject> objects;
    std::vector<TdsLight> lights;
    std::vector<TdsCamera> cameras;
    // Keyframer section (written when there are nodes or a frame range).
    bool has_keyframer = true;
    uint32_t start_frame = 0, end_frame = 100;
    std::vector<TdsNode> nodes;  // parents before their children
};

// The whole file. Writes what the records say; tds_check_scene finds the mistakes first.
std::vector<uint8_t> tds_write_scene(const TdsScene& scene);
// Writes the file; false after a message on standard error.
bool tds_save_scene(const TdsScene& scene, const std::string& path);

// Things a reader would refuse or misread: a face index out of range, a group naming a
// material that does not exist, a node naming an unknown record, a parent that is not an
// earlier node, a morph target of another size, more than 65535 vertices, ... Empty when
// the scene is sound; otherwise one line per problem.
std::vector<std::string> tds_check_scene(const TdsScene& scene);

// Small helpers for building tracks.
TdsKey tds_key(uint32_t frame, float x, float y = 0, float z = 0, float w = 0);
TdsTrack tds_track(uint16_t chunk, std::vector<TdsKey> keys, uint16_t flags = TDS_TRACK_SINGLE);

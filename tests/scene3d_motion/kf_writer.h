// Writes small 3DS files with a keyframer section for the keyframer-pass and dump tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "scene3d/chunk_ids.h"
#include "scene3d/lib.h"
#include "tds_chunks.h"

namespace kf_test {

struct V3 {
    float x, y, z;
};

// --- world chunks (file coordinates) --------------------------------------------------

// A named mesh with the given vertices and faces over consecutive vertex triples.
inline void mesh(TdsWriter& w, const std::string& name, std::initializer_list<V3> vertices)
{
    tds_begin(w, CHUNK_NAMED_OBJECT);
    tds_string(w, name);
    tds_begin(w, CHUNK_MESH);
    tds_begin(w, CHUNK_VERTICES);
    tds_u16(w, static_cast<uint16_t>(vertices.size()));
    for (const V3& v : vertices)
        tds_vector(w, v.x, v.y, v.z);
    tds_end(w);
    if (vertices.size() >= 3) {
        tds_begin(w, CHUNK_FACES);
        uint16_t faces = static_cast<uint16_t>(vertices.size() / 3);
        tds_u16(w, faces);
        for (uint16_t f = 0; f < faces; ++f) {
            tds_u16(w, static_cast<uint16_t>(3 * f));
            tds_u16(w, static_cast<uint16_t>(3 * f + 1));
            tds_u16(w, static_cast<uint16_t>(3 * f + 2));
            tds_u16(w, 0);
        }
        tds_end(w);
    }
    tds_end(w);
    tds_end(w);
}

inline void camera(TdsWriter& w, const std::string& name, V3 pos, V3 target, float roll = 0,
                   float lens = 50)
{
    tds_begin(w, CHUNK_NAMED_OBJECT);
    tds_string(w, name);
    tds_begin(w, CHUNK_CAMERA);
    tds_vector(w, pos.x, pos.y, pos.z);
    tds_vector(w, target.x, target.y, target.z);
    tds_float(w, roll);
    tds_float(w, lens);
    tds_end(w);
    tds_end(w);
}

// An omni light, or a spot light when spot is set; attenuate adds CHUNK_ATTENUATION.
inline void light(TdsWriter& w, const std::string& name, V3 pos, bool spot, bool attenuate = false)
{
    tds_begin(w, CHUNK_NAMED_OBJECT);
    tds_string(w, name);
    tds_begin(w, CHUNK_LIGHT);
    tds_vector(w, pos.x, pos.y, pos.z);
    tds_begin(w, CHUNK_COLOR_FLOAT);
    tds_float(w, 1);
    tds_float(w, 0.5f);
    tds_float(w, 0.25f);
    tds_end(w);
    if (spot) {
        tds_begin(w, CHUNK_SPOTLIGHT);
        tds_vector(w, 0, 0, 0);
        tds_float(w, 30);
        tds_float(w, 60);
        tds_end(w);
    }
    if (attenuate)
        tds_empty(w, CHUNK_ATTENUATION);
    tds_end(w);
    tds_end(w);
}

// --- keyframer chunks -----------------------------------------------------------------

// Opens the keyframer section with its frame range (close it with tds_end).
inline void begin_keyframer(TdsWriter& w, uint32_t start, uint32_t end)
{
    tds_begin(w, CHUNK_KEYFRAMER);
    tds_begin(w, CHUNK_FRAMES);
    tds_u32(w, start);
    tds_u32(w, end);
    tds_end(w);
}

// Opens a node chunk with an optional node id chunk and its header (close it with tds_end).
inline void begin_node(TdsWriter& w, uint16_t chunk, const std::string& name, int16_t parent,
                       int node_id = -1, uint16_t flags1 = 0)
{
    tds_begin(w, chunk);
    if (node_id >= 0) {
        tds_begin(w, CHUNK_NODE_ID);
        tds_u16(w, static_cast<uint16_t>(node_id));
        tds_end(w);
    }
    tds_begin(w, CHUNK_NODE_HEADER);
    tds_string(w, name);
    tds_u16(w, flags1);
    tds_u16(w, 0);
    tds_i16(w, parent);
    tds_end(w);
}

inline void instance_name(TdsWriter& w, const std::string& name)
{
    tds_begin(w, CHUNK_INSTANCE_NAME);
    tds_string(w, name);
    tds_end(w);
}

inline void pivot(TdsWriter& w, V3 p)
{
    tds_begin(w, CHUNK_PIVOT);
    tds_vector(w, p.x, p.y, p.z);
    tds_end(w);
}

// Opens a track chunk with its 14-byte header (close it with tds_end).
inline void begin_track(TdsWriter& w, uint16_t chunk, uint16_t flags, uint16_t count)
{
    tds_begin(w, chunk);
    tds_u16(w, flags);
    for (int i = 0; i < 8; ++i)
        tds_u8(w, 0);
    tds_u16(w, count);
    tds_u16(w, 0);
}

// A key header: frame, spline flags and the floats they announce, lowest bit first.
inline void key_header(TdsWriter& w, uint32_t frame, uint16_t spline = 0,
                       std::initializer_list<float> floats = {})
{
    tds_u32(w, frame);
    tds_u16(w, spline);
    for (float f : floats)
        tds_float(w, f);
}

// A whole track of vector keys (position or scale) without spline parameters.
inline void vector_track(TdsWriter& w, uint16_t chunk,
                         std::initializer_list<std::pair<uint32_t, V3>> keys, uint16_t flags = 0)
{
    begin_track(w, chunk, flags, static_cast<uint16_t>(keys.size()));
    for (const auto& [frame, v] : keys) {
        key_header(w, frame);
        tds_vector(w, v.x, v.y, v.z);
    }
    tds_end(w);
}

inline void scalar_track(TdsWriter& w, uint16_t chunk,
                         std::initializer_list<std::pair<uint32_t, float>> keys)
{
    begin_track(w, chunk, 0, static_cast<uint16_t>(keys.size()));
    for (const auto& [frame, v] : keys) {
        key_header(w, frame);
        tds_float(w, v);
    }
    tds_end(w);
}

// Rotation keys: frame, angle (radians), axis in file coordinates.
struct RotKey {
    uint32_t frame;
    float angle, x, y, z;
};
inline void rotation_track(TdsWriter& w, std::initializer_list<RotKey> keys)
{
    begin_track(w, CHUNK_TRACK_ROTATION, 0, static_cast<uint16_t>(keys.size()));
    for (const RotKey& k : keys) {
        key_header(w, k.frame);
        tds_float(w, k.angle);
        tds_float(w, k.x);
        tds_float(w, k.y);
        tds_float(w, k.z);
    }
    tds_end(w);
}

inline void hide_track(TdsWriter& w, std::initializer_list<uint16_t> frames)
{
    begin_track(w, CHUNK_TRACK_HIDE, 0, static_cast<uint16_t>(frames.size()));
    for (uint16_t f : frames) {
        tds_u16(w, f);
        tds_u32(w, 0);
    }
    tds_end(w);
}

inline void morph_track(TdsWriter& w, std::initializer_list<std::pair<uint32_t, const char*>> keys)
{
    begin_track(w, CHUNK_TRACK_MORPH, 0, static_cast<uint16_t>(keys.size()));
    for (const auto& [frame, name] : keys) {
        key_header(w, frame);
        tds_string(w, name);
    }
    tds_end(w);
}

// --- loading --------------------------------------------------------------------------

inline std::string temp_path(const std::string& name)
{
    return ::testing::TempDir() + "motion_" + name + ".3ds";
}

// A scene loaded from the bytes: world pass, then keyframer pass.
struct Loaded {
    Scene* scene = nullptr;
    uint32_t world = 0;
    uint32_t motion = 0;

    Loaded(const TdsWriter& w, const std::string& name, uint32_t flags = LIB_HIERARCHY)
    {
        std::string path = temp_path(name);
        EXPECT_TRUE(tds_save(w, path));
        lib_init(flags);
        lib_alloc_scene(scene);
        world = lib_load_world(path.c_str(), scene);
        motion = lib_load_motion(path.c_str(), scene);
        lib_set_active_scene(scene);
    }
    ~Loaded()
    {
        lib_free_world(scene);
        lib_free_motion(scene);
        lib_release(scene);
        lib_done();
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    template <typename T>
    T* find(const char* name)
    {
        WorldNode* n = nullptr;
        lib_find_by_name(name, n);
        return n ? static_cast<T*>(n->record) : nullptr;
    }
    KeyframerNode* node(int i)
    {
        KeyframerNode* n = scene->keyframer_head;
        while (n && i-- > 0)
            n = n->next;
        return n;
    }
};

}  // namespace kf_test

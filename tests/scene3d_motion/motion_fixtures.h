// Small builders for the keyframer and scene-update tests.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <utility>

#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"

namespace motion_test {

// Spline parameters of one key.
struct KeyRow {
    // The order matters to callers that use braces: {0, 0, 1} sets bias and leaves the rest at 0.
    float tension = 0, continuity = 0, bias = 0, ease_to = 0, ease_from = 0;
};

// A track with keys it owns, appended with append_key as the loader does.
class TrackBuilder {
public:
    // Like the key methods, returns the builder itself so that calls can be chained.
    TrackBuilder& flags(uint32_t f)
    {
        track_.flags = f;
        return *this;
    }
    // Scalar key.
    TrackBuilder& key(int32_t frame, float value, KeyRow row = {})
    {
        Key& k = add(frame, row);
        k.value.f[0] = value;
        return *this;
    }
    // Vector key (library coordinates).
    TrackBuilder& vkey(int32_t frame, float x, float y, float z, KeyRow row = {})
    {
        Key& k = add(frame, row);
        k.value.f[0] = x;
        k.value.f[1] = y;
        k.value.f[2] = z;
        return *this;
    }
    // Morph or hide key.
    TrackBuilder& key_int(int32_t frame, int32_t value, KeyRow row = {})
    {
        Key& k = add(frame, row);
        k.value.i[0] = value;
        return *this;
    }
    // Relative rotation key, accumulated as the loader does (axis in library coordinates).
    TrackBuilder& rotation_key(int32_t frame, float angle, float x, float y, float z,
                               KeyRow row = {})
    {
        Key& k = add(frame, row);
        Quat q;
        quat_from_angle_axis(angle, x, y, z, q);
        // add has already stored this key, so a size of 1 means the first one: its angle starts
        // the sum and later ones add to it. Angles 0, 1 and 1 are stored as 0, 1 and 2.
        angle_ = keys_.size() == 1 ? angle : angle_ + angle;
        k.value.f[0] = angle_;
        k.value.f[1] = x;
        k.value.f[2] = y;
        k.value.f[3] = z;
        // total_ is both an operand and the result, so quat_mul has to finish reading before it
        // writes. It starts as the identity, which makes the first key's abs_rotation its own
        // rotation.
        quat_mul(q, total_, total_);
        k.abs_rotation = total_;
        return *this;
    }
    // The pointer leads into the builder, which must outlive its use. Tangents are not prepared
    // here: a test that needs them calls prepare_spline after the last key.
    Track* track() { return &track_; }
    Key& k(size_t i) { return keys_[i]; }

private:
    Key& add(int32_t frame, const KeyRow& row)
    {
        keys_.emplace_back();
        Key& k = keys_.back();
        k.tension = row.tension;
        k.continuity = row.continuity;
        k.bias = row.bias;
        k.ease_to = row.ease_to;
        k.ease_from = row.ease_from;
        // Links the key by address, which is why the key must already be in its final place in
        // keys_.
        append_key(&track_, &k, frame);
        return k;
    }
    Track track_{};
    // A deque, because adding at its end leaves the existing elements where they are. A vector
    // would move them when it grows and break the links between the keys.
    std::deque<Key> keys_;
    Quat total_{1, 0, 0, 0};
    float angle_ = 0;
};

}  // namespace motion_test

namespace motion_test {

// Tracks owned by the library (lib_alloc), for lib_assign_track.
inline Track* new_track(uint32_t flags = TRACK_NONE)
{
    // Only the flags are set, so the count and the key links rely on lib_alloc handing out zeroed
    // memory.
    auto* t = static_cast<Track*>(lib_alloc(sizeof(Track)));
    t->flags = flags;
    return t;
}

inline Key* add_key(Track* t, int32_t frame)
{
    auto* k = static_cast<Key*>(lib_alloc(sizeof(Key)));
    append_key(t, k, frame);
    return k;
}

inline Track* vector_track(std::initializer_list<std::pair<int32_t, Vector>> keys,
                           uint32_t flags = TRACK_NONE)
{
    Track* t = new_track(flags);
    for (const auto& [frame, v] : keys) {
        Key* k = add_key(t, frame);
        k->value.f[0] = v.x;
        k->value.f[1] = v.y;
        k->value.f[2] = v.z;
    }
    // Comes after the last key, because a key's tangents depend on its neighbours.
    prepare_spline(t);
    return t;
}

inline Track* int_track(std::initializer_list<std::pair<int32_t, int32_t>> keys)
{
    // No prepare_spline here: the values are ids or on/off states, which are not blended.
    Track* t = new_track();
    for (const auto& [frame, v] : keys)
        add_key(t, frame)->value.i[0] = v;
    return t;
}

// A scene built record by record, active while the fixture lives.
struct SceneBuilder {
    Scene* scene = nullptr;
    int32_t next_world_id = 0;

    explicit SceneBuilder(uint32_t flags = LIB_HIERARCHY)
    {
        lib_init(flags);
        lib_alloc_scene(scene);
        // lib_add_world and lib_add_keyframer take no scene argument and work on the active one,
        // so this must come before any record is added.
        lib_set_active_scene(scene);
        scene->end_frame = 100;
    }
    ~SceneBuilder()
    {
        lib_free_world(scene);
        lib_free_motion(scene);
        lib_release(scene);
        lib_done();
        // The active camera is library state that outlives the scene, and it may still point to a
        // camera freed above.
        lib_set_active_camera(nullptr);
    }
    // The destructor frees the scene, so a copy would free it twice.
    SceneBuilder(const SceneBuilder&) = delete;
    SceneBuilder& operator=(const SceneBuilder&) = delete;

    Camera* camera(Vector position, Vector target, float roll = 0)
    {
        auto* c = static_cast<Camera*>(lib_alloc(sizeof(Camera)));
        c->name = lib_strdup("Camera");
        c->id = next_world_id++;
        // -1 means no parent. An id of 0 would not do, as it belongs to the first record added.
        c->parent = c->target_parent = -1;
        c->position = position;
        c->target = target;
        c->roll = roll;
        c->fov = 60;
        c->width = 320;
        c->height = 200;
        c->aspect = 1;
        lib_add_world(WORLD_CAMERA, c);
        return c;
    }
    Light* light(Vector position)
    {
        auto* l = static_cast<Light*>(lib_alloc(sizeof(Light)));
        l->name = lib_strdup("Light");
        // One counter serves all kinds of record, so ids are unique across the scene.
        l->id = next_world_id++;
        l->parent = l->target_parent = -1;
        l->type = LIGHT_OMNI;
        l->position = position;
        lib_add_world(WORLD_LIGHT, l);
        return l;
    }
    // An object with the given vertex positions and faces over consecutive triples.
    Object* object(const char* name, std::initializer_list<Vector> positions)
    {
        auto* o = static_cast<Object*>(lib_alloc(sizeof(Object)));
        o->name = lib_strdup(name);
        o->id = next_world_id++;
        o->parent = -1;
        o->vertex_count = static_cast<int32_t>(positions.size());
        // One element more than needed keeps the size above zero for an empty list. The faces are
        // allocated the same way.
        o->vertices = static_cast<Vertex*>(lib_alloc(sizeof(Vertex) * (positions.size() + 1)));
        int i = 0;
        for (const Vector& p : positions)
            o->vertices[i++].position = p;
        // Whole triples only: 7 positions give 2 faces, and the last vertex belongs to none.
        o->face_count = o->vertex_count / 3;
        o->faces = static_cast<Face*>(lib_alloc(sizeof(Face) * (o->face_count + 1)));
        for (int f = 0; f < o->face_count; ++f) {
            // Faces point straight into the vertex array, so it must not be moved or replaced
            // afterwards.
            o->faces[f].a = &o->vertices[3 * f];
            o->faces[f].b = &o->vertices[3 * f + 1];
            o->faces[f].c = &o->vertices[3 * f + 2];
        }
        // Unit scale and the identity rotation, w first. Left at zero, the scale would flatten the
        // object to a point.
        o->scale = {1, 1, 1};
        o->rotate = {1, 0, 0, 0};
        lib_add_world(WORLD_OBJECT, o);
        return o;
    }
    // A keyframer node with an empty track set.
    void node(uint32_t type, int32_t id, int32_t parent, void* record)
    {
        TrackSet* set = nullptr;
        lib_alloc_track_set(set);
        lib_add_keyframer(type, id, parent, set, record);
    }
    // The scene takes the track over and frees it with its motion, so it must come from new_track
    // or its relatives and not from a TrackBuilder, which owns its own.
    void track(uint32_t kind, int32_t node_id, Track* t) { lib_assign_track(kind, node_id, t); }
    // Only sets the frame. Records change when the scene is next evaluated.
    void at(float frame) { scene->current_frame = frame; }
};

}  // namespace motion_test

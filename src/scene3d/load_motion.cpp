// The 3DS keyframer pass: frame range, one keyframer node per animated entity with its place
// in the hierarchy, and the tracks of keys. Runs over the same file as the world pass,
// after it, with the shared chunk reader and loader variables.
#include <cstring>

#include "scene3d/chunk.h"
#include "scene3d/formats.h"
#include "scene3d/chunk_ids.h"
#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"
#include "scene3d/scene_update.h"

namespace {

// World id of the record a keyframer node animates (-1 for a node without one).
int32_t node_record_id(const KeyframerNode* node)
{
    if (!node->record)
        return -1;
    switch (node->type) {
    case KF_CAMERA:
    case KF_CAMERA_TARGET:
        return static_cast<const Camera*>(node->record)->id;
    case KF_LIGHT:
    case KF_SPOTLIGHT:
    case KF_LIGHT_TARGET:
        return static_cast<const Light*>(node->record)->id;
    case KF_OBJECT:
        return static_cast<const Object*>(node->record)->id;
    case KF_AMBIENT:
        return static_cast<const Ambient*>(node->record)->id;
    default:
        return -1;
    }
}

// What a node chunk makes: its keyframer type and the world type its record must have.
struct NodeKind {
    uint16_t chunk;
    uint32_t kf_type;
    uint32_t world_type;
};
constexpr NodeKind NODE_KINDS[] = {
    {CHUNK_NODE_AMBIENT, KF_AMBIENT, WORLD_AMBIENT},
    {CHUNK_NODE_OBJECT, KF_OBJECT, WORLD_OBJECT},
    {CHUNK_NODE_CAMERA, KF_CAMERA, WORLD_CAMERA},
    {CHUNK_NODE_CAMERA_TARGET, KF_CAMERA_TARGET, WORLD_CAMERA},
    {CHUNK_NODE_LIGHT, KF_LIGHT, WORLD_LIGHT},
    {CHUNK_NODE_LIGHT_TARGET, KF_LIGHT_TARGET, WORLD_LIGHT},
    {CHUNK_NODE_SPOTLIGHT, KF_SPOTLIGHT, WORLD_LIGHT},
};

const NodeKind* node_kind(uint16_t chunk)
{
    for (const NodeKind& k : NODE_KINDS)
        if (k.chunk == chunk)
            return &k;
    return nullptr;
}

// --- handlers -------------------------------------------------------------------------

uint32_t kf_nothing(ChunkFile&) { return 0; }

// The first world node of the given types whose record has this name. Names are unique
// within a kind only: a material and an object may share one.
WorldNode* find_named(const char* name, uint32_t type_mask)
{
    WorldNode* n = nullptr;
    lib_find_by_name_type(name, type_mask, n);
    return n;
}

uint32_t kf_frames(ChunkFile& file)
{
    uint32_t start = 0, end = 0;
    if (!chunk_u32(file, start) || !chunk_u32(file, end))
        return ERR_CORRUPTED;
    lib_state.active_scene->start_frame = static_cast<float>(start);
    lib_state.active_scene->end_frame = static_cast<float>(end);
    return 0;
}

uint32_t kf_node_id(ChunkFile& file)
{
    uint16_t id = 0;
    if (!chunk_u16(file, id))
        return ERR_CORRUPTED;
    lib_loader.next_id = id;
    return 0;
}

// The special records a node header can create.
uint32_t make_ambient(void*& record)
{
    auto* amb = static_cast<Ambient*>(lib_alloc(sizeof(Ambient)));
    if (!amb)
        return ERR_NO_MEMORY;
    amb->name = lib_strdup(lib_loader.name_buffer);
    amb->id = lib_loader.next_id + 1024;
    if (!amb->name || lib_add_world(WORLD_AMBIENT, amb) != 0) {
        lib_release(amb->name);
        lib_release(amb);
        return ERR_NO_MEMORY;
    }
    record = amb;
    return 0;
}

uint32_t make_dummy(void*& record)
{
    // No vertices or faces; translate, scale, rotate and pivot all zero; no name until the
    // instance-name chunk gives it one.
    auto* obj = static_cast<Object*>(lib_alloc(sizeof(Object)));
    if (!obj)
        return ERR_NO_MEMORY;
    obj->id = lib_loader.next_id + 1024;
    obj->parent = -1;
    obj->flags = OBJ_DUMMY;
    if (lib_add_world(WORLD_OBJECT, obj) != 0) {
        lib_release(obj);
        return ERR_NO_MEMORY;
    }
    record = obj;
    return 0;
}

uint32_t kf_node_header(ChunkFile& file)
{
    if (lib_loader.previous_id != CHUNK_NODE_ID)
        lib_loader.next_id += 1;
    if (uint32_t err = chunk_name(file))
        return err;
    const NodeKind* kind = node_kind(lib_loader.enclosing_id);
    if (!kind)
        return ERR_INTERNAL;  // a node header outside a node chunk
    const char* name = lib_loader.name_buffer;

    // The record the node animates: the first of the node's kind with that name; a name that
    // only a record of another kind has is refused like a missing one. An ambient node
    // animates only "$AMBIENT$".
    void* record = nullptr;
    bool is_ambient = std::strcmp(name, "$AMBIENT$") == 0;
    bool is_dummy = std::strcmp(name, "$$$DUMMY") == 0;
    if (is_ambient || is_dummy) {
        uint32_t made = is_ambient ? WORLD_AMBIENT : WORLD_OBJECT;
        if (made != kind->world_type)
            return ERR_INTERNAL;
        if (uint32_t err = is_ambient ? make_ambient(record) : make_dummy(record))
            return err;
    } else if (kind->kf_type == KF_AMBIENT) {
        WorldNode* found = nullptr;
        lib_find_by_name(name, found);
        if (!found)
            return ERR_INTERNAL;
    } else {
        WorldNode* found = find_named(name, kind->world_type);
        if (!found)
            return ERR_INTERNAL;
        record = found->record;
    }

    uint16_t flags1 = 0, flags2 = 0;
    int16_t parent_node = 0;
    if (!chunk_u16(file, flags1) || !chunk_u16(file, flags2) || !chunk_i16(file, parent_node))
        return ERR_CORRUPTED;

    int32_t parent_world = -1;
    if (parent_node != -1) {
        for (KeyframerNode* n = lib_state.active_scene->keyframer_head; n; n = n->next)
            if (n->node_id == parent_node)
                parent_world = node_record_id(n);
    }

    switch (kind->kf_type) {
    case KF_OBJECT: {
        auto* obj = static_cast<Object*>(record);
        obj->parent = parent_world;
        if (flags1 & 0x0800)
            obj->flags |= OBJ_DISPLAY_HIDDEN;
        break;
    }
    case KF_CAMERA:
        static_cast<Camera*>(record)->parent = parent_world;
        break;
    case KF_CAMERA_TARGET:
        static_cast<Camera*>(record)->target_parent = parent_world;
        break;
    case KF_LIGHT:
    case KF_SPOTLIGHT:
        static_cast<Light*>(record)->parent = parent_world;
        break;
    case KF_LIGHT_TARGET:
        static_cast<Light*>(record)->target_parent = parent_world;
        break;
    default:
        break;
    }

    TrackSet* tracks = nullptr;
    if (lib_alloc_track_set(tracks) != 0 || !tracks)
        return ERR_NO_MEMORY;
    if (lib_add_keyframer(kind->kf_type, lib_loader.next_id, parent_node, tracks, record) != 0) {
        lib_release(tracks);
        return ERR_NO_MEMORY;
    }
    if (kind->kf_type == KF_OBJECT) {
        lib_loader.current_record = record;
        lib_loader.current_type = WORLD_OBJECT;
    }
    return 0;
}

Object* current_object()
{
    if (lib_loader.current_type != WORLD_OBJECT)
        return nullptr;
    return static_cast<Object*>(lib_loader.current_record);
}

uint32_t kf_instance_name(ChunkFile& file)
{
    if (uint32_t err = chunk_name(file))
        return err;
    Object* obj = current_object();
    if (!obj)
        return 0;
    char* name = lib_strdup(lib_loader.name_buffer);
    if (!name)
        return ERR_NO_MEMORY;
    lib_release(obj->name);
    obj->name = name;
    return 0;
}

uint32_t kf_pivot(ChunkFile& file)
{
    Vector pivot;
    if (!chunk_vector_swapped(file, pivot))
        return ERR_CORRUPTED;
    Object* obj = current_object();
    if (!obj)
        return 0;
    obj->pivot = pivot;
    if (obj->vertices)
        for (int32_t i = 0; i < obj->vertex_count; ++i)
            vec_sub(obj->vertices[i].position, pivot, obj->vertices[i].position);
    return 0;
}

// --- tracks ---------------------------------------------------------------------------

// Bytes of the smallest key of each kind (header without spline floats, then the value), to
// check a key count against the chunk before reading.
size_t min_key_bytes(uint32_t kind)
{
    switch (kind) {
    case TRACK_POSITION:
    case TRACK_SCALE:
    case TRACK_COLOR:
        return 6 + 12;
    case TRACK_ROTATION:
        return 6 + 16;
    case TRACK_FOV:
    case TRACK_ROLL:
        return 6 + 4;
    case TRACK_MORPH:
        return 6 + 1;
    default:  // hide
        return 6;
    }
}

// One key's header: frame, spline flags and the floats they announce.
bool read_key_header(ChunkFile& file, Key& key, int32_t& frame)
{
    uint32_t raw = 0;
    uint16_t spline = 0;
    if (!chunk_u32(file, raw) || !chunk_u16(file, spline))
        return false;
    frame = static_cast<int32_t>(raw & 0xFFFF);
    float* fields[5] = {&key.tension, &key.continuity, &key.bias, &key.ease_to, &key.ease_from};
    for (int bit = 0; bit < 16; ++bit) {
        if (!(spline & (1u << bit)))
            continue;
        float v = 0;
        if (!chunk_float(file, v))
            return false;
        if (bit < 5)
            *fields[bit] = v;
    }
    return true;
}

struct RotationState {
    Quat total;   // orientation at the last key
    float angle;  // cumulative angle
};

uint32_t read_key_value(ChunkFile& file, uint32_t kind, Key& key, RotationState& rot, bool first)
{
    switch (kind) {
    case TRACK_POSITION:
    case TRACK_SCALE:
    case TRACK_COLOR: {
        // Colours stay in file order; positions and scales get y and z swapped.
        Vector v;
        bool read = kind == TRACK_COLOR ? chunk_vector(file, v) : chunk_vector_swapped(file, v);
        if (!read)
            return ERR_CORRUPTED;
        key.value.f[0] = v.x;
        key.value.f[1] = v.y;
        key.value.f[2] = v.z;
        return 0;
    }
    case TRACK_FOV:
    case TRACK_ROLL:
        return chunk_float(file, key.value.f[0]) ? 0 : ERR_CORRUPTED;
    case TRACK_ROTATION: {
        // The file's keys are rotations relative to the previous key.
        float a = 0, x = 0, y = 0, z = 0;
        if (!chunk_float(file, a) || !chunk_float(file, x) || !chunk_float(file, y) ||
            !chunk_float(file, z))
            return ERR_CORRUPTED;
        Quat q;
        quat_from_angle_axis(a, x, y, z, q);
        float qy = q.y;
        q.y = q.z;
        q.z = qy;
        rot.angle = first ? a : rot.angle + a;
        key.value.f[0] = rot.angle;
        key.value.f[1] = x;
        key.value.f[2] = z;
        key.value.f[3] = y;
        quat_mul(q, rot.total, rot.total);
        key.abs_rotation = rot.total;
        return 0;
    }
    case TRACK_MORPH: {
        if (uint32_t err = chunk_name(file))
            return err;
        // Morph targets are objects.
        WorldNode* found = find_named(lib_loader.name_buffer, WORLD_OBJECT);
        if (!found)
            return ERR_INTERNAL;
        key.value.i[0] = lib_record_id(found);
        return 0;
    }
    default:
        return 0;
    }
}

uint32_t read_keys(ChunkFile& file, uint32_t kind, Track* track)
{
    uint16_t header_flags = 0, count = 0;
    if (!chunk_u16(file, header_flags) || !chunk_skip(file, 8) || !chunk_u16(file, count) ||
        !chunk_skip(file, 2))
        return ERR_CORRUPTED;
    uint32_t f = header_flags & 3;
    track->flags = f == 2 ? TRACK_REPEAT : f == 3 ? TRACK_LOOP : TRACK_NONE;
    if (static_cast<size_t>(count) * min_key_bytes(kind) > chunk_remaining(file))
        return ERR_CORRUPTED;

    RotationState rot{{1, 0, 0, 0}, 0};
    for (uint32_t i = 0; i < count; ++i) {
        auto* key = static_cast<Key*>(lib_alloc(sizeof(Key)));
        if (!key)
            return ERR_NO_MEMORY;
        int32_t frame = 0;
        uint32_t err = 0;
        if (kind == TRACK_HIDE) {
            // No key header: a 16-bit frame and four unused bytes; the keys switch between
            // hidden and shown, hidden first.
            uint16_t fr = 0;
            if (!chunk_u16(file, fr) || !chunk_skip(file, 4))
                err = ERR_CORRUPTED;
            frame = fr;
            key->value.i[0] = (i % 2 == 0) ? 1 : 0;
        } else if (!read_key_header(file, *key, frame)) {
            err = ERR_CORRUPTED;
        } else {
            err = read_key_value(file, kind, *key, rot, i == 0);
        }
        if (err) {
            lib_release(key);
            return err;
        }
        append_key(track, key, frame);
    }

    switch (kind) {
    case TRACK_ROTATION:
        prepare_rotation(track);
        break;
    case TRACK_MORPH:
    case TRACK_HIDE:
        break;
    default:
        prepare_spline(track);
        break;
    }
    return 0;
}

uint32_t read_track(ChunkFile& file, uint32_t kind)
{
    auto* track = static_cast<Track*>(lib_alloc(sizeof(Track)));
    if (!track)
        return ERR_NO_MEMORY;
    if (uint32_t err = read_keys(file, kind, track)) {
        lib_free_track(track);
        return err;
    }
    lib_assign_track(kind, lib_loader.next_id, track);  // the library owns it now
    return 0;
}

uint32_t kf_position(ChunkFile& f) { return read_track(f, TRACK_POSITION); }
uint32_t kf_rotation(ChunkFile& f) { return read_track(f, TRACK_ROTATION); }
uint32_t kf_scale(ChunkFile& f) { return read_track(f, TRACK_SCALE); }
uint32_t kf_fov(ChunkFile& f) { return read_track(f, TRACK_FOV); }
uint32_t kf_roll(ChunkFile& f) { return read_track(f, TRACK_ROLL); }
uint32_t kf_color(ChunkFile& f) { return read_track(f, TRACK_COLOR); }
uint32_t kf_morph(ChunkFile& f) { return read_track(f, TRACK_MORPH); }
uint32_t kf_hide(ChunkFile& f) { return read_track(f, TRACK_HIDE); }

// The keyframer pass's chunk table, searched in this order.
constexpr ChunkEntry KEYFRAMER_TABLE[] = {
    {CHUNK_MAIN, true, kf_nothing},
    {CHUNK_KEYFRAMER, true, kf_nothing},
    {CHUNK_NODE_AMBIENT, true, kf_nothing},
    {CHUNK_NODE_OBJECT, true, kf_nothing},
    {CHUNK_NODE_CAMERA, true, kf_nothing},
    {CHUNK_NODE_CAMERA_TARGET, true, kf_nothing},
    {CHUNK_NODE_LIGHT, true, kf_nothing},
    {CHUNK_NODE_LIGHT_TARGET, true, kf_nothing},
    {CHUNK_NODE_SPOTLIGHT, true, kf_nothing},
    {CHUNK_FRAMES, false, kf_frames},
    {CHUNK_NODE_ID, false, kf_node_id},
    {CHUNK_NODE_HEADER, false, kf_node_header},
    {CHUNK_INSTANCE_NAME, false, kf_instance_name},
    {CHUNK_PIVOT, false, kf_pivot},
    {CHUNK_TRACK_POSITION, false, kf_position},
    {CHUNK_TRACK_ROTATION, false, kf_rotation},
    {CHUNK_TRACK_SCALE, false, kf_scale},
    {CHUNK_TRACK_FOV, false, kf_fov},
    {CHUNK_TRACK_ROLL, false, kf_roll},
    {CHUNK_TRACK_COLOR, false, kf_color},
    {CHUNK_TRACK_MORPH, false, kf_morph},
    {CHUNK_TRACK_HIDE, false, kf_hide},
};
static_assert(sizeof(KEYFRAMER_TABLE) / sizeof(KEYFRAMER_TABLE[0]) == 22);

}  // namespace

uint32_t tds_motion_pass(ChunkFile& file)
{
    lib_loader.next_id = -1;
    // Nothing of the world pass is current any more.
    lib_loader.current_record = nullptr;
    lib_loader.current_type = 0;
    if (uint32_t err = chunk_check_version(file))
        return err;
    file.pos = 0;
    file.limit = file.size;
    return chunk_reader(file, file.size, 0, KEYFRAMER_TABLE,
                        sizeof(KEYFRAMER_TABLE) / sizeof(KEYFRAMER_TABLE[0]));
}

namespace {

// What the keyframer pass leaves to do: frame 0 when the range holds it, and the first
// update of the (still active) scene.
void finish_motion(Scene* scene)
{
    if (scene->keyframer_head && scene->end_frame - scene->start_frame != 0.0f &&
        scene->start_frame <= 0.0f && 0.0f < scene->end_frame)
        scene->current_frame = 0.0f;
    scene_update();
}

}  // namespace

namespace {

// The format the name picks, for a scene whose world is loaded.
uint32_t start_motion(const char* file_name, Scene* scene, const FormatEntry*& format)
{
    if (!scene || !scene->world_head)
        return ERR_NOT_LOADED;
    if (uint32_t err = lib_select_format(file_name, format))
        return err;
    if (!format || !format->motion_pass)
        return ERR_FORMAT;
    return 0;
}

}  // namespace

uint32_t lib_load_motion(const char* file_name, Scene* scene)
{
    const FormatEntry* format = nullptr;
    if (uint32_t err = start_motion(file_name, scene, format))
        return err;
    return chunk_run_pass(file_name, scene, format->motion_pass, finish_motion, lib_free_motion);
}

uint32_t lib_load_motion_bytes(const char* file_name, const uint8_t* data, size_t size,
                               Scene* scene)
{
    const FormatEntry* format = nullptr;
    if (uint32_t err = start_motion(file_name, scene, format))
        return err;
    return chunk_run_pass_bytes(data, size, scene, format->motion_pass, finish_motion,
                                lib_free_motion);
}

uint32_t lib_load_scene(const char* file_name, Scene* scene)
{
    if (uint32_t err = lib_load_world(file_name, scene))
        return err;
    return lib_load_motion(file_name, scene);
}

// The library state, error texts, and the operations on the two lists of a scene.
#include "scene3d/lib.h"

#include <cstdlib>
#include <cstring>

#include "scene3d/formats.h"

// Holds the library's one global state and the work on a scene's two linked lists, the world
// records and the keyframer nodes. The add functions, the searches and the frame functions act on
// the active scene, so one must be set before they are called, while the free functions and the
// save take their scene as an argument. List nodes own their data: the world list releases records
// with their buffers, the keyframer list releases tracks with their keys. Memory here comes from
// lib_alloc and goes back through lib_release. Errors are returned as codes, which lib_error_text
// turns into words.
LibState lib_state = {nullptr, nullptr, 0};

// --- memory ---------------------------------------------------------------------------

namespace {
long allocations_left = -1;  // the test hook's budget; negative: unlimited
}

// With n = 2 the next two allocations succeed and the third and all later ones fail, because the
// budget stays at 0 until it is set again. A negative n lifts the limit.
void lib_fail_allocations_after(long n) { allocations_left = n; }

// The memory comes back zeroed, so the pointers in a new record start as null and a partly filled
// record can still be freed.
void* lib_alloc(size_t size)
{
    if (allocations_left == 0)
        return nullptr;
    if (allocations_left > 0)
        --allocations_left;
    // calloc may return null for zero bytes, which callers would take for a lack of memory, so at
    // least one byte is asked for.
    return std::calloc(1, size == 0 ? 1 : size);
}

// The text must not be null. The copy includes the NUL and belongs to the caller; null means that
// memory ran out.
char* lib_strdup(const char* text)
{
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(lib_alloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// Null is accepted, as free ignores it, so the freeing code below passes optional buffers without
// testing them.
void lib_release(void* memory) { std::free(memory); }

// --- state and texts ------------------------------------------------------------------

uint32_t lib_init(uint32_t flags)
{
    lib_state.flags = flags;
    lib_state.active_scene = nullptr;
    lib_state.active_camera = nullptr;
    return 0;
}

// Nothing is freed here: a scene still loaded must be released through the lib_free functions by
// whoever holds it.
uint32_t lib_done()
{
    lib_state.flags = 0;
    lib_state.active_scene = nullptr;  // the active camera is left as it was
    return 0;
}

// The code is the index into the table, so the order of the texts must follow the error values: 9,
// for instance, gives "scene not loaded". Codes of 16 and above get the first text, and so does 0,
// although functions return 0 for success.
const char* lib_error_text(uint32_t code)
{
    static const char* const texts[16] = {
        "internal error",
        "not enough memory",
        "file not found",
        "corrupted file",
        "unsupported version",
        "unsupported format",
        "invalid frame number",
        "invalid object name",
        "no frames in keyframer",
        "scene not loaded",
        "null pointer assignment",
        "invalid parameter",
        "less than 2 keys in spline",
        "cannot inverse singular matrix",
        "bad object id",
        "object already exist",
    };
    return code < 16 ? texts[code] : texts[0];
}

uint32_t lib_alloc_scene(Scene*& out)
{
    out = static_cast<Scene*>(lib_alloc(sizeof(Scene)));
    return out ? 0 : ERR_NO_MEMORY;
}

// A scene without world records is refused before the file name is looked at.
uint32_t lib_save_scene(const char* file_name, Scene* scene)
{
    if (!scene || !scene->world_head)
        return ERR_NOT_LOADED;
    const FormatEntry* format = nullptr;
    uint32_t code = lib_select_format(file_name, format);
    if (code)
        return code;
    // A format can be known and still have no writer: the 3DS row holds null there, so a name
    // ending in ".3ds" passes the selection and gets ERR_FORMAT here.
    if (!format->save)
        return ERR_FORMAT;
    return format->save(file_name, scene);
}

// --- freeing --------------------------------------------------------------------------

namespace {

void free_map(MaterialMap& map)
{
    lib_release(map.filename);
    map.filename = nullptr;
}

// The type decides which struct the untyped record is cast to, so a new record type with buffers
// of its own needs a case here. The buffers go first, since they are reached through the record,
// which is released last.
void free_world_record(WorldNode* node)
{
    switch (node->type) {
    case WORLD_CAMERA:
        lib_release(static_cast<Camera*>(node->record)->name);
        break;
    case WORLD_LIGHT: {
        Light* light = static_cast<Light*>(node->record);
        lib_release(light->name);
        lib_release(light->exclude);
        break;
    }
    case WORLD_OBJECT: {
        Object* object = static_cast<Object*>(node->record);
        lib_release(object->name);
        lib_release(object->vertices);
        lib_release(object->faces);
        break;
    }
    case WORLD_MATERIAL: {
        Material* material = static_cast<Material*>(node->record);
        lib_release(material->name);
        free_map(material->texture_map);
        free_map(material->bump_map);
        free_map(material->reflection_map);
        break;
    }
    case WORLD_AMBIENT:
        lib_release(static_cast<Ambient*>(node->record)->name);
        break;
    default:
        break;
    }
    lib_release(node->record);
}

}  // namespace

// Frees the keys along with the track. The next pointer is read before each key is released,
// because the key's memory must not be touched afterwards.
void lib_free_track(Track* track)
{
    if (!track)
        return;
    Key* key = track->first;
    while (key) {
        Key* next = key->next;
        lib_release(key);
        key = next;
    }
    lib_release(track);
}

// Releases the nodes, their records and the records' buffers, but not the Scene itself. Both list
// ends are then cleared, so a second call finds an empty list and returns ERR_NULL instead of
// freeing twice.
uint32_t lib_free_world(Scene* scene)
{
    if (!scene || !scene->world_head)
        return ERR_NULL;
    WorldNode* node = scene->world_head;
    while (node) {
        WorldNode* next = node->next;
        if (node->record)
            free_world_record(node);
        lib_release(node);
        node = next;
    }
    scene->world_head = scene->world_tail = nullptr;
    return 0;
}

// The record a keyframer node points to is not released here, only the node, its track set and the
// tracks in it. Empty slots are null, which lib_free_track ignores.
uint32_t lib_free_motion(Scene* scene)
{
    if (!scene || !scene->keyframer_head)
        return ERR_NULL;
    KeyframerNode* node = scene->keyframer_head;
    while (node) {
        KeyframerNode* next = node->next;
        if (node->tracks) {
            for (Track* track : node->tracks->slot)
                lib_free_track(track);
            lib_release(node->tracks);
        }
        lib_release(node);
        node = next;
    }
    scene->keyframer_head = scene->keyframer_tail = nullptr;
    return 0;
}

uint32_t lib_free_scene(Scene* scene)
{
    uint32_t code = lib_free_world(scene);
    if (code)
        return code;
    return lib_free_motion(scene);
}

// Drops the geometry but keeps the object records, so names, ids and boxes can still be used. With
// LIB_TRANSFORM set nothing is freed and ERR_NULL is returned.
uint32_t lib_free_mesh(Scene* scene)
{
    if (!scene || !scene->world_head || (lib_state.flags & LIB_TRANSFORM))
        return ERR_NULL;
    for (WorldNode* node = scene->world_head; node; node = node->next) {
        if (node->type != WORLD_OBJECT)
            continue;
        Object* object = static_cast<Object*>(node->record);
        lib_release(object->vertices);
        lib_release(object->faces);
        // The pointers are cleared because lib_free_world will release these same fields again
        // later.
        object->vertices = nullptr;
        object->faces = nullptr;  // the counts stay as they were
    }
    return 0;
}

// --- active scene and camera, frames ----------------------------------------------------

uint32_t lib_set_active_scene(Scene* scene)
{
    // Null is refused and the current scene stays active; lib_init and lib_done are the calls here
    // that clear it. The camera setter, in contrast, takes null.
    if (!scene)
        return ERR_NULL;
    lib_state.active_scene = scene;
    return 0;
}

uint32_t lib_get_active_scene(Scene*& out)
{
    out = lib_state.active_scene;
    return 0;
}

uint32_t lib_set_active_camera(Camera* camera)
{
    lib_state.active_camera = camera;
    return 0;
}

uint32_t lib_get_active_camera(Camera*& out)
{
    out = lib_state.active_camera;
    return 0;
}

namespace {

// 9 without an animated active scene, 8 for an empty frame range.
uint32_t check_frames()
{
    Scene* scene = lib_state.active_scene;
    if (!scene || !scene->keyframer_head)
        return ERR_NOT_LOADED;
    // Only equal ends count as empty. A reversed range such as 10 to 5 passes here, but
    // lib_set_frame then refuses every ordinary frame, as each is either below 10 or at least 5.
    if (scene->end_frame - scene->start_frame == 0.0f)
        return ERR_NO_FRAMES;
    return 0;
}

}  // namespace

// On an error start and end are left untouched, so the code has to be checked before they are
// used.
uint32_t lib_get_frames(float& start, float& end)
{
    uint32_t code = check_frames();
    if (code)
        return code;
    start = lib_state.active_scene->start_frame;
    end = lib_state.active_scene->end_frame;
    return 0;
}

// The range includes its start and excludes its end: with frames 0 to 100, 99.5 is accepted and
// 100 gives ERR_FRAME. Only the number is stored; no track is evaluated here.
uint32_t lib_set_frame(float frame)
{
    uint32_t code = check_frames();
    if (code)
        return code;
    Scene* scene = lib_state.active_scene;
    if (frame < scene->start_frame || frame >= scene->end_frame)
        return ERR_FRAME;
    scene->current_frame = frame;
    return 0;
}

uint32_t lib_get_frame(float& frame)
{
    uint32_t code = check_frames();
    if (code)
        return code;
    frame = lib_state.active_scene->current_frame;
    return 0;
}

// --- searches -------------------------------------------------------------------------

namespace {

bool is_world_type(uint32_t type)
{
    return type == WORLD_CAMERA || type == WORLD_LIGHT || type == WORLD_OBJECT ||
           type == WORLD_MATERIAL || type == WORLD_AMBIENT;
}

// A missing scene and an empty world list both come out as null, which lets the searches answer
// both with one error.
WorldNode* world_of_active()
{
    Scene* scene = lib_state.active_scene;
    return scene ? scene->world_head : nullptr;
}

// The first node of the active world tree that `match` takes, or null; 9 without a scene or
// with an empty tree.
template <typename Match>
uint32_t find_where(WorldNode*& out, Match match)
{
    // Cleared first so that a failed search leaves no stale node. Finding no match is not an
    // error: the result is 0 with out null, so callers must test both.
    out = nullptr;
    WorldNode* node = world_of_active();
    if (!node)
        return ERR_NOT_LOADED;
    for (; node; node = node->next) {
        if (match(node)) {
            out = node;
            break;
        }
    }
    return 0;
}

}  // namespace

// The name still belongs to the record and is valid only as long as the record lives. The cast
// relies on the node's type agreeing with what its record really is.
const char* lib_record_name(const WorldNode* node)
{
    if (!node || !node->record)
        return nullptr;
    switch (node->type) {
    case WORLD_CAMERA:
        return static_cast<const Camera*>(node->record)->name;
    case WORLD_LIGHT:
        return static_cast<const Light*>(node->record)->name;
    case WORLD_OBJECT:
        return static_cast<const Object*>(node->record)->name;
    case WORLD_MATERIAL:
        return static_cast<const Material*>(node->record)->name;
    case WORLD_AMBIENT:
        return static_cast<const Ambient*>(node->record)->name;
    default:
        return nullptr;
    }
}

// The -1 stands for no record or an unknown type, so it can't be told apart from a record whose id
// is -1.
int32_t lib_record_id(const WorldNode* node)
{
    if (!node || !node->record)
        return -1;
    switch (node->type) {
    case WORLD_CAMERA:
        return static_cast<const Camera*>(node->record)->id;
    case WORLD_LIGHT:
        return static_cast<const Light*>(node->record)->id;
    case WORLD_OBJECT:
        return static_cast<const Object*>(node->record)->id;
    case WORLD_MATERIAL:
        return static_cast<const Material*>(node->record)->id;
    case WORLD_AMBIENT:
        return static_cast<const Ambient*>(node->record)->id;
    default:
        return -1;
    }
}

uint32_t lib_find_by_name(const char* name, WorldNode*& out)
{
    return lib_find_by_name_type(name, WORLD_ALL, out);
}

// The comparison is case-sensitive and the first match in list order wins. The type mask is
// applied before the name, so records of different types may share a name and still be told apart.
// A null name matches nothing.
uint32_t lib_find_by_name_type(const char* name, uint32_t type_mask, WorldNode*& out)
{
    return find_where(out, [&](const WorldNode* node) {
        const char* own = name && (node->type & type_mask) ? lib_record_name(node) : nullptr;
        return own && std::strcmp(own, name) == 0;
    });
}

uint32_t lib_find_by_id(int32_t id, WorldNode*& out)
{
    return find_where(out, [&](const WorldNode* node) {
        // The type and record are tested first because lib_record_id gives -1 when either is
        // unusable, and a search for id -1 would otherwise match such nodes.
        return is_world_type(node->type) && node->record && lib_record_id(node) == id;
    });
}

uint32_t lib_find_first(uint32_t type_mask, WorldNode*& out)
{
    return find_where(out, [&](const WorldNode* node) { return (node->type & type_mask) != 0; });
}

// The node is both input and output: the search starts after it and leaves null at the end of the
// list. Begin with lib_find_first and repeat until the node is null; a null node stays null and
// does not restart the walk.
uint32_t lib_find_next(uint32_t type_mask, WorldNode*& node)
{
    if (!world_of_active()) {
        node = nullptr;
        return ERR_NOT_LOADED;
    }
    WorldNode* next = node ? node->next : nullptr;
    while (next && !(next->type & type_mask))
        next = next->next;
    node = next;
    return 0;
}

// --- building the lists ---------------------------------------------------------------

uint32_t lib_add_world(uint32_t type, void* record)
{
    Scene* scene = lib_state.active_scene;
    if (!scene)
        return ERR_NOT_LOADED;
    WorldNode* node = static_cast<WorldNode*>(lib_alloc(sizeof(WorldNode)));
    if (!node)
        return ERR_NO_MEMORY;
    node->type = type;
    node->record = record;
    node->next = nullptr;
    node->prev = scene->world_tail;
    if (scene->world_tail)
        scene->world_tail->next = node;
    else
        scene->world_head = node;
    scene->world_tail = node;
    return 0;
}

// Each node sits in two structures: the flat list in order of adding, and the parent and child
// tree. On an error the tracks are not freed and remain the caller's.
uint32_t lib_add_keyframer(uint32_t type, int32_t node_id, int32_t parent_id, TrackSet* tracks,
                           void* record)
{
    Scene* scene = lib_state.active_scene;
    if (!scene)
        return ERR_NOT_LOADED;
    KeyframerNode* node = static_cast<KeyframerNode*>(lib_alloc(sizeof(KeyframerNode)));
    if (!node)
        return ERR_NO_MEMORY;
    node->type = type;
    node->node_id = node_id;
    node->tracks = tracks;
    node->record = record;
    node->parent = nullptr;
    node->first_child = nullptr;
    node->next_sibling = nullptr;
    node->next = nullptr;
    node->prev = scene->keyframer_tail;

    // The parent is searched among the nodes before this one; with the unique ids of a
    // file there is one, and the child goes to the front of its child list.
    if (parent_id != -1) {
        // The new node is not linked into the list yet, so it can't become its own parent, and a
        // parent must be added before its children. When no id matches, the node stays without a
        // parent. Children A then B end up as B, A in the sibling chain.
        for (KeyframerNode* p = scene->keyframer_head; p; p = p->next) {
            if (p->node_id == parent_id) {
                node->parent = p;
                node->next_sibling = p->first_child;
                p->first_child = node;
            }
        }
    }

    if (scene->keyframer_tail)
        scene->keyframer_tail->next = node;
    else
        scene->keyframer_head = node;
    scene->keyframer_tail = node;
    return 0;
}

uint32_t lib_alloc_track_set(TrackSet*& out)
{
    out = static_cast<TrackSet*>(lib_alloc(sizeof(TrackSet)));
    return out ? 0 : ERR_NO_MEMORY;
}

// Maps a node type and a track kind to the index in TrackSet::slot.
int lib_track_slot(uint32_t node_type, uint32_t kind)
{
    // Rows: node types in bit order; columns: track kinds 1 to 8; -1 keeps no track.
    static const int8_t slots[7][8] = {
        // position          rotation               scale               fov
        // roll              color                  morph               hide
        {SLOT_CAMERA_POSITION, -1, -1, SLOT_CAMERA_FOV, SLOT_CAMERA_ROLL, -1, -1, -1},
        {SLOT_TARGET_POSITION, -1, -1, -1, -1, -1, -1, -1},
        {SLOT_LIGHT_POSITION, -1, -1, -1, -1, SLOT_LIGHT_COLOR, -1, -1},
        {SLOT_SPOT_POSITION, -1, -1, -1, SLOT_SPOT_ROLL, SLOT_SPOT_COLOR, -1, -1},
        {SLOT_TARGET_POSITION, -1, -1, -1, -1, -1, -1, -1},
        {SLOT_OBJECT_POSITION, SLOT_OBJECT_ROTATION, SLOT_OBJECT_SCALE, -1, -1, -1,
         SLOT_OBJECT_MORPH, SLOT_OBJECT_HIDE},
        {-1, -1, -1, -1, -1, SLOT_AMBIENT_COLOR, -1, -1},
    };
    if (kind < 1 || kind > 8)
        return -1;
    // The type must be a single bit, whose position is the row: type 2 is bit 1, so with kind 1 it
    // gives slots[1][0], SLOT_TARGET_POSITION. A type of 3 equals no single bit and gives -1.
    for (int row = 0; row < 7; ++row)
        if (node_type == (1u << row))
            return slots[row][kind - 1];
    return -1;
}

// Takes over the track in every case, errors included, so the caller must not free it or use it
// after a failure. A result of 0 does not prove that the track was kept, since kinds that the node
// has no slot for are dropped quietly.
uint32_t lib_assign_track(uint32_t kind, int32_t node_id, Track* track)
{
    Scene* scene = lib_state.active_scene;
    if (!scene || !scene->keyframer_head) {
        lib_free_track(track);
        return ERR_NOT_LOADED;
    }
    KeyframerNode* node = scene->keyframer_head;
    while (node && node->node_id != node_id)
        node = node->next;
    if (!node) {
        lib_free_track(track);
        return ERR_INTERNAL;
    }
    int slot = lib_track_slot(node->type, kind);
    if (slot >= 0 && node->tracks) {
        // A second track of the same kind replaces the first, which is freed so that
        // nothing leaks.
        Track*& place = node->tracks->slot[slot];
        // Assigning the track that is already in place must not free it, or the slot would point
        // to released memory.
        if (place != track)
            lib_free_track(place);
        place = track;
    } else {
        // Not kept: the track is freed here, so that the caller may forget it either way.
        lib_free_track(track);
    }
    return 0;
}

// --- containment ----------------------------------------------------------------------

namespace {

// The comparisons are strict: in a box from 0 to 10 a point at 10 is outside, and a box that is
// flat along one axis contains no point.
bool inside(const Object& o, const Vector& p)
{
    return o.world_box_min.x < p.x && p.x < o.world_box_max.x && o.world_box_min.y < p.y &&
           p.y < o.world_box_max.y && o.world_box_min.z < p.z && p.z < o.world_box_max.z;
}

}  // namespace

// At least one node must be an object, in either order; its world box is tested against the other
// node. The boxes and positions are used as they stand, so they must already be up to date for the
// frame. The flag is 0 whenever an error is returned.
uint32_t lib_collide(const WorldNode* a, const WorldNode* b, int32_t& flag)
{
    flag = 0;
    if (!a || !b || !a->record || !b->record)
        return ERR_NULL;
    const WorldNode* o_node;
    const WorldNode* x_node;
    if (a->type == WORLD_OBJECT) {
        o_node = a;
        x_node = b;
    } else if (b->type == WORLD_OBJECT) {
        o_node = b;
        x_node = a;
    } else {
        return ERR_PARAM;
    }
    const Object& o = *static_cast<const Object*>(o_node->record);
    switch (x_node->type) {
    case WORLD_OBJECT: {
        const Object& x = *static_cast<const Object*>(x_node->record);
        // Both directions are tested because one box may lie wholly within the other: with o from
        // 4 to 6 and x from 0 to 10 on each axis, no corner of x is inside o, but those of o are
        // inside x.
        flag = inside(o, x.world_box_min) || inside(o, x.world_box_max) ||
               inside(x, o.world_box_min) || inside(x, o.world_box_max);
        break;
    }
    case WORLD_CAMERA: {
        const Camera& c = *static_cast<const Camera*>(x_node->record);
        flag = inside(o, c.position) || inside(o, c.target);
        break;
    }
    case WORLD_LIGHT: {
        const Light& l = *static_cast<const Light*>(x_node->record);
        // Only a spotlight has its target tested as well; other lights count by their position
        // alone.
        if (l.type & LIGHT_SPOT)
            flag = inside(o, l.position) || inside(o, l.target);
        else
            flag = inside(o, l.position);
        break;
    }
    case WORLD_MATERIAL:
    case WORLD_AMBIENT:
        return ERR_PARAM;
    default:
        return ERR_INTERNAL;
    }
    return 0;
}

// The member pointers choose which set of positions and normals is used, so one routine serves
// several coordinate sets. Vertices must be present when vertex_count is above zero, while missing
// faces are allowed and leave the sums at zero.
void lib_sum_normals(Object* o, Vector Vertex::*position, Vector Vertex::*normal,
                     Vector Face::*face_normal)
{
    for (int32_t i = 0; i < o->vertex_count; ++i)
        vec_zero(o->vertices[i].*normal);
    for (int32_t i = 0; o->faces && i < o->face_count; ++i) {
        Face& face = o->faces[i];
        Vector ab, bc, n;
        vec_sub(face.a->*position, face.b->*position, ab);
        vec_sub(face.b->*position, face.c->*position, bc);
        // The cross product is as long as twice the triangle's area, and it is added to the
        // corners before scaling, so larger faces weigh more: legs of 2 and 2 at a right angle
        // give length 4, legs of 1 and 1 give 1. Only the face's own normal is stored at unit
        // length.
        vec_cross(ab, bc, n);
        vec_normalize(n, face.*face_normal);
        vec_add(face.a->*normal, n, face.a->*normal);
        vec_add(face.b->*normal, n, face.b->*normal);
        vec_add(face.c->*normal, n, face.c->*normal);
    }
    // This has to wait until all faces are summed, since scaling a vertex earlier would distort
    // the weights of the faces still to come.
    for (int32_t i = 0; i < o->vertex_count; ++i)
        vec_normalize(o->vertices[i].*normal, o->vertices[i].*normal);
}

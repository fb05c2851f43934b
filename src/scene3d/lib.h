// The 3D scene library: the records of a scene read from a 3D Studio file, the library
// state, the error codes and the operations that build, search, link and free the lists.
//
// Coordinates are the library's own: a point (x, y, z) of the file is stored as (x, z, y).
// Camera fov and every roll are in degrees, rotation-key angles in radians, hotspot and
// falloff hold cosines. Every operation but lib_error_text returns an error code (0 is
// success) and gives other results through out-arguments. Memory of the records is taken
// with lib_alloc / lib_strdup and given back with lib_release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scene3d/math.h"

// --- error codes ----------------------------------------------------------------------
inline constexpr uint32_t ERR_OK = 0;
inline constexpr uint32_t ERR_NO_MEMORY = 1;   // "not enough memory"
inline constexpr uint32_t ERR_NO_FILE = 2;     // "file not found"
inline constexpr uint32_t ERR_CORRUPTED = 3;   // "corrupted file"
inline constexpr uint32_t ERR_VERSION = 4;     // "unsupported version"
inline constexpr uint32_t ERR_FORMAT = 5;      // "unsupported format"
inline constexpr uint32_t ERR_FRAME = 6;       // "invalid frame number"
inline constexpr uint32_t ERR_NAME = 7;        // "invalid object name"
inline constexpr uint32_t ERR_NO_FRAMES = 8;   // "no frames in keyframer"
inline constexpr uint32_t ERR_NOT_LOADED = 9;  // "scene not loaded"
inline constexpr uint32_t ERR_NULL = 10;       // "null pointer assignment"
inline constexpr uint32_t ERR_PARAM = 11;      // "invalid parameter"
inline constexpr uint32_t ERR_SPLINE = 12;     // "less than 2 keys in spline"
inline constexpr uint32_t ERR_SINGULAR = 13;   // "cannot inverse singular matrix"
inline constexpr uint32_t ERR_BAD_ID = 14;     // "bad object id"
inline constexpr uint32_t ERR_EXISTS = 15;     // "object already exist"
// "internal error"; also the text of every code outside 1 to 15, 0 included
inline constexpr uint32_t ERR_INTERNAL = 256;

// --- library flags --------------------------------------------------------------------
inline constexpr uint32_t LIB_HIERARCHY = 1;  // scene_update composes parent and child transforms
inline constexpr uint32_t LIB_NORMALS =
    2;                                    // loading computes normals; the transform path moves them
inline constexpr uint32_t LIB_MORPH = 4;  // the transform path blends morphing objects
inline constexpr uint32_t LIB_TRANSFORM = 8;  // scene_update runs the camera-space transform path
inline constexpr uint32_t LIB_SLERP =
    0x10;  // rotation tracks slerp between keys instead of the spline
inline constexpr uint32_t LIB_LERP_NORMALS = 0x20;  // with LIB_NORMALS: morphing blends normals
inline constexpr uint32_t LIB_REBUILD_NORMALS =
    0x40;  // with LIB_NORMALS, without 0x20: morphing recomputes them

// --- world types (bits, so that searches take masks) -----------------------------------
inline constexpr uint32_t WORLD_CAMERA = 1;
inline constexpr uint32_t WORLD_LIGHT = 2;
inline constexpr uint32_t WORLD_OBJECT = 4;
inline constexpr uint32_t WORLD_MATERIAL = 8;
inline constexpr uint32_t WORLD_AMBIENT = 16;
inline constexpr uint32_t WORLD_ALL = 31;

// --- keyframer node types -------------------------------------------------------------
inline constexpr uint32_t KF_CAMERA = 1;         // "camera source"
inline constexpr uint32_t KF_CAMERA_TARGET = 2;  // "camera target"
inline constexpr uint32_t KF_LIGHT = 4;          // "light source"
inline constexpr uint32_t KF_SPOTLIGHT = 8;      // "spotlight source"
inline constexpr uint32_t KF_LIGHT_TARGET = 16;  // "light target"
inline constexpr uint32_t KF_OBJECT = 32;        // "object track"
inline constexpr uint32_t KF_AMBIENT = 64;       // "ambient track"

// --- track kinds (lib_assign_track and the keyframer chunks) ---------------------------
inline constexpr uint32_t TRACK_POSITION = 1;
inline constexpr uint32_t TRACK_ROTATION = 2;
inline constexpr uint32_t TRACK_SCALE = 3;
inline constexpr uint32_t TRACK_FOV = 4;
inline constexpr uint32_t TRACK_ROLL = 5;
inline constexpr uint32_t TRACK_COLOR = 6;
inline constexpr uint32_t TRACK_MORPH = 7;
inline constexpr uint32_t TRACK_HIDE = 8;

// Track flags.
inline constexpr uint32_t TRACK_NONE = 0;
inline constexpr uint32_t TRACK_REPEAT = 1;
inline constexpr uint32_t TRACK_LOOP = 2;

// Slots of a track set, per keyframer node type (the order of the track sets).
// camera source
inline constexpr int SLOT_CAMERA_POSITION = 0;
inline constexpr int SLOT_CAMERA_FOV = 1;
inline constexpr int SLOT_CAMERA_ROLL = 2;
inline constexpr int SLOT_TARGET_POSITION = 0;  // camera target, light target
// light source
inline constexpr int SLOT_LIGHT_POSITION = 0;
inline constexpr int SLOT_LIGHT_COLOR = 1;
// spotlight source
inline constexpr int SLOT_SPOT_POSITION = 0;
inline constexpr int SLOT_SPOT_COLOR = 1;
inline constexpr int SLOT_SPOT_ROLL = 2;
// object track
inline constexpr int SLOT_OBJECT_POSITION = 0;
inline constexpr int SLOT_OBJECT_SCALE = 1;
inline constexpr int SLOT_OBJECT_ROTATION = 2;
inline constexpr int SLOT_OBJECT_MORPH = 3;
inline constexpr int SLOT_OBJECT_HIDE = 4;
inline constexpr int SLOT_AMBIENT_COLOR = 0;  // ambient track
inline constexpr int SLOT_MAX = 5;

// Object flags.
inline constexpr uint32_t OBJ_HIDDEN = 1;          // "hidden" (hide track)
inline constexpr uint32_t OBJ_DISPLAY_HIDDEN = 2;  // "display-hidden" (node header)
inline constexpr uint32_t OBJ_DUMMY = 4;           // "dummy"
inline constexpr uint32_t OBJ_MORPH = 8;           // "morph" (morph track active)
inline constexpr uint32_t OBJ_UNLIT = 16;          // unlit (CHUNK_UNLIT)

// Light type: 1 omni or 2 spot, bit 4 switches distance attenuation on.
inline constexpr uint32_t LIGHT_OMNI = 1;
inline constexpr uint32_t LIGHT_SPOT = 2;
inline constexpr uint32_t LIGHT_ATTENUATE = 4;

// Material shading and flags.
inline constexpr uint32_t SHADE_NONE = 0;
inline constexpr uint32_t SHADE_FLAT = 1;
inline constexpr uint32_t SHADE_GOURAUD = 2;
inline constexpr uint32_t SHADE_PHONG = 3;
inline constexpr uint32_t SHADE_METAL = 4;
inline constexpr uint32_t MAT_TWOSIDED = 1;   // "twosided"
inline constexpr uint32_t MAT_SOFTEN = 2;     // "soften"
inline constexpr uint32_t MAT_WIREFRAME = 4;  // "wireframe"
inline constexpr uint32_t MAT_TRANS_ADD = 8;  // "transparency add"

// Map flags (the other bits as read).
inline constexpr uint32_t MAP_MIRROR = 2;    // "mirror"
inline constexpr uint32_t MAP_NEGATIVE = 8;  // "negative"

// --- records --------------------------------------------------------------------------
struct Color {
    float r, g, b;
};

struct Key;
struct Track;
struct Material;
struct WorldNode;
struct KeyframerNode;

struct Scene {
    float start_frame;
    float end_frame;
    float current_frame;
    WorldNode* world_head;
    WorldNode* world_tail;
    KeyframerNode* keyframer_head;
    KeyframerNode* keyframer_tail;
};

struct WorldNode {
    uint32_t type;  // WORLD_*
    void* record;   // Camera, Light, Object, Material or Ambient by type
    WorldNode* next;
    WorldNode* prev;
};

// A track set: the Track pointers of one keyframer node, by the SLOT_ of its type; a slot
// stays null until the loader assigns a track.
struct TrackSet {
    Track* slot[SLOT_MAX];
};

struct KeyframerNode {
    uint32_t type;  // KF_*
    int32_t node_id;
    TrackSet* tracks;
    void* record;  // Camera, Light, Object or Ambient by type (an ambient node may have none)
    KeyframerNode* parent;
    KeyframerNode* first_child;
    KeyframerNode* next_sibling;
    KeyframerNode* next;
    KeyframerNode* prev;
    // scene_update's memory of the position (or target) this node's parent moved when no track
    // of the node sets it: the value moved from and the value written (see scene_update.cpp).
    bool position_held;
    Vector held_own;
    Vector held_moved;
};

struct Camera {
    char* name;
    int32_t id;
    int32_t parent;         // world id of the record the camera node hangs under, -1 none
    int32_t target_parent;  // the same for the camera target node
    Vector position;
    Vector target;
    float fov;               // degrees
    float roll;              // degrees
    float width, height;     // screen size in pixels, set by the caller
    float aspect;            // set by the caller
    float scale_x, scale_y;  // projection scales, computed by scene_update
    Matrix matrix;           // world to camera, computed by scene_update
};

struct Light {
    char* name;
    int32_t id;
    int32_t parent;
    int32_t target_parent;
    uint32_t type;  // LIGHT_*
    Vector position;
    Vector target;
    Vector cam_pos, cam_target, cam_dir;  // written by the renderer
    float roll;                           // degrees
    float hotspot;                        // cosine of half the hotspot cone angle
    float falloff;                        // cosine of half the falloff cone angle
    float cone_factor;                    // 1 / (falloff - hotspot)
    float inner_range, outer_range;
    Color color;
    int32_t* exclude;  // world ids of objects the light does not reach
    uint32_t exclude_count;
};

struct MorphState {
    int32_t from_id;
    int32_t to_id;
    float alpha;  // 0 = source, 1 = target
};

struct Vertex {
    Vector position;  // object space
    Vector cam_pos;   // transformed position
    Vector normal;
    Vector cam_normal;
    float u, v;
    float screen_x, screen_y, inv_z, intensity, fog;  // the renderer's
    uint32_t flags;                                   // the renderer's
};

struct Face {
    uint32_t flags;  // 1 and 2 from bits 3 and 4 of the file's face flags; then the renderer's
    int32_t material_id;
    Vertex* a;
    Vertex* b;
    Vertex* c;
    Material* material;
    Vector normal;
    Vector cam_normal;
};

struct Object {
    char* name;
    int32_t id;
    int32_t parent;  // world id of the parent node's record, -1 none
    int32_t vertex_count;
    int32_t face_count;
    uint32_t flags;  // OBJ_*
    Vertex* vertices;
    Face* faces;
    Vector pivot;
    Vector translate;
    Vector scale;
    Vector box_min, box_max;
    Vector world_box_min, world_box_max;
    float bound_radius;
    Vector bound_centre;
    Quat rotate;
    MorphState morph;
    Matrix matrix;  // object to world, composed by scene_update
};

struct MaterialMap {
    char* filename;    // owned, or null
    uint8_t* texture;  // the renderer's loaded texture (256 x 256 palette indices), or null
    uint32_t flags;    // MAP_*; the other bits as read
    float u_scale, v_scale, u_offset, v_offset, angle;
};

struct Material {
    char* name;
    int32_t id;
    uint32_t shading;  // SHADE_*
    uint32_t flags;    // MAT_*
    Color ambient, diffuse, specular;
    float shininess, shininess_strength, transparency, trans_falloff, reflection_blur,
        self_illumination;
    MaterialMap texture_map, bump_map, reflection_map;
    uint8_t ramp[64];  // palette indices built by the renderer
};

struct Ambient {
    char* name;
    int32_t id;
    Color color;
};

struct Track {
    uint32_t flags;  // TRACK_NONE, TRACK_REPEAT, TRACK_LOOP
    uint32_t key_count;
    float frames;  // the frame of the last key appended
    Key* first;
    Key* cursor;  // last key appended; then where the evaluators start their search
};

// Four 32-bit cells: scalar track one float; vector track x, y, z; rotation track the
// cumulative angle (radians) and the axis x, y, z; morph track the target's world id;
// hide track 0 or 1.
union KeyValue {
    float f[4];
    int32_t i[4];
};

struct Key {
    float frame;
    float tension, bias, continuity;
    float ease_to, ease_from;
    KeyValue value;
    float tangent_in[4];
    float tangent_out[4];
    Quat ctrl_out, ctrl_in;
    Quat abs_rotation;
    Key* next;
    Key* prev;
};

// --- library state --------------------------------------------------------------------
struct LibState {
    Scene* active_scene;
    Camera* active_camera;
    uint32_t flags;  // LIB_*
};
extern LibState lib_state;

// --- memory ---------------------------------------------------------------------------
// Zeroed memory, or null when memory is short (then the operation gives ERR_NO_MEMORY).
void* lib_alloc(size_t size);
// A copy of a NUL-terminated string, or null when memory is short.
char* lib_strdup(const char* text);
// Gives back what lib_alloc or lib_strdup took (null accepted).
void lib_release(void* memory);
// Test hook: after n more successful allocations every allocation fails (n < 0: never).
void lib_fail_allocations_after(long n);

// --- operations -----------------------------------------------------------------------
uint32_t lib_init(uint32_t flags);
uint32_t lib_done();
const char* lib_error_text(uint32_t code);

// The scene is released by the caller with lib_release (after lib_free_scene).
uint32_t lib_alloc_scene(Scene*& out);
uint32_t lib_load_world(const char* file_name, Scene* scene);
uint32_t lib_load_motion(const char* file_name, Scene* scene);
// The same over the file's bytes; the name still picks the format (its extension).
uint32_t lib_load_world_bytes(const char* file_name, const uint8_t* data, size_t size,
                              Scene* scene);
uint32_t lib_load_motion_bytes(const char* file_name, const uint8_t* data, size_t size,
                               Scene* scene);
uint32_t lib_load_scene(const char* file_name, Scene* scene);
uint32_t lib_save_scene(const char* file_name, Scene* scene);
uint32_t lib_free_world(Scene* scene);
uint32_t lib_free_motion(Scene* scene);
uint32_t lib_free_scene(Scene* scene);
uint32_t lib_free_mesh(Scene* scene);

uint32_t lib_set_active_scene(Scene* scene);
uint32_t lib_get_active_scene(Scene*& out);
uint32_t lib_set_active_camera(Camera* camera);
uint32_t lib_get_active_camera(Camera*& out);

uint32_t lib_get_frames(float& start, float& end);
uint32_t lib_set_frame(float frame);
uint32_t lib_get_frame(float& frame);

uint32_t lib_find_by_name(const char* name, WorldNode*& out);
// The first world node of a type in the mask whose record has that name, or null; 9 as
// lib_find_by_name. The loaders use it where a name must name a record of one kind (a face
// material, a keyframer node's object), since a material and an object may share a name.
uint32_t lib_find_by_name_type(const char* name, uint32_t type_mask, WorldNode*& out);
uint32_t lib_find_by_id(int32_t id, WorldNode*& out);
uint32_t lib_find_first(uint32_t type_mask, WorldNode*& out);
uint32_t lib_find_next(uint32_t type_mask, WorldNode*& node);

uint32_t lib_add_world(uint32_t type, void* record);
uint32_t lib_add_keyframer(uint32_t type, int32_t node_id, int32_t parent_id, TrackSet* tracks,
                           void* record);
// A new track set with every slot null.
uint32_t lib_alloc_track_set(TrackSet*& out);
// The slot of a track kind in a node type's track set, or -1 when that node keeps no track
// of that kind.
int lib_track_slot(uint32_t node_type, uint32_t kind);
// The track (taken with lib_alloc, its keys too) belongs to the library after the call: it
// is stored in its slot (replacing and freeing an earlier one), or freed when the node keeps
// no track of that kind (result 0) or there is no such node (9, 256).
uint32_t lib_assign_track(uint32_t kind, int32_t node_id, Track* track);
uint32_t lib_collide(const WorldNode* a, const WorldNode* b, int32_t& flag);

// Frees a track's keys and the track (null accepted); lib_free_motion uses it.
void lib_free_track(Track* track);

// Face normals (the normalised cross product of a - b and b - c) and vertex normals (the
// normalised sum of those cross products around them: weighted by area) from the given
// vertex positions: the loader's from `position`, the morph path's from `cam_pos`. The
// object has vertices.
void lib_sum_normals(Object* o, Vector Vertex::*position, Vector Vertex::*normal,
                     Vector Face::*face_normal);

// The name and id every world record starts with (null for a record without a name).
const char* lib_record_name(const WorldNode* node);
int32_t lib_record_id(const WorldNode* node);

// scene_update, which evaluates the active scene at its current frame: scene3d/scene_update.h.

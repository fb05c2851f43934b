// The software renderer: draws the scene library's current scene, seen from its active
// camera, into an indexed frame of palette indices.
//
// One frame: scene_update (the library), transform_and_cull, sort_faces, light_vertices,
// draw_faces; draw_faces hands each triangle to a set-up routine and a span filler
// (render/raster.h) that write palette indices through the tables of render/tables.h.
#pragma once

#include <cstdint>

#include "render/raster.h"
#include "scene3d/lib.h"

// Vertex flags, written by transform_and_cull and light_vertices.
inline constexpr uint32_t VERT_PENDING = 1;  // used by a visible face, not yet lit
inline constexpr uint32_t VERT_NEAR = 2;     // camera-space z below 1.0; not projected
inline constexpr uint32_t VERT_FADE = 4;     // intensity fades with depth
inline constexpr uint32_t VERT_FOG = 8;      // fog applies
inline constexpr uint32_t VERT_FAR = 0x10;   // z at or beyond far_distance

// Face flags, rewritten as a whole word when the face is found visible.
inline constexpr uint32_t FACE_VISIBLE = 4;
inline constexpr uint32_t FACE_UNLIT = 8;
inline constexpr uint32_t FACE_FADE = 0x10;
inline constexpr uint32_t FACE_FOG = 0x20;

// The renderer's settings, written by the caller before render_setup, read every frame.
struct RenderSettings {
    float fog_color[3];  // red, green, blue, 0..1
    float far_distance;  // depth where everything has faded to black or fog
    float fade_start;    // depth where intensity fading begins
    float fog_start;     // depth where fog begins
    int fog_enabled;     // nonzero switches fog on
};
extern RenderSettings render_settings;

// One visible face of the frame and its depth key (the bit pattern of its mean camera z).
struct FaceEntry {
    Face* face;
    uint32_t key;
};

// What the lighting of a frame reads of one light, gathered once a frame into one array.
struct LightTerm {
    Vector cam_pos, cam_dir;
    float luminance;  // 0.301 red + 0.586 green + 0.113 blue
    float inner_range, outer_range;
    float range_width;  // outer_range - inner_range
    float hotspot, falloff, cone_factor;
    uint32_t type;
};

// The renderer's state: one scene at a time.
struct RenderState {
    Scene* scene;
    Camera* camera;
    int32_t total_faces;  // faces of all objects
    int32_t total_lights;
    FaceEntry* face_list;     // total_faces + total_lights entries
    FaceEntry* sort_scratch;  // total_faces entries
    int32_t face_count;       // entries used this frame
    Light** light_list;       // total_lights entries
    LightTerm* light_terms;   // total_lights entries: what lighting reads of each listed light
    int32_t light_count;      // filled this frame
    int32_t total_vertices;   // vertices of all objects
    Vertex** pending;         // total_vertices entries: the vertices this frame lights
    uint8_t* pending_unlit;   // total_vertices entries: nonzero where the object is unlit
    int32_t pending_count;    // entries used this frame

    // What draw_faces draws into: the frame image (four images high), the shade and fog
    // tables (owned here) and the clip window.
    RasterTarget raster;

    uint8_t* render_palette;  // 768 bytes, 6-bit components
    uint8_t* texture_memory;  // the allocation the texture block lies in
    uint8_t* texture_block;   // 64 KB-aligned slots of 256 x 256 indices
    uint8_t** texture_slots;  // one per collected texture name (null: did not load)
    int32_t texture_names;

    bool ready;  // render_setup succeeded and render_teardown has not run since
};
extern RenderState render_state;

// Takes the library's active scene and active camera (width, height and aspect already set)
// and builds the per-scene arrays, tables and textures. 0, or ERR_NO_MEMORY (1) with
// everything obtained so far released.
uint32_t render_setup();
// Releases what render_setup allocated. The frame image stays valid: every image the
// renderer handed out lives until the program ends.
void render_teardown();
// Releases every frame image handed out so far (for programs that load scene after scene,
// such as the fuzz targets); the references to them become invalid.
void render_release_images();

// Lights and objects into camera space, culling, projection, depth keys; the list of the
// vertices the visible faces use (VERT_PENDING), each once.
void transform_and_cull();
// Stable radix sort of the face list on its keys (as unsigned integers), ascending.
void sort_faces();
// Vertex intensities and fog amounts; per-face fade and fog flags.
void light_vertices();
// Lights vertices[0 .. n - 1] (unlit[k] nonzero: vertex k belongs to an unlit face) with the
// frame's light terms and render_settings and clears their VERT_PENDING, as light_vertices
// does with the pending list once it has gathered the terms.
void light_vertex_list(Vertex* const* vertices, const uint8_t* unlit, int32_t n);

// The ways of lighting and transforming vertices, each giving the same bits: plain C++, SSE2
// (four vertices at a time), AVX2 (eight); SIMD128 (four, lighting only: moving is plain C++
// there). The renderer takes the fastest this CPU has unless render_use_path picks another;
// false, and no change, when this CPU or build lacks the path.
enum RenderPath {
    RENDER_PATH_PORTABLE,
    RENDER_PATH_SSE2,
    RENDER_PATH_AVX2,
    RENDER_PATH_SIMD128,
    RENDER_PATHS
};
bool render_use_path(RenderPath path);
RenderPath render_path();
// Paints the sorted faces back to front, clipping at the near plane.
void draw_faces();

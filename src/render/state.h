// The renderer's scratch state, one scene at a time: the per-scene arrays, the frame's
// lists, the raster target and the textures. Only the renderer's own files and the tests
// look into it; everyone else goes through render/render.h.
#pragma once

#include <cstdint>

#include "render/raster.h"
#include "render/render.h"
#include "scene3d/lib.h"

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

// Lights vertices[0 .. n - 1] (unlit[k] nonzero: vertex k belongs to an unlit face) with the
// frame's light terms and render_settings and clears their VERT_PENDING, as light_vertices
// does with the pending list once it has gathered the terms.
void light_vertex_list(Vertex* const* vertices, const uint8_t* unlit, int32_t n);

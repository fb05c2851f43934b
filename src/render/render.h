// The software renderer: draws the scene library's current scene, seen from its active
// camera, into an indexed frame of palette indices.
//
// Per scene: render_setup (the arrays, the palette from "color.dat", the shade and fog tables,
// the frame image, the textures) and render_teardown. Per frame: scene_update (the library),
// transform_and_cull, sort_faces, light_vertices, draw_faces; draw_faces hands each triangle
// to a set-up routine and a span filler (render/raster.h) that write palette indices through
// the tables of render/tables.h. The renderer's scratch state, which only the renderer's own
// files and the tests look into, is render/state.h.
#pragma once

#include <cstdint>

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

// Takes the library's active scene and active camera (width, height and aspect already set)
// and builds the per-scene arrays, tables and textures. 0, or ERR_NO_MEMORY (1) with
// everything obtained so far released.
uint32_t render_setup();
// Puts a palette (768 bytes of 8-bit triples, as the end of "color.dat" holds them) in place
// of the one render_setup read, and rebuilds what is made from it: the ramps of the scene's
// materials and the shade and fog tables (with render_settings' fog colour). The textures stay
// as they are. Does nothing when no scene is set up.
void render_set_palette(const uint8_t* palette);
// The frame image of the last set-up (width x height palette indices, width bytes a row,
// in a buffer four times that size), or null before any set-up and after
// render_release_images.
uint8_t* render_frame_image();
// True between a render_setup that succeeded and render_teardown.
bool render_ready();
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

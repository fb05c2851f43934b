// Scene playback: loads a 3D Studio scene into the scene library, fixes the renderer's
// settings and the camera's screen geometry, sets the renderer up, and draws the scene at
// the times the timeline asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/render.h"
#include "scene3d/lib.h"

// What the show draws every scene with: the renderer's settings, the library's flags and the
// camera's screen geometry. retrace-scene, the fuzz targets and the tests take them from here.
inline constexpr RenderSettings SCENE_SETTINGS = {{0.5f, 0.5f, 1.0f}, 1000.0f, 750.0f, 500.0f, 0};
inline constexpr uint32_t SCENE_LIB_FLAGS = LIB_HIERARCHY | LIB_NORMALS | LIB_MORPH;
inline constexpr float SCENE_WIDTH = 320.0f;
inline constexpr float SCENE_HEIGHT = 200.0f;
inline constexpr float SCENE_ASPECT = 0.82f;

// Loads the scene file and makes it the current scene. 0 on success, else the code of the
// step that failed (the library's codes; 256 when the file has no camera). Only on success
// are `image` (the renderer's indexed frame, 320 x 200 bytes used of a 256,000-byte buffer)
// and `frame_span` (end frame minus start frame, 0 without a usable range) written.
// An earlier scene stays in memory; the caller takes the image anew after every load.
uint32_t scene_load(const char* file_name, uint8_t*& image, float& frame_span);
// The same over the scene file's bytes, data[0, size); the name still picks the format (its
// extension). The renderer's set-up still reads its palette and textures from files.
uint32_t scene_load_bytes(const char* file_name, const uint8_t* data, size_t size, uint8_t*& image,
                          float& frame_span);

// Draws the current scene at keyframer time `time` into the indexed frame and returns it.
// A time outside the scene's range draws the last accepted frame again. The frame is not
// cleared first. After a load that failed, the renderer still draws the scene it was last
// set up for, as last updated; when nothing was ever set up, nothing is drawn and the
// image (null then) is returned.
uint8_t* scene_render(float time);

// Gives the camera the show's screen geometry (SCENE_WIDTH, SCENE_HEIGHT, SCENE_ASPECT) and
// makes it the library's active camera.
void scene_use_camera(Camera* camera);

// One frame of the library's active scene at its current frame (lib_set_frame): the scene
// update, then, when the renderer is set up, transform_and_cull, sort_faces, light_vertices
// and draw_faces. The frame is not cleared first.
void scene_draw_frame();

// Frees the current scene's world and keyframer trees and the renderer's tables.
void scene_free();

// Triangle set-up (float corners to 16.16 fixed point, with gradients and window clipping)
// and the span fillers that write palette indices into a frame image. The rasteriser reads
// and writes nothing but its arguments: the target it draws into, the corners and the
// lookup source of one triangle.
#pragma once

#include <cstdint>

// The window the set-up routines clip to.
struct ClipWindow {
    float left, right, top, bottom;
};

// What the rasteriser draws into; render_setup fills the renderer's own.
struct RasterTarget {
    uint8_t* image;  // palette indices, pitch bytes a row, top row first (null: draw nothing)
    int32_t pitch;
    int32_t rows;          // rows the image holds; rows outside it are never written
    uint8_t* shade_table;  // 64 rows of 256 palette indices, row 0 darkest
    uint8_t* fog_table;    // 64 rows of 256 palette indices, row 63 the fog colour
    ClipWindow clip_window;
};

// A corner as the face dispatch hands it over. The set-up routine writes outcode.
struct SetupVertex {
    float x, y;  // screen position in pixels
    float u, v;  // texture position in texels, 0..256
    float i;     // intensity x 62.5
    float f;     // fog x 62.5
    int32_t outcode;
};

// Outcode bits against the clip window (a corner exactly on an edge is inside).
inline constexpr int32_t CLIP_ABOVE = 1;
inline constexpr int32_t CLIP_BELOW = 2;
inline constexpr int32_t CLIP_LEFT = 4;
inline constexpr int32_t CLIP_RIGHT = 8;

// A corner in 16.16 fixed point, as the fillers take it.
struct SpanVertex {
    int32_t x, y, u, v, i, f;
};

// Room the clipper needs: three input corners and up to eight it creates; at most seven
// corners come out.
inline constexpr int CLIP_STORE = 11;
inline constexpr int CLIP_MAX_OUT = 7;

// Sutherland-Hodgman against the window's left, right, top and bottom edges. The first
// three entries of `store` are the input corners with their outcodes; new corners are
// appended after them. Writes pointers to the output corners, in order, into `out` (room
// for CLIP_MAX_OUT + 1) and returns their count.
int clip_polygon(const ClipWindow& window, SetupVertex* store, SetupVertex** out);

// The six kinds of face, and what each carries from corner to corner and steps across a span:
// the texture position (u, v), the intensity (i), the fog amount (f). A kind's set-up routine
// and filler are both made from this table.
enum RasterKind {
    RASTER_GOURAUD,            // the material's ramp at the intensity
    RASTER_GOURAUD_FOG,        // the same, blended toward the fog
    RASTER_TEXTURE,            // the texel as it stands
    RASTER_TEXTURE_FOG,        // the texel blended toward the fog
    RASTER_TEXTURE_SHADE,      // the texel through the shade table at the intensity
    RASTER_TEXTURE_SHADE_FOG,  // the shaded texel blended toward the fog
    RASTER_KINDS
};
struct RasterUses {
    bool uv, i, f;
};
inline constexpr RasterUses RASTER_USES[RASTER_KINDS] = {
    {false, true, false},  // RASTER_GOURAUD
    {false, true, true},   // RASTER_GOURAUD_FOG
    {true, false, false},  // RASTER_TEXTURE
    {true, false, true},   // RASTER_TEXTURE_FOG
    {true, true, false},   // RASTER_TEXTURE_SHADE
    {true, true, true},    // RASTER_TEXTURE_SHADE_FOG
};

// The six set-up routines: the target, three corners, and the material ramp or a texture.
void setup_gouraud(const RasterTarget& target, SetupVertex* corners, const uint8_t* ramp);
void setup_gouraud_fog(const RasterTarget& target, SetupVertex* corners, const uint8_t* ramp);
void setup_texture(const RasterTarget& target, SetupVertex* corners, const uint8_t* texture);
void setup_texture_fog(const RasterTarget& target, SetupVertex* corners, const uint8_t* texture);
void setup_texture_shade(const RasterTarget& target, SetupVertex* corners, const uint8_t* texture);
void setup_texture_shade_fog(const RasterTarget& target, SetupVertex* corners,
                             const uint8_t* texture);

// The six fillers: the target, a convex polygon of 3 to 7 corners, the lookup source, and the
// horizontal gradients (16.16 per pixel) of the values they carry.
void fill_gouraud(const RasterTarget& target, const SpanVertex* v, int count, const uint8_t* ramp,
                  int32_t gi);
void fill_gouraud_fog(const RasterTarget& target, const SpanVertex* v, int count,
                      const uint8_t* ramp, int32_t gi, int32_t gf);
void fill_texture(const RasterTarget& target, const SpanVertex* v, int count,
                  const uint8_t* texture, int32_t gu, int32_t gv);
void fill_texture_fog(const RasterTarget& target, const SpanVertex* v, int count,
                      const uint8_t* texture, int32_t gu, int32_t gv, int32_t gf);
void fill_texture_shade(const RasterTarget& target, const SpanVertex* v, int count,
                        const uint8_t* texture, int32_t gu, int32_t gv, int32_t gi);
void fill_texture_shade_fog(const RasterTarget& target, const SpanVertex* v, int count,
                            const uint8_t* texture, int32_t gu, int32_t gv, int32_t gi, int32_t gf);

// The fillers' inner loops: plain C++, or with BMI2's pext making the texel offset (the same
// bytes). The pext path is taken where the CPU has the instruction and runs it quickly,
// unless fill_use_path picks another.
enum FillPath { FILL_PATH_PORTABLE, FILL_PATH_PEXT, FILL_PATHS };
// False, and no change, when this CPU or build lacks the path.
bool fill_use_path(FillPath path);
FillPath fill_path();

// 16.16 helpers, shared with the tests.
// Nearest integer (ties to even) of a float or double; values that do not fit 32 bits
// (and NaN) give INT32_MIN, as the x87 store does.
int32_t fixed_round(double value);
// The smallest integer not below a (arithmetic shift).
inline int32_t fixed_ceil(int32_t a)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + 0xFFFFu) >> 16;
}
// (a x b) >> 16 in 64 bits, the low 32 bits kept.
inline int32_t fixed_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

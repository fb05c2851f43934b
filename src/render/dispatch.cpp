// Face dispatch: the sorted faces back to front, environment mapping from camera-space
// normals, clipping at the near plane z = 1 into one or two triangles, and the choice of
// set-up routine by texture and face flags.

#include <cstdint>
#include <initializer_list>

#include "render/raster.h"
#include "render/state.h"

namespace {

constexpr float LEVEL_SCALE = 62.5f;     // intensity and fog 0..1 to 0..62.5
constexpr float TEXTURE_SCALE = 255.9f;  // mapping coordinates 0..1 to texels
constexpr float REFLECT_SCALE = 127.5f;  // normal components -1..1 to texels
constexpr float NEAR_Z = 1.0f;
constexpr int32_t PREFETCH_AHEAD = 4;  // faces

using SetupRoutine = void (*)(const RasterTarget&, SetupVertex*, const uint8_t*);

// The dispatch table, tried in order: the first row whose texture condition holds, whose
// flags are all set and whose excluded flags are all clear wins.
struct DispatchRow {
    bool textured;
    uint32_t required;
    uint32_t excluded;
    SetupRoutine routine;
};
constexpr DispatchRow DISPATCH[] = {
    {true, FACE_UNLIT | FACE_FOG, 0, setup_texture_fog},
    {true, FACE_UNLIT | FACE_FADE, FACE_FOG, setup_texture_shade},
    {true, FACE_UNLIT, 0, setup_texture},
    {true, FACE_FOG, 0, setup_texture_shade_fog},
    {true, 0, 0, setup_texture_shade},
    {false, FACE_FOG, 0, setup_gouraud_fog},
    {false, 0, 0, setup_gouraud},
};

void dispatch(const RasterTarget& target, SetupVertex* corners, uint32_t face_flags,
              const uint8_t* texture, const uint8_t* ramp)
{
    const bool textured = texture != nullptr;
    for (const DispatchRow& row : DISPATCH) {
        if (row.textured != textured)
            continue;
        if ((face_flags & row.required) != row.required)
            continue;
        if (face_flags & row.excluded)
            continue;
        row.routine(target, corners, textured ? texture : ramp);
        return;
    }
}

// A projected corner; u and v are set by the caller.
void corner(const Vertex& v, SetupVertex& c)
{
    c.x = v.screen_x;
    c.y = v.screen_y;
    c.i = v.intensity * LEVEL_SCALE;
    c.f = v.fog * LEVEL_SCALE;
    c.outcode = 0;
}

void mapped_corner(const Vertex& v, SetupVertex& c)
{
    corner(v, c);
    c.u = v.u * TEXTURE_SCALE;
    c.v = v.v * TEXTURE_SCALE;
}

// The point where the edge from a near vertex to a kept one crosses z = 1, projected.
void crossing(const Vertex& n, const Vertex& k, float cx, float cy, const Camera& cam,
              SetupVertex& c)
{
    const float t = (NEAR_Z - n.cam_pos.z) / (k.cam_pos.z - n.cam_pos.z);
    const float x = n.cam_pos.x + (k.cam_pos.x - n.cam_pos.x) * t;
    const float y = n.cam_pos.y + (k.cam_pos.y - n.cam_pos.y) * t;
    const float i = n.intensity + (k.intensity - n.intensity) * t;
    const float f = n.fog + (k.fog - n.fog) * t;
    const float u = n.u + (k.u - n.u) * t;
    const float v = n.v + (k.v - n.v) * t;
    c.x = cx + x * cam.scale_x;
    c.y = cy - y * cam.scale_y;
    c.i = i * LEVEL_SCALE;
    c.f = f * LEVEL_SCALE;
    c.u = u * TEXTURE_SCALE;
    c.v = v * TEXTURE_SCALE;
    c.outcode = 0;
}

}  // namespace

void draw_faces()
{
    const RenderState& rs = render_state;
    if (!rs.ready || rs.camera == nullptr)
        return;
    const Camera& cam = *rs.camera;
    const float cx = cam.width / 2;
    const float cy = cam.height / 2;

    for (int32_t e = rs.face_count - 1; e >= 0; --e) {
        // The faces come in depth order, not in memory order, and the span fillers between
        // them push them out of the nearest cache: the faces a few steps ahead, and the
        // corners of those nearer still, are fetched early.
        if (e >= 2 * PREFETCH_AHEAD)
            __builtin_prefetch(rs.face_list[e - 2 * PREFETCH_AHEAD].face);
        if (e >= PREFETCH_AHEAD) {
            const Face& next = *rs.face_list[e - PREFETCH_AHEAD].face;
            for (const Vertex* v : {next.a, next.b, next.c}) {
                __builtin_prefetch(v);
                __builtin_prefetch(reinterpret_cast<const char*>(v) + sizeof(Vertex) - 1);
            }
        }
        const Face& face = *rs.face_list[e].face;
        const Material* mat = face.material;
        // A face without a material has nothing to draw with.
        if (mat == nullptr)
            continue;
        const Vertex* verts[3] = {face.a, face.b, face.c};
        const uint32_t all = verts[0]->flags & verts[1]->flags & verts[2]->flags;
        const uint32_t any = verts[0]->flags | verts[1]->flags | verts[2]->flags;
        if (all & VERT_FAR)
            continue;

        SetupVertex c[4];
        if (!(any & VERT_NEAR)) {
            const uint8_t* texture;
            if (mat->reflection_map.texture != nullptr) {
                // Environment mapping from the camera-space vertex normal.
                for (int k = 0; k < 3; ++k) {
                    corner(*verts[k], c[k]);
                    c[k].u = (verts[k]->cam_normal.x + 1) * REFLECT_SCALE;
                    c[k].v = (verts[k]->cam_normal.y + 1) * REFLECT_SCALE;
                }
                texture = mat->reflection_map.texture;
            } else {
                for (int k = 0; k < 3; ++k)
                    mapped_corner(*verts[k], c[k]);
                texture = mat->texture_map.texture;
            }
            dispatch(rs.raster, c, face.flags, texture, mat->ramp);
            continue;
        }
        if (all & VERT_NEAR)
            continue;

        // Clip at z = 1: walk the edges (c, a), (a, b), (b, c).
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            const Vertex& prev = *verts[(k + 2) % 3];
            const Vertex& cur = *verts[k];
            const bool cur_near = (cur.flags & VERT_NEAR) != 0;
            const bool prev_near = (prev.flags & VERT_NEAR) != 0;
            if (!cur_near) {
                if (prev_near)
                    crossing(prev, cur, cx, cy, cam, c[n++]);
                mapped_corner(cur, c[n++]);
            } else if (!prev_near) {
                crossing(cur, prev, cx, cy, cam, c[n++]);
            }
        }
        // Clipped faces use the texture map only.
        const uint8_t* texture = mat->texture_map.texture;
        SetupVertex tri[3] = {c[0], c[1], c[2]};
        dispatch(rs.raster, tri, face.flags, texture, mat->ramp);
        if (n == 4) {
            SetupVertex second[3] = {c[2], c[3], c[0]};
            dispatch(rs.raster, second, face.flags, texture, mat->ramp);
        }
    }
}

// Vertex lighting: per-vertex intensity from the lights (brightness only), distance fade
// and fog; per-face fade and fog flags. Depth comparisons use the bit patterns of the
// floats as integers, as the renderer's depth keys do.

#include <cstdint>
#include <cstring>

#include "render/render.h"

namespace {

inline uint32_t ubits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline int32_t sbits(float f) { return static_cast<int32_t>(ubits(f)); }

// Sign bit set and not negative zero.
inline bool negative(float f) { return ubits(f) > 0x80000000u; }

constexpr float UNLIT_INTENSITY = 0.7f;

void light_vertex(Vertex& v, uint32_t face_flags, float k_fade, float k_fog)
{
    const RenderSettings& rs = render_settings;
    const RenderState& st = render_state;
    const float z = v.cam_pos.z;
    if (sbits(z) >= sbits(rs.far_distance)) {
        v.intensity = 0.0f;
        v.fog = 1.0f;
        v.flags |= VERT_FAR;
        v.flags ^= VERT_PENDING;
        return;
    }
    if (face_flags & FACE_UNLIT) {
        v.fog = 0.0f;
        v.intensity = UNLIT_INTENSITY;
    } else {
        v.fog = 0.0f;
        float intensity = 0.0f;
        for (int32_t n = 0; n < st.light_count; ++n) {
            const LightTerm& l = st.light_terms[n];
            // The vector arithmetic of vec_sub, vec_length_fast, vec_scale and vec_dot,
            // written out so that it is inlined (the same operations in the same order).
            const Vector to_vertex = {v.cam_pos.x - l.cam_pos.x, v.cam_pos.y - l.cam_pos.y,
                                      v.cam_pos.z - l.cam_pos.z};
            const float d = fast_sqrt(to_vertex.x * to_vertex.x + to_vertex.y * to_vertex.y +
                                      to_vertex.z * to_vertex.z);
            const bool attenuate = (l.type & LIGHT_ATTENUATE) != 0;
            if (attenuate && sbits(d) > sbits(l.outer_range))
                continue;
            const float s = 1.0f / d;
            const Vector u = {to_vertex.x * s, to_vertex.y * s, to_vertex.z * s};
            float dot = u.x * v.cam_normal.x + u.y * v.cam_normal.y + u.z * v.cam_normal.z;
            if (attenuate && d > l.inner_range)
                dot = dot * (l.outer_range - d) / l.range_width;
            if (negative(dot))
                continue;
            const float contribution = dot * l.luminance;
            if (l.type & LIGHT_SPOT) {
                const float c = u.x * l.cam_dir.x + u.y * l.cam_dir.y + u.z * l.cam_dir.z;
                if (sbits(c) <= sbits(l.falloff))
                    continue;
                if (c >= l.hotspot) {
                    intensity += contribution;
                } else {
                    intensity += (l.falloff - c) * l.cone_factor * contribution;
                }
            } else {
                intensity += contribution;
            }
        }
        v.intensity = intensity;
    }
    if ((v.flags & VERT_FADE) && sbits(z) > sbits(rs.fade_start))
        v.intensity = (rs.far_distance - z) * k_fade * v.intensity;
    if ((v.flags & VERT_FOG) && sbits(z) > sbits(rs.fog_start))
        v.fog = 1.0f - (rs.far_distance - z) * k_fog;
    if (!(face_flags & FACE_UNLIT) && v.intensity > 1.0f)
        v.intensity = 1.0f;
    v.flags ^= VERT_PENDING;
}

}  // namespace

void light_vertices()
{
    RenderState& st = render_state;
    const RenderSettings& rs = render_settings;
    const float k_fog = 1.0f / (rs.far_distance - rs.fog_start);
    const float k_fade = 1.0f / (rs.far_distance - rs.fade_start);
    const uint32_t fade_bits = ubits(rs.fade_start);
    const uint32_t fog_bits = ubits(rs.fog_start);
    // What the lights contribute, gathered once a frame instead of read once a vertex.
    for (int32_t n = 0; n < st.light_count; ++n) {
        const Light& l = *st.light_list[n];
        LightTerm& t = st.light_terms[n];
        t.cam_pos = l.cam_pos;
        t.cam_dir = l.cam_dir;
        t.luminance = 0.301f * l.color.r + 0.586f * l.color.g + 0.113f * l.color.b;
        t.inner_range = l.inner_range;
        t.outer_range = l.outer_range;
        t.range_width = l.outer_range - l.inner_range;
        t.hotspot = l.hotspot;
        t.falloff = l.falloff;
        t.cone_factor = l.cone_factor;
        t.type = l.type;
    }
    for (int32_t e = 0; e < st.face_count; ++e) {
        Face& f = *st.face_list[e].face;
        const uint32_t key = st.face_list[e].key;
        if (key <= fade_bits)
            f.flags &= ~FACE_FADE;
        if (key <= fog_bits)
            f.flags &= ~FACE_FOG;
        Vertex* corners[3] = {f.a, f.b, f.c};
        for (Vertex* v : corners) {
            if (v->flags & VERT_PENDING)
                light_vertex(*v, f.flags, k_fade, k_fog);
        }
    }
}

// Vertex lighting: per-vertex intensity from the lights (brightness only), distance fade
// and fog; per-face fade and fog flags. Depth comparisons use the bit patterns of the
// floats as integers, as the renderer's depth keys do.

#include <cstdint>
#include <cstring>

#include "render/render.h"

namespace {

inline uint32_t ubits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline int32_t sbits(float f) { return static_cast<int32_t>(ubits(f)); }

// Sign bit set and not negative zero.
inline bool negative(float f) { return ubits(f) > 0x80000000u; }

constexpr float UNLIT_INTENSITY = 0.7f;

void light_vertex(Vertex& v, uint32_t face_flags, float k_fade, float k_fog) {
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
        v.intensity = 0.0f;
        for (int32_t n = 0; n < st.light_count; ++n) {
            const Light& l = *st.light_list[n];
            const float lum = 0.301f * l.color.r + 0.586f * l.color.g + 0.113f * l.color.b;
            Vector to_vertex;
            vec_sub(v.cam_pos, l.cam_pos, to_vertex);
            const float d = vec_length_fast(to_vertex);
            const bool attenuate = (l.type & LIGHT_ATTENUATE) != 0;
            if (attenuate && sbits(d) > sbits(l.outer_range)) continue;
            Vector u;
            vec_scale(to_vertex, 1.0f / d, u);
            float dot = vec_dot(u, v.cam_normal);
            if (attenuate && d > l.inner_range)
                dot = dot * (l.outer_range - d) / (l.outer_range - l.inner_range);
            if (negative(dot)) continue;
            const float contribution = dot * lum;
            if (l.type & LIGHT_SPOT) {
                const float s = vec_dot(u, l.cam_dir);
                if (sbits(s) <= sbits(l.falloff)) continue;
                if (s >= l.hotspot) {
                    v.intensity += contribution;
                } else {
                    v.intensity += (l.falloff - s) * l.cone_factor * contribution;
                }
            } else {
                v.intensity += contribution;
            }
        }
    }
    if ((v.flags & VERT_FADE) && sbits(z) > sbits(rs.fade_start))
        v.intensity = (rs.far_distance - z) * k_fade * v.intensity;
    if ((v.flags & VERT_FOG) && sbits(z) > sbits(rs.fog_start))
        v.fog = 1.0f - (rs.far_distance - z) * k_fog;
    if (!(face_flags & FACE_UNLIT) && v.intensity > 1.0f) v.intensity = 1.0f;
    v.flags ^= VERT_PENDING;
}

}  // namespace

void light_vertices() {
    RenderState& st = render_state;
    const RenderSettings& rs = render_settings;
    const float k_fog = 1.0f / (rs.far_distance - rs.fog_start);
    const float k_fade = 1.0f / (rs.far_distance - rs.fade_start);
    const uint32_t fade_bits = ubits(rs.fade_start);
    const uint32_t fog_bits = ubits(rs.fog_start);
    for (int32_t e = 0; e < st.face_count; ++e) {
        Face& f = *st.face_list[e].face;
        const uint32_t key = st.face_list[e].key;
        if (key <= fade_bits) f.flags &= ~FACE_FADE;
        if (key <= fog_bits) f.flags &= ~FACE_FOG;
        Vertex* corners[3] = {f.a, f.b, f.c};
        for (Vertex* v : corners) {
            if (v->flags & VERT_PENDING) light_vertex(*v, f.flags, k_fade, k_fog);
        }
    }
}

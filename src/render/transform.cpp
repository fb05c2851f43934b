// The frame's first stages: lights and objects into camera space, culling, projection, depth
// keys (transform_and_cull), and the depth sort (sort_faces).

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "render/lanes.h"
#include "render/state.h"

namespace {

inline uint32_t bits_of(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The object with that world id, when it can stand in for a morph source or target of an
// object with `vertices` vertices and `faces` faces; else null (the object is then drawn
// unmorphed).
const Object* morph_partner(const Scene* scene, int32_t id, const Object& o)
{
    for (const WorldNode* n = scene->world_head; n != nullptr; n = n->next) {
        if ((n->type & WORLD_ALL) == 0 || n->record == nullptr)
            continue;
        if (lib_record_id(n) != id)
            continue;
        if (n->type != WORLD_OBJECT)
            return nullptr;
        const Object* p = static_cast<const Object*>(n->record);
        if (p->vertices == nullptr || p->faces == nullptr)
            return nullptr;
        if (p->vertex_count < o.vertex_count || p->face_count < o.face_count)
            return nullptr;
        return p;
    }
    return nullptr;
}

struct FrameConstants {
    float cx, cy;
    float scale_x, scale_y;
};

// Camera-space z test and projection of one vertex whose cam_pos is set.
inline void project(Vertex& v, bool crosses, uint32_t vertex_flags, const FrameConstants& k)
{
    if (crosses && v.cam_pos.z < 1.0f) {
        v.flags |= VERT_NEAR;
        return;
    }
    v.flags |= vertex_flags;
    v.inv_z = 1.0f / v.cam_pos.z;
    v.screen_x = k.cx + v.cam_pos.x * k.scale_x * v.inv_z;
    v.screen_y = k.cy - v.cam_pos.y * k.scale_y * v.inv_z;
}

// mat_transform, mat_rotate, vec_sub and vec_dot for the per-vertex and per-face loops,
// written out so that they are inlined: the same operations in the same order.
inline void transform_point(const Matrix& a, const Vector& p, Vector& out)
{
    const float x = a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3];
    const float y = a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3];
    const float z = a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3];
    out = {x, y, z};
}
inline void rotate_direction(const Matrix& a, const Vector& d, Vector& out)
{
    const float x = a.m[0][0] * d.x + a.m[0][1] * d.y + a.m[0][2] * d.z;
    const float y = a.m[1][0] * d.x + a.m[1][1] * d.y + a.m[1][2] * d.z;
    const float z = a.m[2][0] * d.x + a.m[2][1] * d.y + a.m[2][2] * d.z;
    out = {x, y, z};
}
// The dot product of n with p - q.
inline float dot_difference(const Vector& n, const Vector& p, const Vector& q)
{
    const Vector d = {p.x - q.x, p.y - q.y, p.z - q.z};
    return n.x * d.x + n.y * d.y + n.z * d.z;
}

inline bool usable(const Face& f) { return f.a != nullptr && f.b != nullptr && f.c != nullptr; }

// The listed vertices of a rigid object into camera space, with their normals, and projected.
struct RigidMove {
    Matrix m;  // object to camera space
    bool crosses;
    uint32_t vertex_flags;
    FrameConstants k;
};

void move_portable(Vertex* const* vertices, int32_t n, const RigidMove& r)
{
    for (int32_t i = 0; i < n; ++i) {
        Vertex& v = *vertices[i];
        transform_point(r.m, v.position, v.cam_pos);
        rotate_direction(r.m, v.normal, v.cam_normal);
        project(v, r.crosses, r.vertex_flags, r.k);
    }
}

#if RENDER_LANES

// move_portable for vertices[0 .. W - 1], in lanes.
template <typename F, typename I>
__attribute__((always_inline)) inline void move_lanes(Vertex* const* vertices, const RigidMove& r)
{
    constexpr int W = sizeof(F) / 4;
    F px, py, pz, nx, ny, nz;
    lanes_load(vertices, &Vertex::position, px, py, pz);
    lanes_load(vertices, &Vertex::normal, nx, ny, nz);
    const auto& a = r.m.m;
    const F x = a[0][0] * px + a[0][1] * py + a[0][2] * pz + a[0][3];
    const F y = a[1][0] * px + a[1][1] * py + a[1][2] * pz + a[1][3];
    const F z = a[2][0] * px + a[2][1] * py + a[2][2] * pz + a[2][3];
    const F rx = a[0][0] * nx + a[0][1] * ny + a[0][2] * nz;
    const F ry = a[1][0] * nx + a[1][1] * ny + a[1][2] * nz;
    const F rz = a[2][0] * nx + a[2][1] * ny + a[2][2] * nz;
    const I near = r.crosses ? z < 1.0f : I{};
    const F inv_z = 1.0f / z;
    const F sx = r.k.cx + x * r.k.scale_x * inv_z;
    const F sy = r.k.cy - y * r.k.scale_y * inv_z;
    for (int i = 0; i < W; ++i) {
        Vertex& v = *vertices[i];
        v.cam_pos = {x[i], y[i], z[i]};
        v.cam_normal = {rx[i], ry[i], rz[i]};
        if (near[i]) {
            v.flags |= VERT_NEAR;
        } else {
            v.flags |= r.vertex_flags;
            v.inv_z = inv_z[i];
            v.screen_x = sx[i];
            v.screen_y = sy[i];
        }
    }
}

__attribute__((target("sse2"))) void move_sse2(Vertex* const* vertices, int32_t n,
                                               const RigidMove& r)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        move_lanes<f32x4, i32x4>(vertices + i, r);
    move_portable(vertices + i, n - i, r);
}

__attribute__((target("avx2"))) void move_avx2(Vertex* const* vertices, int32_t n,
                                               const RigidMove& r)
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        move_lanes<f32x8, i32x8>(vertices + i, r);
    move_portable(vertices + i, n - i, r);
}

#endif

void move_vertices(Vertex* const* vertices, int32_t n, const RigidMove& r)
{
    switch (render_path()) {
#if RENDER_LANES
    case RENDER_PATH_AVX2:
        move_avx2(vertices, n, r);
        break;
    case RENDER_PATH_SSE2:
        move_sse2(vertices, n, r);
        break;
#endif
    default:
        move_portable(vertices, n, r);
        break;
    }
}

// What the objects of a frame append to: the face list and the list of the vertices to light,
// filled through these locals and written back at the end.
struct FrameLists {
    FaceEntry* faces;
    int32_t face_count;
    int32_t face_capacity;
    Vertex** pending;
    uint8_t* pending_unlit;  // nonzero where the vertex's object is unlit
    int32_t pending_count;
    int32_t pending_capacity;
};

inline void wait_for_light(FrameLists& lists, Vertex* v, uint8_t unlit)
{
    lists.pending[lists.pending_count] = v;
    lists.pending_unlit[lists.pending_count++] = unlit;
}

// A visible face into the face list, its key not yet set.
inline void list_face(FrameLists& lists, Face& f, uint32_t face_flags)
{
    f.flags = face_flags | FACE_VISIBLE;
    lists.faces[lists.face_count++] = {&f, 0};
}

// Lights into camera space, in world-tree order, and into the light list.
void lights_to_camera(RenderState& rs, const Camera& cam)
{
    for (WorldNode* n = rs.scene->world_head; n != nullptr; n = n->next) {
        if (n->type != WORLD_LIGHT || n->record == nullptr)
            continue;
        if (rs.light_count >= rs.total_lights)
            break;
        Light& l = *static_cast<Light*>(n->record);
        mat_transform(cam.matrix, l.position, l.cam_pos);
        if (l.type & LIGHT_SPOT) {
            mat_transform(cam.matrix, l.target, l.cam_target);
            Vector d;
            vec_sub(l.cam_target, l.cam_pos, d);
            vec_normalize_fast(d, l.cam_dir);
        }
        rs.light_list[rs.light_count++] = &l;
    }
}

// True when the object has something to draw and its vertices fit the pending list (which
// holds every vertex counted at set-up: an object grown since is left out rather than
// overrun it).
inline bool drawable(const Object& o, const FrameLists& lists)
{
    if (o.flags & (OBJ_HIDDEN | OBJ_DISPLAY_HIDDEN))
        return false;
    if (o.vertices == nullptr || o.faces == nullptr || o.face_count <= 0 || o.vertex_count <= 0)
        return false;
    return o.vertex_count <= lists.pending_capacity - lists.pending_count;
}

// How a visible object is seen this frame.
struct ObjectView {
    Matrix m;      // object to camera space
    bool crosses;  // the bounding sphere reaches the near plane
    uint32_t face_flags, vertex_flags;
};

// The object's bounding sphere against the near plane, the far distance and the view pyramid
// (cotangent c); false when it is wholly outside. Else the view's matrix and flags.
inline bool object_in_view(const Object& o, const Camera& cam, float c, ObjectView& view)
{
    mat_mul(cam.matrix, o.matrix, view.m);
    Vector s;
    mat_transform(view.m, o.bound_centre, s);
    const float r = o.bound_radius;
    if (s.z + r < 1.0f || s.z - r > render_settings.far_distance)
        return false;
    view.crosses = s.z - r <= 1.0f;
    uint32_t face_flags = 0, vertex_flags = 0;
    if (s.z + r > render_settings.fade_start) {
        face_flags = FACE_FADE;
        vertex_flags = VERT_FADE;
    }
    if (render_settings.fog_enabled && s.z + r > render_settings.fog_start) {
        face_flags |= FACE_FOG;
        vertex_flags |= VERT_FOG;
    }
    if (sphere_outside_pyramid(c, c, s, r) != 0)
        return false;
    if (o.flags & OBJ_UNLIT)
        face_flags |= FACE_UNLIT;
    view.face_flags = face_flags;
    view.vertex_flags = vertex_flags;
    return true;
}

// A morphing object: every vertex is blended, transformed and projected; the back-face test
// is made in camera space with the blended face normal.
inline void morph_object(Object& o, const Object& src, const Object& dst, const ObjectView& view,
                         const FrameConstants& k, FrameLists& lists)
{
    // The view's flags as locals: the matrix has been handed to the library's functions, and
    // what lies beside it would be read again after every store into a record.
    const Matrix& m = view.m;
    const bool crosses = view.crosses;
    const uint32_t face_flags = view.face_flags, vertex_flags = view.vertex_flags;
    const uint8_t unlit = (face_flags & FACE_UNLIT) != 0;
    const float a = o.morph.alpha;
    for (int32_t i = 0; i < o.vertex_count; ++i) {
        Vertex& v = o.vertices[i];
        Vector p;
        vec_lerp(src.vertices[i].position, dst.vertices[i].position, a, p);
        transform_point(m, p, v.cam_pos);
        v.flags = 0;
        project(v, crosses, vertex_flags, k);
    }
    for (int32_t i = 0; i < o.vertex_count; ++i) {
        Vector q;
        vec_lerp(src.vertices[i].normal, dst.vertices[i].normal, a, q);
        mat_rotate(m, q, o.vertices[i].cam_normal);
    }
    for (int32_t j = 0; j < o.face_count; ++j) {
        Face& f = o.faces[j];
        Vector q;
        vec_lerp(src.faces[j].normal, dst.faces[j].normal, a, q);
        mat_rotate(m, q, f.cam_normal);
        if (!usable(f))
            continue;
        if (vec_dot(f.a->cam_pos, f.cam_normal) < 0.0f)
            continue;
        if (lists.face_count >= lists.face_capacity)
            continue;
        for (Vertex* v : {f.a, f.b, f.c}) {
            if (!(v->flags & VERT_PENDING)) {
                v->flags |= VERT_PENDING;
                wait_for_light(lists, v, unlit);
            }
        }
        list_face(lists, f, face_flags);
    }
}

// A rigid object: back faces go first, in object space, before any vertex is moved; then the
// vertices the visible faces use are listed, and moved.
inline void rigid_object(Object& o, const Camera& cam, const ObjectView& view,
                         const FrameConstants& k, FrameLists& lists)
{
    const uint32_t face_flags = view.face_flags;  // a local, as in morph_object
    const uint8_t unlit = (face_flags & FACE_UNLIT) != 0;
    Matrix inv;
    mat_fast_inverse(o.matrix, inv);
    Vector eye;
    mat_transform(inv, cam.position, eye);
    for (int32_t j = 0; j < o.face_count; ++j) {
        Face& f = o.faces[j];
        if (!usable(f))
            continue;
        // Edge-on faces (zero, of either sign) count as visible.
        if (dot_difference(f.normal, f.a->position, eye) < 0.0f)
            continue;
        if (lists.face_count >= lists.face_capacity)
            continue;
        f.a->flags = VERT_PENDING;
        f.b->flags = VERT_PENDING;
        f.c->flags = VERT_PENDING;
        list_face(lists, f, face_flags);
    }
    const int32_t first_vertex = lists.pending_count;
    for (int32_t i = 0; i < o.vertex_count; ++i) {
        Vertex& v = o.vertices[i];
        if (!(v.flags & VERT_PENDING))
            continue;
        v.flags = VERT_PENDING;
        wait_for_light(lists, &v, unlit);
    }
    move_vertices(lists.pending + first_vertex, lists.pending_count - first_vertex,
                  {view.m, view.crosses, view.vertex_flags, k});
}

// Depth keys of the entries from `first` on, while their object is at hand: the bit pattern
// of the mean camera-space z of the three corners.
inline void depth_keys(FrameLists& lists, int32_t first)
{
    for (int32_t e = first; e < lists.face_count; ++e) {
        const Face& f = *lists.faces[e].face;
        const float sum = f.a->cam_pos.z + f.b->cam_pos.z + f.c->cam_pos.z;
        lists.faces[e].key = bits_of(static_cast<float>(sum * 0.3333333333333333));
    }
}

}  // namespace

void transform_and_cull()
{
    RenderState& rs = render_state;
    rs.face_count = 0;
    rs.light_count = 0;
    rs.pending_count = 0;
    if (!rs.ready || rs.scene == nullptr || rs.camera == nullptr)
        return;
    const Camera& cam = *rs.camera;
    const FrameConstants k = {cam.width / 2, cam.height / 2, cam.scale_x, cam.scale_y};
    const float c = static_cast<float>(1.0 / std::tan(cam.fov / 2.0 * 3.14159265359 / 180.0));

    lights_to_camera(rs, cam);

    FrameLists lists = {rs.face_list,     0, rs.total_faces,   rs.pending,
                        rs.pending_unlit, 0, rs.total_vertices};
    for (WorldNode* n = rs.scene->world_head; n != nullptr; n = n->next) {
        if (n->type != WORLD_OBJECT || n->record == nullptr)
            continue;
        Object& o = *static_cast<Object*>(n->record);
        if (!drawable(o, lists))
            continue;
        ObjectView view;
        if (!object_in_view(o, cam, c, view))
            continue;
        const int32_t first_face = lists.face_count;
        const Object* src = nullptr;
        const Object* dst = nullptr;
        if (o.flags & OBJ_MORPH) {
            src = morph_partner(rs.scene, o.morph.from_id, o);
            dst = morph_partner(rs.scene, o.morph.to_id, o);
        }
        if (src != nullptr && dst != nullptr)
            morph_object(o, *src, *dst, view, k, lists);
        else
            rigid_object(o, cam, view, k, lists);
        depth_keys(lists, first_face);
    }
    rs.face_count = lists.face_count;
    rs.pending_count = lists.pending_count;
}

void sort_faces()
{
    RenderState& rs = render_state;
    const int32_t n = rs.face_count;
    if (n <= 0 || rs.face_list == nullptr || rs.sort_scratch == nullptr)
        return;
    FaceEntry* from = rs.face_list;
    FaceEntry* to = rs.sort_scratch;
    // The keys are sorted on their offsets from the least key, in as few passes of at most
    // ten bits as the spread of the keys needs (a frame's depths span 26 bits or so: three
    // passes of nine).
    uint32_t lo = from[0].key, hi = lo;
    for (int32_t e = 1; e < n; ++e) {
        const uint32_t key = from[e].key;
        lo = key < lo ? key : lo;
        hi = key > hi ? key : hi;
    }
    if (hi == lo)
        return;
    const int bits = std::bit_width(hi - lo);
    const int passes = (bits + 9) / 10;
    const int width = (bits + passes - 1) / passes;
    const uint32_t mask = (1u << width) - 1;
    const size_t buckets = size_t(1) << width;
    uint32_t count[4][1024];
    for (int p = 0; p < passes; ++p)
        std::memset(count[p], 0, sizeof count[p][0] * buckets);
    for (int32_t e = 0; e < n; ++e) {
        const uint32_t offset = from[e].key - lo;
        for (int p = 0; p < passes; ++p)
            ++count[p][(offset >> (p * width)) & mask];
    }
    for (int p = 0; p < passes; ++p) {
        const int shift = p * width;
        uint32_t* c = count[p];
        // A digit that every key shares leaves the order as it is: the pass is skipped.
        if (c[((from[0].key - lo) >> shift) & mask] == static_cast<uint32_t>(n))
            continue;
        uint32_t sum = 0;
        for (size_t d = 0; d < buckets; ++d) {
            const uint32_t here = c[d];
            c[d] = sum;
            sum += here;
        }
        if (p < passes - 1) {
            for (int32_t e = 0; e < n; ++e)
                to[c[((from[e].key - lo) >> shift) & mask]++] = from[e];
        } else {
            // On the top digit neighbouring entries mostly agree (the faces of one object lie
            // at like depths): the place in the current digit's bucket is kept at hand, not
            // written back and read again for each entry.
            uint32_t digit = ((from[0].key - lo) >> shift) & mask;
            uint32_t at = c[digit];
            for (int32_t e = 0; e < n; ++e) {
                const uint32_t d = ((from[e].key - lo) >> shift) & mask;
                if (d != digit) {
                    c[digit] = at;
                    at = c[d];
                    digit = d;
                }
                to[at++] = from[e];
            }
        }
        FaceEntry* t = from;
        from = to;
        to = t;
    }
    // The sorted list ends up in face_list.
    if (from != rs.face_list)
        std::memcpy(rs.face_list, from, sizeof(FaceEntry) * n);
}

// The per-frame scene update: tracks into records, object matrices, the hierarchy, cameras,
// and the optional camera-space transform path.
#include "scene3d/scene_update.h"

#include <cmath>
#include <cstring>

#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"

namespace {

constexpr double PI = 3.14159265359;

// Colour tracks are splined directly: repeat and loop do not wrap them.
void spline_color(Track* track, float fr, Color& out)
{
    Vector v;
    if (spline_vector(track, fr, v) == 0) {
        out.r = v.x;
        out.g = v.y;
        out.b = v.z;
    }
}

// Step 1: one node's tracks into its record; objects also get their flags and matrix.
void update_tracks(KeyframerNode* node, float fr)
{
    if (!node->record || !node->tracks)
        return;  // a node without a record has nothing to move
    Track* const* t = node->tracks->slot;
    switch (node->type) {
    case KF_CAMERA: {
        auto* cam = static_cast<Camera*>(node->record);
        eval_vector(t[SLOT_CAMERA_POSITION], fr, cam->position);
        eval_scalar(t[SLOT_CAMERA_FOV], fr, cam->fov);
        eval_scalar(t[SLOT_CAMERA_ROLL], fr, cam->roll);
        break;
    }
    case KF_CAMERA_TARGET: {
        auto* cam = static_cast<Camera*>(node->record);
        eval_vector(t[SLOT_TARGET_POSITION], fr, cam->target);
        break;
    }
    case KF_LIGHT: {
        auto* light = static_cast<Light*>(node->record);
        eval_vector(t[SLOT_LIGHT_POSITION], fr, light->position);
        spline_color(t[SLOT_LIGHT_COLOR], fr, light->color);
        break;
    }
    case KF_SPOTLIGHT: {
        auto* light = static_cast<Light*>(node->record);
        eval_vector(t[SLOT_SPOT_POSITION], fr, light->position);
        spline_color(t[SLOT_SPOT_COLOR], fr, light->color);
        eval_scalar(t[SLOT_SPOT_ROLL], fr, light->roll);
        break;
    }
    case KF_LIGHT_TARGET: {
        auto* light = static_cast<Light*>(node->record);
        eval_vector(t[SLOT_TARGET_POSITION], fr, light->target);
        break;
    }
    case KF_OBJECT: {
        auto* obj = static_cast<Object*>(node->record);
        eval_vector(t[SLOT_OBJECT_POSITION], fr, obj->translate);
        eval_vector(t[SLOT_OBJECT_SCALE], fr, obj->scale);
        eval_rotation(t[SLOT_OBJECT_ROTATION], fr, obj->rotate);
        int32_t hidden = 0;
        eval_hide(t[SLOT_OBJECT_HIDE], fr, hidden);
        if (eval_morph(t[SLOT_OBJECT_MORPH], fr, obj->morph) == 0) {
            obj->flags |= OBJ_MORPH;
        } else {
            obj->flags &= ~OBJ_MORPH;
        }
        if (hidden != 0) {
            obj->flags |= OBJ_HIDDEN;
        } else {
            obj->flags &= ~OBJ_HIDDEN;
        }
        // [R | translate] x S: the scale multiplies the columns of the rotation.
        Matrix rt, s;
        quat_to_matrix(obj->rotate, rt);
        rt.m[0][3] = obj->translate.x;
        rt.m[1][3] = obj->translate.y;
        rt.m[2][3] = obj->translate.z;
        mat_scaling(obj->scale, s);
        mat_mul(rt, s, obj->matrix);
        break;
    }
    case KF_AMBIENT: {
        auto* amb = static_cast<Ambient*>(node->record);
        spline_color(t[SLOT_AMBIENT_COLOR], fr, amb->color);
        break;
    }
    default:
        break;
    }
}

// The hierarchy moves the positions of cameras, lights and their targets in place. A field
// that a track sets again in every pass is moved from its track value; a field without one
// would be moved again from where the last pass left it, and drift further away with every
// pass. For those fields the node keeps the value it moved from and the value it wrote: as
// long as the field still holds what it wrote, the kept value is moved again; a field that
// holds anything else (a value set by hand) is taken as the new value to move from.
bool same_bits(const Vector& a, const Vector& b)
{
    return std::memcmp(&a, &b, sizeof(Vector)) == 0;
}

// Whether step 1 set the node's position (or target) from its track in this pass: the
// evaluators succeed for a frame not below 0 and a track with keys.
bool position_from_track(const KeyframerNode* node, float fr)
{
    static_assert(SLOT_CAMERA_POSITION == 0 && SLOT_TARGET_POSITION == 0 &&
                  SLOT_LIGHT_POSITION == 0 && SLOT_SPOT_POSITION == 0);
    const Track* t = node->tracks ? node->tracks->slot[0] : nullptr;
    return fr >= 0.0f && t && t->first;
}

// field := move(the value to move) for the child node that owns the field.
template <typename Move>
void move_position(KeyframerNode* child, Vector& field, float fr, Move move)
{
    if (position_from_track(child, fr)) {
        child->position_held = false;
        move(field, field);
        return;
    }
    const Vector own =
        child->position_held && same_bits(field, child->held_moved) ? child->held_own : field;
    move(own, field);
    child->position_held = true;
    child->held_own = own;
    child->held_moved = field;
}

// Step 2: an object node passes its matrix to its children; a camera node passes its
// position (not its orientation) to the lights under it.
void update_hierarchy(KeyframerNode* node, float fr)
{
    if (!node->record)
        return;
    if (node->type == KF_OBJECT) {
        const Matrix& pm = static_cast<Object*>(node->record)->matrix;
        auto by_parent = [&pm](const Vector& p, Vector& out) { mat_transform(pm, p, out); };
        for (KeyframerNode* c = node->first_child; c; c = c->next_sibling) {
            if (!c->record)
                continue;
            switch (c->type) {
            case KF_OBJECT: {
                auto* obj = static_cast<Object*>(c->record);
                mat_mul(pm, obj->matrix, obj->matrix);
                break;
            }
            case KF_CAMERA:
                move_position(c, static_cast<Camera*>(c->record)->position, fr, by_parent);
                break;
            case KF_CAMERA_TARGET:
                move_position(c, static_cast<Camera*>(c->record)->target, fr, by_parent);
                break;
            case KF_LIGHT:
            case KF_SPOTLIGHT:
                move_position(c, static_cast<Light*>(c->record)->position, fr, by_parent);
                break;
            case KF_LIGHT_TARGET:
                move_position(c, static_cast<Light*>(c->record)->target, fr, by_parent);
                break;
            default:
                break;
            }
        }
    } else if (node->type == KF_CAMERA) {
        const Vector& cp = static_cast<Camera*>(node->record)->position;
        auto by_camera = [&cp](const Vector& p, Vector& out) { vec_add(p, cp, out); };
        for (KeyframerNode* c = node->first_child; c; c = c->next_sibling) {
            if (!c->record || (c->type != KF_LIGHT && c->type != KF_SPOTLIGHT))
                continue;
            move_position(c, static_cast<Light*>(c->record)->position, fr, by_camera);
        }
    }
}

bool matrix_is_zero(const Matrix& m)
{
    for (const auto& row : m.m)
        for (float v : row)
            if (v != 0.0f)
                return false;
    return true;
}

// Step 3: world-to-camera matrix and projection scales.
void update_camera(Camera* cam)
{
    Vector d;
    vec_sub(cam->target, cam->position, d);
    float len = vec_length(d);
    if (len != 0.0f) {
        float yaw =
            static_cast<float>(std::atan2(static_cast<double>(d.x), static_cast<double>(d.z)));
        float pitch = static_cast<float>(std::asin(static_cast<double>(d.y / len)));
        float r = static_cast<float>(cam->roll * PI / 180.0);

        float cr = static_cast<float>(std::cos(static_cast<double>(r)));
        float sr = static_cast<float>(std::sin(static_cast<double>(r)));
        float cp = static_cast<float>(std::cos(static_cast<double>(pitch)));
        float sp = static_cast<float>(std::sin(static_cast<double>(pitch)));
        float cy = static_cast<float>(std::cos(static_cast<double>(-yaw)));
        float sy = static_cast<float>(std::sin(static_cast<double>(-yaw)));

        Matrix rz, rx, ry, r_all;
        mat_identity(rz);
        rz.m[0][0] = cr;
        rz.m[0][1] = -sr;
        rz.m[1][0] = sr;
        rz.m[1][1] = cr;
        mat_identity(rx);
        rx.m[1][1] = cp;
        rx.m[1][2] = -sp;
        rx.m[2][1] = sp;
        rx.m[2][2] = cp;
        mat_identity(ry);
        ry.m[0][0] = cy;
        ry.m[0][2] = sy;
        ry.m[2][0] = -sy;
        ry.m[2][2] = cy;
        mat_mul(rz, rx, r_all);
        mat_mul(r_all, ry, r_all);

        Vector neg;
        vec_negate(cam->position, neg);
        mat_mul_translation(neg, r_all, cam->matrix);
    } else if (matrix_is_zero(cam->matrix)) {
        // No direction to look along: the previous matrix stays, the identity the first time.
        mat_identity(cam->matrix);
    }
    double half = static_cast<double>(cam->fov) / 2.0 * PI / 180.0;
    cam->scale_x = static_cast<float>((cam->width / 2.0f) / std::tan(half));
    cam->scale_y = cam->scale_x * cam->aspect;
}

Object* find_object(int32_t id)
{
    WorldNode* n = nullptr;
    if (lib_find_by_id(id, n) != 0 || !n || n->type != WORLD_OBJECT)
        return nullptr;
    return static_cast<Object*>(n->record);
}

// A morph source or target that lacks vertices or faces of the object cannot be blended.
bool morph_usable(const Object* obj, const Object* other)
{
    return other && other->vertex_count >= obj->vertex_count &&
           other->face_count >= obj->face_count && (obj->vertex_count == 0 || other->vertices) &&
           (obj->face_count == 0 || other->faces);
}

// The object's own vertex and face normals turned by the normalised object matrix.
void turn_normals(Object* obj, const Matrix& nm)
{
    if (obj->vertices)
        for (int32_t i = 0; i < obj->vertex_count; ++i)
            mat_rotate(nm, obj->vertices[i].normal, obj->vertices[i].cam_normal);
    if (obj->faces)
        for (int32_t j = 0; j < obj->face_count; ++j)
            mat_rotate(nm, obj->faces[j].normal, obj->faces[j].cam_normal);
}

// Step 4 for one object.
void transform_object(Object* obj, const Camera* cam, uint32_t flags)
{
    Matrix f, nm;
    if (cam) {
        mat_mul(cam->matrix, obj->matrix, f);
    } else {
        mat_copy(obj->matrix, f);
    }
    mat_normalize_rows(obj->matrix, nm);
    bool normals = (flags & LIB_NORMALS) != 0;
    bool have_vertices = obj->vertices != nullptr;
    bool have_faces = obj->faces != nullptr;

    Object* src = nullptr;
    Object* dst = nullptr;
    if ((flags & LIB_MORPH) && (obj->flags & OBJ_MORPH)) {
        src = find_object(obj->morph.from_id);
        dst = find_object(obj->morph.to_id);
        if (!morph_usable(obj, src) || !morph_usable(obj, dst))
            src = dst = nullptr;
    }

    if (src && dst) {
        float a = obj->morph.alpha;
        Vector p;
        vec_lerp(src->box_min, dst->box_min, a, p);
        mat_transform(obj->matrix, p, obj->world_box_min);
        vec_lerp(src->box_max, dst->box_max, a, p);
        mat_transform(obj->matrix, p, obj->world_box_max);
        if (!have_vertices)
            return;
        for (int32_t i = 0; i < obj->vertex_count; ++i) {
            vec_lerp(src->vertices[i].position, dst->vertices[i].position, a, p);
            mat_transform(f, p, obj->vertices[i].cam_pos);
        }
        if (normals && (flags & LIB_LERP_NORMALS)) {
            for (int32_t i = 0; i < obj->vertex_count; ++i) {
                vec_lerp(src->vertices[i].normal, dst->vertices[i].normal, a, p);
                mat_rotate(nm, p, obj->vertices[i].cam_normal);
            }
            if (have_faces) {
                for (int32_t j = 0; j < obj->face_count; ++j) {
                    vec_lerp(src->faces[j].normal, dst->faces[j].normal, a, p);
                    mat_rotate(nm, p, obj->faces[j].cam_normal);
                }
            }
        } else if (normals && (flags & LIB_REBUILD_NORMALS)) {
            lib_sum_normals(obj, &Vertex::cam_pos, &Vertex::cam_normal, &Face::cam_normal);
        } else if (normals) {
            turn_normals(obj, nm);
        }
        return;
    }

    mat_transform(obj->matrix, obj->box_min, obj->world_box_min);
    mat_transform(obj->matrix, obj->box_max, obj->world_box_max);
    if (!have_vertices)
        return;
    for (int32_t i = 0; i < obj->vertex_count; ++i)
        mat_transform(f, obj->vertices[i].position, obj->vertices[i].cam_pos);
    if (normals)
        turn_normals(obj, nm);
}

}  // namespace

uint32_t scene_update()
{
    Scene* scene = lib_state.active_scene;
    if (!scene || !scene->world_head || !scene->keyframer_head)
        return ERR_NOT_LOADED;
    uint32_t flags = lib_state.flags;
    float fr = scene->current_frame;

    for (KeyframerNode* n = scene->keyframer_head; n; n = n->next)
        update_tracks(n, fr);

    if (flags & LIB_HIERARCHY)
        for (KeyframerNode* n = scene->keyframer_head; n; n = n->next)
            update_hierarchy(n, fr);

    for (KeyframerNode* n = scene->keyframer_head; n; n = n->next)
        if (n->type == KF_CAMERA && n->record)
            update_camera(static_cast<Camera*>(n->record));

    if (flags & LIB_TRANSFORM) {
        const Camera* cam = lib_state.active_camera;
        for (WorldNode* w = scene->world_head; w; w = w->next)
            if (w->type == WORLD_OBJECT && w->record)
                transform_object(static_cast<Object*>(w->record), cam, flags);
    }
    return 0;
}

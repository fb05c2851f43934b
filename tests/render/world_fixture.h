// Scenes built record by record for the pipeline tests: a camera at the origin looking
// along +z (identity matrix), objects with identity matrices, so object space is camera
// space. render_setup runs inside a scratch directory with "color.dat".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/scene_glue.h"
#include "render/state.h"
#include "scene3d/lib.h"
#include "scene_fixture.h"

struct World {
    ScratchDir scratch{"world"};
    Scene* scene = nullptr;
    Camera* cam = nullptr;

    World()
    {
        lib_init(SCENE_LIB_FLAGS);
        lib_alloc_scene(scene);
        lib_set_active_scene(scene);
        cam = static_cast<Camera*>(lib_alloc(sizeof(Camera)));
        cam->name = lib_strdup("camera");
        cam->fov = 90;
        cam->scale_x = 100;  // set by hand: no scene_update runs here
        cam->scale_y = 100;
        mat_identity(cam->matrix);
        lib_add_world(WORLD_CAMERA, cam);
        scene_use_camera(cam);
    }
    ~World()
    {
        render_teardown();
        lib_free_world(scene);
        lib_release(scene);
        lib_done();
    }

    Material* material(uint8_t ramp_value = 0)
    {
        Material* m = static_cast<Material*>(lib_alloc(sizeof(Material)));
        m->name = lib_strdup("mat");
        m->diffuse = {1, 1, 1};
        lib_add_world(WORLD_MATERIAL, m);
        std::memset(m->ramp, ramp_value, 64);
        return m;
    }

    // An object from camera-space positions and corner index triples; face normals are
    // (b - a) x (c - a) normalised, as the loader makes them, and vertex normals are given.
    Object* object(const std::vector<Vector>& pos, const std::vector<std::array<int, 3>>& tris,
                   Material* m, Vector vertex_normal = {0, 0, 1})
    {
        Object* o = static_cast<Object*>(lib_alloc(sizeof(Object)));
        o->name = lib_strdup("obj");
        o->id = next_id++;
        o->parent = -1;
        o->vertex_count = static_cast<int32_t>(pos.size());
        o->face_count = static_cast<int32_t>(tris.size());
        o->vertices = static_cast<Vertex*>(lib_alloc(sizeof(Vertex) * pos.size()));
        o->faces = static_cast<Face*>(lib_alloc(sizeof(Face) * tris.size()));
        Vector lo = pos[0], hi = pos[0];
        for (size_t k = 0; k < pos.size(); ++k) {
            o->vertices[k].position = pos[k];
            o->vertices[k].normal = vertex_normal;
            lo = {std::min(lo.x, pos[k].x), std::min(lo.y, pos[k].y), std::min(lo.z, pos[k].z)};
            hi = {std::max(hi.x, pos[k].x), std::max(hi.y, pos[k].y), std::max(hi.z, pos[k].z)};
        }
        for (size_t j = 0; j < tris.size(); ++j) {
            Face& f = o->faces[j];
            f.a = &o->vertices[tris[j][0]];
            f.b = &o->vertices[tris[j][1]];
            f.c = &o->vertices[tris[j][2]];
            f.material = m;
            Vector ab, ac, n;
            vec_sub(f.b->position, f.a->position, ab);
            vec_sub(f.c->position, f.a->position, ac);
            vec_cross(ab, ac, n);
            vec_normalize(n, f.normal);
        }
        o->box_min = lo;
        o->box_max = hi;
        vec_midpoint(lo, hi, o->bound_centre);
        Vector half;
        vec_sub(hi, o->bound_centre, half);
        o->bound_radius = vec_length(half);
        o->scale = {1, 1, 1};
        quat_identity(o->rotate);
        mat_identity(o->matrix);
        lib_add_world(WORLD_OBJECT, o);
        return o;
    }

    Light* light(Vector position, uint32_t type = LIGHT_OMNI, Color color = {1, 1, 1})
    {
        Light* l = static_cast<Light*>(lib_alloc(sizeof(Light)));
        l->name = lib_strdup("light");
        l->type = type;
        l->position = position;
        l->color = color;
        lib_add_world(WORLD_LIGHT, l);
        return l;
    }

    int32_t next_id = 100;
};

// A triangle facing away from the camera's view ray at depth z (visible), corners running
// down the left side first on screen.
inline std::vector<Vector> tri_at(float z, float size = 1, float x = 0, float y = 0)
{
    return {{x, y + size, z}, {x - size, y - size, z}, {x + size, y - size, z}};
}

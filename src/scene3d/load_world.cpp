// lib_load_world and the world pass of the 3DS loader: materials, mesh objects with their
// vertices and faces, lights and cameras. Positions, targets and axes are stored with their
// second and third components swapped (the file's y is our z).
#include <cmath>
#include <cstring>

#include "scene3d/chunk.h"
#include "scene3d/formats.h"
#include "scene3d/chunk_ids.h"
#include "scene3d/lib.h"

namespace {

// --- the record that colour, map, flag and pivot chunks apply to ------------------------

template <typename T>
T* current(uint32_t type)
{
    // The type tag is what makes the static_cast valid, so T and `type` must always describe the
    // same record. With a mesh current, current<Material> returns null, and the handlers built on
    // it then drop their value instead of writing into the wrong struct.
    return lib_loader.current_type == type ? static_cast<T*>(lib_loader.current_record) : nullptr;
}

Material* current_material() { return current<Material>(WORLD_MATERIAL); }
Object* current_object() { return current<Object>(WORLD_OBJECT); }
Light* current_light() { return current<Light>(WORLD_LIGHT); }

// Type and pointer must change together, because current() trusts the type to tell it what the
// pointer is.
void make_current(uint32_t type, void* record)
{
    lib_loader.current_type = type;
    lib_loader.current_record = record;
}

// Appends a record to the world tree; on failure the record (with its name) is freed.
uint32_t append(uint32_t type, void* record, char* name)
{
    // The name comes as a separate argument because `record` is untyped here and its name field
    // cannot be reached. After a failure the caller's pointer dangles, so callers return the code
    // without touching the record again.
    uint32_t code = lib_add_world(type, record);
    if (code) {
        lib_release(name);
        lib_release(record);
    }
    return code;
}

// Appends a record and makes it the one the following chunks apply to.
uint32_t append_current(uint32_t type, void* record, char* name)
{
    uint32_t code = append(type, record, name);
    // A record that could not be appended has already been freed, so it must not become current.
    // The previous current record then stays in place.
    if (!code)
        make_current(type, record);
    return code;
}

// A zeroed record of type T named after `text`; on failure neither is kept.
template <typename T>
uint32_t alloc_named(const char* text, T*& record)
{
    record = static_cast<T*>(lib_alloc(sizeof(T)));
    char* name = lib_strdup(text);
    // Both allocations are made before either is checked, so one branch handles the failure of
    // either and the caller sees a null record. On success the record holds the name, but neither
    // is in the world tree until append() takes them.
    if (!record || !name) {
        lib_release(record);
        lib_release(name);
        record = nullptr;
        return ERR_NO_MEMORY;
    }
    record->name = name;
    return 0;
}

// The name just read replaces the one `field` held.
uint32_t take_name(char*& field)
{
    // The copy is made before the old name is released, so running out of memory leaves the field
    // with its old, still valid string. A repeated name chunk replaces the earlier name without
    // leaking it.
    char* name = lib_strdup(lib_loader.name_buffer);
    if (!name)
        return ERR_NO_MEMORY;
    lib_release(field);
    field = name;
    return 0;
}

// A leaf of one value, read as In and stored into a field of the record that `record`
// gives; without such a record the value is read and dropped.
bool read_value(ChunkFile& f, uint16_t& v) { return chunk_u16(f, v); }
bool read_value(ChunkFile& f, float& v) { return chunk_float(f, v); }

// `record` is an accessor function such as current_light and `field` a member pointer, both fixed
// at compile time, so each instance is a plain function that fits the chunk table. In selects the
// read_value overload and so how many bytes are read; the assignment then converts to the field's
// own type.
template <typename In, auto record, auto field>
uint32_t on_value(ChunkFile& f)
{
    In v;
    // The read comes before the record lookup, so a truncated chunk is reported as corrupted even
    // when its value would have been dropped.
    if (!read_value(f, v))
        return ERR_CORRUPTED;
    if (auto* r = record())
        r->*field = v;
    return 0;
}

// --- colours and percentages ------------------------------------------------------------

Color* colour_field()
{
    // Colour chunks carry no hint of what they colour; the chunk around them decides. A colour
    // inside a background or ambient-light container matches no case and is dropped, as is a
    // material colour when no material is current.
    switch (lib_loader.enclosing_id) {
    case CHUNK_AMBIENT:
        return current_material() ? &current_material()->ambient : nullptr;
    case CHUNK_DIFFUSE:
        return current_material() ? &current_material()->diffuse : nullptr;
    case CHUNK_SPECULAR:
        return current_material() ? &current_material()->specular : nullptr;
    case CHUNK_LIGHT:
        return current_light() ? &current_light()->color : nullptr;
    default:
        return nullptr;  // dropped
    }
}

uint32_t on_colour_float(ChunkFile& f)
{
    // The components are stored as read, with no clamping to 0..1.
    Color c;
    if (!chunk_float(f, c.r) || !chunk_float(f, c.g) || !chunk_float(f, c.b))
        return ERR_CORRUPTED;
    if (Color* field = colour_field())
        *field = c;
    return 0;
}

uint32_t on_colour_bytes(ChunkFile& f)
{
    uint8_t r, g, b;
    if (!chunk_u8(f, r) || !chunk_u8(f, g) || !chunk_u8(f, b))
        return ERR_CORRUPTED;
    // Maps 0..255 onto 0..1: a byte of 255 gives 1.0 and 128 gives about 0.502.
    const float k = 1.0f / 255.0f;
    if (Color* field = colour_field())
        *field = Color{r * k, g * k, b * k};
    return 0;
}

uint32_t on_percentage(ChunkFile& f)
{
    uint16_t v;
    if (!chunk_u16(f, v))
        return ERR_CORRUPTED;
    Material* m = current_material();
    if (!m)
        return 0;
    // The file holds whole percents, so 50 becomes 0.5. Nothing is clamped: 150 would be stored as
    // 1.5.
    float value = v * 0.01f;
    // As with colours, the enclosing chunk chooses the field. A percentage inside a map container
    // matches no case and leaves the material unchanged.
    switch (lib_loader.enclosing_id) {
    case CHUNK_SHININESS:
        m->shininess = value;
        break;
    case CHUNK_SHININESS_STRENGTH:
        m->shininess_strength = value;
        break;
    case CHUNK_TRANSPARENCY:
        m->transparency = value;
        break;
    case CHUNK_TRANS_FALLOFF:
        m->trans_falloff = value;
        break;
    case CHUNK_REFLECTION_BLUR:
        m->reflection_blur = value;
        break;
    case CHUNK_SELF_ILLUMINATION:
        m->self_illumination = value;
        break;
    default:
        break;  // dropped
    }
    return 0;
}

// --- mesh objects ---------------------------------------------------------------------

uint32_t on_named_object(ChunkFile& f) { return chunk_name(f); }

// The name was left in the loader's buffer by the named-object chunk around this one, so this must
// run before another chunk_name call overwrites it.
uint32_t on_mesh(ChunkFile&)
{
    Object* o;
    if (alloc_named(lib_loader.name_buffer, o))
        return ERR_NO_MEMORY;
    // One counter numbers materials, objects, lights and cameras alike, in the order they are
    // created. The default material has already taken 0, so the first record from the file gets 1.
    o->id = lib_loader.next_id++;
    o->parent = -1;  // every other field, the rotation and the matrix included, is zero
    return append_current(WORLD_OBJECT, o, o->name);
}

// A count of records of `size` bytes each must fit in what is left of the chunk.
bool count_fits(const ChunkFile& f, uint32_t count, size_t size)
{
    // Dividing the remaining bytes avoids the overflow that count * size could cause. With 30
    // bytes left and 12 per record the limit is 2, so a count of 3 is refused. Callers read the
    // count first, so its own bytes are not part of what remains.
    return count <= chunk_remaining(f) / size;
}

uint32_t on_vertices(ChunkFile& f)
{
    uint16_t count;
    if (!chunk_u16(f, count))
        return ERR_CORRUPTED;
    Object* o = current_object();
    if (!o)
        return 0;
    // A second vertex list would leave the faces pointing into the first one.
    if (o->vertices || !count_fits(f, count, 12))
        return ERR_CORRUPTED;
    Vertex* v = static_cast<Vertex*>(lib_alloc(sizeof(Vertex) * count));
    if (!v)
        return ERR_NO_MEMORY;
    // The array is attached before it is filled, so if a later read fails it still belongs to an
    // object in the world tree and is not lost.
    o->vertices = v;  // an empty list is accepted
    o->vertex_count = count;
    for (uint32_t i = 0; i < count; ++i)
        if (!chunk_vector_swapped(f, v[i].position))
            return ERR_CORRUPTED;
    return 0;
}

uint32_t on_faces(ChunkFile& f)
{
    uint16_t count;
    if (!chunk_u16(f, count))
        return ERR_CORRUPTED;
    Object* o = current_object();
    if (!o)
        return 0;
    // Faces need their vertex list first, and one face list per object.
    if (!o->vertices || o->faces || !count_fits(f, count, 8))
        return ERR_CORRUPTED;
    Face* faces = static_cast<Face*>(lib_alloc(sizeof(Face) * count));
    if (!faces)
        return ERR_NO_MEMORY;
    // Attached before filling, like the vertices. A bad index part of the way through fails the
    // load with the array already owned by the object.
    o->faces = faces;
    o->face_count = count;
    // Faces start with the default material, which tds_world_pass creates before reading any
    // chunk. The face-material chunks that follow replace it for the faces they list.
    Material* m = lib_loader.default_material;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t a, b, c, flags;
        if (!chunk_u16(f, a) || !chunk_u16(f, b) || !chunk_u16(f, c) || !chunk_u16(f, flags))
            return ERR_CORRUPTED;
        // Indices are zero-based, so with 8 vertices the largest valid one is 7. This must come
        // before the pointers below are formed, since the faces keep addresses and not indices.
        if (a >= o->vertex_count || b >= o->vertex_count || c >= o->vertex_count)
            return ERR_CORRUPTED;
        Face& face = faces[i];
        // Faces point straight into the object's vertex array. That array must therefore not be
        // moved, resized or replaced while the faces exist; changing the vertices in place is
        // fine.
        face.a = &o->vertices[a];
        face.b = &o->vertices[b];
        face.c = &o->vertices[c];
        face.material = m;
        face.material_id = m ? m->id : 0;
        // Two bits of the file's flags are moved down to bits 0 and 1 and the rest are discarded:
        // 24 gives 3, 16 gives 2 and 7 gives 0.
        face.flags = ((flags & 8) ? 1u : 0u) | ((flags & 16) ? 2u : 0u);
    }
    return 0;
}

// The first material of that name: a face must not point at a record of another kind.
Material* find_material(const char* name)
{
    WorldNode* node = nullptr;
    lib_find_by_name_type(name, WORLD_MATERIAL, node);
    return node ? static_cast<Material*>(node->record) : nullptr;
}

uint32_t on_face_material(ChunkFile& f)
{
    uint32_t code = chunk_name(f);
    if (code)
        return code;
    uint16_t count;
    if (!chunk_u16(f, count))
        return ERR_CORRUPTED;
    Object* o = current_object();
    if (!o)
        return 0;
    // The material must already be in the world tree, so its chunk has to come before the mesh
    // that uses it. An unknown name fails the load rather than falling back to the default
    // material.
    Material* m = find_material(lib_loader.name_buffer);
    if (!m)
        return ERR_INTERNAL;
    if (!count_fits(f, count, 2))
        return ERR_CORRUPTED;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t index;
        if (!chunk_u16(f, index))
            return ERR_CORRUPTED;
        // This also covers an object without a face list: its face_count is 0, so the first index
        // is refused before `faces` is dereferenced.
        if (index >= o->face_count)
            return ERR_CORRUPTED;
        // A face named by several lists keeps the material of the last one. Pointer and id are set
        // together so that they stay in step.
        o->faces[index].material = m;
        o->faces[index].material_id = m->id;
    }
    return 0;
}

uint32_t on_mapping(ChunkFile& f)
{
    uint16_t count;
    if (!chunk_u16(f, count))
        return ERR_CORRUPTED;
    Object* o = current_object();
    if (!o)
        return 0;
    // Coordinates go to vertices by position in the list, so a larger count would write past the
    // array. A smaller one is accepted and the remaining vertices keep the u and v they had.
    // Without a vertex list vertex_count is 0, and only an empty mapping list passes.
    if (count > o->vertex_count || !count_fits(f, count, 8))
        return ERR_CORRUPTED;
    for (uint32_t i = 0; i < count; ++i)
        if (!chunk_float(f, o->vertices[i].u) || !chunk_float(f, o->vertices[i].v))
            return ERR_CORRUPTED;
    return 0;
}

uint32_t on_mesh_matrix(ChunkFile& f)
{
    Vector x, y, z, origin;
    if (!chunk_vector_swapped(f, x) || !chunk_vector_swapped(f, y) || !chunk_vector_swapped(f, z) ||
        !chunk_vector_swapped(f, origin))
        return ERR_CORRUPTED;
    Object* o = current_object();
    if (!o)
        return 0;
    // Rows X', Z', Y' (the swap moves the file's Y axis to our third row), each divided by
    // its squared length; a zero axis gives the identity.
    Matrix m;
    // Example with the file's plain unit axes: after the swap x is (1,0,0), y is (0,0,1) and z is
    // (0,1,0). Taking them in the order x, z, y gives the identity matrix, so such a mesh is only
    // shifted by its origin.
    const Vector rows[3] = {x, z, y};
    for (int i = 0; i < 3; ++i) {
        m.m[i][0] = rows[i].x;
        m.m[i][1] = rows[i].y;
        m.m[i][2] = rows[i].z;
        m.m[i][3] = 0.0f;
    }
    // Dividing by the squared length undoes the axis scale as well as the rotation; this is an
    // exact inverse when the axes are perpendicular. An X axis of (2,0,0) becomes the row
    // (0.5,0,0), so a vertex 4 units from the origin along X ends up at 2.
    mat_axes_inverse(m, m);
    // Turns the positions into the mesh's own space: the origin is subtracted first, then the axes
    // are undone, and swapping the two steps would give another result. It reaches just the
    // vertices read so far, so the vertex list has to come before the matrix.
    for (int32_t i = 0; i < o->vertex_count; ++i) {
        Vector d;
        vec_sub(o->vertices[i].position, origin, d);
        mat_rotate(m, d, o->vertices[i].position);
    }
    o->pivot = origin;
    return 0;
}

uint32_t on_unlit(ChunkFile&)
{
    if (Object* o = current_object())
        o->flags |= OBJ_UNLIT;
    return 0;
}

uint32_t on_ignored(ChunkFile&) { return 0; }

// --- lights ---------------------------------------------------------------------------

uint32_t on_light(ChunkFile& f)
{
    // The position is read before anything is allocated, so a truncated chunk leaves no record to
    // clean up.
    Vector position;
    if (!chunk_vector_swapped(f, position))
        return ERR_CORRUPTED;
    Light* l;
    if (alloc_named(lib_loader.name_buffer, l))
        return ERR_NO_MEMORY;
    l->type = LIGHT_OMNI;
    // The light becomes current below, so the colour, range, spot and exclusion chunks that follow
    // apply to it.
    l->id = lib_loader.next_id++;
    l->parent = -1;
    l->target_parent = -1;
    l->position = position;
    return append_current(WORLD_LIGHT, l, l->name);
}

uint32_t on_spot(ChunkFile& f)
{
    Vector target;
    float hotspot, falloff;
    if (!chunk_vector_swapped(f, target) || !chunk_float(f, hotspot) || !chunk_float(f, falloff))
        return ERR_CORRUPTED;
    Light* l = current_light();
    if (!l)
        return 0;
    // Full cone angles in degrees; we keep the cosines of the half angles.
    l->target = target;
    // Halving turns the full angle into the angle from the cone's axis: 60 degrees gives cos 30,
    // about 0.866, and 90 gives cos 45, about 0.707. The cosine shrinks as the angle grows, so the
    // wider cone has the smaller stored value.
    l->hotspot = std::cos(hotspot / 2.0f * MATH_PI / 180.0f);
    l->falloff = std::cos(falloff / 2.0f * MATH_PI / 180.0f);
    l->cone_factor = 1.0f / (l->falloff - l->hotspot);
    l->type = LIGHT_SPOT;
    l->roll = 0.0f;
    return 0;
}

uint32_t on_attenuation(ChunkFile&)
{
    // The chunk's presence is the whole message; it has no data to read. The bit is ORed in so
    // that the light keeps the kind it has at this point.
    if (Light* l = current_light())
        l->type |= LIGHT_ATTENUATE;
    return 0;
}

uint32_t on_exclude(ChunkFile& f)
{
    uint32_t code = chunk_name(f);
    if (code)
        return code;
    Light* l = current_light();
    if (!l)
        return 0;
    // The named record must already have been read: a name not yet in the world tree fails the
    // load. The list stores its id, not a pointer.
    WorldNode* node = nullptr;
    lib_find_by_name(lib_loader.name_buffer, node);
    if (!node)
        return ERR_INTERNAL;
    // The list grows by one entry per chunk, through a new array. The old one is released only
    // after its ids have been copied, so a failed allocation leaves the light with its previous
    // list and count intact.
    int32_t* list = static_cast<int32_t*>(lib_alloc(sizeof(int32_t) * (l->exclude_count + 1)));
    if (!list)
        return ERR_NO_MEMORY;
    if (l->exclude_count)
        std::memcpy(list, l->exclude, sizeof(int32_t) * l->exclude_count);
    list[l->exclude_count] = lib_record_id(node);
    lib_release(l->exclude);
    l->exclude = list;
    l->exclude_count++;
    return 0;
}

// --- cameras --------------------------------------------------------------------------

float lens_to_fov(float lens)
{
    static const float lenses[9] = {15, 20, 24, 28, 35, 50, 85, 135, 200};
    static const float fovs[9] = {115, 94.28571f, 84, 76.36364f, 63, 46, 28, 18, 12};
    // Exact comparison works because the listed lenses are whole numbers that a float holds
    // exactly; a lens even slightly off goes to the formula. A lens of 50 gives 46 from the table,
    // where the formula would give 48, while 60 is not listed and gives 15 / 60 * 160 = 40.
    for (int i = 0; i < 9; ++i)
        if (lens == lenses[i])
            return fovs[i];
    return 15.0f / lens * 160.0f;
}

uint32_t on_camera(ChunkFile& f)
{
    Vector position, target;
    float roll, lens;
    if (!chunk_vector_swapped(f, position) || !chunk_vector_swapped(f, target) ||
        !chunk_float(f, roll) || !chunk_float(f, lens))
        return ERR_CORRUPTED;
    Camera* c;
    if (alloc_named(lib_loader.name_buffer, c))
        return ERR_NO_MEMORY;
    // -1 marks both the camera and its target as having no parent. The keyframer pass overwrites
    // these when a node gives one.
    c->id = lib_loader.next_id++;
    c->parent = -1;
    c->target_parent = -1;
    c->position = position;
    c->target = target;
    c->roll = roll;
    c->fov = lens_to_fov(lens);
    return append_current(WORLD_CAMERA, c, c->name);
}

// --- materials ------------------------------------------------------------------------

uint32_t on_material(ChunkFile&)
{
    Material* m = static_cast<Material*>(lib_alloc(sizeof(Material)));
    if (!m)
        return ERR_NO_MEMORY;
    // Until its name chunk arrives the material cannot be found by name, so a face list can refer
    // to it only after that.
    m->id = lib_loader.next_id++;  // no name until CHUNK_MATERIAL_NAME; every other field zero
    return append_current(WORLD_MATERIAL, m, nullptr);
}

uint32_t on_material_name(ChunkFile& f)
{
    uint32_t code = chunk_name(f);
    if (code)
        return code;
    Material* m = current_material();
    return m ? take_name(m->name) : 0;
}

MaterialMap* enclosing_map()
{
    // Serves as the accessor for the on_value entries of map flags, scales, offsets and angle, as
    // well as for on_map_file. Returning null is how those handlers learn to read a value and drop
    // it.
    Material* m = current_material();
    if (!m)
        return nullptr;
    switch (lib_loader.enclosing_id) {
    case CHUNK_TEXTURE_MAP:
        return &m->texture_map;
    case CHUNK_BUMP_MAP:
        return &m->bump_map;
    case CHUNK_REFLECTION_MAP:
        return &m->reflection_map;
    default:
        return nullptr;  // read and dropped
    }
}

uint32_t on_map_file(ChunkFile& f)
{
    uint32_t code = chunk_name(f);
    if (code)
        return code;
    MaterialMap* map = enclosing_map();
    return map ? take_name(map->filename) : 0;
}

// One instance per flag bit. The chunk carries no value, so its presence sets the bit and its
// absence leaves it clear; ORing keeps the flags set by earlier chunks.
template <uint32_t flag>
uint32_t on_material_flag(ChunkFile&)
{
    if (Material* m = current_material())
        m->flags |= flag;
    return 0;
}

// --- the table ------------------------------------------------------------------------

constexpr bool C = true;   // container
constexpr bool L = false;  // leaf

// A null handler marks a container with nothing to do on entry. Such entries still matter: their
// ids are what colour_field, on_percentage and enclosing_map compare enclosing_id with to place
// the values found inside.
const ChunkEntry world_table[] = {
    {CHUNK_COLOR_FLOAT, L, on_colour_float},
    {CHUNK_COLOR_BYTES, L, on_colour_bytes},
    {CHUNK_PERCENT, L, on_percentage},
    {CHUNK_CONTAINER_C23D, C, nullptr},
    {CHUNK_CONTAINER_3DAA, C, nullptr},
    {CHUNK_MAIN, C, nullptr},
    {CHUNK_EDITOR, C, nullptr},
    {CHUNK_BACKGROUND, C, nullptr},
    {CHUNK_AMBIENT_LIGHT, C, nullptr},
    {CHUNK_NAMED_OBJECT, C, on_named_object},
    {CHUNK_MESH, C, on_mesh},
    {CHUNK_VERTICES, L, on_vertices},
    {CHUNK_VERTEX_FLAGS, L, on_ignored},
    {CHUNK_FACES, C, on_faces},
    {CHUNK_FACE_MATERIAL, L, on_face_material},
    {CHUNK_MAPPING, L, on_mapping},
    {CHUNK_SMOOTHING, L, on_ignored},
    {CHUNK_MESH_COLOR, L, on_ignored},
    {CHUNK_MESH_TEXTURE_INFO, L, on_ignored},
    {CHUNK_MESH_MATRIX, L, on_mesh_matrix},
    {CHUNK_LIGHT, C, on_light},
    {CHUNK_SPOTLIGHT, L, on_spot},
    {CHUNK_ATTENUATION, L, on_attenuation},
    {CHUNK_LIGHT_EXCLUDE, L, on_exclude},
    {CHUNK_INNER_RANGE, L, on_value<float, current_light, &Light::inner_range>},
    {CHUNK_OUTER_RANGE, L, on_value<float, current_light, &Light::outer_range>},
    {CHUNK_CAMERA, L, on_camera},
    {CHUNK_CONTAINER_4F00, C, nullptr},
    {CHUNK_VIEWPORT_LAYOUT, L, on_ignored},
    {CHUNK_UNLIT, L, on_unlit},
    {CHUNK_MATERIAL, C, on_material},
    {CHUNK_MATERIAL_NAME, L, on_material_name},
    {CHUNK_AMBIENT, C, nullptr},
    {CHUNK_DIFFUSE, C, nullptr},
    {CHUNK_SPECULAR, C, nullptr},
    {CHUNK_SHININESS, C, nullptr},
    {CHUNK_SHININESS_STRENGTH, C, nullptr},
    {CHUNK_TRANSPARENCY, C, nullptr},
    {CHUNK_TRANS_FALLOFF, C, nullptr},
    {CHUNK_REFLECTION_BLUR, C, nullptr},
    {CHUNK_SELF_ILLUMINATION, C, nullptr},
    {CHUNK_TEXTURE_MAP, C, nullptr},
    {CHUNK_BUMP_MAP, C, nullptr},
    {CHUNK_REFLECTION_MAP, C, nullptr},
    {CHUNK_MAP_FILE, L, on_map_file},
    {CHUNK_MAP_FLAGS, L, on_value<uint16_t, enclosing_map, &MaterialMap::flags>},
    {CHUNK_MAP_U_SCALE, L, on_value<float, enclosing_map, &MaterialMap::u_scale>},
    {CHUNK_MAP_V_SCALE, L, on_value<float, enclosing_map, &MaterialMap::v_scale>},
    {CHUNK_MAP_U_OFFSET, L, on_value<float, enclosing_map, &MaterialMap::u_offset>},
    {CHUNK_MAP_V_OFFSET, L, on_value<float, enclosing_map, &MaterialMap::v_offset>},
    {CHUNK_MAP_ANGLE, L, on_value<float, enclosing_map, &MaterialMap::angle>},
    {CHUNK_TWO_SIDED, L, on_material_flag<MAT_TWOSIDED>},
    {CHUNK_SOFTEN, L, on_material_flag<MAT_SOFTEN>},
    {CHUNK_WIREFRAME, L, on_material_flag<MAT_WIREFRAME>},
    {CHUNK_TRANS_ADD, L, on_material_flag<MAT_TRANS_ADD>},
    {CHUNK_SHADING, L, on_value<uint16_t, current_material, &Material::shading>},
};
// Adding or removing an entry means changing this number too, so a row lost or duplicated by
// accident stops the build.
static_assert(sizeof(world_table) / sizeof(world_table[0]) == 56);

uint32_t add_default_material()
{
    // Uses append and not append_current, so that stray colour or flag chunks before the first
    // material cannot alter it.
    Material* m;
    if (alloc_named("$$DEFAULT$$", m))
        return ERR_NO_MEMORY;
    m->id = lib_loader.next_id++;
    m->diffuse = Color{0.5f, 0.5f, 0.5f};
    m->specular = Color{1.0f, 1.0f, 1.0f};
    m->shininess = 1.0f;
    m->shininess_strength = 1.0f;
    uint32_t code = append(WORLD_MATERIAL, m, m->name);
    if (code)
        return code;
    // Set only once the tree has accepted the record, since a failed append has already freed it.
    lib_loader.default_material = m;
    return 0;
}

// Bounding box, centre and radius of every object with vertices.
void compute_bounds(Scene* scene)
{
    for (WorldNode* node = scene->world_head; node; node = node->next) {
        if (node->type != WORLD_OBJECT)
            continue;
        Object* o = static_cast<Object*>(node->record);
        if (o->vertex_count <= 0 || !o->vertices)
            continue;
        // The box starts at the first vertex and not at zero; otherwise a mesh lying away from the
        // origin would get a box stretched to include it.
        Vector lo = o->vertices[0].position, hi = lo;
        for (int32_t i = 1; i < o->vertex_count; ++i) {
            const Vector& p = o->vertices[i].position;
            lo.x = std::fmin(lo.x, p.x);
            lo.y = std::fmin(lo.y, p.y);
            lo.z = std::fmin(lo.z, p.z);
            hi.x = std::fmax(hi.x, p.x);
            hi.y = std::fmax(hi.y, p.y);
            hi.z = std::fmax(hi.z, p.z);
        }
        o->box_min = lo;
        o->box_max = hi;
        // The centre is the middle of the box, not the average of the vertices. For (0,0,0),
        // (4,0,0) and (0,3,0) the box runs to (4,3,0), the centre is (2,1.5,0) and the radius
        // below comes out as 2.5.
        vec_add(lo, hi, o->bound_centre);
        vec_scale(o->bound_centre, 0.5f, o->bound_centre);
        float radius = 0.0f;
        // Needs a second loop because the centre is known only when the box is complete. The
        // radius is the distance to the farthest vertex, so it can be smaller than half the box's
        // diagonal.
        for (int32_t i = 0; i < o->vertex_count; ++i) {
            Vector d;
            vec_sub(o->vertices[i].position, o->bound_centre, d);
            radius = std::fmax(radius, vec_length(d));
        }
        o->bound_radius = radius;
    }
}

// Face normals, and vertex normals as the area-weighted sum of the faces around them.
void compute_normals(Scene* scene)
{
    for (WorldNode* node = scene->world_head; node; node = node->next) {
        if (node->type != WORLD_OBJECT)
            continue;
        Object* o = static_cast<Object*>(node->record);
        // The member pointers tell the library routine which fields to work on: positions as
        // input, vertex and face normals as output.
        if (o->vertices)
            lib_sum_normals(o, &Vertex::position, &Vertex::normal, &Face::normal);
    }
}

// What the world pass leaves to do: bounds, and normals when the library keeps them.
void finish_world(Scene* scene)
{
    // This work is kept out of the chunk handlers because a mesh matrix rewrites the positions
    // after the vertex list is read; bounds or normals taken earlier would describe the old
    // positions.
    compute_bounds(scene);
    if (lib_state.flags & LIB_NORMALS)
        compute_normals(scene);
}

}  // namespace

uint32_t tds_world_pass(ChunkFile& file)
{
    // The loader variables are shared with the keyframer pass, so whatever an earlier load left in
    // them has to be cleared before the first handler runs.
    lib_loader.next_id = 0;
    lib_loader.current_record = nullptr;  // nothing of an earlier pass may be written to
    lib_loader.current_type = 0;
    lib_loader.default_material = nullptr;
    lib_loader.enclosing_id = 0;
    lib_loader.previous_id = 0;
    lib_loader.name_buffer[0] = '\0';
    uint32_t code = chunk_check_version(file);
    if (code)
        return code;
    // Comes after the version check, so a refused file adds nothing to the world, and before the
    // reader, because on_faces gives this material to each new face.
    code = add_default_material();
    if (code)
        return code;
    // Rewinds to the first byte, so the reader sees the whole file wherever the version check
    // stopped.
    file.pos = 0;
    file.limit = file.size;
    file.failed = false;
    file.depth = 0;
    return chunk_reader(file, file.size, 0, world_table,
                        sizeof(world_table) / sizeof(world_table[0]));
}

namespace {

// The format the name picks, and the scene emptied for the pass.
uint32_t start_world(const char* file_name, Scene* scene, const FormatEntry*& format)
{
    // The format is settled before the scene is touched, so an unsupported name leaves the scene
    // as it was. The assignment below overwrites the old contents without freeing them; a caller
    // reusing a scene must release its world first.
    if (uint32_t code = lib_select_format(file_name, format))
        return code;
    if (!scene)
        return ERR_NULL;
    *scene = Scene{};
    return 0;
}

}  // namespace

uint32_t lib_load_world(const char* file_name, Scene* scene)
{
    const FormatEntry* format = nullptr;
    if (uint32_t code = start_world(file_name, scene, format))
        return code;
    return chunk_run_pass(file_name, scene, format->world_pass, finish_world, lib_free_world);
}

uint32_t lib_load_world_bytes(const char* file_name, const uint8_t* data, size_t size, Scene* scene)
{
    // Here the name serves only to pick the format; the content comes from `data` and `size`, and
    // no file of that name is opened by this function.
    const FormatEntry* format = nullptr;
    if (uint32_t code = start_world(file_name, scene, format))
        return code;
    return chunk_run_pass_bytes(data, size, scene, format->world_pass, finish_world,
                                lib_free_world);
}

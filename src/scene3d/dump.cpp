// Text dumps of the scene library's trees. Every float field is printed as a double.
#include "scene3d/dump.h"

#include <cstdio>

namespace {

// Printed where a name, file name or morph target is missing.
constexpr const char* NO_NAME = "(none)";

// Passing a null pointer to %s is undefined behaviour, so the record names and file names printed
// here go through this. An empty string is not null and prints as nothing, not as (none).
const char* text(const char* s) { return s ? s : NO_NAME; }

// A float passed to printf is promoted to double anyway; the cast only makes that conversion
// explicit and leaves the value unchanged.
double d(float v) { return static_cast<double>(v); }

// The label is padded to 13 columns, so "pivot:" and "translate:" both put their x at the same
// place. A longer label would not be cut; it would push the numbers to the right.
void position_line(const char* label, const Vector& v)
{
    std::printf("  %-13sx: %9.3f, y: %9.3f, z: %9.3f\n", label, d(v.x), d(v.y), d(v.z));
}

void color_line(const Color& c)
{
    // The spaces are typed out to match the 13-column label of position_line, so colours line up
    // with positions.
    std::printf("  color:       r: %9.3f, g: %9.3f, b: %9.3f\n", d(c.r), d(c.g), d(c.b));
}

// The names of the flag bits set (bit 0 first), or `none` when no bit is set.
void flag_words(uint32_t flags, const char* const (&names)[4], const char* none)
{
    // Only a value of exactly zero prints `none`.
    if (flags == 0) {
        std::printf("%s", none);
        return;
    }
    // Bits above bit 3 are not looked at. With flags 0x5, bits 0 and 2 are set, so names[0] and
    // names[2] are printed. Nothing is added between them, which is why the names in the tables
    // end in a space.
    for (int bit = 0; bit < 4; ++bit)
        if (flags & (1u << bit))
            std::printf("%s", names[bit]);
}

void dump_camera(const Camera& c)
{
    std::printf("<<camera>> name: %s, id: %d\n", text(c.name), c.id);
    std::printf("  parents:     %d, %d\n", c.parent, c.target_parent);
    position_line("position:", c.position);
    position_line("target:", c.target);
    std::printf("  fov:            %9.3f\n", d(c.fov));
    std::printf("  roll:           %9.3f\n\n", d(c.roll));
}

void dump_light(const Light& l)
{
    // An exact comparison, not a bit test: a type with any further bit set takes the long form
    // below, with target, roll, hotspot and falloff.
    if (l.type == LIGHT_OMNI) {
        std::printf("<<omni light>> name: %s, id: %d\n", text(l.name), l.id);
        std::printf("  parent:      %d\n", l.parent);
        position_line("position:", l.position);
        color_line(l.color);
        std::printf("\n");
        return;
    }
    // Spot lights, and omni lights that carry the attenuation bit.
    std::printf("<<spot light>> name: %s, id: %d\n", text(l.name), l.id);
    std::printf("  parents:     %d, %d\n", l.parent, l.target_parent);
    position_line("position:", l.position);
    position_line("target:", l.target);
    color_line(l.color);
    std::printf("  roll:           %9.3f\n", d(l.roll));
    std::printf("  hotspot:        %9.3f\n", d(l.hotspot));
    std::printf("  falloff:        %9.3f\n\n", d(l.falloff));
}

// Prints three rows of four columns. Each label joins the row letter to the column letter, so
// m[1][3] appears as "yw:".
void matrix_lines(const Matrix& m, const char* indent)
{
    static const char* const ROWS[3] = {"x", "y", "z"};
    for (int r = 0; r < 3; ++r) {
        const char* n = ROWS[r];
        std::printf("%s%sx: %9.3f %sy: %9.3f %sz: %9.3f %sw: %9.3f\n", indent, n, d(m.m[r][0]), n,
                    d(m.m[r][1]), n, d(m.m[r][2]), n, d(m.m[r][3]));
    }
}

void dump_object(const Object& o)
{
    std::printf("<<object>> name: %s, id: %d\n", text(o.name), o.id);
    std::printf("  parent:      %d\n", o.parent);
    std::printf("  vertices:    %d, faces: %d\n", o.vertex_count, o.face_count);
    position_line("pivot:", o.pivot);
    position_line("translate:", o.translate);
    position_line("scale:", o.scale);
    std::printf("  rotate:      x: %9.3f, y: %9.3f, z: %9.3f, w: %9.3f\n", d(o.rotate.x),
                d(o.rotate.y), d(o.rotate.z), d(o.rotate.w));
    std::printf("  flags:       ");
    // The position in this table is the bit number, so the order must follow the object flag bits:
    // flags 0x5 print "hidden dummy ".
    static const char* const NAMES[4] = {"hidden ", "display-hidden ", "dummy ", "morph "};
    flag_words(o.flags, NAMES, "none");
    // The leading newline ends the flags line, which flag_words leaves open.
    std::printf("\n  matrix:\n");
    matrix_lines(o.matrix, "    ");
    std::printf("\n");
    std::printf("  vertex list:\n");
    // The vertex count above is printed even when there is no array. When there is one, it must
    // hold at least vertex_count entries, since the loop has no other bound.
    if (o.vertices)
        for (int32_t i = 0; i < o.vertex_count; ++i) {
            const Vertex& v = o.vertices[i];
            std::printf("    x: %9.3f, y: %9.3f, z: %9.3f, u: %4.3f, v: %4.3f\n", d(v.position.x),
                        d(v.position.y), d(v.position.z), d(v.u), d(v.v));
        }
    std::printf("  face list:\n");
    std::printf("\n");
}

void rgb_line(const char* label, const Color& c)
{
    std::printf("  %-20sr: %9.3f, g: %9.3f, b: %9.3f\n", label, d(c.r), d(c.g), d(c.b));
}

void dump_material(const Material& m)
{
    std::printf("<<material>> name: %s, id: %d\n", text(m.name), m.id);
    std::printf("  shading:     ");
    // Indexed directly by the shading value; entry 0 only fills the place below the first named
    // mode.
    static const char* const SHADING[5] = {"", "flat", "gouraud", "phong", "metal"};
    // Keeps the index inside the table. Any other value leaves the shading line blank after its
    // label.
    if (m.shading >= 1 && m.shading <= 4)
        std::printf("%s", SHADING[m.shading]);
    std::printf("\n  flags:       ");
    // Ordered by bit like the object names: flags 0x9 print "twosided transparency add ".
    static const char* const NAMES[4] = {"twosided ", "soften ", "wireframe ", "transparency add "};
    flag_words(m.flags, NAMES, "none ");
    std::printf("\n");
    rgb_line("ambient:", m.ambient);
    rgb_line("diffuse:", m.diffuse);
    rgb_line("specular:", m.specular);
    std::printf("  shininess:             %9.3f\n", d(m.shininess));
    std::printf("  shininess strength:    %9.3f\n", d(m.shininess_strength));
    std::printf("  transparency:          %9.3f\n", d(m.transparency));
    std::printf("  trans. falloff:        %9.3f\n", d(m.trans_falloff));
    std::printf("  reflection blur:       %9.3f\n", d(m.reflection_blur));
    std::printf("  self illumination:     %9.3f\n", d(m.self_illumination));
    // The three maps are printed unconditionally, so a material without a map file still shows a
    // full block, with (none) as the filename. Each label brings its own newline because dump_map
    // adds none after it.
    dump_map(m.texture_map, "texture map:\n");
    dump_map(m.bump_map, "bump map:\n");
    dump_map(m.reflection_map, "reflection map:\n");
    std::printf("\n");
}

void dump_ambient(const Ambient& a)
{
    std::printf("<<ambient>> name: %s, id: %d\n", text(a.name), a.id);
    color_line(a.color);
    std::printf("\n");
}

// Name of the record a keyframer node animates.
const char* node_name(const KeyframerNode& n)
{
    if (!n.record)
        return NO_NAME;
    // The node type alone decides how the record pointer is cast, and the cast is unchecked, so
    // type and record must agree. Target nodes are read as the same record type as their source
    // and so show the camera's or light's name.
    switch (n.type) {
    case KF_CAMERA:
    case KF_CAMERA_TARGET:
        return text(static_cast<const Camera*>(n.record)->name);
    case KF_LIGHT:
    case KF_SPOTLIGHT:
    case KF_LIGHT_TARGET:
        return text(static_cast<const Light*>(n.record)->name);
    case KF_OBJECT:
        return text(static_cast<const Object*>(n.record)->name);
    case KF_AMBIENT:
        return text(static_cast<const Ambient*>(n.record)->name);
    default:
        return NO_NAME;
    }
}

// What the keyframer dump prints per node type: the header and the tracks, in print order.
struct TrackLine {
    // Index into the slot array of the node's tracks.
    int slot;
    // Padded by hand to 16 characters in the table, so that the key counts line up.
    const char* label;
    // One of the DUMP_ constants, handed on to dump_track to choose how key values are read.
    int kind;
};
struct NodeDump {
    uint32_t type;
    // Used as a printf format with the node id and the name as arguments, so it must contain one
    // %d followed by one %s.
    const char* header;
    TrackLine tracks[5];
    // Number of entries of `tracks` in use. The rest are zero-filled with a null label, so loops
    // must stop here; only the object row fills all five.
    int track_count;
};
// Each type needs exactly one row: dump_keyframer_tree prints a node once for every matching row
// and prints nothing for a type that has none.
const NodeDump NODE_DUMPS[] = {
    {KF_CAMERA,
     "<<camera source>> id: %d, name: %s\n",
     {{SLOT_CAMERA_POSITION, "  position keys:", DUMP_VECTOR},
      {SLOT_CAMERA_ROLL, "  roll keys:    ", DUMP_VALUE},
      {SLOT_CAMERA_FOV, "  fov keys:     ", DUMP_VALUE}},
     3},
    {KF_CAMERA_TARGET,
     "<<camera target>> id: %d, name: %s\n",
     {{SLOT_TARGET_POSITION, "  position keys:", DUMP_VECTOR}},
     1},
    {KF_LIGHT,
     "<<light source>> id: %d, name: %s\n",
     {{SLOT_LIGHT_POSITION, "  position keys:", DUMP_VECTOR},
      {SLOT_LIGHT_COLOR, "  color keys:   ", DUMP_COLOR}},
     2},
    {KF_SPOTLIGHT,
     "<<spotlight source>> id: %d, name: %s\n",
     {{SLOT_SPOT_POSITION, "  position keys:", DUMP_VECTOR},
      {SLOT_SPOT_COLOR, "  color keys:   ", DUMP_COLOR},
      {SLOT_SPOT_ROLL, "  roll keys:    ", DUMP_VALUE}},
     3},
    {KF_LIGHT_TARGET,
     "<<light target>> id: %d, name: %s\n",
     {{SLOT_TARGET_POSITION, "  position keys:", DUMP_VECTOR}},
     1},
    {KF_OBJECT,
     "<<object track>> id: %d, name: %s\n",
     {{SLOT_OBJECT_POSITION, "  position keys:", DUMP_VECTOR},
      {SLOT_OBJECT_ROTATION, "  rotation keys:", DUMP_ROTATION},
      {SLOT_OBJECT_SCALE, "  scale keys:   ", DUMP_VECTOR},
      {SLOT_OBJECT_MORPH, "  morph keys:   ", DUMP_MORPH},
      {SLOT_OBJECT_HIDE, "  hide keys:    ", DUMP_HIDE}},
     5},
    {KF_AMBIENT,
     "<<ambient track>> id: %d, name: %s\n",
     {{SLOT_AMBIENT_COLOR, "  color keys:   ", DUMP_COLOR}},
     1},
};

const char* morph_target(int32_t id)
{
    WorldNode* n = nullptr;
    // A failed lookup and a null result are treated alike, so a morph key whose id cannot be
    // resolved still prints a line.
    if (lib_find_by_id(id, n) != 0 || !n)
        return NO_NAME;
    return text(lib_record_name(n));
}

// The active scene when it has the tree `head` names, after the tree's opening line;
// otherwise null after the reason.
template <typename Node>
const Scene* tree_start(Node* Scene::*head, const char* tree)
{
    const Scene* scene = lib_state.active_scene;
    if (!scene) {
        std::printf("error: scene not loaded.\n");
        return nullptr;
    }
    // The pointer to member lets one function check either tree head, although the two node types
    // differ.
    if (!(scene->*head)) {
        std::printf("error: null %s tree.\n", tree);
        return nullptr;
    }
    // Printed only after both checks pass, so a failed dump shows the error alone, with neither a
    // start nor an end line.
    std::printf("<<start of %s tree>>\n\n", tree);
    return scene;
}

}  // namespace

void dump_world_tree()
{
    const Scene* scene = tree_start(&Scene::world_head, "world");
    if (!scene)
        return;
    for (const WorldNode* n = scene->world_head; n; n = n->next) {
        // The dump functions take references, so a node without a record has to be skipped before
        // the casts below.
        if (!n->record)
            continue;
        switch (n->type) {
        case WORLD_CAMERA:
            dump_camera(*static_cast<const Camera*>(n->record));
            break;
        case WORLD_LIGHT:
            dump_light(*static_cast<const Light*>(n->record));
            break;
        case WORLD_OBJECT:
            dump_object(*static_cast<const Object*>(n->record));
            break;
        case WORLD_MATERIAL:
            dump_material(*static_cast<const Material*>(n->record));
            break;
        case WORLD_AMBIENT:
            dump_ambient(*static_cast<const Ambient*>(n->record));
            break;
        default:
            break;
        }
    }
    std::printf("<<end of world tree>>\n");
}

void dump_keyframer_tree()
{
    const Scene* scene = tree_start(&Scene::keyframer_head, "keyframer");
    if (!scene)
        return;
    std::printf("  start frame: %f\n", d(scene->start_frame));
    std::printf("  end frame:   %f\n\n", d(scene->end_frame));
    for (const KeyframerNode* n = scene->keyframer_head; n; n = n->next) {
        for (const NodeDump& nd : NODE_DUMPS) {
            if (nd.type != n->type)
                continue;
            // Unlike in the world dump, a node without a record is still shown, named (none).
            std::printf(nd.header, n->node_id, node_name(*n));
            // A node without tracks keeps its header. Single empty slots need no test here because
            // dump_track returns at once on null.
            if (n->tracks)
                for (int i = 0; i < nd.track_count; ++i)
                    dump_track(n->tracks->slot[nd.tracks[i].slot], nd.tracks[i].label,
                               nd.tracks[i].kind);
            std::printf("\n");
        }
    }
    std::printf("<<end of keyframer tree>>\n");
}

void dump_track(const Track* track, const char* label, int kind)
{
    if (!track)
        return;
    std::printf("%s %3d, frames:%8.3f, flags: ", label, static_cast<int>(track->key_count),
                d(track->frames));
    // The flags are compared as a whole value, so anything but exactly TRACK_REPEAT or TRACK_LOOP
    // prints "none".
    std::printf(track->flags == TRACK_REPEAT ? "repeat\n"
                : track->flags == TRACK_LOOP ? "loop\n"
                                             : "none\n");
    // Walks the list from its first key and leaves the track's cursor alone, so a dump does not
    // disturb where the evaluators' segment search resumes.
    for (const Key* k = track->first; k; k = k->next) {
        // Only the float kinds read through this pointer; morph and hide keys hold an integer in
        // the first cell and read value.i instead.
        const float* f = k->value.f;
        switch (kind) {
        case DUMP_VALUE:
            std::printf("    frame: %9.3f  || value: %9.3f\n", d(k->frame), d(f[0]));
            break;
        case DUMP_VECTOR:
            std::printf("    frame: %9.3f  || x: %9.3f, y: %9.3f, z: %9.3f\n", d(k->frame), d(f[0]),
                        d(f[1]), d(f[2]));
            break;
        case DUMP_COLOR:
            std::printf("    frame: %9.3f  || r: %9.3f, g: %9.3f, b: %9.3f\n", d(k->frame), d(f[0]),
                        d(f[1]), d(f[2]));
            break;
        // Rotation keys store the cumulative angle in cell 0 and the axis in cells 1 to 3. The w
        // printed is therefore that angle in radians, not a quaternion component: cells {1.571, 0,
        // 0, 1} print z as 1.000 and w as 1.571.
        case DUMP_ROTATION:
            std::printf("    frame: %9.3f  || x: %9.3f, y: %9.3f, z: %9.3f, w: %9.3f\n",
                        d(k->frame), d(f[1]), d(f[2]), d(f[3]), d(f[0]));
            break;
        case DUMP_MORPH:
            std::printf("    frame: %9.3f  || morph to: %s\n", d(k->frame),
                        morph_target(k->value.i[0]));
            break;
        case DUMP_HIDE:
            std::printf("    frame: %9.3f  || hidden: %s", d(k->frame),
                        k->value.i[0] != 0 ? "yes\n" : "no\n");
            break;
        default:
            break;
        }
    }
}

void dump_map(const MaterialMap& map, const char* label)
{
    std::printf("  %s", label);
    std::printf("    filename:  %s\n", text(map.filename));
    std::printf("    flags:     ");
    // Both bits are tested separately, so both words can appear; with neither set the line stays
    // blank.
    if (map.flags & MAP_MIRROR)
        std::printf("mirror ");
    if (map.flags & MAP_NEGATIVE)
        std::printf("negative ");
    // The value is printed as stored; no reciprocal is taken here.
    std::printf("\n    1/u scale: %9.3f\n", d(map.u_scale));
    std::printf("    1/v scale: %9.3f\n", d(map.v_scale));
    std::printf("    u offset:  %9.3f\n", d(map.u_offset));
    std::printf("    v offset:  %9.3f\n", d(map.v_offset));
    std::printf("    angle:     %9.3f\n", d(map.angle));
}

void print_vector(float x, float y, float z)
{
    std::printf("x: %9.3f y: %9.3f z: %9.3f\n", d(x), d(y), d(z));
}

// The empty indent starts the three rows at the left margin.
void print_matrix(const Matrix& m) { matrix_lines(m, ""); }

// Takes and prints w first, whereas dump_object and the rotation keys print w last.
void print_quaternion(float w, float x, float y, float z)
{
    std::printf("w: %9.3f x: %9.3f y: %9.3f z: %9.3f\n", d(w), d(x), d(y), d(z));
}

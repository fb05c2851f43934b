// The 3D Studio scene writer. The chunk layout follows what 3D Studio itself writes, so that
// other readers take the files too: the editor section (materials, then named objects) and
// the keyframer section (header, frame range, one node per animated entity).
#include "tds_writer.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "scene3d/chunk_ids.h"

// tds_check_scene accepts these two node names without a matching world record; any other node
// name must belong to a material, object, light or camera of the scene.
const char* const TDS_DUMMY_NAME = "$$$DUMMY";
const char* const TDS_AMBIENT_NAME = "$AMBIENT$";

namespace {

// Chunks that hold a single value.
void string_chunk(TdsWriter& w, uint16_t id, const std::string& text)
{
    // Begin and end must pair inside the helper, because tds_end closes whichever chunk is
    // innermost. With a 6-byte header and the closing NUL, the text "abc" makes a chunk of 6 + 3 +
    // 1 = 10 bytes.
    tds_begin(w, id);
    tds_string(w, text);
    tds_end(w);
}

void u16_chunk(TdsWriter& w, uint16_t id, uint16_t v)
{
    tds_begin(w, id);
    tds_u16(w, v);
    tds_end(w);
}

void u32_chunk(TdsWriter& w, uint16_t id, uint32_t v)
{
    tds_begin(w, id);
    tds_u32(w, v);
    tds_end(w);
}

void float_chunk(TdsWriter& w, uint16_t id, float v)
{
    tds_begin(w, id);
    tds_float(w, v);
    tds_end(w);
}

void vector(TdsWriter& w, const TdsVec& v) { tds_vector(w, v.x, v.y, v.z); }

// Opens a named object (CHUNK_NAMED_OBJECT) and the chunk of what it is (mesh, light, camera).
void begin_named(TdsWriter& w, const std::string& name, uint16_t kind)
{
    // Leaves two chunks open, so each caller owes two tds_end calls: the first closes the kind
    // chunk, the second the named object. The name is data of the outer chunk and has to precede
    // the nested one.
    tds_begin(w, CHUNK_NAMED_OBJECT);
    tds_string(w, name);
    tds_begin(w, kind);
}

// Writes the colour chunk alone, without a parent. Lights put it straight into their own chunk,
// while materials go through write_color_chunk, which wraps it in the id that says which colour it
// is. The float form stores the components unclamped.
void write_color(TdsWriter& w, const TdsColor& c, TdsColorForm form)
{
    if (form == TDS_COLOR_FLOATS) {
        tds_begin(w, CHUNK_COLOR_FLOAT);
        tds_float(w, c.r);
        tds_float(w, c.g);
        tds_float(w, c.b);
        tds_end(w);
        return;
    }
    // Rounds to the nearest step and clamps before the cast, since converting an out-of-range
    // float to uint8_t is undefined. 0.5 gives 127.5 and becomes 128, 1.2 gives 306 and becomes
    // 255, and -0.1 becomes 0.
    auto byte = [](float v) {
        float s = std::round(v * 255.0f);
        return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
    };
    tds_begin(w, CHUNK_COLOR_BYTES);
    tds_u8(w, byte(c.r));
    tds_u8(w, byte(c.g));
    tds_u8(w, byte(c.b));
    tds_end(w);
}

void write_color_chunk(TdsWriter& w, uint16_t id, const TdsColor& c, TdsColorForm form)
{
    tds_begin(w, id);
    write_color(w, c, form);
    tds_end(w);
}

// The percentage sits in a chunk of its own inside the id chunk, 6 + 8 = 14 bytes in all. The
// value is written as given; nothing here limits it to 100.
void write_percent_chunk(TdsWriter& w, uint16_t id, uint16_t percent)
{
    tds_begin(w, id);
    u16_chunk(w, CHUNK_PERCENT, percent);
    tds_end(w);
}

void write_map(TdsWriter& w, uint16_t id, const TdsMap& m)
{
    // Must come before tds_begin: returning later would leave a chunk open, and the material's
    // next tds_end would close that one instead.
    if (m.file.empty())
        return;
    tds_begin(w, id);
    u16_chunk(w, CHUNK_PERCENT, m.percent);
    string_chunk(w, CHUNK_MAP_FILE, m.file);
    u16_chunk(w, CHUNK_MAP_FLAGS, m.flags);
    // All five numbers are written even when they hold their defaults, so a map that has a file
    // name always carries its full placement.
    const struct {
        uint16_t id;
        float value;
    } numbers[] = {{CHUNK_MAP_U_SCALE, m.u_scale},
                   {CHUNK_MAP_V_SCALE, m.v_scale},
                   {CHUNK_MAP_U_OFFSET, m.u_offset},
                   {CHUNK_MAP_V_OFFSET, m.v_offset},
                   {CHUNK_MAP_ANGLE, m.angle}};
    for (const auto& n : numbers) {
        float_chunk(w, n.id, n.value);
    }
    tds_end(w);
}

void write_material(TdsWriter& w, const TdsMaterial& m)
{
    tds_begin(w, CHUNK_MATERIAL);
    string_chunk(w, CHUNK_MATERIAL_NAME, m.name);
    write_color_chunk(w, CHUNK_AMBIENT, m.ambient, m.color_form);
    write_color_chunk(w, CHUNK_DIFFUSE, m.diffuse, m.color_form);
    write_color_chunk(w, CHUNK_SPECULAR, m.specular, m.color_form);
    write_percent_chunk(w, CHUNK_SHININESS, m.shininess);
    write_percent_chunk(w, CHUNK_SHININESS_STRENGTH, m.shininess_strength);
    write_percent_chunk(w, CHUNK_TRANSPARENCY, m.transparency);
    write_percent_chunk(w, CHUNK_TRANS_FALLOFF, m.trans_falloff);
    write_percent_chunk(w, CHUNK_REFLECTION_BLUR, m.reflection_blur);
    write_percent_chunk(w, CHUNK_SELF_ILLUMINATION, m.self_illumination);
    u16_chunk(w, CHUNK_SHADING, m.shading);
    // These switches have no payload: the presence of the chunk means true, and false is expressed
    // by writing nothing.
    if (m.two_sided)
        tds_empty(w, CHUNK_TWO_SIDED);
    if (m.soften)
        tds_empty(w, CHUNK_SOFTEN);
    if (m.wireframe)
        tds_empty(w, CHUNK_WIREFRAME);
    if (m.additive)
        tds_empty(w, CHUNK_TRANS_ADD);
    write_map(w, CHUNK_TEXTURE_MAP, m.texture);
    write_map(w, CHUNK_BUMP_MAP, m.bump);
    write_map(w, CHUNK_REFLECTION_MAP, m.reflection);
    tds_end(w);
}

// Nesting is named object, then mesh, then the vertex, mapping, matrix and face chunks side by
// side. Face groups and smoothing are children of the face chunk, so that one stays open until
// both are written.
void write_object(TdsWriter& w, const TdsObject& o)
{
    begin_named(w, o.name, CHUNK_MESH);

    tds_begin(w, CHUNK_VERTICES);
    // The count field has 16 bits: 65536 vertices would be counted as 0 while all their
    // coordinates still followed. tds_check_scene reports lists longer than 65535, so run it
    // before writing.
    tds_u16(w, static_cast<uint16_t>(o.vertices.size()));
    for (const TdsVec& v : o.vertices)
        vector(w, v);
    tds_end(w);

    if (!o.uv.empty()) {
        tds_begin(w, CHUNK_MAPPING);
        // The count is in pairs, and the loop writes exactly that many. A list of 7 floats gives n
        // = 3 and 6 floats written, leaving out the odd one, so count and data agree.
        size_t n = o.uv.size() / 2;
        tds_u16(w, static_cast<uint16_t>(n));
        for (size_t i = 0; i < n * 2; i++)
            tds_float(w, o.uv[i]);
        tds_end(w);
    }

    if (o.has_matrix) {
        tds_begin(w, CHUNK_MESH_MATRIX);
        // Twelve floats without a count, so the order X, Y, Z, origin is the only thing that tells
        // the vectors apart.
        for (const TdsVec* v : {&o.axis_x, &o.axis_y, &o.axis_z, &o.origin})
            vector(w, *v);
        tds_end(w);
    }

    tds_begin(w, CHUNK_FACES);
    tds_u16(w, static_cast<uint16_t>(o.faces.size()));
    for (const TdsFace& f : o.faces) {
        tds_u16(w, f.a);
        tds_u16(w, f.b);
        tds_u16(w, f.c);
        tds_u16(w, f.flags);
    }
    // Each group becomes its own chunk after the face array: material name, face count, then
    // indices into the array just written. Faces in no group get no material entry.
    for (const TdsFaceGroup& g : o.groups) {
        tds_begin(w, CHUNK_FACE_MATERIAL);
        tds_string(w, g.material);
        tds_u16(w, static_cast<uint16_t>(g.faces.size()));
        for (uint16_t f : g.faces)
            tds_u16(w, f);
        tds_end(w);
    }
    if (o.smoothing) {
        // This chunk stores no count, so it needs exactly one 32-bit mask for each face written
        // above. The value 1 sets the lowest bit, which puts all faces in the same group.
        tds_begin(w, CHUNK_SMOOTHING);
        for (size_t i = 0; i < o.faces.size(); i++)
            tds_u32(w, 1);
        tds_end(w);
    }
    tds_end(w);  // CHUNK_FACES

    tds_end(w);  // CHUNK_MESH
    // After the mesh: the flag applies to the record the mesh chunk made current.
    if (o.unlit)
        tds_empty(w, CHUNK_UNLIT);
    tds_end(w);  // CHUNK_NAMED_OBJECT
}

void write_light(TdsWriter& w, const TdsLight& l)
{
    begin_named(w, l.name, CHUNK_LIGHT);
    // Position and colour come first, before the optional chunks. The colour already has a chunk
    // header of its own.
    vector(w, l.position);
    write_color(w, l.color, l.color_form);
    if (l.spot) {
        tds_begin(w, CHUNK_SPOTLIGHT);
        vector(w, l.target);
        tds_float(w, l.hotspot);
        tds_float(w, l.falloff);
        tds_end(w);
    }
    // The attenuation switch and the two ranges are independent: ranges can be stored with
    // attenuation off, and attenuate alone writes no distances.
    if (l.attenuate)
        tds_empty(w, CHUNK_ATTENUATION);
    if (l.ranges) {
        float_chunk(w, CHUNK_INNER_RANGE, l.inner_range);
        float_chunk(w, CHUNK_OUTER_RANGE, l.outer_range);
    }
    // One chunk for each excluded object, so an empty list leaves no trace in the file.
    for (const std::string& name : l.exclude) {
        string_chunk(w, CHUNK_LIGHT_EXCLUDE, name);
    }
    tds_end(w);  // CHUNK_LIGHT
    tds_end(w);  // CHUNK_NAMED_OBJECT
}

void write_camera(TdsWriter& w, const TdsCamera& c)
{
    begin_named(w, c.name, CHUNK_CAMERA);
    vector(w, c.position);
    vector(w, c.target);
    tds_float(w, c.roll);
    tds_float(w, c.lens);
    // Closes CHUNK_CAMERA, then the CHUNK_NAMED_OBJECT that begin_named opened around it.
    tds_end(w);
    tds_end(w);
}

// The spline-flag word of a key: a bit for each parameter that is not 0, plus the extras.
uint16_t key_flags(const TdsKey& k)
{
    // Starts from the extra bits and only adds to them, so a bit requested there survives even
    // when its parameter is 0. A tension of 0.5 with an ease_from of 1 gives 1 | 16 = 17.
    uint16_t f = k.extra_flags;
    if (k.tension != 0)
        f |= 1;
    if (k.continuity != 0)
        f |= 2;
    if (k.bias != 0)
        f |= 4;
    if (k.ease_to != 0)
        f |= 8;
    if (k.ease_from != 0)
        f |= 16;
    return f;
}

// Frame, flag word, then one float for each set bit from the lowest up. The floats have no labels,
// so a reader relies on the flag word for their number and meaning.
void write_key_header(TdsWriter& w, const TdsKey& k)
{
    tds_u32(w, k.frame);
    uint16_t flags = key_flags(k);
    tds_u16(w, flags);
    const float params[5] = {k.tension, k.continuity, k.bias, k.ease_to, k.ease_from};
    // Flags of 17 write tension and ease_from and nothing between them. Bits 5 and up have no
    // entry in params, so the bit < 5 test keeps the index in range and 0 fills their place.
    for (int bit = 0; bit < 16; bit++)
        if (flags & (1u << bit))
            tds_float(w, bit < 5 ? params[bit] : 0.0f);
}

// The track header is the flags, two zero words and the key count. What follows each key header
// depends on the chunk id, so a new track type needs a case in the switch below to get its values
// written.
void write_track(TdsWriter& w, const TdsTrack& t)
{
    tds_begin(w, t.chunk);
    tds_u16(w, t.flags);
    tds_u32(w, 0);
    tds_u32(w, 0);
    tds_u32(w, static_cast<uint32_t>(t.keys.size()));
    for (const TdsKey& k : t.keys) {
        // Tested before write_key_header, so tension and the other parameters of a hide key, as
        // well as its extra_flags, are not written.
        if (t.chunk == CHUNK_TRACK_HIDE) {
            // A hide key is a frame and a flag word that says no parameters follow; readers
            // that know hide keys take the low 16 bits of the frame and skip the rest.
            tds_u32(w, k.frame);
            tds_u16(w, 0);
            continue;
        }
        write_key_header(w, k);
        switch (t.chunk) {
        case CHUNK_TRACK_POSITION:
        case CHUNK_TRACK_SCALE:
        case CHUNK_TRACK_COLOR:
            tds_vector(w, k.value[0], k.value[1], k.value[2]);
            break;
        case CHUNK_TRACK_FOV:
        case CHUNK_TRACK_ROLL:
            tds_float(w, k.value[0]);
            break;
        // All four values are written, angle first and then the axis, matching the order in which
        // tds_key fills them.
        case CHUNK_TRACK_ROTATION:
            for (float v : k.value)
                tds_float(w, v);
            break;
        case CHUNK_TRACK_MORPH:
            tds_string(w, k.target);
            break;
        // Keys of any other track id consist of the key header alone; their values are not
        // written.
        default:
            break;
        }
    }
    tds_end(w);
}

void write_node(TdsWriter& w, const TdsNode& n)
{
    tds_begin(w, n.chunk);
    // A negative id writes no id chunk. tds_check_scene then numbers the node as one more than the
    // node before it, and parent fields are checked against those numbers.
    if (n.id >= 0) {
        u16_chunk(w, CHUNK_NODE_ID, static_cast<uint16_t>(n.id));
    }
    tds_begin(w, CHUNK_NODE_HEADER);
    tds_string(w, n.name);
    tds_u16(w, n.flags1);
    tds_u16(w, n.flags2);
    // The cast keeps the sign, so a parent of -1 is stored as 0xFFFF.
    tds_i16(w, static_cast<int16_t>(n.parent));
    tds_end(w);
    if (!n.instance.empty()) {
        string_chunk(w, CHUNK_INSTANCE_NAME, n.instance);
    }
    if (n.has_pivot) {
        tds_begin(w, CHUNK_PIVOT);
        vector(w, n.pivot);
        tds_end(w);
    }
    // Tracks go out in list order, inside the node chunk that is still open.
    for (const TdsTrack& t : n.tracks)
        write_track(w, t);
    tds_end(w);
}

}  // namespace

std::vector<uint8_t> tds_write_scene(const TdsScene& s)
{
    TdsWriter w;
    tds_begin_file(w, s.version);  // CHUNK_MAIN and CHUNK_EDITOR stay open

    float_chunk(w, CHUNK_MASTER_SCALE, s.master_scale);  // master scale
    // The scene's ambient light has no form setting of its own and is stored as floats.
    if (s.has_ambient_light)
        write_color_chunk(w, CHUNK_AMBIENT_LIGHT, s.ambient_light, TDS_COLOR_FLOATS);
    for (const TdsMaterial& m : s.materials)
        write_material(w, m);
    for (const TdsObject& o : s.objects)
        write_object(w, o);
    for (const TdsLight& l : s.lights)
        write_light(w, l);
    for (const TdsCamera& c : s.cameras)
        write_camera(w, c);
    // Closing the editor here makes the keyframer its sibling inside CHUNK_MAIN; left open, the
    // keyframer would be nested in the editor.
    tds_end(w);  // CHUNK_EDITOR

    // The flag alone decides: when it is false, the nodes are ignored even if the list is filled.
    if (s.has_keyframer) {
        tds_begin(w, CHUNK_KEYFRAMER);
        tds_begin(w, CHUNK_KEYFRAMER_HEADER);  // header: revision, file name, animation length
        tds_u16(w, 5);
        tds_string(w, "retrace");
        // The length is a difference, so frames 10 to 110 give 100. The subtraction is unsigned
        // and would wrap if the start lay after the end, a range that tds_check_scene reports.
        tds_u32(w, s.end_frame - s.start_frame);
        tds_end(w);
        tds_begin(w, CHUNK_FRAMES);
        tds_u32(w, s.start_frame);
        tds_u32(w, s.end_frame);
        tds_end(w);
        u32_chunk(w, CHUNK_CURRENT_FRAME, s.start_frame);  // current frame
        for (const TdsNode& n : s.nodes)
            write_node(w, n);
        tds_end(w);  // CHUNK_KEYFRAMER
    }
    tds_end(w);  // CHUNK_MAIN
    return w.bytes;
}

// Does not run tds_check_scene; a caller that wants the scene verified has to do that first. The
// writer here only carries the finished bytes to tds_save, with no chunk open.
bool tds_save_scene(const TdsScene& scene, const std::string& path)
{
    TdsWriter w;
    w.bytes = tds_write_scene(scene);
    if (!tds_save(w, path)) {
        std::fprintf(stderr, "retrace-data: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Collects problems instead of stopping at the first. The order of the passes matters: materials
// are gathered before face groups look them up, objects before light exclusions, and all names
// before nodes.
std::vector<std::string> tds_check_scene(const TdsScene& s)
{
    std::vector<std::string> problems;
    auto say = [&](const std::string& what) { problems.push_back(what); };

    // Readers find records by name, the first in file order: every name once.
    std::set<std::string> materials, objects, records;
    auto name = [&](const std::string& n) {
        // insert reports false in second when the name is already there. The set is shared by all
        // kinds of record, so a light named like a material is reported too.
        if (!records.insert(n).second)
            say("name " + n + " used twice");
    };
    for (const TdsMaterial& m : s.materials) {
        materials.insert(m.name);
        name(m.name);
    }
    for (const TdsObject& o : s.objects) {
        objects.insert(o.name);
        name(o.name);
        if (o.vertices.empty() || o.faces.empty())
            say("object " + o.name + " has no vertices or no faces");
        if (o.vertices.size() > 65535 || o.faces.size() > 65535)
            say("object " + o.name + " has more than 65535 vertices or faces");
        // An empty list is valid and means no mapping. Otherwise 8 vertices need exactly 16
        // floats.
        if (!o.uv.empty() && o.uv.size() != o.vertices.size() * 2)
            say("object " + o.name + " has mapping coordinates for another vertex count");
        for (const TdsFace& f : o.faces)
            if (f.a >= o.vertices.size() || f.b >= o.vertices.size() || f.c >= o.vertices.size()) {
                say("object " + o.name + " has a face corner out of range");
                // One message is enough for an object; without the break, a bad index repeated
                // over many faces would flood the list.
                break;
            }
        for (const TdsFaceGroup& g : o.groups) {
            if (!materials.count(g.material))
                say("object " + o.name + " uses unknown material " + g.material);
            for (uint16_t f : g.faces)
                if (f >= o.faces.size()) {
                    say("object " + o.name + " groups a face out of range");
                    break;
                }
        }
    }
    for (const TdsLight& l : s.lights) {
        name(l.name);
        for (const std::string& e : l.exclude)
            if (!objects.count(e))
                say("light " + l.name + " excludes unknown object " + e);
        // The negated comparison also catches equal angles and NaN: 30 inside 45 passes, 45 and 45
        // is reported.
        if (l.spot && !(l.hotspot < l.falloff))
            say("light " + l.name + " has a hotspot not inside its falloff");
        // Both ranges default to 0, so turning attenuation on without setting them is reported.
        if (l.attenuate && !(l.inner_range < l.outer_range))
            say("light " + l.name + " attenuates without a range");
    }
    for (const TdsCamera& c : s.cameras)
        name(c.name);

    if (s.has_keyframer && !(s.start_frame < s.end_frame))
        say("empty frame range");

    std::set<int> ids;
    int next = -1;
    for (const TdsNode& n : s.nodes) {
        // An explicit id restarts the count and the following nodes continue from it: ids of -1,
        // -1, 5, -1 become 0, 1, 5, 6.
        int id = n.id >= 0 ? n.id : next + 1;
        next = id;
        // Looked up before this node's own id is inserted, so a node that names itself as parent
        // is reported along with one that names a later node.
        if (n.parent >= 0 && !ids.count(n.parent))
            say("node " + n.name + " has a parent that is not an earlier node");
        if (!ids.insert(id).second)
            say("node id " + std::to_string(id) + " used twice");
        bool special = n.name == TDS_DUMMY_NAME || n.name == TDS_AMBIENT_NAME;
        if (!special && !records.count(n.name))
            say("node names unknown record " + n.name);
        for (const TdsTrack& t : n.tracks) {
            if (t.keys.empty())
                say("node " + n.name + " has an empty track");
            // Frames must strictly rise, so two keys on the same frame count as out of order. The
            // loop starts at 1 and does nothing for tracks of fewer than two keys.
            for (size_t i = 1; i < t.keys.size(); i++)
                if (t.keys[i].frame <= t.keys[i - 1].frame) {
                    say("node " + n.name + " has keys out of frame order");
                    break;
                }
            // A repeated or looped track that ends at frame 0 has no length to run through again.
            // The empty test has to precede back(), which is undefined on an empty vector.
            if (t.flags != TDS_TRACK_SINGLE && !t.keys.empty() && t.keys.back().frame == 0)
                say("node " + n.name + " repeats a track whose last key is at frame 0");
            if (t.chunk == CHUNK_TRACK_MORPH) {
                // Stays null when the node is not named after an object; the size comparison is
                // then skipped, but a missing morph target is still reported.
                const TdsObject* self = nullptr;
                for (const TdsObject& o : s.objects)
                    if (o.name == n.name)
                        self = &o;
                for (const TdsKey& k : t.keys) {
                    const TdsObject* target = nullptr;
                    for (const TdsObject& o : s.objects)
                        if (o.name == k.target)
                            target = &o;
                    // A target must match the node's own object in both vertex count and face
                    // count. Only the counts are compared, not how the faces are connected.
                    if (!target)
                        say("node " + n.name + " morphs toward unknown object " + k.target);
                    else if (self && (target->vertices.size() != self->vertices.size() ||
                                      target->faces.size() != self->faces.size()))
                        say("node " + n.name + " morphs toward " + k.target + " of another size");
                }
            }
        }
    }
    return problems;
}

// The spline parameters, extra flags and morph target keep their defaults. For a rotation key, x
// carries the angle and y, z, w the axis; a morph key still needs its target set afterwards.
TdsKey tds_key(uint32_t frame, float x, float y, float z, float w)
{
    TdsKey k;
    k.frame = frame;
    k.value[0] = x;
    k.value[1] = y;
    k.value[2] = z;
    k.value[3] = w;
    return k;
}

TdsTrack tds_track(uint16_t chunk, std::vector<TdsKey> keys, uint16_t flags)
{
    TdsTrack t;
    t.chunk = chunk;
    t.flags = flags;
    // The keys arrive by value and are moved on, so a caller passing a temporary list pays for no
    // copy.
    t.keys = std::move(keys);
    return t;
}

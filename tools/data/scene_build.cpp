// Building blocks shared by the scene generators: materials, spins and the scene builder
// that numbers the keyframer nodes.
#include "scene_gen.h"

namespace {

constexpr float PI = 3.14159265358979f;

}  // namespace

// Eases from 0 at a to 1 at b, flat at both ends and clamped outside. a and b must differ, as
// their difference is the divisor. From 0 to 10, x = 2.5 gives t = 0.25 and 0.0625 * 2.5 = 0.156.
float gen_smooth(float a, float b, float x)
{
    float t = (x - a) / (b - a);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}

TdsTrack gen_spin(uint32_t period, TdsVec axis, bool backwards)
{
    axis = mesh_normalize(axis);
    std::vector<TdsKey> keys{tds_key(0, 0, axis.x, axis.y, axis.z)};
    // Each key turns a quarter further than the one before, so the four make a full turn. The
    // division is whole: period 90 puts keys at 22, 45, 67 and 90.
    for (int q = 1; q <= 4; q++)
        keys.push_back(
            tds_key(period * q / 4, (backwards ? -1 : 1) * PI / 2, axis.x, axis.y, axis.z));
    return tds_track(CHUNK_TRACK_ROTATION, keys, TDS_TRACK_LOOPS);
}

TdsMaterial gen_material(const std::string& name, TdsColor diffuse, uint16_t shininess,
                         uint16_t strength)
{
    TdsMaterial m;
    m.name = name;
    m.diffuse = diffuse;
    m.ambient = {diffuse.r * 0.3f, diffuse.g * 0.3f, diffuse.b * 0.3f};
    m.specular = {0.9f, 0.9f, 0.9f};
    m.shininess = shininess;
    m.shininess_strength = strength;
    m.shading = 3;
    return m;
}

TdsObject& GenBuilder::add(TdsObject o, const std::string& mat, bool unlit)
{
    mesh_finish(o, mat);
    o.unlit = unlit;
    scene.objects.push_back(std::move(o));
    return scene.objects.back();
}

// Takes the next number but does not store the node. The cave looks nodes up by id in scene.nodes,
// so they must be pushed in the order they were numbered.
TdsNode GenBuilder::fresh(uint16_t chunk, const std::string& name)
{
    TdsNode n;
    n.chunk = chunk;
    n.id = next_node++;
    n.name = name;
    return n;
}

TdsNode& GenBuilder::node(const std::string& name, TdsVec position, int parent,
                          const std::string& instance)
{
    TdsNode n = fresh(CHUNK_NODE_OBJECT, name);
    n.instance = instance;
    n.parent = parent;
    n.has_pivot = true;
    // Keep the order position, rotation, scale: scene code replaces tracks[0] and tracks[1] by
    // index.
    n.tracks.push_back(
        tds_track(CHUNK_TRACK_POSITION, {tds_key(0, position.x, position.y, position.z)}));
    n.tracks.push_back(tds_track(CHUNK_TRACK_ROTATION, {tds_key(0, 0, 0, 0, 1)}));
    n.tracks.push_back(tds_track(CHUNK_TRACK_SCALE, {tds_key(0, 1, 1, 1)}));
    scene.nodes.push_back(n);
    return scene.nodes.back();
}

TdsNode& GenBuilder::dummy(const std::string& name, TdsVec position, int parent)
{
    // Dummies share one node name, so their own name goes into the instance field.
    return node(TDS_DUMMY_NAME, position, parent, name);
}

TdsNode& GenBuilder::place(const TdsObject& o, int parent)
{
    return node(o.name, o.origin, parent);
}

std::vector<TdsKey> gen_eased_keys(const float (*table)[2], size_t count, float ease)
{
    std::vector<TdsKey> keys;
    for (size_t i = 0; i < count; i++) {
        TdsKey k = tds_key(static_cast<uint32_t>(table[i][0]), table[i][1]);
        k.ease_to = ease;
        k.ease_from = ease;
        keys.push_back(k);
    }
    return keys;
}

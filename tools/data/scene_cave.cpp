// "cave.3ds": a flight through a winding rock tunnel.
//
// The tunnel is a displaced tube along a curve, cut into sections so that the renderer can
// drop the ones out of sight. Along it hang stalactites, crystal clusters grow from the walls,
// a narrow squeeze makes the camera brush the rock, a wide chamber holds a turning mobile of
// crystals on a hierarchy of dummies and a morphing heart, a wisp appears through a hide track,
// and a closed chamber with glowing crystals ends the flight. The camera carries a spot light;
// omni lights with attenuation glow along the way.
//
// The timeline plays keyframes 0-90 (the start), 90-450 and 90-650 (with pushes of 10), at a
// quarter keyframe per display refresh.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "scene_gen.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float LENGTH = 3100;   // length of the tunnel's centre line
constexpr float RING_STEP = 36;  // distance between the rings of the tube
constexpr int SIDES = 14;        // vertices around a ring
constexpr int RINGS_PER_SECTION = 8;
constexpr uint32_t END_FRAME = 670;

constexpr float CHAMBER_S = 2150;  // middle of the big chamber
constexpr float SQUEEZE_S = 900;   // the narrow passage
constexpr float HEART_S = 2330;    // the heart, where the chamber narrows again

// --- the centre line ------------------------------------------------------------------
struct Path {
    std::vector<TdsVec> point;  // one sample per unit of length
    std::vector<TdsVec> tangent;
};

float heading(float s) { return 0.55f * std::sin(s / 520) + 0.35f * std::sin(s / 260 + 0.7f); }
float height(float s) { return 35 * std::sin(s / 430) + 15 * std::sin(s / 190 + 1.3f); }

const Path& path()
{
    static Path p = [] {
        Path q;
        TdsVec at{0, 0, 0};
        int n = static_cast<int>(LENGTH) + 400;
        for (int i = 0; i <= n; i++) {
            float s = static_cast<float>(i);
            float h = heading(s);
            q.point.push_back({at.x, at.y, height(s)});
            at = at + TdsVec{std::sin(h), std::cos(h), 0};
        }
        for (int i = 0; i <= n; i++) {
            int a = i > 0 ? i - 1 : i, b = i < n ? i + 1 : i;
            q.tangent.push_back(mesh_normalize(q.point[b] - q.point[a]));
        }
        return q;
    }();
    return p;
}

TdsVec centre(float s)
{
    const Path& p = path();
    float c = s < 0 ? 0 : s > p.point.size() - 2 ? p.point.size() - 2 : s;
    int i = static_cast<int>(c);
    return mesh_lerp(p.point[i], p.point[i + 1], c - i);
}

// The frame of the tube at s: forward, right (horizontal) and up.
void frame(float s, TdsVec& forward, TdsVec& right, TdsVec& up)
{
    const Path& p = path();
    int i = static_cast<int>(s < 0 ? 0 : s > p.point.size() - 1 ? p.point.size() - 1 : s);
    forward = p.tangent[i];
    right = mesh_normalize(mesh_cross(forward, {0, 0, 1}));
    up = mesh_cross(right, forward);
}

// Radius of the tube: a base, the squeeze, the chamber and the end chamber.
float radius(float s)
{
    float r = 55 + 8 * std::sin(s / 97);
    r -= 27 *
         (gen_smooth(SQUEEZE_S - 160, SQUEEZE_S, s) - gen_smooth(SQUEEZE_S, SQUEEZE_S + 140, s));
    r += 95 * (gen_smooth(CHAMBER_S - 300, CHAMBER_S - 120, s) -
               gen_smooth(CHAMBER_S + 120, CHAMBER_S + 300, s));
    r += 55 * gen_smooth(LENGTH - 320, LENGTH - 160, s);
    r -= 40 * gen_smooth(LENGTH - 60, LENGTH, s);  // the end wall closes in
    return r;
}

// A point of the wall at s and angle a (0 right, pi/2 up), displaced by noise; the floor is
// flattened.
TdsVec wall(float s, float a, float depth = 1)
{
    TdsVec f, r, u;
    frame(s, f, r, u);
    float rad = radius(s);
    float around = a / (2 * PI) * 8;
    float n = gen_fbm(around, s / 60, 8, 4096, 3, 1234);
    float k = (1 + 0.32f * (n - 0.5f)) * depth;
    float x = std::cos(a) * rad * 1.2f * k, z = std::sin(a) * rad * 0.85f * k;
    if (z < -rad * 0.55f)
        z = -rad * 0.55f + (z + rad * 0.55f) * 0.3f;
    return centre(s) + r * x + u * z;
}

// --- the camera's flight: frame to distance along the centre line ---------------------
struct Stop {
    float frame, s;
};
// Keyframes 450-650 are seen only when segment 7 plays the flight on: a slow turn round
// the mobile, the heart ahead, a rush down the crystal gallery and the arrival at the glowing
// end chamber, coming to rest far enough back that the last shot frames the end crystals in
// their chamber rather than a wall.
const Stop FLIGHT[] = {{0, 30},     {90, 230},   {200, 900},  {300, 1450},
                       {400, 1950}, {450, 2075}, {490, 2180}, {525, 2310},
                       {560, 2500}, {600, 2700}, {650, 2800}, {670, 2808}};

float flight(float f)
{
    const int n = sizeof FLIGHT / sizeof FLIGHT[0];
    if (f <= FLIGHT[0].frame)
        return FLIGHT[0].s;
    for (int i = 1; i < n; i++)
        if (f <= FLIGHT[i].frame) {
            // Hermite through the stops with averaged speeds, so the speed has no jumps.
            auto speed = [&](int k) {
                int a = k > 0 ? k - 1 : k, b = k < n - 1 ? k + 1 : k;
                return (FLIGHT[b].s - FLIGHT[a].s) / (FLIGHT[b].frame - FLIGHT[a].frame);
            };
            float d = FLIGHT[i].frame - FLIGHT[i - 1].frame;
            float t = (f - FLIGHT[i - 1].frame) / d;
            float m0 = speed(i - 1) * d, m1 = speed(i) * d;
            if (i == 1)
                m0 = 0;  // the flight starts at rest
            float t2 = t * t, t3 = t2 * t;
            return (2 * t3 - 3 * t2 + 1) * FLIGHT[i - 1].s + (t3 - 2 * t2 + t) * m0 +
                   (-2 * t3 + 3 * t2) * FLIGHT[i].s + (t3 - t2) * m1;
        }
    return FLIGHT[n - 1].s;
}

// Offset of the camera from the centre line (right, up), in units of the radius.
void camera_offset(float f, float& right, float& up)
{
    right = 0.25f * std::sin(f / 37) + 0.1f * std::sin(f / 13);
    up = 0.12f * std::sin(f / 29 + 1);
    // Brush the left wall in the squeeze, and swing wide around the mobile in the chamber.
    float squeeze = gen_smooth(170, 200, f) - gen_smooth(205, 240, f);
    right = right * (1 - squeeze) - 0.45f * squeeze;
    float chamber = gen_smooth(390, 430, f) - gen_smooth(456, 548, f);
    right = right * (1 - chamber) - 0.45f * chamber;
    up = up * (1 - chamber) - 0.1f * chamber;
}

TdsVec camera_at(float f)
{
    float s = flight(f);
    TdsVec fw, r, u;
    frame(s, fw, r, u);
    float rad = radius(s);
    float dx, dz;
    camera_offset(f, dx, dz);
    return centre(s) + r * (dx * rad) + u * (dz * rad);
}

TdsVec mobile_centre()
{
    TdsVec f, r, u;
    frame(CHAMBER_S, f, r, u);
    return centre(CHAMBER_S) + u * 30;
}

TdsVec heart_centre()
{
    TdsVec f, r, u;
    frame(HEART_S, f, r, u);
    return centre(HEART_S) + r * 34 - u * 30;
}

// The glowing crystals at the end, where the flight comes to rest.
constexpr float END_SITE_S = LENGTH - 60;
constexpr float END_SITE_A = 3.9f;
TdsVec end_crystals() { return mesh_lerp(wall(END_SITE_S, END_SITE_A), centre(END_SITE_S), 0.3f); }

TdsVec raw_target_at(float f)
{
    float s = flight(f);
    TdsVec look = centre(s + 140) + TdsVec{0, 0, -4};
    // In the chamber the camera keeps its eyes on the mobile, then on the heart.
    float on_mobile = gen_smooth(380, 410, f) - gen_smooth(436, 474, f);
    float on_heart = 0.6f * (gen_smooth(436, 476, f) - gen_smooth(478, 512, f));
    float on_end = gen_smooth(606, 645, f);
    look = mesh_lerp(look, mobile_centre(), on_mobile);
    look = mesh_lerp(look, heart_centre(), on_heart);
    look = mesh_lerp(look, end_crystals(), on_end);
    return look;
}

// The look target, averaged over 40 keyframes round f: the changes of interest blend into
// each other and the camera never whips round.
TdsVec camera_target_at(float f)
{
    TdsVec sum{0, 0, 0};
    int n = 0;
    for (float k = -20; k <= 20; k += 2, n++)
        sum = sum + raw_target_at(f + k);
    return sum * (1.0f / n);
}

struct Builder : GenBuilder {
    GenRandom rng{20261222};
};

void build_tunnel(Builder& b)
{
    int rings = static_cast<int>(LENGTH / RING_STEP);
    float step = LENGTH / rings;
    int section = 0;
    for (int first = 0; first < rings; first += RINGS_PER_SECTION, section++) {
        int last = first + RINGS_PER_SECTION < rings ? first + RINGS_PER_SECTION : rings;
        char name[16];
        std::snprintf(name, sizeof name, "rock%02d", section);
        TdsObject o;
        o.name = name;
        std::vector<std::vector<uint16_t>> ring;
        for (int k = first; k <= last; k++) {
            float s = k * step;
            std::vector<uint16_t> row;
            for (int j = 0; j <= SIDES; j++) {
                float a = 2 * PI * (j % SIDES) / SIDES - PI / 2;
                row.push_back(mesh_vertex(o, wall(s, a), 2.0f * j / SIDES, s / 200));
            }
            ring.push_back(row);
        }
        for (size_t k = 0; k + 1 < ring.size(); k++)
            for (int j = 0; j < SIDES; j++)
                mesh_quad(o, ring[k][j], ring[k][j + 1], ring[k + 1][j + 1], ring[k + 1][j]);
        // Close the tube at both ends, seen from inside.
        if (first == 0) {
            uint16_t c = mesh_vertex(o, centre(0), 0.5f, 0);
            for (int j = 0; j < SIDES; j++)
                mesh_triangle(o, c, ring[0][j + 1], ring[0][j]);
        }
        if (last == rings) {
            // The end wall is mapped flat, as seen on arrival: its rim gets vertices of its
            // own, so that the rock does not stretch from the rim to the middle.
            TdsVec f, r, u;
            frame(LENGTH, f, r, u);
            TdsVec mid = centre(LENGTH);
            auto flat = [&](TdsVec p) {
                return mesh_vertex(o, p, mesh_dot(p - mid, r) / 220, mesh_dot(p - mid, u) / 220);
            };
            uint16_t c = flat(mid);
            std::vector<uint16_t> rim;
            for (int j = 0; j <= SIDES; j++)
                rim.push_back(flat(o.vertices[ring.back()[j]]));
            for (int j = 0; j < SIDES; j++)
                mesh_triangle(o, c, rim[j], rim[j + 1]);
        }
        b.place(b.add(std::move(o), "rock"));
    }
}

// Stalactites from the ceiling and stalagmites from the floor, one object per stretch.
void build_stalactites(Builder& b)
{
    const float stretches[][2] = {{250, 800}, {1050, 1700}, {1800, 2500}, {2550, 2950}};
    int index = 0;
    for (const auto& st : stretches) {
        char name[16];
        std::snprintf(name, sizeof name, "stal%02d", index++);
        TdsObject all;
        all.name = name;
        int count = static_cast<int>((st[1] - st[0]) / 55);
        for (int i = 0; i < count; i++) {
            float s = gen_range(b.rng, st[0], st[1]);
            bool up = gen_uniform(b.rng) < 0.3f;
            float a = (up ? -PI / 2 : PI / 2) + gen_range(b.rng, -0.7f, 0.7f);
            TdsVec base = wall(s, a, 1.08f);
            float len = gen_range(b.rng, 14, 38) * (radius(s) > 90 ? 1.8f : 1.0f);
            TdsVec tip =
                base + TdsVec{gen_range(b.rng, -3, 3), gen_range(b.rng, -3, 3), up ? len : -len};
            TdsObject cone = mesh_cone("", base, tip, gen_range(b.rng, 4, 8), 6);
            for (const TdsFace& f : cone.faces) {
                uint16_t o = static_cast<uint16_t>(all.vertices.size());
                mesh_triangle(all, f.a + o, f.b + o, f.c + o);
            }
            all.vertices.insert(all.vertices.end(), cone.vertices.begin(), cone.vertices.end());
            all.uv.insert(all.uv.end(), cone.uv.begin(), cone.uv.end());
        }
        b.place(b.add(std::move(all), "calcite"));
    }
    // One long stalactite reaches down into the flight path: the camera passes within a
    // few units of it.
    float f = 330;
    TdsVec at = camera_at(f);
    TdsVec fw, r, u;
    frame(flight(f), fw, r, u);
    TdsVec base = wall(flight(f), PI / 2 + 0.15f, 1.1f);
    TdsVec tip{at.x + r.x * 5, at.y + r.y * 5, at.z - 6};
    TdsObject spike = mesh_cone("spike", base, tip, 7, 6);
    b.place(b.add(std::move(spike), "calcite"));
}

// A cluster of crystals growing out of the wall at s, angle a.
TdsObject crystal_cluster(Builder& b, const std::string& name, float s, float a, int count,
                          float size)
{
    TdsObject o;
    o.name = name;
    TdsVec base = wall(s, a, 1.05f);
    TdsVec inward = mesh_normalize(centre(s) - base);
    for (int i = 0; i < count; i++) {
        TdsVec dir = mesh_normalize(inward + TdsVec{gen_range(b.rng, -0.6f, 0.6f),
                                                    gen_range(b.rng, -0.6f, 0.6f),
                                                    gen_range(b.rng, -0.4f, 0.6f)});
        float len = size * gen_range(b.rng, 0.6f, 1.3f);
        TdsVec foot = base + TdsVec{gen_range(b.rng, -6, 6), gen_range(b.rng, -6, 6),
                                    gen_range(b.rng, -3, 3)};
        mesh_add_crystal(o, foot, foot + dir * len, len * 0.16f, 5, gen_range(b.rng, 0, 1));
    }
    return o;
}

void build_crystals(Builder& b)
{
    struct Site {
        float s, a;
        int count;
        float size;
        bool glowing;
    };
    const Site sites[] = {{650, -0.3f, 6, 30, false},
                          {1320, 3.6f, 6, 34, false},
                          {CHAMBER_S - 40, -1.2f, 7, 55, false},
                          {CHAMBER_S + 60, 4.0f, 6, 50, false},
                          {2760, 0.5f, 6, 36, false},
                          {LENGTH - 120, -1.0f, 7, 60, true},
                          // The gallery: glowing clusters on both sides of the rush, each where
                          // the camera passes it at a keyframe the music's pushes jump to.
                          {flight(548), 0.9f, 6, 42, true},
                          {flight(566), 3.7f, 6, 46, true},
                          {flight(581), -0.5f, 7, 40, true},
                          {flight(600), 2.5f, 6, 44, true},
                          {flight(614), 0.3f, 6, 40, true},
                          {END_SITE_S, END_SITE_A, 6, 55, true}};
    int index = 0;
    for (const Site& site : sites) {
        char name[16];
        std::snprintf(name, sizeof name, "crys%02d", index++);
        TdsObject o = crystal_cluster(b, name, site.s, site.a, site.count, site.size);
        b.place(b.add(std::move(o), site.glowing ? "glowcrys" : "crystal", site.glowing));
    }
}

// The mobile: a dummy turning about the vertical, three arms (dummies) turning on their own
// tilted axes, each carrying two crystals; a crystal hangs from the middle.
void build_mobile(Builder& b)
{
    TdsVec c = mobile_centre();
    int root = b.dummy("mobile", c).id;
    b.scene.nodes.back().tracks[1] = gen_spin(240, {0, 0, 1});

    TdsObject hub;
    hub.name = "hub";
    mesh_add_crystal(hub, {0, 0, 22}, {0, 0, -30}, 9, 5, 0);
    b.add(std::move(hub), "crystal");
    b.place(b.scene.objects.back(), root);
    b.scene.nodes.back().tracks[0] = tds_track(CHUNK_TRACK_POSITION, {tds_key(0, 0, 0, 0)});

    for (int arm = 0; arm < 3; arm++) {
        float a = arm * 2 * PI / 3;
        char name[16];
        std::snprintf(name, sizeof name, "arm%d", arm + 1);
        int id = b.dummy(name, {std::cos(a) * 48, std::sin(a) * 48, -10.0f * arm}, root).id;
        b.scene.nodes.back().tracks[1] =
            gen_spin(90 + 30 * arm, {std::cos(a), std::sin(a), 0.8f}, arm == 1);
        for (int k = 0; k < 2; k++) {
            std::snprintf(name, sizeof name, "gem%d%c", arm + 1, 'a' + k);
            TdsObject gem;
            gem.name = name;
            float side = k ? 1.0f : -1.0f;
            mesh_add_crystal(gem, {0, 0, -9 * side}, {0, 0, 9 * side}, 5, 5, 0.3f, true);
            b.add(std::move(gem), "crystal");
            b.place(b.scene.objects.back(), id);
            b.scene.nodes.back().tracks[0] = tds_track(
                CHUNK_TRACK_POSITION,
                {tds_key(0, 16 * side * std::cos(a + 1.2f), 16 * side * std::sin(a + 1.2f), 0)});
        }
    }
}

// The heart: a ball that morphs into a spiked ball and back, breathing while the camera
// passes. Both shapes share the topology; the spiked one is never drawn itself.
void build_heart(Builder& b)
{
    TdsVec c = heart_centre();
    TdsObject ball = mesh_sphere("heart", c, 18, 12, 8, 2, 1);
    TdsObject spiked = ball;
    spiked.name = "heart_b";
    for (size_t i = 0; i < spiked.vertices.size(); i++) {
        TdsVec d = spiked.vertices[i] - c;
        int ring = static_cast<int>(i) / 13, col = static_cast<int>(i) % 13;
        float k = ((ring + col) % 2 == 0 && ring > 0 && ring < 8) ? 1.9f : 0.75f;
        spiked.vertices[i] = c + d * k;
    }
    b.add(std::move(ball), "pulse").origin = c;
    int id = b.place(b.scene.objects.back()).id;
    b.add(std::move(spiked), "pulse").origin = c;
    b.place(b.scene.objects.back());
    b.scene.nodes.back().flags1 = 0x0800;  // a shape only: not displayed

    TdsNode& n = b.scene.nodes[id];
    // It beats while the camera comes toward it: spiked at the keyframes the music's pushes
    // jump to (467, 482, 500), round in between and when the camera flies past it.
    std::vector<TdsKey> morph;
    const uint32_t frames[] = {0, 400, 440, 467, 474, 482, 491, 500, 510};
    for (int i = 0; i < 9; i++) {
        TdsKey k;
        k.frame = frames[i];
        k.target = i % 2 ? "heart_b" : "heart";
        k.ease_to = 0.4f;
        k.ease_from = 0.4f;
        morph.push_back(k);
    }
    n.tracks.push_back(tds_track(CHUNK_TRACK_MORPH, morph));
    n.tracks[1] = gen_spin(200, {0.3f, 0.2f, 1});
    // A slow bob: TCB keys with tension and bias.
    std::vector<TdsKey> bob;
    for (int i = 0; i <= 6; i++) {
        TdsKey k = tds_key(i * 110, c.x, c.y, c.z + (i % 2 ? 8.0f : -6.0f));
        k.tension = 0.3f;
        k.bias = i % 2 ? 0.4f : -0.2f;
        bob.push_back(k);
    }
    n.tracks[0] = tds_track(CHUNK_TRACK_POSITION, bob);
}

// The wisp: a glowing, unlit ball that appears ahead of the camera, flickers, and is gone
// again before the chamber.
void build_wisp(Builder& b)
{
    TdsObject w = mesh_sphere("wisp", {0, 0, 0}, 6, 10, 6, 2, 1);
    b.add(std::move(w), "glow", true).origin = {0, 0, 0};
    int id = b.place(b.scene.objects.back()).id;
    TdsNode& n = b.scene.nodes[id];
    std::vector<TdsKey> path_keys;
    for (uint32_t f = 250; f <= 400; f += 25) {
        // It drifts ahead of the camera, a little faster at first, then lets it catch up.
        float s = flight(static_cast<float>(f)) + 170 - (f - 250) * 0.55f;
        TdsVec fw, r, u;
        frame(s, fw, r, u);
        TdsVec p = centre(s) + r * (12 * std::sin(f / 20.0f)) + u * (8 + 6 * std::cos(f / 15.0f));
        TdsKey k = tds_key(f, p.x, p.y, p.z);
        k.continuity = f % 50 ? 0.3f : -0.3f;
        path_keys.push_back(k);
    }
    n.tracks[0] = tds_track(CHUNK_TRACK_POSITION, path_keys);
    n.tracks[1] = gen_spin(60, {0, 1, 1});
    // Hidden from the start, shown at 280, a flicker at 330, gone at 390.
    std::vector<TdsKey> hide;
    for (uint32_t f : {0u, 280u, 330u, 336u, 390u})
        hide.push_back(tds_key(f, 0));
    n.tracks.push_back(tds_track(CHUNK_TRACK_HIDE, hide));
}

void build_lights(Builder& b)
{
    struct Lamp {
        const char* name;
        float s, a, depth;
        TdsColor color;
        float inner, outer;
    };
    const Lamp lamps[] = {
        {"glow1", 520, 1.9f, 0.6f, {0.6f, 1.0f, 0.3f}, 40, 280},
        {"glow2", 1150, -1.0f, 0.6f, {0.9f, 0.7f, 0.4f}, 40, 260},
        {"glow3", 1650, 2.6f, 0.6f, {0.7f, 0.9f, 0.6f}, 50, 300},
        {"hall1", CHAMBER_S - 120, 1.3f, 0.4f, {0.9f, 0.9f, 0.9f}, 80, 380},
        {"hall2", CHAMBER_S + 140, -2.2f, 0.5f, {0.5f, 1.0f, 0.5f}, 80, 340},
        {"glow4", 2700, 0.8f, 0.6f, {0.8f, 0.8f, 0.9f}, 40, 260},
        {"deep", LENGTH - 100, 1.57f, 0.3f, {1.0f, 1.0f, 1.0f}, 60, 320},
    };
    for (const Lamp& l : lamps) {
        TdsLight light;
        light.name = l.name;
        light.position = mesh_lerp(centre(l.s), wall(l.s, l.a), l.depth);
        light.color = l.color;
        light.attenuate = true;
        light.ranges = true;
        light.inner_range = l.inner;
        light.outer_range = l.outer;
        b.scene.lights.push_back(light);
    }
    // The chamber's second light breathes with the heart; the end light swells as the
    // camera arrives.
    for (const TdsLight& l : b.scene.lights) {
        TdsNode n = b.fresh(CHUNK_NODE_LIGHT, l.name);
        n.tracks.push_back(tds_track(CHUNK_TRACK_POSITION,
                                     {tds_key(0, l.position.x, l.position.y, l.position.z)}));
        std::vector<TdsKey> color;
        if (l.name == "hall2") {
            for (int i = 0; i <= 8; i++) {
                float v = i % 2 ? 1.0f : 0.35f;
                color.push_back(tds_key(380 + i * 30, 0.5f * v, 1.0f * v, 0.5f * v));
            }
        } else if (l.name == "deep") {
            color = {tds_key(0, 0.1f, 0.1f, 0.1f), tds_key(560, 0.2f, 0.2f, 0.2f),
                     tds_key(640, 1.0f, 1.0f, 1.0f)};
            color[1].ease_from = 0.5f;
            color[2].ease_to = 0.5f;
        }
        // Every light opens from dark on the segment's first hit: off at keyframe 0, its own
        // colour by keyframe 12 (held flat, so the spline does not overshoot below black).
        TdsColor first =
            color.empty() ? l.color : TdsColor{color[0].value[0], color[0].value[1], color[0].value[2]};
        std::vector<TdsKey> open = {tds_key(0, 0, 0, 0), tds_key(12, first.r, first.g, first.b)};
        for (TdsKey& k : open)
            k.tension = 1;
        if (color.empty() || color[0].frame > 12)
            color.insert(color.begin(), open.begin(), open.end());
        n.tracks.push_back(tds_track(CHUNK_TRACK_COLOR, color));
        b.scene.nodes.push_back(n);
    }

    // The camera's lamp: a spot that travels with the camera (its node hangs under the
    // camera node) and looks where the camera looks.
    TdsLight lamp;
    lamp.name = "headlamp";
    lamp.spot = true;
    lamp.position = camera_at(0) + TdsVec{0, 0, -3};
    lamp.target = camera_target_at(0);
    lamp.color = {0.9f, 0.9f, 0.9f};
    lamp.hotspot = 50;
    lamp.falloff = 100;
    lamp.exclude = {"wisp"};
    b.scene.lights.push_back(lamp);
}

void build_camera(Builder& b)
{
    TdsCamera cam;
    cam.name = "eye";
    cam.position = camera_at(0);
    cam.target = camera_target_at(0);
    cam.lens = 35;
    b.scene.cameras.push_back(cam);

    TdsNode eye = b.fresh(CHUNK_NODE_CAMERA, "eye");
    TdsNode target = b.fresh(CHUNK_NODE_CAMERA_TARGET, "eye");

    std::vector<TdsKey> pos, look;
    for (uint32_t f = 0; f <= END_FRAME; f += 15) {
        TdsVec p = camera_at(static_cast<float>(f));
        TdsVec t = camera_target_at(static_cast<float>(f));
        TdsKey kp = tds_key(f, p.x, p.y, p.z), kt = tds_key(f, t.x, t.y, t.z);
        if (f == 0) {
            kp.ease_from = 1;  // the flight starts from rest
            kt.ease_from = 1;
        }
        if (f >= 180 && f <= 240)
            kp.tension = 0.25f;  // tighter through the squeeze
        if (f >= 420 && f <= 510) {
            kp.continuity = -0.15f;
            kp.bias = 0.2f;
        }
        pos.push_back(kp);
        look.push_back(kt);
    }
    eye.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, pos));
    target.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, look));

    // Field of view: the opening zoom, wide in the squeeze, narrow on the mobile, wide again.
    const float fovs[][2] = {{0, 28},   {90, 72},  {190, 95}, {250, 72}, {420, 55},
                             {470, 62}, {560, 80}, {640, 64}, {670, 62}};
    std::vector<TdsKey> fov = gen_eased_keys(fovs, std::size(fovs), 0.3f);
    fov[0].ease_from = 1;
    eye.tracks.push_back(tds_track(CHUNK_TRACK_FOV, fov));

    // Roll: the opening turn, then banking into the bends of the tunnel.
    std::vector<TdsKey> roll;
    roll.push_back(tds_key(0, -35));
    for (uint32_t f = 90; f <= END_FRAME; f += 30) {
        float s = flight(static_cast<float>(f));
        float bend = (heading(s + 40) - heading(s - 40)) / 80;  // turn per unit of length
        TdsKey k = tds_key(f, -bend * 6000);
        k.tension = 0.1f;
        roll.push_back(k);
    }
    roll.back().value[0] = 0;
    eye.tracks.push_back(tds_track(CHUNK_TRACK_ROLL, roll));

    int eye_id = eye.id;
    b.scene.nodes.push_back(eye);
    b.scene.nodes.push_back(target);

    // The lamp's node under the camera: its position is an offset from the camera's.
    TdsNode lamp = b.fresh(CHUNK_NODE_SPOTLIGHT, "headlamp");
    lamp.parent = eye_id;
    lamp.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {tds_key(0, 0, 0, -3)}));
    lamp.tracks.push_back(tds_track(CHUNK_TRACK_ROLL, {tds_key(0, 0)}));
    std::vector<TdsKey> lamp_on = {tds_key(0, 0, 0, 0), tds_key(12, 0.9f, 0.9f, 0.9f)};
    for (TdsKey& k : lamp_on)
        k.tension = 1;
    lamp.tracks.push_back(tds_track(CHUNK_TRACK_COLOR, lamp_on));
    b.scene.nodes.push_back(lamp);
    TdsNode lamp_target = b.fresh(CHUNK_NODE_LIGHT_TARGET, "headlamp");
    lamp_target.tracks = target.tracks;  // it looks where the camera looks
    b.scene.nodes.push_back(lamp_target);
}

void build_materials(Builder& b)
{
    TdsMaterial rock = gen_material("rock", {0.55f, 0.6f, 0.5f}, 10, 10);
    rock.texture.file = "cvrock.tga";
    TdsMaterial calcite = gen_material("calcite", {0.55f, 0.75f, 0.6f}, 40, 60);
    calcite.shading = 2;
    TdsMaterial crystal = gen_material("crystal", {0.6f, 0.9f, 0.8f}, 70, 90);
    crystal.reflection.file = "cvcryst.tga";
    crystal.shading = 4;
    TdsMaterial glowcrys = crystal;
    glowcrys.name = "glowcrys";
    glowcrys.self_illumination = 100;
    TdsMaterial heart = gen_material("pulse", {0.4f, 0.9f, 0.5f}, 30, 40);
    heart.texture.file = "cvglow.tga";
    TdsMaterial glow = heart;
    glow.name = "glow";
    glow.self_illumination = 100;
    b.scene.materials = {rock, calcite, crystal, glowcrys, heart, glow};
}

}  // namespace

GenScene cave_scene()
{
    Builder b;
    b.scene.start_frame = 0;
    b.scene.end_frame = END_FRAME;
    b.scene.has_ambient_light = true;
    b.scene.ambient_light = {0.05f, 0.05f, 0.05f};
    build_materials(b);
    build_tunnel(b);
    build_stalactites(b);
    build_crystals(b);
    build_mobile(b);
    build_heart(b);
    build_wisp(b);
    build_lights(b);
    build_camera(b);

    GenScene g;
    g.file = "cave.3ds";
    g.scene = std::move(b.scene);
    g.textures = {tex_rock("cvrock.tga"), tex_crystal_env("cvcryst.tga"), tex_glow("cvglow.tga")};
    return g;
}

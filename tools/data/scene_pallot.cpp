// "pallot.3ds": balls. A big chrome ball floats over a tiled floor; around it chrome balls
// orbit on a hierarchy of dummies, each with moons of its own; a ball bounces on a repeat
// track, another morphs into a cube and a star and back; glowing columns stand at the edge.
// The camera circles the whole with zoom and roll.
//
// The timeline plays the span (300 keyframes) once, then replays keyframes 0-150 under two
// overlay pictures; the orbits loop every 150 keyframes so both passes look alike.
#include <cmath>
#include <cstdio>
#include <iterator>
#include <algorithm>

#include "scene_gen.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr uint32_t END_FRAME = 300;
const TdsVec CENTRE{0, 0, 95};
const TdsVec BOUNCER{330, 180, 0};
const TdsVec SHIFTER{-300, -230, 70};

using Builder = GenBuilder;

void build_materials(Builder& b)
{
    TdsMaterial floor = gen_material("marble", {0.7f, 0.7f, 0.6f}, 20, 30);
    floor.texture.file = "plfloor.tga";
    TdsMaterial chrome = gen_material("chrome", {0.8f, 0.85f, 0.9f}, 90, 100);
    chrome.reflection.file = "plchrome.tga";
    chrome.shading = 4;
    TdsMaterial bright = chrome;  // chrome that shines by itself
    bright.name = "mirror";
    bright.self_illumination = 100;
    TdsMaterial pattern = gen_material("pattern", {0.8f, 0.7f, 0.5f}, 50, 70);
    pattern.texture.file = "plball.tga";
    TdsMaterial moon_a = gen_material("moon_a", {0.95f, 0.35f, 0.2f}, 60, 80);
    moon_a.shading = 2;
    TdsMaterial moon_b = gen_material("moon_b", {0.3f, 0.95f, 0.3f}, 60, 80);
    moon_b.shading = 2;
    TdsMaterial panel = gen_material("panel", {0.6f, 0.6f, 0.6f}, 0, 0);
    panel.texture.file = "plpanel.tga";
    panel.self_illumination = 100;
    b.scene.materials = {floor, chrome, bright, pattern, moon_a, moon_b, panel};
}

void build_floor_and_columns(Builder& b)
{
    TdsObject floor = mesh_grid("floor", -800, -800, 800, 800, 0, 20, 20, 5);
    const TdsObject& f = b.add(std::move(floor), "marble");
    b.place(f);

    // Eight glowing columns at the edge, unlit: full brightness near, fading far away.
    for (int i = 0; i < 8; i++) {
        float a = i * PI / 4 + PI / 8;
        TdsVec at{std::cos(a) * 620, std::sin(a) * 620, 0};
        char name[16];
        std::snprintf(name, sizeof name, "column%d", i + 1);
        TdsObject col;
        col.name = name;
        mesh_add_box(col, at + TdsVec{-22, -22, 0}, at + TdsVec{22, 22, 320});
        b.add(std::move(col), "panel", true);
        b.place(b.scene.objects.back());
    }
}

// The big ball in the middle, floating and turning.
void build_centre(Builder& b)
{
    TdsObject ball = mesh_sphere("pallo", CENTRE, 62, 20, 14);
    b.add(std::move(ball), "chrome");
    TdsNode& n = b.node("pallo", CENTRE);
    std::vector<TdsKey> bob;
    for (int i = 0; i <= 4; i++) {
        TdsKey k = tds_key(i * 75, CENTRE.x, CENTRE.y, CENTRE.z + (i % 2 ? 14.0f : 0.0f));
        k.ease_to = 0.5f;
        k.ease_from = 0.5f;
        bob.push_back(k);
    }
    n.tracks[0] = tds_track(CHUNK_TRACK_POSITION, bob, TDS_TRACK_LOOPS);
    n.tracks[1] = gen_spin(300, {0.2f, 0, 1});
}

// The orbits: a dummy turns about the centre every 150 keyframes; four arm dummies on it
// turn on tilted axes, each carrying a chrome ball and a dummy with two moons.
void build_orbits(Builder& b)
{
    int root = b.dummy("orbit", CENTRE).id;
    b.scene.nodes.back().tracks[1] = gen_spin(150, {0, 0, 1});
    for (int arm = 0; arm < 4; arm++) {
        float a = arm * PI / 2;
        char name[16];
        std::snprintf(name, sizeof name, "arm%d", arm + 1);
        TdsVec offset{std::cos(a) * 175, std::sin(a) * 175, (arm % 2 ? 30.0f : -25.0f)};
        int id = b.dummy(name, offset, root).id;
        b.scene.nodes.back().tracks[1] =
            gen_spin(75, {0.4f * std::cos(a), 0.4f * std::sin(a), 1}, arm % 2 == 1);

        std::snprintf(name, sizeof name, "ball%d", arm + 1);
        TdsObject ball = mesh_sphere(name, {0, 0, 0}, 28, 12, 8);
        b.add(std::move(ball), arm == 2 ? "mirror" : "chrome", arm == 2).origin = {0, 0, 0};
        b.node(name, {0, 0, 0}, id);

        std::snprintf(name, sizeof name, "moons%d", arm + 1);
        int moons = b.dummy(name, {0, 0, 0}, id).id;
        b.scene.nodes.back().tracks[1] = gen_spin(50, {0, 0.3f, 1}, arm % 2 == 0);
        for (int k = 0; k < 2; k++) {
            std::snprintf(name, sizeof name, "moon%d%c", arm + 1, 'a' + k);
            TdsObject moon = mesh_sphere(name, {0, 0, 0}, 9, 8, 6);
            b.add(std::move(moon), k ? "moon_b" : "moon_a").origin = {0, 0, 0};
            b.node(name, {k ? 52.0f : -52.0f, 0, k ? 8.0f : -8.0f}, moons);
        }
    }
}

// A ball that bounces on a repeat track (position and squash), and one that morphs.
void build_bounce_and_morph(Builder& b)
{
    TdsObject ball = mesh_sphere("bouncer", {0, 0, 0}, 24, 12, 8, 2, 1);
    b.add(std::move(ball), "pattern").origin = {0, 0, 0};
    TdsNode& n = b.node("bouncer", BOUNCER + TdsVec{0, 0, 24});
    const TdsVec& B = BOUNCER;
    TdsKey low = tds_key(0, B.x, B.y, 18), high = tds_key(20, B.x, B.y, 150),
           end = tds_key(40, B.x, B.y, 18);
    high.ease_to = 0.6f;
    high.ease_from = 0.6f;
    low.continuity = -1;  // a sharp turn at the floor
    end.continuity = -1;
    n.tracks[0] = tds_track(CHUNK_TRACK_POSITION, {low, high, end}, TDS_TRACK_REPEATS);
    n.tracks[2] = tds_track(CHUNK_TRACK_SCALE,
                            {tds_key(0, 1.3f, 1.3f, 0.65f), tds_key(6, 0.95f, 0.95f, 1.1f),
                             tds_key(34, 0.95f, 0.95f, 1.1f), tds_key(40, 1.3f, 1.3f, 0.65f)},
                            TDS_TRACK_REPEATS);
    n.tracks[1] = gen_spin(80, {0, 0, 1});  // about the squash axis only

    // The morphing ball and its two other shapes (same vertices and faces, never drawn).
    TdsVec at = SHIFTER;
    TdsObject sphere = mesh_sphere("shifter", {0, 0, 0}, 36, 12, 8, 2, 1);
    TdsObject cube = sphere, star = sphere;
    cube.name = "cube";
    star.name = "star";
    for (size_t i = 0; i < sphere.vertices.size(); i++) {
        TdsVec p = sphere.vertices[i];
        float m = std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
        cube.vertices[i] = m > 0 ? p * (36 / m * 0.85f) : p;
        int ring = static_cast<int>(i) / 13, col = static_cast<int>(i) % 13;
        float k = (col % 2 == 0 && ring % 2 == 0 && ring > 0 && ring < 8) ? 1.7f : 0.8f;
        star.vertices[i] = p * k;
    }
    b.add(std::move(sphere), "pattern").origin = {0, 0, 0};
    TdsNode& m = b.node("shifter", at);
    const uint32_t frames[] = {0, 40, 80, 120, 160, 200, 240, 280};
    const char* shapes[] = {"shifter", "cube", "cube", "star",
                            "shifter", "cube", "star", "shifter"};
    std::vector<TdsKey> keys;
    for (int i = 0; i < 8; i++) {
        TdsKey k;
        k.frame = frames[i];
        k.target = shapes[i];
        k.ease_from = 0.5f;
        k.ease_to = 0.5f;
        keys.push_back(k);
    }
    m.tracks.push_back(tds_track(CHUNK_TRACK_MORPH, keys));
    m.tracks[1] = gen_spin(120, {0.3f, 1, 0.5f});
    for (TdsObject* shape : {&cube, &star}) {
        b.add(std::move(*shape), "pattern").origin = {0, 0, 0};
        b.node(b.scene.objects.back().name, {0, 0, -500}).flags1 = 0x0800;
    }
}

void build_lights(Builder& b)
{
    TdsLight sun;
    sun.name = "sun";
    sun.spot = true;
    sun.position = {-150, -250, 700};
    sun.target = CENTRE;
    sun.hotspot = 25;
    sun.falloff = 55;
    sun.color = {1, 1, 1};
    TdsLight fill;
    fill.name = "fill";
    fill.position = {400, 500, 400};
    fill.color = {0.45f, 0.45f, 0.45f};
    TdsLight lamp1;
    lamp1.name = "lamp1";
    lamp1.position = {-330, -230, 160};
    lamp1.color = {0.4f, 1.0f, 0.4f};
    lamp1.attenuate = true;
    lamp1.ranges = true;
    lamp1.inner_range = 60;
    lamp1.outer_range = 420;
    TdsLight lamp2 = lamp1;
    lamp2.name = "lamp2";
    lamp2.position = {360, 220, 120};
    lamp2.color = {1.0f, 0.6f, 0.3f};
    lamp2.exclude = {"pallo"};
    b.scene.lights = {sun, fill, lamp1, lamp2};

    for (const TdsLight& l : b.scene.lights) {
        TdsNode n = b.fresh(l.spot ? CHUNK_NODE_SPOTLIGHT : CHUNK_NODE_LIGHT, l.name);
        n.tracks.push_back(tds_track(CHUNK_TRACK_POSITION,
                                     {tds_key(0, l.position.x, l.position.y, l.position.z)}));
        // Every light follows one envelope: it opens from dark (keyframe 0, where segments 8
        // and 9 begin), holds back before the closing hit of the music and flares up on it
        // (keyframe 115.5, reached in segment 10), then sinks toward dark by keyframe 150, the
        // show's last frame; segment 8, which plays on through them, sees the same lighting
        // beat and recovers by keyframe 162.
        // The second lamp breathes on top of it, bright and dim every 30 keyframes.
        struct Level {
            uint32_t frame;
            float v;
        };
        static const Level envelope[] = {{0, 0.0f},    {12, 1.0f},   {100, 1.0f},
                                         {112, 0.55f}, {115, 0.55f}, {116, 2.2f},
                                         {122, 1.1f},  {140, 0.5f},  {150, 0.15f},
                                         {162, 1.0f}};
        auto along = [](const std::vector<Level>& ks, float f) {
            if (f <= float(ks.front().frame))
                return ks.front().v;
            for (size_t i = 1; i < ks.size(); ++i)
                if (f <= float(ks[i].frame)) {
                    float t = (f - float(ks[i - 1].frame)) / float(ks[i].frame - ks[i - 1].frame);
                    return ks[i - 1].v + (ks[i].v - ks[i - 1].v) * t;
                }
            return ks.back().v;
        };
        std::vector<Level> level(std::begin(envelope), std::end(envelope));
        std::vector<Level> breath = {{0, 1.0f}};
        std::vector<uint32_t> frames;
        for (const Level& k : level)
            frames.push_back(k.frame);
        if (l.name == "lamp2") {
            breath.clear();
            for (uint32_t f = 0; f <= 300; f += 30) {
                breath.push_back({f, (f / 30) % 2 ? 1.0f : 0.3f});
                frames.push_back(f);
            }
        }
        std::sort(frames.begin(), frames.end());
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
        std::vector<TdsKey> color;
        for (uint32_t f : frames) {
            float v = along(level, float(f)) * along(breath, float(f));
            color.push_back(tds_key(f, l.color.r * v, l.color.g * v, l.color.b * v));
            color.back().tension = 1;  // flat through every key: no overshoot below black
        }
        n.tracks.push_back(tds_track(CHUNK_TRACK_COLOR, color));
        if (l.spot)
            n.tracks.push_back(tds_track(CHUNK_TRACK_ROLL, {tds_key(0, 0)}));
        b.scene.nodes.push_back(n);
        if (l.spot) {
            TdsNode t = b.fresh(CHUNK_NODE_LIGHT_TARGET, l.name);
            t.tracks.push_back(
                tds_track(CHUNK_TRACK_POSITION, {tds_key(0, l.target.x, l.target.y, l.target.z)}));
            b.scene.nodes.push_back(t);
        }
    }
}

// The camera circles the centre, sinking from high and far to low and close, zooming in on
// the orbits and rolling with the turn.
void build_camera(Builder& b)
{
    auto where = [](float f) {
        float a = -PI * 0.65f + f / END_FRAME * 2 * PI * 1.1f;
        float r = 600 - 270 * std::sin(f / END_FRAME * PI);
        float z = 240 - 190 * std::sin(f / END_FRAME * PI * 1.3f);
        if (z < 22)
            z = 22;
        return TdsVec{std::cos(a) * r, std::sin(a) * r, z};
    };
    // Mostly the middle; a look at the bouncing ball, later at the shifting one.
    auto look = [&](float f) {
        TdsVec at = CENTRE + TdsVec{40 * std::sin(f / 45), 40 * std::cos(f / 60),
                                    -30 + 20 * std::sin(f / 70)};
        at = mesh_lerp(at, BOUNCER + TdsVec{0, 0, 60},
                       0.8f * (gen_smooth(25, 55, f) - gen_smooth(80, 110, f)));
        at = mesh_lerp(at, SHIFTER, 0.8f * (gen_smooth(185, 210, f) - gen_smooth(245, 270, f)));
        return at;
    };
    TdsCamera cam;
    cam.name = "view";
    cam.position = where(0);
    cam.target = look(0);
    cam.lens = 50;
    b.scene.cameras.push_back(cam);

    TdsNode eye = b.fresh(CHUNK_NODE_CAMERA, "view");
    TdsNode target = b.fresh(CHUNK_NODE_CAMERA_TARGET, "view");
    std::vector<TdsKey> pos, tgt;
    for (uint32_t f = 0; f <= END_FRAME; f += 20) {
        TdsVec p = where(static_cast<float>(f)), t = look(static_cast<float>(f));
        TdsKey kp = tds_key(f, p.x, p.y, p.z), kt = tds_key(f, t.x, t.y, t.z);
        kp.tension = 0.1f * static_cast<float>((f / 20) % 3);
        kt.bias = 0.2f;
        pos.push_back(kp);
        tgt.push_back(kt);
    }
    eye.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, pos));
    target.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, tgt));
    const float fovs[][2] = {{0, 70}, {70, 48}, {130, 40}, {190, 62}, {250, 78}, {300, 55}};
    eye.tracks.push_back(tds_track(CHUNK_TRACK_FOV, gen_eased_keys(fovs, std::size(fovs), 0.4f)));
    std::vector<TdsKey> roll;
    const float rolls[][2] = {{0, 0}, {60, 18}, {130, -12}, {200, -28}, {260, 10}, {300, 0}};
    for (const auto& v : rolls) {
        TdsKey k = tds_key(static_cast<uint32_t>(v[0]), v[1]);
        k.tension = 0.2f;
        k.continuity = 0.1f;
        k.bias = -0.1f;
        roll.push_back(k);
    }
    eye.tracks.push_back(tds_track(CHUNK_TRACK_ROLL, roll));
    b.scene.nodes.push_back(eye);
    b.scene.nodes.push_back(target);
}

}  // namespace

GenScene pallot_scene()
{
    Builder b;
    b.scene.start_frame = 0;
    b.scene.end_frame = END_FRAME;
    build_materials(b);
    build_floor_and_columns(b);
    build_centre(b);
    build_orbits(b);
    build_bounce_and_morph(b);
    build_lights(b);
    build_camera(b);

    GenScene g;
    g.file = "pallot.3ds";
    g.scene = std::move(b.scene);
    g.textures = {tex_floor("plfloor.tga"), tex_chrome_env("plchrome.tga"), tex_ball("plball.tga"),
                  tex_panel("plpanel.tga")};
    return g;
}

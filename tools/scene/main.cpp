// retrace-scene: the 3D scene library and the renderer for any 3D Studio file.
//
//   retrace-scene dump FILE.3ds
//   retrace-scene render FILE.3ds (--frame F | --frames A:B:STEP) --out PATH [options]
//
// Exit codes: 0 done, 1 a file that cannot be used, 2 wrong arguments.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build.h"
#include "effects/scene_glue.h"
#include "png_out.h"
#include "retrace_config.h"
#include "tool_files.h"
#include "render/render.h"
#include "render/textures.h"
#include "scene3d/dump.h"
#include "scene3d/lib.h"
#include "scene3d/scene_update.h"

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FILE = 1;
constexpr int EXIT_USAGE = 2;

// The show's screen (the camera's geometry and the renderer's settings come from the scene
// glue, as the show's do).
constexpr int SCREEN_W = static_cast<int>(SCENE_WIDTH);
constexpr int SCREEN_H = static_cast<int>(SCENE_HEIGHT);

const char* const kUsage =
    "usage: retrace-scene dump FILE.3ds\n"
    "       retrace-scene render FILE.3ds --frame F --out OUT.png [options]\n"
    "       retrace-scene render FILE.3ds --frames A:B:STEP --out DIR/ [options]\n"
    "\n"
    "dump     prints the world tree and the keyframer tree of the scene\n"
    "render   draws frames of the scene with the engine's renderer into 320 x 200 PNG files\n"
    "\n"
    "options of render:\n"
    "  --frame F          the keyframer frame to draw (default 0)\n"
    "  --frames A:B:STEP  frames A, A+STEP, ... up to B, into DIR/frame_0000.png, ...\n"
    "  --out PATH         the PNG file (--frame; - for standard output) or the folder\n"
    "                     (--frames)\n"
    "  --palette FILE     the palette: the last 768 bytes of FILE (a \"color.dat\");\n"
    "                     without it the show's own palette\n"
    "  --as-shown         colours as the show shows a 3D scene: the kernel's colour table\n"
    "                     keeps blue and green only (default)\n"
    "  --true-palette     the palette's own red, green and blue\n"
    "  --fog              switch the renderer's fog on, with the show's fog settings\n"
    "                     (with --auto-camera the fog zone is fitted to the scene)\n"
    "  --camera NAME      draw through the camera of that name (default: the first one)\n"
    "  --auto-camera      place a camera that looks at the scene's bounding box from outside\n"
    "                     (and stretch the fade distances to the scene's size)\n"
    "                     A scene without lights gets a white light at the camera.\n"
    "  --help             this text\n"
    "  --version          the program's version\n"
    "\n"
    "Textures named by the materials are read from the scene file's folder. A frame outside\n"
    "the scene's range shows the last frame drawn, as the show does (said once).\n"
    "Frames are numbers from -16777216 to 16777216 (2^24, where a frame number stops being\n"
    "exact); --frames writes at most 100000 files.\n"
    "exit codes: 0 done, 1 a file that cannot be used, 2 wrong arguments\n";

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "retrace-scene: %s\n(retrace-scene --help lists the options)\n",
                 message.c_str());
    return EXIT_USAGE;
}

// Returns the exit code, so a caller can report the problem and leave in one statement.
int file_error(const std::string& file, const std::string& message)
{
    std::fprintf(stderr, "retrace-scene: %s: %s\n", file.c_str(), message.c_str());
    return EXIT_FILE;
}

// What the command line asked for. A single frame is stored as a range whose first and last are
// equal, so run_render needs only one loop; with neither frame option the range is frame 0 alone.
struct Options {
    std::string command;
    std::string file;
    std::string out;
    std::string palette;
    std::string camera;
    bool frames_given = false;
    bool frame_given = false;
    float first = 0, last = 0, step = 1;
    bool true_palette = false;
    bool fog = false;
    bool auto_camera = false;
    bool help = false;
    bool version = false;
};

// Beyond 2^24 a float frame number no longer holds every whole frame.
constexpr float FRAME_LIMIT = 16777216.0f;

bool frame_in_range(float f) { return f >= -FRAME_LIMIT && f <= FRAME_LIMIT; }

// Accepts text only when strtof uses all of it: "12x" stops at the x and is refused. Overflow and
// underflow are refused through errno, "inf" and "nan" through isfinite. On failure out keeps its
// old value.
bool parse_float(const std::string& text, float& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// "" on success, else what is wrong.
std::string parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    bool as_shown = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument whatever it looks like and moves i past it. That lets "--frame
        // -5" work, but it also means "--out --fog" takes "--fog" as the path.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--frame") {
            if (!value(v) || !parse_float(v, o.first))
                return "--frame needs a number";
            if (!frame_in_range(o.first))
                return "--frame takes a frame from -16777216 to 16777216";
            o.last = o.first;
            o.frame_given = true;
        } else if (a == "--frames") {
            if (!value(v))
                return "--frames needs A:B:STEP";
            size_t c1 = v.find(':');
            // For "0:10:2.5" c1 is 1 and c2 is 4, which gives the pieces "0", "10" and "2.5". A
            // third colon would end up in the last piece, where parse_float refuses it.
            size_t c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
            if (c2 == std::string::npos || !parse_float(v.substr(0, c1), o.first) ||
                !parse_float(v.substr(c1 + 1, c2 - c1 - 1), o.last) ||
                !parse_float(v.substr(c2 + 1), o.step))
                return "--frames needs A:B:STEP, three numbers";
            if (!frame_in_range(o.first) || !frame_in_range(o.last))
                return "--frames takes frames from -16777216 to 16777216";
            if (!(o.step > 0) || o.last < o.first)
                return "--frames needs A <= B and a STEP above 0";
            if ((o.last - o.first) / o.step > 100000)
                return "--frames asks for more than 100000 frames";
            o.frames_given = true;
        } else if (a == "--out") {
            if (!value(o.out))
                return "--out needs a path";
        } else if (a == "--palette") {
            if (!value(o.palette))
                return "--palette needs a file";
        } else if (a == "--camera") {
            if (!value(o.camera))
                return "--camera needs a name";
        } else if (a == "--as-shown") {
            // Showing colours this way is already the default, so the flag is kept only for the
            // checks below: it excludes --true-palette and is refused by dump.
            as_shown = true;
        } else if (a == "--true-palette") {
            o.true_palette = true;
        } else if (a == "--fog") {
            o.fog = true;
        } else if (a == "--auto-camera") {
            // A lone "-" is not taken for an option; it joins the positional arguments.
            o.auto_camera = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else {
            positional.push_back(a);
        }
    }
    // Help and version need no command or file, so the remaining checks are skipped.
    if (o.help || o.version)
        return "";
    if (positional.empty())
        return "no command (dump or render)";
    o.command = positional[0];
    if (o.command != "dump" && o.command != "render")
        return "unknown command " + o.command;
    if (positional.size() < 2)
        return o.command + " needs a .3ds file";
    if (positional.size() > 2)
        return "one file only, not " + positional[2];
    o.file = positional[1];
    if (as_shown && o.true_palette)
        return "--as-shown and --true-palette exclude each other";
    if (o.command == "dump") {
        if (o.frame_given || o.frames_given || !o.out.empty() || !o.palette.empty() ||
            !o.camera.empty() || as_shown || o.true_palette || o.fog || o.auto_camera)
            return "dump takes no options";
        return "";
    }
    if (o.frame_given && o.frames_given)
        return "--frame and --frames exclude each other";
    if (o.out.empty())
        return "render needs --out";
    if (o.out == "-" && o.frames_given)
        return "--frames writes files into a folder, not to standard output (-)";
    if (o.auto_camera && !o.camera.empty())
        return "--camera and --auto-camera exclude each other";
    return "";
}

// --- loading --------------------------------------------------------------------------

struct Loaded {
    // Owned by the function that declares the Loaded. load fills it even when it fails half way,
    // so free_scene has to run on the error paths too.
    Scene* scene = nullptr;
};

// Frees the contents of both trees before the scene that leads to them. The pointer is then
// cleared, so a second call does nothing, as does a call after a failed allocation.
void free_scene(Loaded& l)
{
    if (!l.scene)
        return;
    lib_free_world(l.scene);
    lib_free_motion(l.scene);
    lib_release(l.scene);
    l.scene = nullptr;
}

// World and keyframer passes, as the scene glue runs them.
uint32_t load(const std::string& file, Loaded& l)
{
    lib_init(SCENE_LIB_FLAGS);
    // From here on an error leaves a partly loaded scene in l; nothing is freed in this function.
    uint32_t code = lib_alloc_scene(l.scene);
    if (code)
        return code;
    code = lib_load_world(file.c_str(), l.scene);
    if (code)
        return code;
    code = lib_load_motion(file.c_str(), l.scene);
    if (code)
        return code;
    // Later calls such as lib_add_world, lib_set_frame and the dump functions take no scene
    // argument, so the scene has to be made the active one first.
    return lib_set_active_scene(l.scene);
}

int run_dump(const Options& o)
{
    std::string reason;
    // Asked before the library opens the file, so that a missing file or a folder is reported with
    // the system's own reason.
    if (!tool_regular_file(o.file, &reason))
        return file_error(o.file, reason);
    Loaded l;
    uint32_t code = load(o.file, l);
    if (code) {
        free_scene(l);
        return file_error(o.file, lib_error_text(code));
    }
    dump_world_tree();
    dump_keyframer_tree();
    std::fflush(stdout);
    free_scene(l);
    lib_done();
    return EXIT_DONE;
}

// --- rendering ------------------------------------------------------------------------

bool animated(const Scene* scene, const void* record)
{
    // Nodes are matched by the address of their record, so two records of the same name are kept
    // apart.
    for (KeyframerNode* n = scene->keyframer_head; n; n = n->next)
        if (n->record == record)
            return true;
    return false;
}

// A camera that no camera-source node animates gets one without tracks, so that the
// library's update computes its matrix and projection scales from its position and target.
uint32_t give_camera_a_node(Scene* scene, Camera* camera)
{
    for (KeyframerNode* n = scene->keyframer_head; n; n = n->next)
        if (n->type == KF_CAMERA && n->record == camera)
            return 0;
    int32_t id = 0;
    // Takes one above the highest node id: ids 0, 1 and 4 give 5, and an empty keyframer tree
    // gives 0.
    for (KeyframerNode* n = scene->keyframer_head; n; n = n->next)
        id = std::max(id, n->node_id + 1);
    TrackSet* tracks = nullptr;
    uint32_t code = lib_alloc_track_set(tracks);
    if (code)
        return code;
    code = lib_add_keyframer(KF_CAMERA, id, -1, tracks, camera);
    // When the node is refused nothing else holds the track set, so it is released here. After
    // success the node keeps it and it must not be released.
    if (code)
        lib_release(tracks);
    return code;
}

// Objects that no keyframer node animates keep the all-zero matrix of the loader and would
// draw nothing; here they stand at their mesh origin, unrotated and unscaled.
void place_static_objects(Scene* scene)
{
    for (WorldNode* n = scene->world_head; n; n = n->next) {
        if (n->type != WORLD_OBJECT)
            continue;
        Object* o = static_cast<Object*>(n->record);
        if (animated(scene, o))
            continue;
        // The translation goes into the last column of an identity matrix: with the pivot at (2,
        // 0, 5) the object's local origin lands at (2, 0, 5).
        mat_identity(o->matrix);
        o->matrix.m[0][3] = o->pivot.x;
        o->matrix.m[1][3] = o->pivot.y;
        o->matrix.m[2][3] = o->pivot.z;
    }
}

// The world-space box of every visible object with vertices; false when there is none.
bool scene_bounds(Scene* scene, Vector& lo, Vector& hi)
{
    bool any = false;
    for (WorldNode* n = scene->world_head; n; n = n->next) {
        if (n->type != WORLD_OBJECT)
            continue;
        const Object* o = static_cast<const Object*>(n->record);
        if (o->vertex_count <= 0 || (o->flags & (OBJ_HIDDEN | OBJ_DISPLAY_HIDDEN)))
            continue;
        // The three low bits of corner choose between minimum and maximum on x, y and z: corner 5
        // (binary 101) is maximum x, minimum y, maximum z. All eight are needed because a rotated
        // box can have its extremes at any corner.
        for (int corner = 0; corner < 8; ++corner) {
            Vector p{(corner & 1) ? o->box_max.x : o->box_min.x,
                     (corner & 2) ? o->box_max.y : o->box_min.y,
                     (corner & 4) ? o->box_max.z : o->box_min.z};
            mat_transform(o->matrix, p, p);
            // A corner that is infinite or not a number is left out, so one broken matrix does not
            // spoil the box of the other objects.
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                continue;
            // The first usable corner starts the box. Until then lo and hi are untouched, and
            // add_auto_camera relies on that for its default box.
            if (!any) {
                lo = hi = p;
                any = true;
            }
            lo = Vector{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = Vector{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    return any;
}

// A zeroed camera or light named `name`, with the first id above every world record's and
// no parents; null when memory is short.
template <typename T>
T* new_record(Scene* scene, const char* name)
{
    T* r = static_cast<T*>(lib_alloc(sizeof(T)));
    if (!r)
        return nullptr;
    r->name = lib_strdup(name);
    if (!r->name) {
        lib_release(r);
        return nullptr;
    }
    // The search runs over records of every kind, so a new camera cannot get the id of an object
    // or a light. In an empty world the id is 0.
    int32_t id = 0;
    for (WorldNode* n = scene->world_head; n; n = n->next)
        id = std::max(id, lib_record_id(n) + 1);
    r->id = id;
    // -1 has to be written explicitly: the memory is zeroed, and 0 is an id that a record can
    // have.
    r->parent = r->target_parent = -1;
    return r;
}

// Appends the record to the world tree; on failure it is freed.
template <typename T>
uint32_t add_record(uint32_t type, T* r)
{
    uint32_t code = lib_add_world(type, r);
    // The name goes first because its pointer is stored in the record. After success the record
    // belongs to the world tree, and the caller must not free it.
    if (code) {
        lib_release(r->name);
        lib_release(r);
    }
    return code;
}

// A camera looking at the scene's bounding sphere from the front, a little from above and
// from the left, far enough for the whole sphere to fit the vertical field of view.
uint32_t add_auto_camera(Scene* scene, bool fog, Camera*& out)
{
    // This box stays in use when scene_bounds finds nothing to measure, so the result of the call
    // is not needed.
    Vector lo{-1, -1, -1}, hi{1, 1, 1};
    scene_bounds(scene, lo, hi);
    Vector centre, half;
    vec_midpoint(lo, hi, centre);
    vec_sub(hi, centre, half);
    // The sphere around the box has half the box's diagonal as its radius. The lower limit of 0.5
    // keeps the camera away from its own target when the box is a single point.
    float radius = std::max(vec_length(half), 0.5f);
    const float fov = 60.0f;
    // The scale is the number of pixels per unit of x/z: 160 / tan(30 degrees), about 277, for a
    // screen 320 wide.
    float scale_x = (SCREEN_W / 2.0f) / std::tan(fov / 2.0f * MATH_PI / 180.0f);
    float half_v = std::atan(70.0f / (scale_x * SCENE_ASPECT));  // the drawn band is rows 15 to 164
    // The edge of the view touches the sphere at distance radius / sin(half angle); using the
    // tangent would cut the sphere's rim. The factor adds 5 percent: radius 10 and a half angle of
    // 30 degrees would give 21.
    float distance = radius / std::sin(half_v) * 1.05f;
    Vector dir{0.45f, -0.4f, 1.0f};  // the way the camera looks (y is up)
    // The direction must have length 1, or the step back from the centre would not be the distance
    // just computed.
    vec_normalize(dir, dir);
    Camera* c = new_record<Camera>(scene, "auto camera");
    if (!c)
        return ERR_NO_MEMORY;
    // Steps back from the centre against the viewing direction. Since the direction points down in
    // y, the camera ends up above the centre.
    vec_scale(dir, -distance, c->position);
    vec_add(c->position, centre, c->position);
    c->target = centre;
    c->fov = fov;
    uint32_t code = add_record(WORLD_CAMERA, c);
    if (code)
        return code;
    // Depths reach past the show's far distance in a large scene: stretch the fade and fog
    // zones so that the far side is not cut away.
    float reach = distance + radius;
    float k = 1.0f;
    // The factor 1.1 puts the start of the fade a tenth beyond the far side: a reach of 200
    // against a fade start of 100 gives k = 2.2.
    if (reach > render_settings.fade_start)
        k = reach / render_settings.fade_start * 1.1f;
    // A scene nearer than the fog zone would show no fog at all: the zones shrink until the
    // far side of the scene stands where the show's fade begins.
    if (fog && reach < render_settings.fade_start)
        k = reach / render_settings.fade_start;
    // One factor for all three distances keeps their proportions. It changes the global settings
    // in place, so they have to be filled in before this function runs and not be reset
    // afterwards.
    render_settings.far_distance *= k;
    render_settings.fade_start *= k;
    render_settings.fog_start *= k;
    out = c;
    return 0;
}

// A scene without lights draws black: it gets one white omni light where the camera stands.
uint32_t add_light_if_none(Scene* scene, const Camera* camera, bool& added)
{
    added = false;
    // One light of any type is enough to leave the scene as it is, even if it reaches nothing in
    // view.
    for (WorldNode* n = scene->world_head; n; n = n->next)
        if (n->type == WORLD_LIGHT)
            return 0;
    Light* l = new_record<Light>(scene, "auto light");
    if (!l)
        return ERR_NO_MEMORY;
    l->type = LIGHT_OMNI;
    // The position is copied once, so the light does not follow a camera that moves later.
    l->position = camera->position;
    l->color = Color{1.0f, 1.0f, 1.0f};
    uint32_t code = add_record(WORLD_LIGHT, l);
    if (code)
        return code;
    added = true;
    return 0;
}

// An empty name matches the first camera in the world list, even one without a name. Otherwise the
// match is exact, including case, and the first of several equal names wins.
Camera* find_camera(Scene* scene, const std::string& name)
{
    for (WorldNode* n = scene->world_head; n; n = n->next) {
        if (n->type != WORLD_CAMERA)
            continue;
        Camera* c = static_cast<Camera*>(n->record);
        if (name.empty() || (c->name && name == c->name))
            return c;
    }
    return nullptr;
}

std::string camera_names(Scene* scene)
{
    std::string names;
    for (WorldNode* n = scene->world_head; n; n = n->next) {
        if (n->type != WORLD_CAMERA)
            continue;
        const char* name = static_cast<Camera*>(n->record)->name;
        names += names.empty() ? "" : ", ";
        names += std::string("\"") + (name ? name : "") + "\"";
    }
    return names;
}

// The indexed image through the colour table, as the show shows it (the kernel's table puts
// byte 0 of a triple into blue and byte 1 into green, and the expansion keeps only those over
// a cleared frame), or with the palette's own colours.
void to_rgb(const uint8_t* image, const uint8_t* palette, bool true_palette,
            std::vector<uint8_t>& rgb)
{
    rgb.resize(SCREEN_W * SCREEN_H * 3);
    for (int i = 0; i < SCREEN_W * SCREEN_H; ++i) {
        // An index is at most 255, so the last byte read is 3 x 255 + 2 = 767; the palette must
        // hold 768 bytes.
        const uint8_t* p = palette + 3 * image[i];
        uint8_t* out = &rgb[3 * i];
        if (true_palette) {
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        } else {
            // The triple (10, 20, 30) comes out as red 0, green 20, blue 10; its third byte is not
            // used.
            out[0] = 0;
            out[1] = p[1];
            out[2] = p[0];
        }
    }
}

// The number is the position in the sequence, not the frame: --frames 10:20:5 writes
// frame_0000.png to frame_0002.png. Beyond 9999 the number simply grows wider.
std::string frame_file(const std::string& dir, int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", index);
    return (fs::path(dir) / name).string();
}

// Works in a fixed order: check the inputs, load the scene, add what it lacks (matrices, camera,
// camera node, light), then set up the renderer and draw. Once loading has begun, each way out
// frees the scene.
int run_render(const Options& o)
{
    // Every path is made absolute before the work moves into the scene's folder, where the
    // renderer finds the textures the materials name.
    std::error_code ec;
    fs::path file = fs::absolute(o.file, ec);
    // "-" must not go through fs::absolute, which would turn it into the path of a file named "-".
    const bool to_stdout = o.out == "-";
    fs::path out = to_stdout ? fs::path("-") : fs::absolute(o.out, ec);

    std::string reason;
    if (!tool_regular_file(o.file, &reason))
        return file_error(o.file, reason);
    std::vector<uint8_t> palette;
    if (!o.palette.empty()) {
        if (!tool_read_file(o.palette, palette, &reason))
            return file_error(o.palette, reason);
        if (palette.size() < 768)
            return file_error(o.palette, "too short for a palette (768 bytes)");
        // Keeps the last 768 bytes: a file of 1000 bytes loses its first 232. The size check above
        // must come first, or the end of the erased range would lie before the beginning.
        palette.erase(palette.begin(), palette.end() - 768);
    } else {
        palette = data_palette();
    }

    if (o.frames_given) {
        // The error code is not read, because only the result matters: a folder that already
        // exists is as good as a new one.
        fs::create_directories(out, ec);
        if (!fs::is_directory(out))
            return file_error(o.out, "is not a folder and cannot be made one");
    }

    // The show's renderer settings.
    render_settings = SCENE_SETTINGS;
    // The settings are filled in before add_auto_camera runs, since that function scales their
    // distances.
    render_settings.fog_enabled = o.fog ? 1 : 0;

    Loaded l;
    uint32_t code = load(file.string(), l);
    if (code) {
        free_scene(l);
        return file_error(o.file, lib_error_text(code));
    }
    Scene* scene = l.scene;
    // Must come before add_auto_camera: scene_bounds sends each box through the object's matrix,
    // and an all-zero matrix would shrink the box to a point.
    place_static_objects(scene);

    Camera* camera = nullptr;
    if (o.auto_camera) {
        code = add_auto_camera(scene, o.fog, camera);
    } else {
        camera = find_camera(scene, o.camera);
        if (!camera) {
            // The names are copied into a string while the scene still exists; the message is put
            // together after it has been freed.
            std::string have = camera_names(scene);
            free_scene(l);
            if (!o.camera.empty())
                return file_error(o.file, "no camera named \"" + o.camera + "\"" +
                                              (have.empty() ? " (the scene has none)"
                                                            : " (cameras: " + have + ")"));
            std::fprintf(stderr, "retrace-scene: %s has no camera; --auto-camera places one\n",
                         o.file.c_str());
            return EXIT_FILE;
        }
    }
    // From here each step runs only if the ones before it succeeded, so camera is not null in any
    // of them. An error falls through to the single exit below.
    if (!code)
        code = give_camera_a_node(scene, camera);
    bool light_added = false;
    if (!code)
        code = add_light_if_none(scene, camera, light_added);
    if (light_added)
        std::fprintf(stderr, "retrace-scene: %s has no light; a white light stands at the camera\n",
                     o.file.c_str());
    if (code) {
        free_scene(l);
        return file_error(o.file, lib_error_text(code));
    }
    scene_use_camera(camera);

    fs::path old_dir = fs::current_path(ec);
    // The old folder is restored both when render_setup fails and at the normal end.
    fs::current_path(file.parent_path(), ec);
    code = render_setup();
    if (code) {
        fs::current_path(old_dir, ec);
        free_scene(l);
        return file_error(o.file, lib_error_text(code));
    }
    render_set_palette(palette.data());
    for (const RenderTextureProblem& t : render_texture_problems(scene))
        std::fprintf(stderr,
                     "retrace-scene: %s names the texture %s, which cannot be loaded (%s); its "
                     "faces are drawn untextured\n",
                     o.file.c_str(), t.name, t.reason.c_str());

    int result = EXIT_DONE;
    std::vector<uint8_t> rgb;
    int index = 0;
    // Frame i is first + i x step: counted, so that no sum of steps can stand still.
    const long count = long(std::floor((double(o.last) - o.first) / o.step + 1e-6)) + 1;
    bool outside_said = false;
    // The small addend in count makes up for rounding. For 0:1:0.1 the float step is slightly
    // above 0.1 and the quotient is 9.99999985; without the addend the floor would be 9 and frame
    // 1 would be lost. With it there are 11 frames.
    for (long i = 0; i < count; ++i, ++index) {
        const double f = double(o.first) + double(i) * o.step;
        // The image is cleared for each frame, so that nothing of the previous one shows where the
        // new one draws nothing.
        std::memset(render_frame_image(), 0, SCREEN_W * SCREEN_H);
        uint32_t frame_code = lib_set_frame(static_cast<float>(f));
        // A frame outside the range does not end the loop: it is still drawn and written, so the
        // numbering has no gaps.
        if (frame_code == ERR_FRAME && !outside_said) {
            std::fprintf(stderr,
                         "retrace-scene: frame %g is outside the scene's frames, %g up to but not "
                         "including %g; the last frame drawn stays (said once)\n",
                         f, scene->start_frame, scene->end_frame);
            outside_said = true;
        }
        scene_draw_frame();
        to_rgb(render_frame_image(), palette.data(), o.true_palette, rgb);
        std::string path = o.frames_given ? frame_file(out.string(), index) : out.string();
        std::string error;
        // The first failed write ends the sequence, and files already written stay. It leaves by
        // break, not return, so that the cleanup below still runs.
        if (!png_write_rgb(path, SCREEN_W, SCREEN_H, rgb, error)) {
            result = file_error(path, error);
            break;
        }
        // With the PNG on standard output the progress line has to go to standard error, or it
        // would be mixed into the image data.
        std::fprintf(to_stdout ? stderr : stdout, "%s (frame %g)\n", path.c_str(), f);
    }
    std::fflush(stdout);

    render_teardown();
    fs::current_path(old_dir, ec);
    // free_scene calls into the library, so it has to come before lib_done.
    free_scene(l);
    lib_done();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string error = parse(argc, argv, o);
    // Help is looked at before the error: "--help --bogus" prints the help, while "--bogus --help"
    // stops at the unknown option before the help flag is set.
    if (o.help) {
        std::fputs(kUsage, stdout);
        return EXIT_DONE;
    }
    if (o.version) {
        std::printf("retrace-scene %s\n", RETRACE_VERSION);
        return EXIT_DONE;
    }
    if (!error.empty())
        return usage_error(error);
    // parse has let only "dump" and "render" through, so anything other than dump is render.
    return o.command == "dump" ? run_dump(o) : run_render(o);
}

// retrace-scene as a user runs it: arguments, exit codes, messages, dumps and PNGs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tds_writer.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool left behind: its exit code and the two output streams, kept apart
// because the tests check which stream a message goes to.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Named after the process id, so test processes running side by side keep their files apart. It is
// created on each call if need be, so a test may call it in any order.
fs::path work_dir()
{
    fs::path dir = fs::temp_directory_path() / ("retrace_scene_tool_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Runs the tool with the arguments (each quoted), capturing both streams.
ToolRun run(const std::string& args)
{
    // The program's path is quoted here, but args is added as it stands and may hold several
    // words. Callers wrap file names with q().
    const support::ProgramRun r =
        support::run_program(std::string("'") + RETRACE_SCENE_BIN + "' " + args);
    return {r.code, r.out, r.err};
}

// Three bytes per pixel, row after row with no padding, so pixel (x, y) starts at 3 * (y * width +
// x).
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Uses libpng's simplified interface in its fixed order: set the version, read the header, choose
// the output format, size the buffer, then decode. Returns false if either the header or the
// pixels cannot be read.
bool read_png(const std::string& path, Image& img)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set after the header is read, since that step fills in the file's own format. It must also
    // come before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGB;
    img.width = image.width;
    img.height = image.height;
    img.rgb.resize(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, img.rgb.data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

// Counts the pixels that are not pure black; each comparison adds 0 or 1.
int lit_pixels(const Image& img)
{
    int n = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        n += img.rgb[i] || img.rgb[i + 1] || img.rgb[i + 2];
    return n;
}

// Stops at the first red byte that is not zero. An image with no pixels counts as having no red.
bool red_is_zero(const Image& img)
{
    for (size_t i = 0; i < img.rgb.size(); i += 3)
        if (img.rgb[i])
            return false;
    return true;
}

// A cube of side 20 at the origin, a light and (optionally) a camera looking at it.
TdsScene cube_scene(bool with_camera, bool with_keyframer)
{
    TdsScene s;
    TdsMaterial m;
    m.name = "green";
    m.ambient = {0, 0.2f, 0};
    m.diffuse = {0.2f, 0.9f, 0.4f};
    m.specular = {1, 1, 1};
    m.shininess = 30;
    m.shininess_strength = 50;
    s.materials.push_back(m);
    TdsObject o;
    o.name = "cube";
    const float h = 10;
    // The bits of i pick the signs of x, y and z. For example i = 5 has bits 0 and 2 set, which
    // gives (10, -10, 10).
    for (int i = 0; i < 8; ++i)
        o.vertices.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h});
    const uint16_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Each side is split along the diagonal from its first to its third corner: {0, 2, 3, 1}
    // becomes the triangles (0, 2, 3) and (0, 3, 1).
    for (const auto& q : quads) {
        o.faces.push_back({q[0], q[1], q[2]});
        o.faces.push_back({q[0], q[2], q[3]});
    }
    TdsFaceGroup g;
    g.material = "green";
    // Six sides of two triangles make 12 faces, all of them in the one group.
    for (uint16_t i = 0; i < 12; ++i)
        g.faces.push_back(i);
    o.groups.push_back(g);
    s.objects.push_back(o);
    TdsLight l;
    l.name = "lamp";
    l.position = {-40, -80, 60};
    s.lights.push_back(l);
    if (with_camera) {
        TdsCamera c;
        c.name = "front";
        c.position = {15, -70, 25};
        c.target = {0, 0, 0};
        s.cameras.push_back(c);
        // A second camera 5000 units away, for the test that picks a camera by name and expects a
        // smaller cube.
        TdsCamera far;
        far.name = "far";
        far.position = {0, -5000, 0};
        s.cameras.push_back(far);
    }
    s.has_keyframer = with_keyframer;
    if (with_keyframer) {
        // Two position keys, at frames 0 and 10, move the cube 5 units along x, while scale and
        // rotation have one key each. The end frame of 10 is what the tests of the frame range
        // rely on.
        s.end_frame = 10;
        TdsNode n;
        n.chunk = CHUNK_NODE_OBJECT;
        n.name = "cube";
        n.tracks.push_back(
            tds_track(CHUNK_TRACK_POSITION, {tds_key(0, 0, 0, 0), tds_key(10, 5, 0, 0)}));
        n.tracks.push_back(tds_track(CHUNK_TRACK_SCALE, {tds_key(0, 1, 1, 1)}));
        n.tracks.push_back(tds_track(CHUNK_TRACK_ROTATION, {tds_key(0, 0, 0, 0, 1)}));
        s.nodes.push_back(n);
    }
    return s;
}

// Returns the path, so a scene can be built, saved and passed to the tool in a single expression.
std::string save(const TdsScene& s, const std::string& name)
{
    std::string path = (work_dir() / name).string();
    EXPECT_TRUE(tds_save_scene(s, path));
    return path;
}

// Single quotes keep a path with spaces together as one argument; the path itself must not contain
// a single quote.
std::string q(const std::string& path) { return "'" + path + "'"; }

TEST(SceneTool, Help)
{
    // Help is also given after a subcommand, even though the file that `render` needs is absent.
    // It goes to standard output with exit code 0.
    for (const char* a : {"--help", "-h", "render --help"}) {
        ToolRun r = run(a);
        EXPECT_EQ(r.code, 0) << a;
        EXPECT_NE(r.out.find("usage: retrace-scene dump FILE.3ds"), std::string::npos);
        EXPECT_NE(r.out.find("--auto-camera"), std::string::npos);
        EXPECT_TRUE(r.err.empty());
    }
}

TEST(SceneTool, WrongArgumentsGiveTwo)
{
    // A good scene with a camera, so the refusals below come from the arguments and not from the
    // file.
    std::string file = save(cube_scene(true, false), "args.3ds");
    // The ranges go wrong in different ways: 1:2 has no step, 5:1:1 runs backwards and 0:1:0 would
    // not advance. The last case asks for a range on standard output, which takes a single frame.
    const std::string cases[] = {
        "",
        "draw " + q(file),
        "dump",
        "dump " + q(file) + " " + q(file),
        "dump " + q(file) + " --fog",
        "render " + q(file),
        "render " + q(file) + " --frame",
        "render " + q(file) + " --frame x1 --out a.png",
        "render " + q(file) + " --frames 1:2 --out d",
        "render " + q(file) + " --frames 5:1:1 --out d",
        "render " + q(file) + " --frames 0:1:0 --out d",
        "render " + q(file) + " --frame 1 --frames 0:1:1 --out d",
        "render " + q(file) + " --out a.png --as-shown --true-palette",
        "render " + q(file) + " --out a.png --camera front --auto-camera",
        "render " + q(file) + " --out a.png --zoom",
        // Past 2^24 a frame number stands still under f + 1: refused, not looped on.
        "render " + q(file) + " --frame 1e16 --out a.png",
        "render " + q(file) + " --frame -2e7 --out a.png",
        "render " + q(file) + " --frames 1e16:1e16:1 --out d",
        "render " + q(file) + " --frames 0:2e7:1000 --out d",
        "render " + q(file) + " --frames 0:1:1 --out -",
    };
    for (const std::string& a : cases) {
        ToolRun r = run(a);
        EXPECT_EQ(r.code, 2) << a;
        EXPECT_NE(r.err.find("retrace-scene: "), std::string::npos) << a;
        // Standard output stays empty, so a caller reading from it does not mistake an error for a
        // result.
        EXPECT_TRUE(r.out.empty()) << a;
    }
}

TEST(SceneTool, FilesThatCannotBeUsedGiveOne)
{
    fs::path dir = work_dir();
    std::string missing = (dir / "missing.3ds").string();
    std::string obj = (dir / "model.obj").string();
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tool runs.
    std::ofstream(obj) << "v 0 0 0\n";
    std::string broken = (dir / "broken.3ds").string();
    std::ofstream(broken) << "not a 3ds file at all, but long enough for a version byte";
    std::string cameraless = save(cube_scene(false, false), "cameraless.3ds");
    std::string good = save(cube_scene(true, false), "good.3ds");
    std::string short_palette = (dir / "short.dat").string();
    std::ofstream(short_palette) << "tiny";
    // Nothing writes to it: a reader that opened it would wait for ever.
    std::string fifo = (dir / "fifo.3ds").string();
    // mkfifo fails if the name already exists, so a leftover is removed first.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string args;
        std::string message;
    };
    // Messages that end in a line break pin down the end of the line as well; the others look for
    // a fragment anywhere in standard error.
    const Case cases[] = {
        {"dump " + q(missing), "No such file or directory"},
        {"dump " + q(dir.string()), dir.string() + ": Is a directory\n"},
        {"dump " + q(fifo), fifo + ": not a regular file (a FIFO)\n"},
        {"dump " + q(obj), "unsupported format"},
        {"dump " + q(broken), "corrupted file"},
        {"render " + q(missing) + " --out x.png", "No such file or directory"},
        {"render " + q(cameraless) + " --out x.png",
         "retrace-scene: " + cameraless + " has no camera; --auto-camera places one\n"},
        {"render " + q(good) + " --camera side --out x.png", "no camera named \"side\""},
        {"render " + q(good) + " --palette " + q(short_palette) + " --out x.png", "too short"},
        {"render " + q(good) + " --palette " + q(missing) + " --out x.png",
         missing + ": No such file or directory\n"},
        {"render " + q(good) + " --palette " + q(dir.string()) + " --out x.png",
         dir.string() + ": Is a directory\n"},
        {"render " + q(good) + " --palette " + q(fifo) + " --out x.png",
         fifo + ": not a regular file (a FIFO)\n"},
        {"render " + q(good) + " --out " + q((dir / "no" / "such" / "dir" / "x.png").string()),
         "x.png"},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
}

// Textures the file names but the folder cannot give: one warning each (names equal but for
// case are one texture), and the picture is still drawn.
TEST(SceneTool, EachTextureThatCannotBeLoadedIsNamedOnce)
{
    fs::path dir = work_dir() / "textures";
    fs::create_directories(dir);
    std::ofstream(dir / "bad.tga") << "not a TGA";
    TdsScene s = cube_scene(true, false);
    // Together with the loop below, three materials name two textures: TEST.PNG and test.png are
    // the same one, reported in the spelling met first.
    s.materials[0].texture.file = "TEST.PNG";
    for (const char* file : {"test.png", "bad.tga"}) {
        // The copies are used by no face, yet their textures are still looked for and reported.
        TdsMaterial m = s.materials[0];
        m.name = std::string("also ") + file;
        m.texture.file = file;
        s.materials.push_back(m);
    }
    // Saved beside bad.tga, where the tool looks for textures. That file is found and refused for
    // its contents, while test.png is not there at all, which gives the two different reasons.
    const std::string file = (dir / "textured.3ds").string();
    ASSERT_TRUE(tds_save_scene(s, file));
    ToolRun r = run("render " + q(file) + " --out " + q((dir / "a.png").string()));
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string head = "retrace-scene: " + file + " names the texture ";
    // The whole of standard error is compared, so a repeated or additional warning fails the test.
    EXPECT_EQ(r.err, head +
                         "TEST.PNG, which cannot be loaded (No such file or directory); its faces "
                         "are drawn untextured\n" +
                         head +
                         "bad.tga, which cannot be loaded (not a 256 x 256 colour-mapped TGA "
                         "file); its faces are drawn untextured\n");
    Image img;
    ASSERT_TRUE(read_png((dir / "a.png").string(), img));
    EXPECT_GT(lit_pixels(img), 100);
}

TEST(SceneTool, DumpPrintsBothTrees)
{
    ToolRun r = run("dump " + q(save(cube_scene(true, true), "dump.3ds")));
    ASSERT_EQ(r.code, 0) << r.err;
    // rfind with position 0 can match at the very start alone, so this checks what the output
    // begins with.
    EXPECT_EQ(r.out.rfind("<<start of world tree>>\n", 0), 0u);
    // The default material takes id 0 and "green" takes 1, which leaves 2 for the cube.
    EXPECT_NE(r.out.find("<<object>> name: cube, id: 2\n"), std::string::npos);
    EXPECT_NE(r.out.find("<<camera>> name: front"), std::string::npos);
    EXPECT_NE(r.out.find("<<end of world tree>>\n<<start of keyframer tree>>"), std::string::npos);
    EXPECT_NE(r.out.find("<<object track>> id: 0, name: cube\n"), std::string::npos);
    EXPECT_NE(r.out.find("<<end of keyframer tree>>\n"), std::string::npos);

    ToolRun still = run("dump " + q(save(cube_scene(true, false), "still.3ds")));
    // A scene without a keyframer is no failure: the dump says so in its text and the exit code
    // stays 0.
    ASSERT_EQ(still.code, 0);
    EXPECT_NE(still.out.find("<<end of world tree>>\nerror: null keyframer tree.\n"),
              std::string::npos);
}

TEST(SceneTool, RendersThroughTheFileCamera)
{
    fs::path dir = work_dir();
    std::string file = save(cube_scene(true, true), "render.3ds");
    std::string png = (dir / "cube.png").string();
    ToolRun r = run("render " + q(file) + " --frame 5 --out " + q(png));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("cube.png"), std::string::npos);
    Image img;
    ASSERT_TRUE(read_png(png, img));
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(img.height, 200);
    EXPECT_GT(lit_pixels(img), 2000);  // the cube fills a good part of the window
    EXPECT_TRUE(red_is_zero(img));     // as shown: blue and green only
    // Nothing is drawn outside the renderer's window (rows 15 to 164).
    for (int x = 0; x < 320; ++x) {
        // Rows 5 and 190 lie above and below the window. The + 1 picks the green byte, the
        // strongest part of the cube's colour.
        EXPECT_EQ(img.rgb[3 * (5 * 320 + x) + 1], 0);
        EXPECT_EQ(img.rgb[3 * (190 * 320 + x) + 1], 0);
    }

    std::string truecol = (dir / "true.png").string();
    ASSERT_EQ(run("render " + q(file) + " --frame 5 --true-palette --out " + q(truecol)).code, 0);
    Image t;
    ASSERT_TRUE(read_png(truecol, t));
    // The same frame with the true palette does contain red, so the lack of it above comes from
    // the palette and not from the scene.
    EXPECT_FALSE(red_is_zero(t));

    // The far camera sees the cube smaller.
    std::string farpng = (dir / "far.png").string();
    ASSERT_EQ(run("render " + q(file) + " --camera far --out " + q(farpng)).code, 0);
    Image f;
    ASSERT_TRUE(read_png(farpng, f));
    EXPECT_LT(lit_pixels(f), lit_pixels(img));
}

TEST(SceneTool, PaletteFileAndFog)
{
    fs::path dir = work_dir();
    std::string file = save(cube_scene(true, true), "palette.3ds");
    // A palette that is all one colour: every drawn pixel gets it.
    std::string palette = (dir / "color.dat").string();
    {
        // The inner block closes the stream, so the palette is complete on disk before the tool
        // reads it.
        std::ofstream out(palette, std::ios::binary);
        out << "a header the palette reader skips";
        // 256 entries of three bytes each, 768 in all.
        for (int i = 0; i < 256; ++i)
            out << char(40) << char(80) << char(120);
    }
    std::string png = (dir / "flat.png").string();
    ASSERT_EQ(
        run("render " + q(file) + " --palette " + q(palette) + " --true-palette --out " + q(png))
            .code,
        0);
    Image img;
    ASSERT_TRUE(read_png(png, img));
    // The background is looked up in the same palette, so it has this colour too and every pixel
    // can be checked. The number in a failure message is the pixel's index.
    for (size_t i = 0; i < img.rgb.size(); i += 3)
        ASSERT_TRUE(img.rgb[i] == 40 && img.rgb[i + 1] == 80 && img.rgb[i + 2] == 120) << i / 3;
    std::string fog = (dir / "fog.png").string();
    // Checks that --fog runs and leaves a readable picture; whether it changes the picture is
    // tested in FogShowsWithAnAutomaticCamera.
    EXPECT_EQ(run("render " + q(file) + " --fog --out " + q(fog)).code, 0);
    EXPECT_TRUE(read_png(fog, img));
}

TEST(SceneTool, AutoCameraAndFrameSequence)
{
    fs::path dir = work_dir() / "seq";
    // Starts from no folder at all, so a picture left by an earlier run cannot satisfy or upset
    // the checks on file names.
    fs::remove_all(dir);
    std::string file = save(cube_scene(false, true), "auto.3ds");
    ToolRun r =
        run("render " + q(file) + " --auto-camera --frames 0:12:4 --out " + q(dir.string() + "/"));
    ASSERT_EQ(r.code, 0) << r.err;
    // 0:12:4 includes its end, so it means frames 0, 4, 8 and 12. The files are numbered by their
    // place in the sequence, 0 to 3, and not by frame.
    for (int i = 0; i < 4; ++i) {
        Image img;
        ASSERT_TRUE(read_png((dir / ("frame_000" + std::to_string(i) + ".png")).string(), img))
            << i;
        EXPECT_GT(lit_pixels(img), 500) << i;
    }
    EXPECT_FALSE(fs::exists(dir / "frame_0004.png"));
    // Frame 12 lies past the range (0 up to 10): the tool says so and draws the last frame.
    EXPECT_NE(r.err.find("frame 12 is outside the scene's frames, 0 up to but not including 10"),
              std::string::npos)
        << r.err;
    // Frame 8 is inside the range and must not be mentioned. The space after the number keeps the
    // search from matching a longer one.
    EXPECT_EQ(r.err.find("frame 8 "), std::string::npos) << r.err;

    // Past the end the warning comes once, however many frames follow.
    r = run("render " + q(file) + " --auto-camera --frames 0:40:4 --out " + q(dir.string() + "/"));
    ASSERT_EQ(r.code, 0) << r.err;
    // Frames 12 to 40 in steps of 4 are eight frames past the end, and the message must appear
    // once for all of them.
    size_t said = 0;
    for (size_t at = r.err.find("is outside"); at != std::string::npos;
         at = r.err.find("is outside", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << r.err;
}

TEST(SceneTool, FogShowsWithAnAutomaticCamera)
{
    // A small scene stands nearer than the show's fog zone: fitted to it, the fog changes the
    // picture.
    std::string file = save(cube_scene(false, true), "fogauto.3ds");
    // The two runs differ in --fog alone, so any difference between the pictures is due to the
    // fog.
    std::string plain = (work_dir() / "fog_plain.png").string();
    std::string fogged = (work_dir() / "fog_fogged.png").string();
    ASSERT_EQ(run("render " + q(file) + " --auto-camera --frame 0 --out " + q(plain)).code, 0);
    ASSERT_EQ(run("render " + q(file) + " --auto-camera --fog --frame 0 --out " + q(fogged)).code,
              0);
    Image a, b;
    ASSERT_TRUE(read_png(plain, a));
    ASSERT_TRUE(read_png(fogged, b));
    EXPECT_NE(a.rgb, b.rgb) << "--fog changed nothing";
}

TEST(SceneTool, OneFrameToStandardOutput)
{
    std::string file = save(cube_scene(true, false), "stdout.3ds");
    ToolRun r = run("render " + q(file) + " --frame 0 --out -");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_GT(r.out.size(), 8u);
    // The eight-byte PNG signature has to come first, so no text may precede the picture on
    // standard output.
    EXPECT_EQ(r.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(r.err.find("- (frame 0)"), std::string::npos) << "the line moves to standard error";
}

TEST(SceneTool, FrameRangeEnds)
{
    // The keyframer's frames run from the first up to the last, which is itself outside.
    struct Case {
        // Kept as text because it goes unchanged into the argument, the file name and the expected
        // message.
        const char* frame;
        bool outside;
    };
    const Case cases[] = {{"0", false}, {"9.5", false}, {"10", true}, {"-1", true}};
    std::string file = save(cube_scene(false, true), "ends.3ds");
    for (const Case& c : cases) {
        std::string png = (work_dir() / (std::string("ends_") + c.frame + ".png")).string();
        ToolRun r =
            run("render " + q(file) + " --auto-camera --frame " + c.frame + " --out " + q(png));
        // A frame outside the range is still drawn and the exit code is 0; the difference shows in
        // the message alone.
        EXPECT_EQ(r.code, 0) << c.frame << ": " << r.err;
        bool said = r.err.find(std::string("frame ") + c.frame +
                               " is outside the scene's frames") != std::string::npos;
        EXPECT_EQ(said, c.outside) << c.frame << ": " << r.err;
    }
}

TEST(SceneTool, ShowScenesRender)
{
    fs::path data = fs::path(RETRACE_BUILD_DIR) / "data";
    for (const char* scene : {"cave.3ds", "pallot.3ds"}) {
        fs::path file = data / scene;
        // GTEST_SKIP leaves the whole test, so if the first scene is missing the second is not
        // tried either.
        if (!fs::exists(file))
            GTEST_SKIP() << file << " has not been built";
        fs::path dir = work_dir() / (std::string(scene) + "_frames");
        // From keyframe 20: both scenes open from dark over their first 12 keyframes.
        ToolRun r =
            run("render " + q(file.string()) + " --frames 20:260:80 --out " + q(dir.string()));
        ASSERT_EQ(r.code, 0) << scene << ": " << r.err;
        // 20:260:80 gives frames 20, 100, 180 and 260, four pictures for each scene.
        for (int i = 0; i < 4; ++i) {
            Image img;
            ASSERT_TRUE(read_png((dir / ("frame_000" + std::to_string(i) + ".png")).string(), img));
            // The window is 320 pixels wide and 150 rows high, so at least a quarter of it, 12000
            // pixels, must be lit.
            EXPECT_GT(lit_pixels(img), 320 * 150 / 4) << scene << " frame " << i;
        }
    }
}

}  // namespace

namespace {

// Every 3D Studio file of Debian's assimp-testmodels: dumped, and rendered through its own
// camera, or an auto camera where it has none.
TEST(SceneTool, AssimpModelsDumpAndRender)
{
    const fs::path root = "/usr/share/assimp/models";
    std::vector<fs::path> files;
    // Taking the error code keeps the iterator from throwing when the folder does not exist; the
    // list then stays empty and the test is skipped.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold.
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (it->is_regular_file() && ext == ".3ds")
            files.push_back(it->path());
    }
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    fs::path out = work_dir() / "assimp";
    int rendered = 0;
    for (const fs::path& file : files) {
        // Files under a folder named "invalid" are expected to be refused as corrupted, and they
        // are not rendered.
        bool invalid = file.string().find("/invalid/") != std::string::npos;
        ToolRun dump = run("dump " + q(file.string()));
        if (invalid) {
            EXPECT_EQ(dump.code, 1) << file;
            EXPECT_NE(dump.err.find("corrupted file"), std::string::npos) << file;
            continue;
        }
        EXPECT_EQ(dump.code, 0) << file << ": " << dump.err;
        EXPECT_NE(dump.out.find("<<end of world tree>>"), std::string::npos) << file;
        // Only the file name is kept, so two models with the same name share a picture path; each
        // picture is read back before the next model is drawn.
        std::string png = (out / (file.filename().string() + ".png")).string();
        fs::create_directories(out);
        ToolRun r = run("render " + q(file.string()) + " --frame 0 --out " + q(png));
        // The tool's message for a scene without a camera mentions --auto-camera, and that is the
        // cue to try again with it. Any other failure is left for the check below.
        if (r.code == 1 && r.err.find("--auto-camera") != std::string::npos)
            r = run("render " + q(file.string()) + " --auto-camera --frame 0 --out " + q(png));
        EXPECT_EQ(r.code, 0) << file << ": " << r.err;
        Image img;
        if (r.code == 0 && read_png(png, img)) {
            EXPECT_GT(lit_pixels(img), 100) << file;
            ++rendered;
        }
    }
    // Counts pictures that were drawn and read back, so the test cannot pass on a set of models
    // where hardly any could be rendered.
    EXPECT_GE(rendered, 9);
}

}  // namespace

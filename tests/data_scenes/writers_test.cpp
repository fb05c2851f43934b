// The TGA writer, the scene checker and the generated scenes as files: what other readers and
// the renderer's texture loader require of them.
#include "build.h"
#include "scene_gen.h"
#include "tds_writer.h"
#include "tga_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "scene3d/chunk_ids.h"

namespace {

// Low byte first: bytes 0x34, 0x12 give 0x1234. There is no bounds check, so callers make sure at
// + 1 is inside the buffer.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // Each byte is widened to unsigned before its shift; a byte of 0x80 or more shifted left by 24
    // as a plain int would run into the sign bit.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> test_palette()
{
    std::vector<uint8_t> p(768);
    // Entry 0 is (3, 10, 17). The channels of an entry always differ, so a writer that swapped red
    // and blue, or skipped the swap, is caught.
    for (int i = 0; i < 768; i++)
        p[i] = uint8_t(i * 7 + 3);
    return p;
}

TEST(TgaWriter, HeaderColourMapAndPixels)
{
    // Twelve different values, 200 to 211, so a row or pixel written out of order shows in the
    // final comparison.
    std::vector<uint8_t> pixels(4 * 3);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = uint8_t(200 + i);
    std::vector<uint8_t> pal = test_palette();
    std::vector<uint8_t> f = tga_write_indexed(4, 3, pixels, pal);
    // 18 header bytes, 256 map entries of 3 bytes, 12 pixels: 798 in all. It is an assertion that
    // stops the test because the checks below index up to that size.
    ASSERT_EQ(f.size(), 18u + 768u + 12u);
    EXPECT_EQ(f[0], 0);  // no image ID
    EXPECT_EQ(f[1], 1);  // colour map
    EXPECT_EQ(f[2], 1);  // colour-mapped, uncompressed
    // The colour map fields: first entry 0, then 256 entries, then 24 bits for each entry.
    EXPECT_EQ(le16(f, 3), 0);
    EXPECT_EQ(le16(f, 5), 256);
    EXPECT_EQ(f[7], 24);
    // Width, then height. They differ (4 and 3), so exchanging them would fail.
    EXPECT_EQ(le16(f, 12), 4);
    EXPECT_EQ(le16(f, 14), 3);
    EXPECT_EQ(f[16], 8);
    EXPECT_EQ(f[17], 0x20);  // top row first
    // Each entry stored blue, green, red from the palette's (red, green, blue).
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(f[18 + i * 3 + 0], pal[i * 3 + 2]) << i;
        ASSERT_EQ(f[18 + i * 3 + 1], pal[i * 3 + 1]) << i;
        ASSERT_EQ(f[18 + i * 3 + 2], pal[i * 3 + 0]) << i;
    }
    // The pixels start at byte 786, right after the map, and are the palette indexes exactly as
    // given.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), f.begin() + 18 + 768));
}

TEST(TgaWriter, RefusesMismatchedInput)
{
    std::vector<uint8_t> pal = test_palette();
    // Refusal is reported as an empty vector. Here 4 x 4 needs 16 pixels and gets 15; the next
    // call has enough pixels but a palette one byte short of 768.
    EXPECT_TRUE(tga_write_indexed(4, 4, std::vector<uint8_t>(15), pal).empty());
    EXPECT_TRUE(
        tga_write_indexed(4, 4, std::vector<uint8_t>(16), std::vector<uint8_t>(767)).empty());
    // No pixels is the right number for a width of 0, so a check of the pixel count alone would
    // let this through; the zero dimension itself has to be refused.
    EXPECT_TRUE(tga_write_indexed(0, 4, {}, pal).empty());
}

// A small sound scene: one material, a triangle object, a light, a camera and their nodes.
TdsScene sound_scene()
{
    TdsScene s;
    TdsMaterial m;
    m.name = "m";
    s.materials.push_back(m);
    TdsObject o;
    o.name = "tri";
    o.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    o.faces = {TdsFace{0, 1, 2, 7}};
    // The group's material and face refer to "m" and face 0 above, the only ones there are, so
    // changing either side alone breaks the link.
    o.groups = {{"m", {0}}};
    s.objects.push_back(o);
    // A copy with the same three vertices. The cases below use it as the second object for a name
    // clash and as a morph target.
    TdsObject o2 = o;
    o2.name = "tri2";
    s.objects.push_back(o2);
    TdsLight l;
    l.name = "lamp";
    s.lights.push_back(l);
    TdsCamera c;
    c.name = "cam";
    s.cameras.push_back(c);
    TdsNode n;
    n.id = 0;
    n.name = "tri";
    // Two keys in rising frame order, so that a case can put them out of order or cut the track
    // down to one.
    n.tracks.push_back(tds_track(CHUNK_TRACK_POSITION, {tds_key(0, 0), tds_key(10, 1)}));
    s.nodes.push_back(n);
    return s;
}

TEST(TdsCheck, FindsWhatAReaderWouldRefuse)
{
    // The baseline must pass first; otherwise the cases below would report problems that their own
    // change did not cause.
    EXPECT_TRUE(tds_check_scene(sound_scene()).empty());
    // Each case is a label and one change that breaks a sound scene. The test asks only that some
    // problem is reported, not which, so a change should break nothing but the rule its label
    // names.
    const std::pair<const char*, std::function<void(TdsScene&)>> cases[] = {
        {"face corner", [](TdsScene& s) { s.objects[0].faces[0].c = 3; }},
        {"unknown material", [](TdsScene& s) { s.objects[0].groups[0].material = "nope"; }},
        {"grouped face", [](TdsScene& s) { s.objects[0].groups[0].faces = {1}; }},
        {"uv count",
         [](TdsScene& s) {
             // Two values cannot cover three vertices.
             s.objects[0].uv = {0, 0};
         }},
        {"same name", [](TdsScene& s) { s.objects[1].name = "tri"; }},
        {"material and object",
         [](TdsScene& s) {
             // Both objects' groups follow the material to its new name. Without that the scene
             // would fail for an unknown material, whether or not the clash with the object "tri"
             // was noticed.
             s.materials[0].name = "tri";
             s.objects[0].groups[0].material = s.objects[1].groups[0].material = "tri";
         }},
        {"node name", [](TdsScene& s) { s.nodes[0].name = "nothing"; }},
        {"parent later", [](TdsScene& s) { s.nodes[0].parent = 5; }},
        {"keys order", [](TdsScene& s) { s.nodes[0].tracks[0].keys[1].frame = 0; }},
        {"empty track", [](TdsScene& s) { s.nodes[0].tracks[0].keys.clear(); }},
        {"repeat at 0",
         [](TdsScene& s) {
             // Only the key at frame 0 is left, so the looping track has no length to loop over.
             s.nodes[0].tracks[0].keys.resize(1);
             s.nodes[0].tracks[0].flags = TDS_TRACK_LOOPS;
         }},
        {"morph size",
         [](TdsScene& s) {
             // The target now has four vertices against the three of "tri", whose node gets the
             // morph track.
             s.objects[1].vertices.push_back({});
             TdsKey k;
             k.target = "tri2";
             s.nodes[0].tracks.push_back(tds_track(CHUNK_TRACK_MORPH, {k}));
         }},
        {"morph target",
         [](TdsScene& s) {
             // "lamp" exists, but as a light, so it has no vertices to morph to.
             TdsKey k;
             k.target = "lamp";
             s.nodes[0].tracks.push_back(tds_track(CHUNK_TRACK_MORPH, {k}));
         }},
        {"exclusion", [](TdsScene& s) { s.lights[0].exclude = {"cam"}; }},
        {"attenuation", [](TdsScene& s) { s.lights[0].attenuate = true; }},
        {"spot cone",
         [](TdsScene& s) {
             // The inner cone (50) is made wider than the outer one (40).
             s.lights[0].spot = true;
             s.lights[0].hotspot = 50;
             s.lights[0].falloff = 40;
         }},
        {"frame range", [](TdsScene& s) { s.end_frame = 0; }},
    };
    for (const auto& c : cases) {
        // A fresh scene for each case, so changes do not add up from one case to the next.
        TdsScene s = sound_scene();
        c.second(s);
        EXPECT_FALSE(tds_check_scene(s).empty()) << c.first;
    }
}

// Walks a chunk tree: every chunk's length must end inside its parent. Fills the ids seen.
bool walk(const std::vector<uint8_t>& b, size_t pos, size_t end, std::multiset<uint16_t>& ids,
          const std::set<uint16_t>& containers,
          const std::function<size_t(uint16_t, size_t)>& data_size)
{
    while (pos < end) {
        // A header is 6 bytes: a 2-byte id and a 4-byte length that counts the header too. This
        // check comes before the reads, and pos < end keeps the subtraction from wrapping.
        if (end - pos < 6)
            return false;
        uint16_t id = le16(b, pos);
        uint32_t len = le32(b, pos + 2);
        // A length of 0 would leave pos where it is and loop forever. Comparing with end - pos
        // also avoids adding an untrusted length to pos.
        if (len < 6 || len > end - pos)
            return false;
        ids.insert(id);
        if (containers.count(id)) {
            // A container may hold data of its own before its child chunks. For a light at 100
            // with length 50, the header ends at 106, 12 bytes of data follow, and the children
            // fill 118 to 150.
            size_t skip = data_size(id, pos + 6);
            if (!walk(b, pos + 6 + skip, pos + len, ids, containers, data_size))
                return false;
        }
        pos += len;
    }
    // Sibling lengths cannot overshoot, but a container's own data can: the nested call then
    // starts past its end, skips the loop and fails here. A container without children passes.
    return pos == end;
}

size_t name_length(const std::vector<uint8_t>& b, size_t at)
{
    // Counts the ending zero too, so "tri" gives 4. If no zero is found the result points past the
    // buffer, which makes walk fail.
    size_t n = 0;
    while (at + n < b.size() && b[at + n])
        n++;
    return n + 1;
}

const std::vector<GenScene>& generated()
{
    // Built on the first call and then shared by the tests, which must not change it. Tests that
    // index it rely on the order: cave first, then pallot.
    static std::vector<GenScene> scenes{cave_scene(), pallot_scene()};
    return scenes;
}

TEST(GeneratedScenes, ChunkTreesAreWellFormed)
{
    // Only these ids are entered. Others, such as CHUNK_CAMERA and CHUNK_NODE_HEADER, are counted
    // and stepped over by their length; a container left out of this set would hide its children
    // from the counts below.
    const std::set<uint16_t> containers{CHUNK_MAIN,
                                        CHUNK_EDITOR,
                                        CHUNK_NAMED_OBJECT,
                                        CHUNK_MESH,
                                        CHUNK_FACES,
                                        CHUNK_LIGHT,
                                        CHUNK_MATERIAL,
                                        CHUNK_AMBIENT,
                                        CHUNK_DIFFUSE,
                                        CHUNK_SPECULAR,
                                        CHUNK_SHININESS,
                                        CHUNK_TEXTURE_MAP,
                                        CHUNK_REFLECTION_MAP,
                                        CHUNK_KEYFRAMER,
                                        CHUNK_NODE_OBJECT,
                                        CHUNK_NODE_CAMERA,
                                        CHUNK_NODE_CAMERA_TARGET,
                                        CHUNK_NODE_LIGHT,
                                        CHUNK_NODE_LIGHT_TARGET,
                                        CHUNK_NODE_SPOTLIGHT};
    for (const GenScene& g : generated()) {
        std::vector<uint8_t> b = tds_write_scene(g.scene);
        ASSERT_GT(b.size(), 29u);
        // Read at a fixed offset, not found by its id, so any change to the size of what is
        // written before it moves the byte and fails here.
        EXPECT_EQ(b[28], 3) << g.file;  // the version byte readers check
        std::multiset<uint16_t> ids;
        // Tells walk how many bytes of a container's own data come before its first child.
        auto data = [&](uint16_t id, size_t at) -> size_t {
            if (id == CHUNK_NAMED_OBJECT)
                return name_length(b, at);
            // A 2-byte count, then 8 bytes for each face: 10 faces take 82 bytes.
            if (id == CHUNK_FACES)
                return 2 + 8 * size_t(le16(b, at));
            if (id == CHUNK_LIGHT)
                return 12;
            return 0;
        };
        // Stops on a broken tree, because ids from a walk cut short would make the counts below
        // meaningless.
        ASSERT_TRUE(walk(b, 0, b.size(), ids, containers, data)) << g.file;
        // Ids are counted at whatever depth they occur, so the counts match the scene only if
        // nothing is dropped or written twice.
        EXPECT_EQ(ids.count(CHUNK_MESH), g.scene.objects.size());
        EXPECT_EQ(ids.count(CHUNK_LIGHT), g.scene.lights.size());
        EXPECT_EQ(ids.count(CHUNK_CAMERA), g.scene.cameras.size());
        EXPECT_EQ(ids.count(CHUNK_MATERIAL), g.scene.materials.size());
        EXPECT_EQ(ids.count(CHUNK_NODE_HEADER), g.scene.nodes.size());
    }
}

TEST(GeneratedScenes, SoundSizedAndTimed)
{
    struct Want {
        const char* file;
        uint32_t end;
    };
    // In the order of generated(), since the two are matched by index.
    const Want want[] = {{"cave.3ds", 670}, {"pallot.3ds", 300}};
    for (size_t i = 0; i < 2; i++) {
        const GenScene& g = generated()[i];
        EXPECT_EQ(g.file, want[i].file);
        std::vector<std::string> problems = tds_check_scene(g.scene);
        // One failure for each problem, with its text, so a single run lists them all.
        for (const std::string& p : problems)
            ADD_FAILURE() << g.file << ": " << p;
        EXPECT_EQ(g.scene.start_frame, 0u);
        EXPECT_EQ(g.scene.end_frame, want[i].end);
        size_t faces = 0;
        for (const TdsObject& o : g.scene.objects)
            faces += o.faces.size();
        // The limits apply to a whole scene, summed over its objects.
        EXPECT_GE(faces, 2000u) << g.file;
        EXPECT_LE(faces, 4500u) << g.file;
        ASSERT_FALSE(g.scene.cameras.empty()) << g.file;
    }
}

// The data builder is deterministic: a second build gives the same bytes.
TEST(GeneratedScenes, SameBytesEveryBuild)
{
    // Built anew instead of taken from generated(). State carried from one build to the next, such
    // as a random seed left running, would make the two differ.
    const GenScene again[] = {cave_scene(), pallot_scene()};
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(tds_write_scene(again[i].scene), tds_write_scene(generated()[i].scene))
            << again[i].file;
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(again[i].textures.size(), generated()[i].textures.size());
        for (size_t t = 0; t < again[i].textures.size(); t++)
            EXPECT_EQ(again[i].textures[t].pixels, generated()[i].textures[t].pixels)
                << again[i].textures[t].file;
    }
}

// Every map a material names is one of the scene's textures, written as the renderer's
// loader wants it: colour-mapped, 8 bits, 256 x 256, 24-bit map entries.
TEST(GeneratedScenes, EveryMapIsATextureOfTheScene)
{
    for (const GenScene& g : generated()) {
        std::set<std::string> files;
        for (const GenTexture& t : g.textures) {
            EXPECT_EQ(t.pixels.size(), 65536u) << t.file;
            files.insert(t.file);
            std::vector<uint8_t> f = tga_write_indexed(256, 256, t.pixels, data_palette());
            // A texture of the wrong size makes the writer return nothing, so this stops the test
            // before the header bytes are read.
            ASSERT_EQ(f.size(), 18u + 768u + 65536u);
            EXPECT_EQ(f[1], 1);
            EXPECT_EQ(f[7], 24);
            EXPECT_EQ(le16(f, 12), 256);
            EXPECT_EQ(le16(f, 14), 256);
            EXPECT_EQ(f[16], 8);
        }
        // Collected over all of the scene's materials, since one texture may serve several of
        // them.
        std::set<std::string> used;
        for (const TdsMaterial& m : g.scene.materials)
            for (const TdsMap* map : {&m.texture, &m.reflection, &m.bump})
                if (!map->file.empty()) {
                    EXPECT_TRUE(files.count(map->file))
                        << g.file << " " << m.name << " " << map->file;
                    EXPECT_LE(map->file.size(), 12u) << map->file;  // an 8.3 name
                    used.insert(map->file);
                }
        // Each used name was already checked to be a texture, so what this adds is the other
        // direction: no texture is left unused.
        EXPECT_EQ(used, files) << g.file << ": a texture no material uses";
    }
}

// The features the show's scenes are made to exercise.
TEST(GeneratedScenes, UseWhatTheEngineDraws)
{
    for (const GenScene& g : generated()) {
        const TdsScene& s = g.scene;
        // Each flag is set by the first match anywhere in the scene and starts again at false for
        // the next scene, so both scenes must show the common features on their own.
        bool dummy = false, morph = false, fov = false, roll = false, loop = false, tcb = false,
             ease = false, attenuated = false, reflect = false, texture = false, gouraud = false,
             unlit = false, hide = false, repeat = false, spot = false;
        for (const TdsNode& n : s.nodes) {
            dummy |= n.name == TDS_DUMMY_NAME;
            for (const TdsTrack& t : n.tracks) {
                morph |= t.chunk == CHUNK_TRACK_MORPH;
                hide |= t.chunk == CHUNK_TRACK_HIDE;
                // One key only sets a constant; it takes at least two for the value to be
                // animated, and the same goes for roll.
                fov |= t.chunk == CHUNK_TRACK_FOV && t.keys.size() > 1;
                roll |= t.chunk == CHUNK_TRACK_ROLL && t.keys.size() > 1;
                // Compared as a whole value, not as a bit, so a track with further flags set does
                // not count.
                loop |= t.flags == TDS_TRACK_LOOPS;
                repeat |= t.flags == TDS_TRACK_REPEATS;
                for (const TdsKey& k : t.keys) {
                    tcb |= k.tension != 0 || k.continuity != 0 || k.bias != 0;
                    ease |= k.ease_to != 0 || k.ease_from != 0;
                }
            }
        }
        for (const TdsLight& l : s.lights) {
            attenuated |= l.attenuate;
            spot |= l.spot;
        }
        std::set<std::string> textured, reflecting, plain;
        for (const TdsMaterial& m : s.materials) {
            // The first match decides: a material with both a texture and a reflection counts only
            // as textured. A bump map is not looked at, so a material with nothing else is plain.
            if (!m.texture.file.empty())
                textured.insert(m.name);
            else if (!m.reflection.file.empty())
                reflecting.insert(m.name);
            else
                plain.insert(m.name);
        }
        for (const TdsObject& o : s.objects)
            for (const TdsFaceGroup& gr : o.groups) {
                // Counted through the face groups, so a material that is defined but put on no
                // face does not satisfy the test.
                texture |= textured.count(gr.material) > 0;
                reflect |= reflecting.count(gr.material) > 0;
                gouraud |= plain.count(gr.material) > 0;
                // An unlit object counts only if one of its groups has a mapped material; with a
                // plain material it does not.
                unlit |= o.unlit && (textured.count(gr.material) || reflecting.count(gr.material));
            }
        EXPECT_TRUE(dummy && morph && fov && roll && loop && tcb && ease && attenuated && spot &&
                    reflect && texture && gouraud && unlit)
            << g.file << " dummy " << dummy << " morph " << morph << " fov " << fov << " roll "
            << roll << " loop " << loop << " tcb " << tcb << " ease " << ease << " attenuated "
            << attenuated << " spot " << spot << " reflect " << reflect << " texture " << texture
            << " gouraud " << gouraud << " unlit " << unlit;
        // Hide and repeat are left out of the joint check above because each is required of one
        // scene only.
        if (g.file == "cave.3ds") {
            EXPECT_TRUE(hide) << "the cave's wisp appears through a hide track";
        }
        if (g.file == "pallot.3ds") {
            EXPECT_TRUE(repeat) << "the bouncing ball repeats";
        }
    }
}

// The closed, convex objects are wound counter-clockwise seen from outside: every face
// turns its front away from the object's middle (the tunnel, seen from inside, is checked
// by rendering it).
TEST(GeneratedScenes, ClosedObjectsFaceOutward)
{
    const std::set<std::string> convex{"heart",   "wisp",  "gem1a",   "gem2b",  "gem3a",
                                       "pallo",   "ball1", "ball3",   "moon2a", "bouncer",
                                       "shifter", "cube",  "column1", "column6"};
    // Counts matches over both scenes. A listed object that is renamed or removed would otherwise
    // be skipped silently; the comparison at the end makes it a failure.
    size_t checked = 0;
    for (const GenScene& g : generated())
        for (const TdsObject& o : g.scene.objects) {
            if (!convex.count(o.name))
                continue;
            checked++;
            // The average of the vertices lies inside a convex shape, and so behind every outward
            // face. That does not hold for other shapes, which is why the list is limited to
            // convex ones.
            TdsVec mid;
            for (const TdsVec& v : o.vertices)
                mid = mid + v * (1.0f / o.vertices.size());
            for (const TdsFace& f : o.faces) {
                TdsVec a = o.vertices[f.a], b = o.vertices[f.b], c = o.vertices[f.c];
                // The corner order decides the sign: (0,0,0), (1,0,0), (0,1,0) gives a normal
                // along +z, towards a viewer who sees the corners run counter-clockwise.
                TdsVec n = mesh_cross(b - a, c - a);
                // Measured from the middle to the face's centre. The comparison is strict, so a
                // face without area, whose normal is zero, fails too.
                ASSERT_GT(mesh_dot(n, (a + b + c) * (1.0f / 3) - mid), 0)
                    << g.file << " " << o.name;
            }
        }
    EXPECT_EQ(checked, convex.size());
}

// An independent reader takes both files.
TEST(GeneratedScenes, AssimpReadsThem)
{
    // The tool is optional: without it the test is skipped, not failed.
    if (std::system("command -v assimp > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "assimp (assimp-utils) is not installed";
    for (const GenScene& g : generated()) {
        // A relative path, so the scene and the text output beside it are written to the working
        // directory and stay there after the test.
        std::string path = "assimp_" + g.file;
        ASSERT_TRUE(tds_save_scene(g.scene, path));
        std::string cmd = "assimp info " + path + " > " + path + ".txt 2>&1";
        // The status is checked only after the output has been read, so that a failure can print
        // what the tool said.
        int rc = std::system(cmd.c_str());
        std::FILE* f = std::fopen((path + ".txt").c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
        EXPECT_EQ(rc, 0) << out;
        // The text is searched as well, so an error that is printed counts even when the exit
        // status is 0.
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        EXPECT_EQ(out.find("Unable to load"), std::string::npos) << out;
        // The spaces are part of the match and follow the tool's column layout. Both scenes are
        // expected to have one camera.
        EXPECT_NE(out.find("Cameras:            1"), std::string::npos) << out;
    }
}

}  // namespace

// The world pass of the 3DS loader on small files written by the chunk writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <array>
#include <functional>
#include <vector>
#include <unistd.h>
#include <string>

#include "scene3d/chunk.h"
#include "scene3d/chunk_ids.h"
#include "scene3d/lib.h"
#include "tds_chunks.h"

namespace {

namespace fs = std::filesystem;

// Puts the file in a folder named after the process id, so two test processes running at once do
// not overwrite each other's files. Creating a folder that already exists is no error, so repeated
// calls are fine.
std::string temp_path(const std::string& name)
{
    fs::path dir = fs::temp_directory_path() / ("retrace_world_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

// A whole file: the usual head, whatever `body` writes into the editor chunk, the end.
std::string write_file(const std::string& name, const std::function<void(TdsWriter&)>& body,
                       uint32_t version = 3)
{
    TdsWriter w;
    // Leaves the main and editor chunks open, so whatever the body writes lands inside the editor
    // chunk.
    tds_begin_file(w, version);
    body(w);
    // A body may return with chunks still open, and several of the bad files do; this loop ends
    // them one at a time, which fills in their lengths. A body that clears w.open itself keeps the
    // placeholder lengths, because the loop then has nothing to do.
    while (!w.open.empty())
        tds_end(w);
    std::string path = temp_path(name);
    EXPECT_TRUE(tds_save(w, path));
    return path;
}

// Saves the bytes exactly as they stand, with no head added and no chunk closed, for files that
// must end too early.
std::string write_bytes(const std::string& name, const TdsWriter& w)
{
    std::string path = temp_path(name);
    EXPECT_TRUE(tds_save(w, path));
    return path;
}

// A mesh object: vertices given in file coordinates, faces as index triples.
void mesh(TdsWriter& w, const std::string& name, const std::vector<Vector>& verts,
          const std::vector<std::array<uint16_t, 4>>& faces,
          const std::function<void(TdsWriter&)>& inside_faces = {},
          const std::function<void(TdsWriter&)>& after = {})
{
    tds_begin(w, CHUNK_NAMED_OBJECT);
    tds_string(w, name);
    tds_begin(w, CHUNK_MESH);
    tds_begin(w, CHUNK_VERTICES);
    // The count field has 16 bits, so a list passed here must hold at most 65535 vertices; 65536
    // would be written as 0.
    tds_u16(w, static_cast<uint16_t>(verts.size()));
    for (const Vector& v : verts)
        tds_vector(w, v.x, v.y, v.z);
    tds_end(w);
    tds_begin(w, CHUNK_FACES);
    tds_u16(w, static_cast<uint16_t>(faces.size()));
    // Each face is four words: three vertex indices, then the face's flags.
    for (const auto& f : faces)
        for (uint16_t x : f)
            tds_u16(w, x);
    // Called before the face chunk is ended, so what it writes nests inside the face list, where
    // face material groups belong.
    if (inside_faces)
        inside_faces(w);
    tds_end(w);
    // Called after the face list but inside the mesh chunk, the place for mapping coordinates, the
    // mesh matrix and the unlit mark.
    if (after)
        after(w);
    tds_end(w);
    tds_end(w);
}

// Writes the name first and runs `more` before the material chunk is ended, so colours,
// percentages and maps nest inside the material.
void material(TdsWriter& w, const std::string& name,
              const std::function<void(TdsWriter&)>& more = {})
{
    tds_begin(w, CHUNK_MATERIAL);
    tds_begin(w, CHUNK_MATERIAL_NAME);
    tds_string(w, name);
    tds_end(w);
    if (more)
        more(w);
    tds_end(w);
}

// The colour chunk itself does not say which colour it holds; that comes from the container around
// it, so the two are written as a pair.
void colour_bytes(TdsWriter& w, uint16_t container, uint8_t r, uint8_t g, uint8_t b)
{
    tds_begin(w, container);
    tds_begin(w, CHUNK_COLOR_BYTES);
    tds_u8(w, r);
    tds_u8(w, g);
    tds_u8(w, b);
    tds_end(w);
    tds_end(w);
}

// Values are whole percent and the loader scales them by 0.01, so 50 in the file is expected as
// 0.5 in the material.
void percentage(TdsWriter& w, uint16_t container, uint16_t v)
{
    tds_begin(w, container);
    tds_begin(w, CHUNK_PERCENT);
    tds_u16(w, v);
    tds_end(w);
    tds_end(w);
}

// The two vectors are position and target, followed by the roll and the lens. The loader swaps y
// and z, so position (1, 2, 3) is read back with y = 3 and target (4, 5, 6) with z = 5.
void camera(TdsWriter& w, const std::string& name, float lens)
{
    tds_begin(w, CHUNK_NAMED_OBJECT);
    tds_string(w, name);
    tds_begin(w, CHUNK_CAMERA);
    tds_vector(w, 1, 2, 3);
    tds_vector(w, 4, 5, 6);
    tds_float(w, 7.5f);
    tds_float(w, lens);
    tds_end(w);
    tds_end(w);
}

// In file coordinates: the last vertex, (0, 1, 0), is (0, 0, 1) once loaded.
const std::vector<Vector> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// Gives each test a newly allocated scene and the library in its initial state. Tests that load
// several files in a row free the world between successful loads; a failed load must leave
// world_head null by itself, and many tests check that.
class World : public ::testing::Test {
protected:
    Scene* scene = nullptr;

    void SetUp() override
    {
        lib_init(0);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use scene
        // without checking it.
        ASSERT_EQ(lib_alloc_scene(scene), 0u);
    }
    void TearDown() override
    {
        // Comes first, so that a test stopped while allocations were set to fail does not pass
        // that setting on to the next one.
        lib_fail_allocations_after(-1);
        // The world goes before the scene that owns its list, and the library is shut down last.
        lib_free_world(scene);
        lib_release(scene);
        lib_done();
    }
    uint32_t load(const std::string& path) { return lib_load_world(path.c_str(), scene); }

    // Looks a record up by name in the fixture's scene and returns null when there is none. The
    // cast is unchecked: T has to be the type of record that carries this name.
    template <typename T>
    T* find(const char* name)
    {
        // The lookup works on the active scene, which may be another one or none, so the fixture's
        // scene is swapped in for the call. Putting the old one back matters to the tests that
        // check which scene a load leaves active.
        Scene* keep = lib_state.active_scene;
        lib_state.active_scene = scene;
        WorldNode* node = nullptr;
        lib_find_by_name(name, node);
        lib_state.active_scene = keep;
        return node ? static_cast<T*>(node->record) : nullptr;
    }
    // Walks the linked list from its head, so the built-in default material counts as a node too.
    int count_nodes()
    {
        int n = 0;
        for (WorldNode* p = scene->world_head; p; p = p->next)
            ++n;
        return n;
    }
};

TEST_F(World, FormatSelection)
{
    auto body = [](TdsWriter& w) { mesh(w, "tri", kTriangle, {{0, 1, 2, 0}}); };
    // Three spellings of the extension show that case does not matter.
    for (const char* name : {"a.3ds", "b.3DS", "c.3Ds"}) {
        EXPECT_EQ(load(write_file(name, body)), 0u) << name;
        lib_free_world(scene);
    }
    // The folders of a path take no part in the extension.
    fs::create_directories(temp_path("dir.v2"));
    EXPECT_EQ(load(write_file("dir.v2/d.3ds", body)), 0u);
    lib_free_world(scene);

    // A marker value: it tells whether a refused load had already begun to reset the scene. A
    // wrong extension must leave the 5 alone, while a missing .3ds file is noticed after the
    // reset.
    scene->start_frame = 5;
    EXPECT_EQ(load(temp_path("absent.obj")), ERR_FORMAT);  // before the file is opened
    EXPECT_EQ(scene->start_frame, 5.0f);                   // nothing changed
    EXPECT_EQ(load(temp_path("noextension")), ERR_FORMAT);
    EXPECT_EQ(load(temp_path("two.dots.3ds")), ERR_FORMAT);  // the text after the first '.'
    EXPECT_EQ(load(temp_path("absent.3ds")), ERR_NO_FILE);
    EXPECT_EQ(scene->start_frame, 0.0f);  // cleared before the open failed
    fs::create_directories(temp_path("folder.3ds"));
    EXPECT_EQ(load(temp_path("folder.3ds")), ERR_NO_FILE);  // opens, but is not a file
    EXPECT_EQ(lib_load_world(nullptr, scene), ERR_FORMAT);
    // Over bytes the name still picks the format.
    const uint8_t none[1] = {0};
    // The size passed is 0; the array has one element because standard C++ has no arrays of length
    // zero. The first name fails on its extension, the second passes that test and fails because
    // there is nothing to read.
    EXPECT_EQ(lib_load_world_bytes("absent.obj", none, 0, scene), ERR_FORMAT);
    EXPECT_EQ(lib_load_world_bytes("EMPTY.3DS", none, 0, scene), ERR_CORRUPTED);
}

TEST_F(World, VersionAndShortFiles)
{
    auto body = [](TdsWriter& w) { mesh(w, "tri", kTriangle, {{0, 1, 2, 0}}); };
    // Version 1 is refused while 2 loads; the other tests use the default of 3.
    EXPECT_EQ(load(write_file("v1.3ds", body, 1)), ERR_VERSION);
    EXPECT_EQ(load(write_file("v2.3ds", body, 2)), 0u);
    lib_free_world(scene);
    TdsWriter w;
    tds_begin_file(w);
    // Offsets 0 to 27 remain, and offset 28, where the version is read, is gone.
    w.bytes.resize(28);  // one byte short of the version
    EXPECT_EQ(load(write_bytes("short.3ds", w)), ERR_CORRUPTED);
    EXPECT_EQ(load(write_bytes("empty.3ds", TdsWriter{})), ERR_CORRUPTED);
    EXPECT_EQ(scene->world_head, nullptr);
}

TEST_F(World, UnknownChunkIsSkippedWithItsChildren)
{
    std::string path = write_file("unknown.3ds", [](TdsWriter& w) {
        // 0x9999 has no handler, so its whole length must be passed over. A reader that looked
        // inside would take 0xDEADBEEF for a chunk header.
        tds_begin(w, 0x9999);
        tds_u32(w, 0xDEADBEEF);  // data of its own that is not a chunk
        material(w, "hidden");
        tds_end(w);
        material(w, "seen");
    });
    ASSERT_EQ(load(path), 0u);
    EXPECT_EQ(find<Material>("hidden"), nullptr);
    ASSERT_NE(find<Material>("seen"), nullptr);
    // The default material holds id 0. Had "hidden" been read it would have taken 1 and this one
    // 2, so the id also shows that nothing was counted inside the skipped chunk.
    EXPECT_EQ(find<Material>("seen")->id, 1);
}

TEST_F(World, MeshWithoutMaterialsUsesTheDefault)
{
    ASSERT_EQ(load(write_file("plain.3ds",
                              [](TdsWriter& w) {
                                  // The flags are 4 + 8 + 16 = 28. Bits 3 and 4 move down to bits
                                  // 0 and 1, giving 3, and bit 2 is dropped.
                                  mesh(w, "tri", kTriangle, {{0, 1, 2, 8 | 16 | 4}});
                              })),
              0u);
    Material* def = find<Material>("$$DEFAULT$$");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->id, 0);
    EXPECT_EQ(def->diffuse.r, 0.5f);
    EXPECT_EQ(def->specular.g, 1.0f);
    EXPECT_EQ(def->shininess, 1.0f);
    EXPECT_EQ(def->shininess_strength, 1.0f);
    // The default material heads the list, ahead of anything read from the file.
    EXPECT_EQ(scene->world_head->record, def);
    Object* o = find<Object>("tri");
    ASSERT_NE(o, nullptr);
    // Materials and objects draw ids from one counter: the default material took 0, so the object
    // gets 1.
    EXPECT_EQ(o->id, 1);
    EXPECT_EQ(o->parent, -1);
    ASSERT_EQ(o->face_count, 1);
    EXPECT_EQ(o->faces[0].material, def);
    EXPECT_EQ(o->faces[0].material_id, 0);
    EXPECT_EQ(o->faces[0].flags, 3u);  // bits 3 and 4 of the file's flags
    // Faces point straight into the object's own vertex array, so that array must not move or be
    // replaced once faces exist.
    EXPECT_EQ(o->faces[0].c, &o->vertices[2]);
    // (x, y, z) of the file is (x, z, y) here.
    EXPECT_EQ(o->vertices[2].position.y, 0.0f);
    EXPECT_EQ(o->vertices[2].position.z, 1.0f);
}

TEST_F(World, FullMaterialObjectLightAndCamera)
{
    std::string path = write_file("full.3ds", [](TdsWriter& w) {
        material(w, "red", [](TdsWriter& w) {
            // Colours in bytes are scaled by 1/255, so these become 1, 0 and about 0.2. The
            // diffuse colour that follows uses the float form, which is taken as it is.
            colour_bytes(w, 0xA010, 255, 0, 51);
            tds_begin(w, CHUNK_DIFFUSE);
            tds_begin(w, CHUNK_COLOR_FLOAT);
            tds_vector(w, 0.25f, 0.5f, 0.75f);
            tds_end(w);
            tds_end(w);
            colour_bytes(w, 0xA030, 0, 255, 0);
            percentage(w, 0xA040, 50);
            percentage(w, 0xA041, 25);
            percentage(w, 0xA050, 10);
            percentage(w, 0xA052, 20);
            percentage(w, 0xA053, 30);
            percentage(w, 0xA084, 40);
            tds_empty(w, CHUNK_TWO_SIDED);
            tds_empty(w, CHUNK_WIREFRAME);
            tds_begin(w, CHUNK_SHADING);
            tds_u16(w, 3);
            tds_end(w);
            // Not inside a map container: read and dropped.
            tds_begin(w, CHUNK_MAP_FILE);
            tds_string(w, "stray.tga");
            tds_end(w);
            // The container decides which map the file name goes to. The texture map must stay
            // without a name, although "stray.tga" was read just before.
            tds_begin(w, CHUNK_REFLECTION_MAP);
            tds_begin(w, CHUNK_MAP_FILE);
            tds_string(w, "env.tga");
            tds_end(w);
            tds_begin(w, CHUNK_MAP_FLAGS);
            // 0x0A has two bits set, 2 and 8, and both flags, mirror and negative, must come out.
            tds_u16(w, 0x0A);
            tds_end(w);
            tds_begin(w, CHUNK_MAP_U_SCALE);
            tds_float(w, 2.0f);
            tds_end(w);
            tds_begin(w, CHUNK_MAP_ANGLE);
            tds_float(w, 0.5f);
            tds_end(w);
            tds_end(w);
        });
        // Face 0 lies in the file's z = 0 plane and face 1 leaves it through the last vertex, so
        // the two faces have different normals.
        mesh(
            w, "quad", {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 6}}, {{0, 1, 2, 0}, {0, 2, 3, 0}},
            [](TdsWriter& w) {
                tds_begin(w, CHUNK_FACE_MATERIAL);
                tds_string(w, "red");
                // A count of one, then face index 1. Face 0 is in no group and must keep the
                // default material.
                tds_u16(w, 1);
                tds_u16(w, 1);
                tds_end(w);
            },
            [](TdsWriter& w) {
                tds_begin(w, CHUNK_MAPPING);
                // Two pairs for four vertices: a list shorter than the vertex list is accepted.
                // Vertex 0 gets (0.5, 0.25), vertex 1 gets (1, 0.75), and the rest stay at 0.
                tds_u16(w, 2);
                tds_float(w, 0.5f);
                tds_float(w, 0.25f);
                tds_float(w, 1.0f);
                tds_float(w, 0.75f);
                tds_end(w);
                tds_empty(w, CHUNK_UNLIT);
            });
        tds_begin(w, CHUNK_NAMED_OBJECT);
        tds_string(w, "spot");
        tds_begin(w, CHUNK_LIGHT);
        tds_vector(w, 10, 20, 30);
        tds_begin(w, CHUNK_COLOR_FLOAT);
        tds_vector(w, 1.0f, 0.5f, 0.0f);
        tds_end(w);
        tds_begin(w, CHUNK_SPOTLIGHT);
        tds_vector(w, 1, 2, 3);
        // Both cone values are full angles in degrees. The loader keeps the cosine of half of
        // each: cos 15 is 0.96593 for the hotspot and cos 30 is 0.86603 for the falloff.
        tds_float(w, 30.0f);
        tds_float(w, 60.0f);
        tds_end(w);
        tds_empty(w, CHUNK_ATTENUATION);
        tds_begin(w, CHUNK_LIGHT_EXCLUDE);
        // The light refers to an object by name; the loaded light holds that object's id, 2,
        // instead.
        tds_string(w, "quad");
        tds_end(w);
        tds_begin(w, CHUNK_INNER_RANGE);
        tds_float(w, 100.0f);
        tds_end(w);
        tds_begin(w, CHUNK_OUTER_RANGE);
        tds_float(w, 500.0f);
        tds_end(w);
        tds_end(w);
        tds_end(w);
        camera(w, "cam50", 50.0f);
        camera(w, "cam100", 100.0f);
        camera(w, "cam28", 28.0f);
    });
    // Set before the load, because this test also checks the face and vertex normals.
    lib_init(LIB_NORMALS);
    ASSERT_EQ(load(path), 0u);
    // The default material, "red", "quad", "spot" and the three cameras.
    EXPECT_EQ(count_nodes(), 7);

    Material* m = find<Material>("red");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 1);
    EXPECT_EQ(m->ambient.r, 1.0f);
    // The comparison is exact, so the expected value is written as a product with 1/255; a plain
    // 0.2 could differ in the last bit.
    EXPECT_EQ(m->ambient.b, 51 * (1.0f / 255.0f));
    EXPECT_EQ(m->diffuse.g, 0.5f);
    EXPECT_EQ(m->specular.g, 1.0f);
    EXPECT_EQ(m->shininess, 50 * 0.01f);
    EXPECT_EQ(m->shininess_strength, 0.25f);
    EXPECT_EQ(m->transparency, 10 * 0.01f);
    EXPECT_EQ(m->trans_falloff, 20 * 0.01f);
    EXPECT_EQ(m->reflection_blur, 30 * 0.01f);
    EXPECT_EQ(m->self_illumination, 40 * 0.01f);
    EXPECT_EQ(m->flags, MAT_TWOSIDED | MAT_WIREFRAME);
    EXPECT_EQ(m->shading, SHADE_PHONG);
    ASSERT_NE(m->reflection_map.filename, nullptr);
    EXPECT_STREQ(m->reflection_map.filename, "env.tga");
    EXPECT_EQ(m->reflection_map.flags, MAP_MIRROR | MAP_NEGATIVE);
    EXPECT_EQ(m->reflection_map.u_scale, 2.0f);
    EXPECT_EQ(m->reflection_map.angle, 0.5f);
    EXPECT_EQ(m->texture_map.filename, nullptr);

    Object* o = find<Object>("quad");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->id, 2);
    EXPECT_EQ(o->flags, OBJ_UNLIT);
    EXPECT_EQ(o->faces[0].material, find<Material>("$$DEFAULT$$"));
    EXPECT_EQ(o->faces[1].material, m);
    EXPECT_EQ(o->faces[1].material_id, 1);
    EXPECT_EQ(o->vertices[1].u, 1.0f);
    EXPECT_EQ(o->vertices[1].v, 0.75f);
    EXPECT_EQ(o->vertices[2].u, 0.0f);
    // Bounds in our coordinates: the file's (0..2, 0..4, 0..6) is x 0..2, y 0..6, z 0..4.
    EXPECT_EQ(o->box_max.y, 6.0f);
    EXPECT_EQ(o->box_max.z, 4.0f);
    // The centre is the middle of the box: 2/2, 6/2 and 4/2 give (1, 3, 2). The radius checked
    // below is the distance from there to vertex 0 at the origin, the square root of 14.
    EXPECT_EQ(o->bound_centre.x, 1.0f);
    EXPECT_EQ(o->bound_centre.y, 3.0f);
    EXPECT_EQ(o->bound_centre.z, 2.0f);
    EXPECT_FLOAT_EQ(o->bound_radius, std::sqrt(1.0f + 9.0f + 4.0f));
    // Face 0 lies in our y = 0 plane: (a - b) x (b - c) points along -y, normalised.
    EXPECT_EQ(o->faces[0].normal.x, 0.0f);
    // In loaded coordinates a = (0, 0, 0), b = (2, 0, 0) and c = (2, 0, 4). So a - b = (-2, 0, 0)
    // and b - c = (0, 0, -4), whose cross product is (0, -8, 0), or (0, -1, 0) at unit length.
    EXPECT_EQ(o->faces[0].normal.y, -1.0f);
    EXPECT_EQ(o->vertices[1].normal.y, -1.0f);  // only face 0 touches vertex 1
    // Both faces share vertex 0, so its normal combines two directions. Its length is checked with
    // a tolerance because rounding may leave it slightly off 1.
    EXPECT_NEAR(vec_length(o->vertices[0].normal), 1.0f, 1e-6f);

    Light* l = find<Light>("spot");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->id, 3);
    EXPECT_EQ(l->type, LIGHT_SPOT | LIGHT_ATTENUATE);
    EXPECT_EQ(l->position.y, 30.0f);
    EXPECT_EQ(l->target.z, 2.0f);
    EXPECT_NEAR(l->hotspot, 0.96593f, 1e-5f);
    EXPECT_NEAR(l->falloff, 0.86603f, 1e-5f);
    // The falloff cosine is smaller than the hotspot cosine, so the factor is negative, here about
    // -10.
    EXPECT_EQ(l->cone_factor, 1.0f / (l->falloff - l->hotspot));
    EXPECT_EQ(l->color.g, 0.5f);
    ASSERT_EQ(l->exclude_count, 1u);
    EXPECT_EQ(l->exclude[0], 2);
    EXPECT_EQ(l->inner_range, 100.0f);
    EXPECT_EQ(l->outer_range, 500.0f);
    EXPECT_EQ(l->parent, -1);
    EXPECT_EQ(l->target_parent, -1);

    struct CamCase {
        const char* name;
        float fov;
        int32_t id;
    };
    // Ids 4 to 6 continue after the light's 3, in the order the cameras stand in the file.
    for (const CamCase& c : {CamCase{"cam50", 46.0f, 4}, CamCase{"cam100", 24.0f, 5},
                             CamCase{"cam28", 76.36364f, 6}}) {
        Camera* cam = find<Camera>(c.name);
        ASSERT_NE(cam, nullptr) << c.name;
        EXPECT_EQ(cam->fov, c.fov) << c.name;
        EXPECT_EQ(cam->id, c.id);
        EXPECT_EQ(cam->roll, 7.5f);
        EXPECT_EQ(cam->position.y, 3.0f);
        EXPECT_EQ(cam->target.z, 5.0f);
    }
}

TEST_F(World, MeshMatrixMovesVerticesIntoTheObjectFrame)
{
    // The vertices are the file origin (1, 2, 3) plus one unit along the file's x, y and z.
    // Every vector is swapped (x, z, y); the rows are X', Z', Y', each divided by its
    // squared length, applied to v - O'. The pivot is the origin, swapped.
    struct Case {
        const char* what;
        Vector axes[3];      // X, Y, Z as in the file
        Vector expected[3];  // the three vertices afterwards
    };
    const Case cases[] = {
        // Axes scaled by 2: a vertex at origin + 2 X would land at x = 1.
        {"scaled axes",
         {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}},
         {{0.5f, 0, 0}, {0, 0, 0.5f}, {0, 0.5f, 0}}},
        // A quarter turn about the file's z: X' = (0, 0, 1), Z' = (0, 1, 0), Y' = (-1, 0, 0).
        // Unlike the diagonal case, this one tells the swapped rows from the unswapped ones.
        {"quarter turn", {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        std::string path = write_file("matrix.3ds", [&](TdsWriter& w) {
            // Vertex i is the origin plus one unit along file axis i, so the three results show
            // where each axis goes.
            mesh(w, "m", {{2, 2, 3}, {1, 3, 3}, {1, 2, 4}}, {{0, 1, 2, 0}}, {}, [&](TdsWriter& w) {
                tds_begin(w, CHUNK_MESH_MATRIX);
                for (const Vector& a : c.axes)
                    tds_vector(w, a.x, a.y, a.z);
                // The origin comes after the three axes, as the fourth vector of the chunk.
                tds_vector(w, 1, 2, 3);
                tds_end(w);
            });
        });
        ASSERT_EQ(load(path), 0u) << c.what;
        Object* o = find<Object>("m");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->pivot.x, 1.0f) << c.what;
        EXPECT_EQ(o->pivot.y, 3.0f) << c.what;
        EXPECT_EQ(o->pivot.z, 2.0f) << c.what;
        // Vertex 0 traced through the quarter turn: v - O' is (1, 0, 0) after the swap. Its
        // products with X' = (0, 0, 1), Z' = (0, 1, 0) and Y' = (-1, 0, 0) are 0, 0 and -1, which
        // is the expected (0, 0, -1). With scaled axes X' is (2, 0, 0) / 4, and the same vertex
        // gives x = 0.5.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(o->vertices[i].position.x, c.expected[i].x) << c.what << " " << i;
            EXPECT_EQ(o->vertices[i].position.y, c.expected[i].y) << c.what << " " << i;
            EXPECT_EQ(o->vertices[i].position.z, c.expected[i].z) << c.what << " " << i;
        }
        // Both cases load an object named "m" into the same scene, so the first must be gone
        // before the second is looked up.
        lib_free_world(scene);
    }
}

TEST_F(World, EnclosingIdIsNotRestoredAfterANestedContainer)
{
    // A colour chunk that follows 0xA020 at the material's level still sees 0xA020.
    ASSERT_EQ(load(write_file("enclosing.3ds",
                              [](TdsWriter& w) {
                                  material(w, "m", [](TdsWriter& w) {
                                      // Sets the diffuse colour to black first. The loose colour
                                      // chunk after it then overwrites it, so 0.125 rather than 0
                                      // shows which container the loader still had in mind.
                                      colour_bytes(w, 0xA020, 0, 0, 0);
                                      tds_begin(w, CHUNK_COLOR_FLOAT);
                                      tds_vector(w, 0.125f, 0.25f, 0.5f);
                                      tds_end(w);
                                  });
                              })),
              0u);
    EXPECT_EQ(find<Material>("m")->diffuse.r, 0.125f);
}

TEST_F(World, LongNamesAreCut)
{
    std::string long_name(100, 'n');
    ASSERT_EQ(load(write_file("long.3ds",
                              [&](TdsWriter& w) {
                                  mesh(w, long_name, kTriangle, {{0, 1, 2, 0}});
                                  // Shows that the reader passes over the whole name, not just the
                                  // 63 characters it keeps. If it stopped there, the other 37
                                  // would be read as the next chunk and the material would not be
                                  // found.
                                  material(w, "after");
                              })),
              0u);
    EXPECT_NE(find<Object>(std::string(63, 'n').c_str()), nullptr);
    EXPECT_NE(find<Material>("after"), nullptr);
}

TEST_F(World, EmptyListsAreAccepted)
{
    ASSERT_EQ(load(write_file("emptylists.3ds", [](TdsWriter& w) { mesh(w, "nothing", {}, {}); })),
              0u);
    Object* o = find<Object>("nothing");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->vertex_count, 0);
    EXPECT_EQ(o->face_count, 0);
    // With no vertices there is nothing to bound, and the radius must still be a plain 0.
    EXPECT_EQ(o->bound_radius, 0.0f);
}

TEST_F(World, NamesTheFileRefersToMustExist)
{
    EXPECT_EQ(load(write_file("nomat.3ds",
                              [](TdsWriter& w) {
                                  mesh(w, "tri", kTriangle, {{0, 1, 2, 0}}, [](TdsWriter& w) {
                                      tds_begin(w, CHUNK_FACE_MATERIAL);
                                      tds_string(w, "nosuch");
                                      // The group lists no faces at all; the unknown name alone is
                                      // enough to refuse the file.
                                      tds_u16(w, 0);
                                      tds_end(w);
                                  });
                              })),
              ERR_INTERNAL);
    // A face material must name a material, not just any record.
    EXPECT_EQ(load(write_file("objmat.3ds",
                              [](TdsWriter& w) {
                                  mesh(w, "tri", kTriangle, {{0, 1, 2, 0}}, [](TdsWriter& w) {
                                      tds_begin(w, CHUNK_FACE_MATERIAL);
                                      // The group uses the name of the mesh itself, which belongs
                                      // to an object and not to a material.
                                      tds_string(w, "tri");
                                      tds_u16(w, 1);
                                      tds_u16(w, 0);
                                      tds_end(w);
                                  });
                              })),
              ERR_INTERNAL);
    EXPECT_EQ(load(write_file("noexcl.3ds",
                              [](TdsWriter& w) {
                                  tds_begin(w, CHUNK_NAMED_OBJECT);
                                  tds_string(w, "l");
                                  tds_begin(w, CHUNK_LIGHT);
                                  tds_vector(w, 0, 0, 0);
                                  tds_begin(w, CHUNK_LIGHT_EXCLUDE);
                                  // The object, light and exclude chunks are left open here, and
                                  // write_file ends them. The file is therefore well formed and
                                  // fails on the name alone.
                                  tds_string(w, "nosuch");
                              })),
              ERR_INTERNAL);
    // Holds after three refused loads in a row: none left part of its world behind.
    EXPECT_EQ(scene->world_head, nullptr);
}

// Files that must be refused with 3, each written by a small function.
struct BadCase {
    const char* name;
    // Runs with the editor chunk open and may leave chunks unfinished or patch lengths that are
    // already written.
    std::function<void(TdsWriter&)> body;
};

TEST_F(World, CorruptedFilesGiveThree)
{
    const BadCase cases[] = {
        {"length below six",
         [](TdsWriter& w) {
             tds_begin(w, 0x9999);
             tds_end(w);
             // A chunk's length counts its own six-byte header, two for the id and four for the
             // length, so 3 would end inside the header. The chunk is empty, which puts its length
             // field in the last four bytes.
             tds_patch_u32(w, w.bytes.size() - 4, 3);
         }},
        {"length zero",
         [](TdsWriter& w) {
             tds_u16(w, 0xAFFF);
             // A length of 0 would leave a reader at the same chunk for ever if it were accepted.
             tds_u32(w, 0);
         }},
        {"chunk past its container",
         [](TdsWriter& w) {
             tds_begin(w, CHUNK_MATERIAL);
             tds_begin(w, CHUNK_MATERIAL_NAME);
             tds_string(w, "m");
             tds_end(w);
             tds_end(w);
             // The name chunk ends with four bytes of length and the two bytes "m" and NUL, so its
             // length field starts six bytes before the end.
             tds_patch_u32(w, w.bytes.size() - 2 - 4, 200);  // 0xA000 longer than 0xAFFF
         }},
        {"chunk past the end of the file",
         [](TdsWriter& w) {
             tds_begin(w, 0x9999);
             tds_u32(w, 1);
             w.open.clear();               // leave every length as a placeholder...
             tds_patch_u32(w, 2, 100000);  // ...and the main chunk far too long
         }},
        {"truncated header", [](TdsWriter& w) { tds_u16(w, 0x4000); }},
        {"name without NUL",
         [](TdsWriter& w) {
             tds_begin(w, CHUNK_MATERIAL);
             tds_begin(w, CHUNK_MATERIAL_NAME);
             // Three letters and no terminator: the search for the end of the name must stop at
             // the end of the chunk.
             tds_bytes(w, "abc", 3);
         }},
        {"vertex index out of range",
         [](TdsWriter& w) {
             // The triangle has vertices 0 to 2, so 3 is the first index outside it.
             mesh(w, "t", kTriangle, {{0, 1, 3, 0}});
         }},
        {"face index out of range",
         [](TdsWriter& w) {
             material(w, "m");
             mesh(w, "t", kTriangle, {{0, 1, 2, 0}}, [](TdsWriter& w) {
                 tds_begin(w, CHUNK_FACE_MATERIAL);
                 tds_string(w, "m");
                 tds_u16(w, 1);
                 // A count of one, then index 1 in a mesh whose single face has index 0.
                 tds_u16(w, 1);
                 tds_end(w);
             });
         }},
        {"more mapping coordinates than vertices",
         [](TdsWriter& w) {
             mesh(w, "t", kTriangle, {{0, 1, 2, 0}}, {}, [](TdsWriter& w) {
                 tds_begin(w, CHUNK_MAPPING);
                 // The chunk really holds its four pairs, so the length is right; the refusal has
                 // to come from comparing 4 with the mesh's three vertices.
                 tds_u16(w, 4);
                 for (int i = 0; i < 8; ++i)
                     tds_float(w, 0);
                 tds_end(w);
             });
         }},
        {"faces before vertices",
         [](TdsWriter& w) {
             tds_begin(w, CHUNK_NAMED_OBJECT);
             tds_string(w, "t");
             tds_begin(w, CHUNK_MESH);
             tds_begin(w, CHUNK_FACES);
             // One face of four zero words. Even index 0 is out of range while the mesh has no
             // vertices.
             tds_u16(w, 1);
             for (int i = 0; i < 4; ++i)
                 tds_u16(w, 0);
         }},
        {"second vertex list",
         [](TdsWriter& w) {
             mesh(w, "t", kTriangle, {{0, 1, 2, 0}}, {}, [](TdsWriter& w) {
                 tds_begin(w, CHUNK_VERTICES);
                 // Even an empty second list is refused; the faces already point into the first
                 // one.
                 tds_u16(w, 0);
                 tds_end(w);
             });
         }},
        {"vertex count larger than the chunk",
         [](TdsWriter& w) {
             tds_begin(w, CHUNK_NAMED_OBJECT);
             tds_string(w, "t");
             tds_begin(w, CHUNK_MESH);
             tds_begin(w, CHUNK_VERTICES);
             // The count asks for 65535 x 12 = 786420 bytes, while the chunk holds a single vector
             // of 12.
             tds_u16(w, 65535);
             tds_vector(w, 0, 0, 0);
         }},
        {"face count larger than the chunk",
         [](TdsWriter& w) {
             tds_begin(w, CHUNK_NAMED_OBJECT);
             tds_string(w, "t");
             tds_begin(w, CHUNK_MESH);
             tds_begin(w, CHUNK_VERTICES);
             tds_u16(w, 0);
             tds_end(w);
             tds_begin(w, CHUNK_FACES);
             // A thousand faces need 8000 bytes and none follow. The empty vertex list before it
             // is allowed, as EmptyListsAreAccepted shows.
             tds_u16(w, 1000);
         }},
        {"truncated camera",
         [](TdsWriter& w) {
             tds_begin(w, CHUNK_NAMED_OBJECT);
             tds_string(w, "c");
             tds_begin(w, CHUNK_CAMERA);
             // The target, roll and lens are left out: 12 bytes are present where a camera has 32.
             tds_vector(w, 0, 0, 0);
         }},
        {"nesting deeper than 64 levels",
         [](TdsWriter& w) {
             // The editor chunk is a known container, so the reader goes down a level for each
             // one; an unknown id would be skipped whole and would not test the depth.
             for (int i = 0; i < 200; ++i)
                 tds_begin(w, CHUNK_EDITOR);
         }},
    };
    for (const BadCase& c : cases) {
        std::string path = write_file("bad.3ds", c.body);
        EXPECT_EQ(load(path), ERR_CORRUPTED) << c.name;
        EXPECT_EQ(scene->world_head, nullptr) << c.name;
    }
}

TEST_F(World, NestingWithinTheLimitLoads)
{
    ASSERT_EQ(load(write_file("nested.3ds",
                              [](TdsWriter& w) {
                                  // With the main and editor chunks of the head, the material and
                                  // its name, the depth comes to 54, below the limit of 64.
                                  for (int i = 0; i < 50; ++i)
                                      tds_begin(w, CHUNK_EDITOR);
                                  material(w, "deep");
                              })),
              0u);
    EXPECT_NE(find<Material>("deep"), nullptr);
}

TEST_F(World, FailureRestoresTheActiveSceneAndFreesTheWorld)
{
    Scene other{};
    // Another scene is active before the load, so a load that forgot to restore it would be
    // noticed, whether it failed or succeeded.
    lib_set_active_scene(&other);
    EXPECT_EQ(load(write_file("bad_index.3ds",
                              [](TdsWriter& w) {
                                  material(w, "m");
                                  mesh(w, "t", kTriangle, {{0, 1, 9, 0}});
                              })),
              ERR_CORRUPTED);
    EXPECT_EQ(lib_state.active_scene, &other);
    EXPECT_EQ(scene->world_head, nullptr);
    EXPECT_EQ(load(write_file("good.3ds", [](TdsWriter& w) { material(w, "m"); })), 0u);
    EXPECT_EQ(lib_state.active_scene, &other);
    // Leaves no scene active. Freeing the world and loading again must both work in that state,
    // and TearDown calls lib_done a second time.
    lib_done();
    EXPECT_EQ(lib_free_world(scene), 0u);
    EXPECT_EQ(load(write_file("good.3ds", [](TdsWriter& w) { material(w, "m"); })), 0u);
    EXPECT_EQ(lib_state.active_scene, scene);  // none before: the loaded one stays
}

TEST_F(World, MemoryExhaustionAnywhereGivesOne)
{
    std::string path = write_file("memory.3ds", [](TdsWriter& w) {
        material(w, "m", [](TdsWriter& w) {
            tds_begin(w, CHUNK_TEXTURE_MAP);
            tds_begin(w, CHUNK_MAP_FILE);
            tds_string(w, "t.tga");
        });
        // The lambda leaves three chunks open and material() ends the innermost one, so the
        // material and its texture map remain. Two more ends bring the writer back to the main and
        // editor chunks.
        while (w.open.size() > 2)
            tds_end(w);
        mesh(w, "t", kTriangle, {{0, 1, 2, 0}});
        tds_begin(w, CHUNK_NAMED_OBJECT);
        tds_string(w, "l");
        tds_begin(w, CHUNK_LIGHT);
        tds_vector(w, 0, 0, 0);
        tds_begin(w, CHUNK_LIGHT_EXCLUDE);
        tds_string(w, "t");
        tds_end(w);
        tds_end(w);
        tds_end(w);
        camera(w, "c", 50);
    });
    // A load without injected failures comes first, so the errors below cannot come from the file
    // itself.
    ASSERT_EQ(load(path), 0u);
    lib_free_world(scene);
    // Every allocation of a successful load, made to fail in turn.
    int failures = 0;
    // With n = 0 the first allocation fails, and each round lets one more through. The loop ends
    // at the first n that is enough for the whole load.
    for (long n = 0; n < 100; ++n) {
        lib_fail_allocations_after(n);
        uint32_t code = load(path);
        // Turned off again before anything else runs, so the checks and the clean-up work with
        // normal allocation.
        lib_fail_allocations_after(-1);
        if (code == 0) {
            lib_free_world(scene);
            break;
        }
        EXPECT_EQ(code, ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(scene->world_head, nullptr);
        ++failures;
    }
    // Guards the test itself: if the failure setting had no effect, the first round would succeed
    // and the loop would end without having tested anything.
    EXPECT_GE(failures, 15);
}

TEST(ChunkReader, PreviousIdIsTheLastKnownChunkFinished)
{
    // Table: 0x0001 container, 0x0002 leaf; 0x0003 unknown.
    static uint16_t seen_previous = 0, seen_enclosing = 0;
    // The handler is a lambda without captures; it can still record what it sees because the two
    // variables are static.
    static const ChunkEntry table[] = {
        {0x0001, true, nullptr},
        {CHUNK_VERSION, false,
         [](ChunkFile&) -> uint32_t {
             seen_previous = lib_loader.previous_id;
             seen_enclosing = lib_loader.enclosing_id;
             return 0;
         }},
    };
    TdsWriter w;
    // The order the reader meets: container 0x0001 with an unknown chunk inside, another unknown
    // chunk, then the leaf whose handler looks at the loader state.
    tds_begin(w, 0x0001);
    tds_empty(w, 0x0003);
    tds_end(w);
    tds_empty(w, 0x0003);
    tds_empty(w, CHUNK_VERSION);
    std::string path = temp_path("reader.bin");
    ASSERT_TRUE(tds_save(w, path));
    ChunkFile f;
    ASSERT_EQ(chunk_open(path.c_str(), f), 0u);
    // The loader state is global, so an earlier test may have left a value here.
    lib_loader.previous_id = 0;
    EXPECT_EQ(chunk_reader(f, f.size, 0, table, 2), 0u);
    EXPECT_EQ(seen_previous, 0x0001);   // the unknown 0x0003 does not count
    EXPECT_EQ(seen_enclosing, 0x0001);  // not restored after the container
    EXPECT_EQ(lib_loader.previous_id, 0x0002);
    chunk_close(f);
}

TEST(ChunkReader, BoundedReads)
{
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes of data with the limit at 5, so the limit and the end of the file can be told
    // apart.
    ChunkFile f{bytes, 6, 0, 5, false, 0};
    uint32_t v32;
    uint16_t v16;
    EXPECT_TRUE(chunk_u32(f, v32));
    // The first four bytes read with the lowest one first: 01 02 03 04 becomes 0x04030201.
    EXPECT_EQ(v32, 0x04030201u);
    EXPECT_FALSE(chunk_u16(f, v16));  // one byte left before the limit
    EXPECT_TRUE(f.failed);
    // The failed read did not move the position, which is still 4, one short of the limit at 5.
    EXPECT_EQ(chunk_remaining(f), 1u);
    f.limit = 100;  // a limit past the file is the file's end
    // Cleared by hand, so the next reads are judged by the new limit alone.
    f.failed = false;
    EXPECT_TRUE(chunk_u16(f, v16));
    EXPECT_EQ(v16, 0x0605);
    // The two reads have used all six bytes, so even one more is refused although the limit says
    // 100.
    EXPECT_FALSE(chunk_skip(f, 1));
}

}  // namespace

namespace {

// Damaged copies of a valid file (bytes changed, the file cut short) load or fail with a
// code, never crash or read outside the file; the sanitizer build checks the latter.
TEST_F(World, DamagedFilesNeverCrash)
{
    // One material, a mesh with a face group and a camera, so that damage can hit counts, indices,
    // names and lengths.
    std::string good = write_file("mutate_src.3ds", [](TdsWriter& w) {
        material(w, "m", [](TdsWriter& w) {
            colour_bytes(w, 0xA020, 1, 2, 3);
            percentage(w, 0xA040, 5);
        });
        mesh(w, "quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}}, {{0, 1, 2, 0}, {0, 2, 3, 0}},
             [](TdsWriter& w) {
                 tds_begin(w, CHUNK_FACE_MATERIAL);
                 tds_string(w, "m");
                 tds_u16(w, 1);
                 tds_u16(w, 0);
                 tds_end(w);
             });
        camera(w, "c", 35);
    });
    std::ifstream in(good, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 100u);
    // A fixed seed gives the same damage on each run, so a round number in a failure message is
    // enough to repeat it.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // A linear congruential generator on wrapping 32-bit arithmetic. Its low bits repeat after
        // short cycles, so the result drops the lowest eight.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::string path = temp_path("mutated.3ds");
    int failed = 0;
    for (int round = 0; round < 1500; ++round) {
        TdsWriter w;
        w.bytes = bytes;
        // Between one and four bytes are changed, and the same offset may be hit twice.
        int changes = 1 + next() % 4;
        for (int i = 0; i < changes; ++i)
            w.bytes[next() % w.bytes.size()] = static_cast<uint8_t>(next());
        // Rounds 0, 5, 10 and so on also cut the file to a random length, from nothing up to one
        // byte less than the whole.
        if (round % 5 == 0)
            w.bytes.resize(next() % w.bytes.size());
        ASSERT_TRUE(tds_save(w, path));
        uint32_t code = load(path);
        // ERR_FORMAT and ERR_NO_FILE are not in the list: the name is valid and the file was just
        // saved, so either would be a mistake.
        EXPECT_TRUE(code == 0 || code == ERR_CORRUPTED || code == ERR_VERSION ||
                    code == ERR_INTERNAL || code == ERR_NO_MEMORY)
            << "round " << round << ": " << code;
        failed += code != 0;
        // Counted before the world is freed, to compare with the load from memory; after a failed
        // load it is 0.
        const int nodes = count_nodes();
        if (code == 0)
            lib_free_world(scene);
        EXPECT_EQ(scene->world_head, nullptr);
        // The same bytes from memory: the same answer and the same world.
        EXPECT_EQ(lib_load_world_bytes("mutated.3ds", w.bytes.data(), w.bytes.size(), scene), code)
            << "round " << round;
        EXPECT_EQ(count_nodes(), nodes) << "round " << round;
        if (code == 0)
            lib_free_world(scene);
    }
    // Makes sure the damage has an effect: if nearly all 1500 files still loaded, the test would
    // say little about the error paths.
    EXPECT_GT(failed, 100);
}

}  // namespace

// The renderer's life with one scene: render_setup builds the per-scene arrays, the palette,
// the shade and fog tables, the frame image and the textures; render_teardown releases them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/state.h"
#include "render/tables.h"
#include "render/textures.h"

namespace {

// Every frame image handed out stays valid until the program ends: the caller may still
// show the last image of a scene after it was dropped, and each load makes a new one.
struct ImageKeeper {
    std::vector<uint8_t*> images;
    ~ImageKeeper()
    {
        for (uint8_t* p : images)
            lib_release(p);
    }
};
ImageKeeper& image_keeper()
{
    static ImageKeeper keeper;
    return keeper;
}

void release_arrays(RenderState& rs)
{
    lib_release(rs.face_list);
    lib_release(rs.sort_scratch);
    lib_release(rs.light_list);
    lib_release(rs.light_terms);
    lib_release(rs.pending);
    lib_release(rs.pending_unlit);
    rs.pending = nullptr;
    rs.pending_unlit = nullptr;
    rs.pending_count = 0;
    rs.face_list = nullptr;
    rs.sort_scratch = nullptr;
    rs.light_list = nullptr;
    rs.light_terms = nullptr;
    rs.face_count = 0;
    rs.light_count = 0;
}

void release_tables(RenderState& rs)
{
    render_free_textures();
    lib_release(rs.render_palette);
    lib_release(rs.raster.shade_table);
    lib_release(rs.raster.fog_table);
    rs.render_palette = nullptr;
    rs.raster.shade_table = nullptr;
    rs.raster.fog_table = nullptr;
}

// At least one element, so that an empty scene still gets valid arrays.
template <typename T>
T* alloc_array(int32_t n)
{
    return static_cast<T*>(lib_alloc(sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

// The shade and fog tables depend on the palette and the fog colour alone, and building them is
// the slow part of a set-up (a nearest-colour search for each of 2 x 16,384 entries). A set-up
// with the same palette and fog colour as the last one (a tool or a fuzzer loading scene after
// scene) copies the tables built then.
struct ColourTableCache {
    bool valid = false;
    uint8_t palette[768];
    float fog_color[3];
    uint8_t shade[RENDER_TABLE_SIZE];
    uint8_t fog[RENDER_TABLE_SIZE];
};

void build_colour_tables(RenderState& rs)
{
    static ColourTableCache cache;
    const float* fog_color = render_settings.fog_color;
    if (!cache.valid || std::memcmp(cache.palette, rs.render_palette, 768) != 0 ||
        std::memcmp(cache.fog_color, fog_color, sizeof cache.fog_color) != 0) {
        render_build_shade_table(rs.render_palette, cache.shade);
        render_build_fog_table(rs.render_palette, fog_color, cache.fog);
        std::memcpy(cache.palette, rs.render_palette, 768);
        std::memcpy(cache.fog_color, fog_color, sizeof cache.fog_color);
        cache.valid = true;
    }
    std::memcpy(rs.raster.shade_table, cache.shade, RENDER_TABLE_SIZE);
    std::memcpy(rs.raster.fog_table, cache.fog, RENDER_TABLE_SIZE);
}

}  // namespace

uint32_t render_setup()
{
    RenderState& rs = render_state;
    // One scene at a time: a renderer set up for an earlier scene lets it go first.
    if (rs.ready)
        render_teardown();

    Scene* scene = nullptr;
    Camera* camera = nullptr;
    lib_get_active_scene(scene);
    lib_get_active_camera(camera);
    if (scene == nullptr || camera == nullptr)
        return ERR_NULL;
    rs.scene = scene;
    rs.camera = camera;

    int64_t faces = 0, vertices = 0;
    int32_t lights = 0;
    for (WorldNode* n = scene->world_head; n != nullptr; n = n->next) {
        if (n->record == nullptr)
            continue;
        if (n->type == WORLD_OBJECT) {
            const Object* o = static_cast<const Object*>(n->record);
            if (o->face_count > 0)
                faces += o->face_count;
            if (o->vertex_count > 0)
                vertices += o->vertex_count;
        } else if (n->type == WORLD_LIGHT) {
            ++lights;
        }
    }
    if (faces + lights > INT32_MAX / 2 || vertices > INT32_MAX / 8)
        return ERR_NO_MEMORY;
    rs.total_faces = static_cast<int32_t>(faces);
    rs.total_lights = lights;
    rs.total_vertices = static_cast<int32_t>(vertices);

    rs.face_list = alloc_array<FaceEntry>(rs.total_faces + lights);
    rs.sort_scratch = alloc_array<FaceEntry>(rs.total_faces);
    rs.light_list = alloc_array<Light*>(lights);
    rs.light_terms = alloc_array<LightTerm>(lights);
    rs.pending = alloc_array<Vertex*>(rs.total_vertices);
    rs.pending_unlit = alloc_array<uint8_t>(rs.total_vertices);
    if (rs.face_list == nullptr || rs.sort_scratch == nullptr || rs.light_list == nullptr ||
        rs.light_terms == nullptr || rs.pending == nullptr || rs.pending_unlit == nullptr) {
        release_arrays(rs);
        release_tables(rs);
        return ERR_NO_MEMORY;
    }

    rs.render_palette = static_cast<uint8_t*>(lib_alloc(768));
    RasterTarget& raster = rs.raster;
    raster.shade_table = static_cast<uint8_t*>(lib_alloc(RENDER_TABLE_SIZE));
    raster.fog_table = static_cast<uint8_t*>(lib_alloc(RENDER_TABLE_SIZE));
    if (rs.render_palette == nullptr || raster.shade_table == nullptr ||
        raster.fog_table == nullptr) {
        release_arrays(rs);
        release_tables(rs);
        return ERR_NO_MEMORY;
    }

    render_read_palette("color.dat", rs.render_palette);

    const int32_t width =
        camera->width >= 1.0f && camera->width < 65536.0f ? static_cast<int32_t>(camera->width) : 0;
    const int32_t height = camera->height >= 1.0f && camera->height < 65536.0f
                               ? static_cast<int32_t>(camera->height)
                               : 0;
    uint8_t* image = static_cast<uint8_t*>(
        lib_alloc(static_cast<size_t>(width > 0 ? width : 1) * (height > 0 ? height : 1) * 4));
    if (image == nullptr) {
        release_arrays(rs);
        release_tables(rs);
        return ERR_NO_MEMORY;
    }
    image_keeper().images.push_back(image);
    raster.image = image;
    raster.pitch = width;
    raster.rows = width > 0 ? height * 4 : 0;

    raster.clip_window = {0.0f, 320.0f, 15.0f, 165.0f};

    if (render_load_textures(scene, rs.render_palette) != 0) {
        release_arrays(rs);
        release_tables(rs);
        return ERR_NO_MEMORY;
    }
    build_colour_tables(rs);
    rs.ready = true;
    return 0;
}

void render_set_palette(const uint8_t* palette)
{
    RenderState& rs = render_state;
    if (!rs.ready || palette == nullptr)
        return;
    for (int k = 0; k < 768; ++k)
        rs.render_palette[k] = static_cast<uint8_t>(palette[k] >> 2);
    for (WorldNode* n = rs.scene->world_head; n != nullptr; n = n->next)
        if (n->type == WORLD_MATERIAL && n->record != nullptr)
            render_build_ramp(rs.render_palette, *static_cast<Material*>(n->record));
    build_colour_tables(rs);
}

uint8_t* render_frame_image() { return render_state.raster.image; }

bool render_ready() { return render_state.ready; }

void render_release_images()
{
    for (uint8_t* p : image_keeper().images)
        lib_release(p);
    image_keeper().images.clear();
    render_state.raster.image = nullptr;
}

void render_teardown()
{
    RenderState& rs = render_state;
    release_arrays(rs);
    release_tables(rs);
    rs.ready = false;
}

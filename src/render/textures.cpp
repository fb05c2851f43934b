// The scene's textures: the TGA reader, the case-blind look-up of the file a scene names,
// the collection of the scene's texture names, the 64 KB-aligned texture block, loading and
// the assignment of the loaded textures to the materials' maps; then the ramps.

#include "render/textures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.h"
#include "render/state.h"
#include "render/tables.h"

namespace {

// Opens a file named by a scene. The scenes were made where file names ignore case (3D
// Studio often stores them in capitals), so when the name as stored does not open, the one
// file of that directory whose name differs only in the case of A to Z is taken (the first
// in byte order when there are several).
FILE* open_scene_file(const char* file_name)
{
    if (FILE* f = std::fopen(file_name, "rb"))
        return f;
    namespace fs = std::filesystem;
    const fs::path path(file_name);
    const std::string leaf = path.filename().string();
    if (leaf.empty())
        return nullptr;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    std::string best;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (base_same_name(name.c_str(), leaf.c_str()) && (best.empty() || name < best))
            best = name;
    }
    if (best.empty())
        return nullptr;
    return std::fopen((dir / best).string().c_str(), "rb");
}

}  // namespace

uint32_t render_load_texture(const char* file_name, uint8_t* slot)
{
    FILE* f = file_name ? open_scene_file(file_name) : nullptr;
    if (f == nullptr)
        return ERR_CORRUPTED;
    // No texture file is longer than its header, the longest image ID, the longest colour
    // map and the pixels: what lies beyond is never read (nor waited for, from a device).
    std::vector<uint8_t> bytes;
    const bool read = base_read_stream(f, bytes, RENDER_TGA_MAX_BYTES);
    std::fclose(f);
    return read ? render_load_texture_bytes(bytes.data(), bytes.size(), slot) : ERR_CORRUPTED;
}

uint32_t render_load_texture_bytes(const uint8_t* data, size_t size, uint8_t* slot)
{
    if (size < 18)
        return ERR_CORRUPTED;
    const uint8_t* h = data;
    const unsigned id_length = h[0];
    const unsigned map_type = h[1];
    const unsigned map_length = h[5] | h[6] << 8;
    const unsigned map_bits = h[7];
    const unsigned width = h[12] | h[13] << 8;
    const unsigned height = h[14] | h[15] << 8;
    const unsigned depth = h[16];
    if (map_type != 1 || depth != 8 || width != 256 || height != 256 || map_bits != 24)
        return ERR_FORMAT;
    // The image ID and the colour map are skipped: the indices refer to the scene palette.
    // Pixels short of the whole image are copied as far as they go, and it is ERR_CORRUPTED.
    const size_t start = 18 + size_t(id_length) + 3 * size_t(map_length);
    const size_t have = size > start ? size - start : 0;
    const size_t whole = RENDER_TEXTURE_SIZE;
    const size_t got = have < whole ? have : whole;
    if (got)
        std::memcpy(slot, data + start, got);
    return got == whole ? 0 : ERR_CORRUPTED;
}

namespace {

// The map whose file name stands for the material's texture: the texture map when it names
// a file, else the reflection map when that does, else none.
MaterialMap* named_map(Material& m)
{
    if (m.texture_map.filename != nullptr)
        return &m.texture_map;
    if (m.reflection_map.filename != nullptr)
        return &m.reflection_map;
    return nullptr;
}

template <typename F>
void for_each_material(Scene* scene, F&& f)
{
    for (WorldNode* n = scene ? scene->world_head : nullptr; n != nullptr; n = n->next) {
        if (n->type == WORLD_MATERIAL && n->record != nullptr)
            f(*static_cast<Material*>(n->record));
    }
}

}  // namespace

std::vector<RenderTextureProblem> render_texture_problems(Scene* scene)
{
    std::vector<RenderTextureProblem> problems;
    std::vector<const char*> seen;
    std::vector<uint8_t> slot(RENDER_TEXTURE_SIZE);
    for_each_material(scene, [&](Material& m) {
        const MaterialMap* map = named_map(m);
        if (map == nullptr)
            return;
        for (const char* name : seen)
            if (base_same_name(name, map->filename))
                return;
        seen.push_back(map->filename);
        if (render_load_texture(map->filename, slot.data()) == 0)
            return;
        std::string reason = "not a 256 x 256 colour-mapped TGA file";
        if (FILE* f = std::fopen(map->filename, "rb"))
            std::fclose(f);
        else
            reason = std::strerror(errno);
        problems.push_back({map->filename, reason});
    });
    return problems;
}

uint32_t render_load_textures(Scene* scene, const uint8_t* palette)
{
    RenderState& rs = render_state;
    int materials = 0;
    for_each_material(scene, [&](Material&) { ++materials; });

    // The name list. Without memory for it the names are left out and every material is
    // drawn untextured.
    const char** names =
        static_cast<const char**>(lib_alloc(sizeof(const char*) * (materials > 0 ? materials : 1)));
    int count = 0;
    if (names != nullptr) {
        for_each_material(scene, [&](Material& m) {
            MaterialMap* map = named_map(m);
            if (map == nullptr)
                return;
            for (int k = 0; k < count; ++k)
                if (base_same_name(names[k], map->filename))
                    return;
            names[count++] = map->filename;
        });
    }

    // One slot per name and one more, so that the start can move up to a 64 KB boundary.
    rs.texture_memory =
        static_cast<uint8_t*>(lib_alloc(static_cast<size_t>(count + 1) * RENDER_TEXTURE_SIZE));
    rs.texture_slots =
        static_cast<uint8_t**>(lib_alloc(sizeof(uint8_t*) * (count > 0 ? count : 1)));
    if (rs.texture_memory == nullptr || rs.texture_slots == nullptr) {
        lib_release(names);
        render_free_textures();
        return ERR_NO_MEMORY;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(rs.texture_memory);
    const uintptr_t aligned =
        (start + RENDER_TEXTURE_SIZE - 1) & ~static_cast<uintptr_t>(RENDER_TEXTURE_SIZE - 1);
    rs.texture_block = rs.texture_memory + (aligned - start);
    rs.texture_names = count;

    uint8_t* free_slot = rs.texture_block;
    for (int k = 0; k < count; ++k) {
        if (render_load_texture(names[k], free_slot) == 0) {
            rs.texture_slots[k] = free_slot;
            free_slot += RENDER_TEXTURE_SIZE;
        } else {
            rs.texture_slots[k] = nullptr;  // the slot is used by the next name
        }
    }

    for_each_material(scene, [&](Material& m) {
        m.texture_map.texture = nullptr;
        m.reflection_map.texture = nullptr;
        MaterialMap* map = named_map(m);
        if (map == nullptr)
            return;
        for (int k = 0; k < count; ++k) {
            if (base_same_name(names[k], map->filename)) {
                map->texture = rs.texture_slots[k];
                break;
            }
        }
    });
    lib_release(names);

    for_each_material(scene, [&](Material& m) { render_build_ramp(palette, m); });
    return 0;
}

void render_free_textures()
{
    RenderState& rs = render_state;
    lib_release(rs.texture_memory);
    lib_release(rs.texture_slots);
    rs.texture_memory = nullptr;
    rs.texture_block = nullptr;
    rs.texture_slots = nullptr;
    rs.texture_names = 0;
}

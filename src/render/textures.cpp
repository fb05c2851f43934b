// Texture collection: the scene's texture names, the 64 KB-aligned texture block, loading
// and the assignment of the loaded textures to the materials' maps; then the ramps.

#include "base/base.h"
#include "render/render.h"
#include "render/tables.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Real files that no one here wrote: the 3D Studio models of Debian's assimp-testmodels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scene3d/lib.h"

namespace {

namespace fs = std::filesystem;

const char* const kModels = "/usr/share/assimp/models";

// A missing directory sets ec instead of throwing, so the result is an empty list and the test can
// be skipped. Sorting gives a fixed order, which directory iteration does not promise.
std::vector<std::string> model_files()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kModels, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // Extensions are lowered first so that .3DS matches too. The lambda takes unsigned char
        // because tolower is undefined for negative values.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (it->is_regular_file() && ext == ".3ds")
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(AssimpModels, EveryWorldLoads)
{
    std::vector<std::string> files = model_files();
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed (scripts/packages.sh lists it)";
    int loaded = 0;
    for (const std::string& path : files) {
        // Files below an "invalid" directory are expected to fail, and with this exact code.
        bool invalid = path.find("/invalid/") != std::string::npos;
        // Each file is loaded twice, with the flags off and on, and each time into a freshly
        // started library.
        for (uint32_t flags : {0u, 7u}) {
            lib_init(flags);
            Scene* scene = nullptr;
            ASSERT_EQ(lib_alloc_scene(scene), 0u);
            uint32_t code = lib_load_world(path.c_str(), scene);
            if (invalid) {
                EXPECT_EQ(code, ERR_CORRUPTED) << path;
            } else {
                EXPECT_EQ(code, 0u) << path << ": " << lib_error_text(code);
                if (code == 0) {
                    ++loaded;
                    // Every face points into its own object's vertices.
                    for (WorldNode* n = scene->world_head; n; n = n->next) {
                        if (n->type != WORLD_OBJECT)
                            continue;
                        Object* o = static_cast<Object*>(n->record);
                        for (int32_t i = 0; i < o->face_count; ++i) {
                            EXPECT_GE(o->faces[i].a, o->vertices);
                            EXPECT_LT(o->faces[i].c, o->vertices + o->vertex_count);
                            EXPECT_NE(o->faces[i].material, nullptr);
                        }
                    }
                }
            }
            // This also runs after a failed load. The contents go first, then the scene itself.
            lib_free_world(scene);
            lib_release(scene);
            lib_done();
        }
    }
    // Each good file counts once per flag set, so nine valid models give 18.
    EXPECT_GE(loaded, 2 * 9);
}

}  // namespace

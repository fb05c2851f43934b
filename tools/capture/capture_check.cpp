// The data set check: every file the show opens, every member it reads from the archive and
// every texture its scenes name, each read the way the show reads it.
#include "capture_check.h"

#include "archive/archive.h"
#include "archive_writer.h"
#include "effects/picture.h"
#include "render/textures.h"
#include "retrace_config.h"
#include "runtime/runtime.h"
#include "scene3d/lib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Tests the data set in the current directory without playing anything, and collects a line of
// text for each problem instead of stopping at the first. Plain files go through file_problem
// alone; the archive and the scenes must pass it first and are then opened with the show's own
// archive and scene code. Both of those work on global state, so check_archive closes the archive
// on each path that tried to open it, and check_scene saves lib_state and puts it back. The second
// scene also supplies the frame span kept in pallot_limit.
constexpr uint32_t PICTURE_BYTES = uint32_t(RUNTIME_PICTURE_WORDS) * 3;

struct Member {
    const char* name;
    uint32_t bytes;  // what the show reads of it
};

const Member ARCHIVE_MEMBERS[] = {
    {"calc.raw", PICTURE_BYTES},
    {"t2.raw", uint32_t(FLARE_MAP_BYTES) * 3},
    {"pic1.raw", PICTURE_BYTES},
    {"sieni.raw", PICTURE_BYTES},
    {"vemo.raw", uint32_t(TEXTURE_BYTES) * 3},
    {"ilva2.raw", PICTURE_BYTES},
    {"cred1.raw", PICTURE_BYTES},
    {"cred2.raw", PICTURE_BYTES},
    {"ilva.raw", PICTURE_BYTES},
    {"kalv.raw", PICTURE_BYTES},
};

// Why a file cannot be read (the system's reason, or how much shorter than min_bytes it
// is); empty when it can. length receives its size.
std::string file_problem(const char* name, uint64_t min_bytes, uint64_t& length)
{
    length = 0;
    // Non-blocking: a FIFO is named, not waited on.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    // Once fdopen succeeds the stream owns fd and fclose releases both; only the failure branch
    // closes fd itself.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        // close may overwrite errno, so the reason is saved first.
        const int e = errno;
        ::close(fd);
        return std::strerror(e);
    }
    struct stat st {};
    std::string problem;
    char byte = 0;
    // The file type is settled before any read, so only a regular file is read. One byte is really
    // fetched because an open can succeed where reading fails; a failure that leaves errno at 0 is
    // reported as EIO. An empty file skips the read and is a problem only when min_bytes is above
    // 0.
    if (::fstat(::fileno(f), &st) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        problem = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        problem = S_ISFIFO(st.st_mode) ? "not a regular file (a FIFO)" : "not a regular file";
    else if (st.st_size > 0 && std::fread(&byte, 1, 1, f) != 1)
        problem = std::strerror(errno ? errno : EIO);
    else if (uint64_t(st.st_size) < min_bytes)
        problem = "shorter than the show reads (" + std::to_string(st.st_size) + " of " +
                  std::to_string(min_bytes) + " bytes)";
    length = uint64_t(st.st_size);
    std::fclose(f);
    return problem;
}

void check_archive(std::vector<std::string>& problems)
{
    uint64_t length = 0;
    // With a minimum of 0 an empty file passes this step and is left for archive_open to judge.
    // length is kept for the bounds test on the entries.
    if (const std::string p = file_problem("ilvano.dat", 0, length); !p.empty()) {
        problems.push_back("ilvano.dat: " + p);
        return;
    }
    const std::string why =
        archive_problem("ilvano.dat", archive_open("ilvano.dat", RETRACE_ARCHIVE_PASSWORD));
    if (!why.empty()) {
        problems.push_back("ilvano.dat: not an archive: " + why);
        archive_close();
        return;
    }
    for (const Member& m : ARCHIVE_MEMBERS) {
        const ArchiveEntry* entry = nullptr;
        // Stops at the first entry with the name; a later duplicate is not looked at.
        for (int i = 0; i < archive_entry_count && !entry; ++i)
            if (std::strcmp(archive_directory[i].name, m.name) == 0)
                entry = &archive_directory[i];
        const std::string name = m.name;
        // The end of the entry is summed in 64 bits: offset 4294967290 plus size 10 gives
        // 4294967300, where 32 bits would wrap to 4 and pass. An entry longer than the show needs
        // is accepted.
        if (!entry)
            problems.push_back(name + ": not in ilvano.dat");
        else if (uint64_t(entry->offset) + entry->size > length)
            problems.push_back(name + ": runs past the end of ilvano.dat");
        else if (entry->size < m.bytes)
            problems.push_back(name + ": shorter than the show reads (" +
                               std::to_string(entry->size) + " of " + std::to_string(m.bytes) +
                               " bytes in ilvano.dat)");
    }
    archive_close();
}

// Loads a scene as the show does (world, then motion) and tries each texture it names.
// Gives the scene's frame span in *span when it has a camera and loads.
void check_scene(const char* file, std::vector<std::string>& problems, float* span)
{
    uint64_t length = 0;
    if (const std::string p = file_problem(file, 1, length); !p.empty()) {
        problems.push_back(std::string(file) + ": " + p);
        return;
    }
    const LibState saved = lib_state;
    Scene* scene = nullptr;
    uint32_t code = lib_alloc_scene(scene);
    if (code == 0)
        code = lib_load_world(file, scene);
    // Each step runs only while code is 0, so the first error is the one reported and motion is
    // not loaded after a failed world.
    if (code == 0)
        code = lib_load_motion(file, scene);
    if (code != 0) {
        problems.push_back(std::string(file) + ": " + lib_error_text(code));
    } else {
        bool camera = false;
        // A camera node counts only when it also has its record.
        for (WorldNode* n = scene->world_head; n; n = n->next)
            camera = camera || (n->type == WORLD_CAMERA && n->record);
        if (!camera)
            problems.push_back(std::string(file) + ": has no camera");
        for (const RenderTextureProblem& t : render_texture_problems(scene))
            problems.push_back(std::string(t.name) + " (a texture of " + file + "): " + t.reason);
        // Frames 0 to 300 give a span of 300; no keyframer data, or equal start and end, gives 0.
        // Without a camera, or after a failed load, *span is left alone, which is how pallot_limit
        // keeps its default of 200.
        if (camera && span)
            *span = scene->keyframer_head && scene->end_frame != scene->start_frame
                        ? scene->end_frame - scene->start_frame
                        : 0.0f;
    }
    // Also reached after a failed load, so a partly filled scene is released too. The frees come
    // before lib_state is restored because they belong to the state the scene was loaded under.
    if (scene) {
        lib_free_world(scene);
        lib_free_motion(scene);
        lib_release(scene);
    }
    lib_state = saved;
}

}  // namespace

CaptureData capture_check_data()
{
    CaptureData data;
    uint64_t length = 0;
    if (const std::string p = file_problem("ilvano.xm", 1, length); !p.empty())
        data.problems.push_back("ilvano.xm: " + p);
    if (const std::string p = file_problem("color.dat", RUNTIME_PALETTE_BYTES, length); !p.empty())
        data.problems.push_back("color.dat: " + p);
    check_archive(data.problems);
    check_scene("cave.3ds", data.problems, nullptr);
    check_scene("pallot.3ds", data.problems, &data.pallot_limit);
    return data;
}

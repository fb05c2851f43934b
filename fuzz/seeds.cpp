// fuzz-seeds DIR [DATA_DIR]: writes the seed corpora of the fuzz targets made by code
// (DIR/<target>/), small enough for the 1 MiB input cap: among them the guard's hostile modules,
// inputs for the structure-aware module target, and cut-down copies of the data set's module
// (DATA_DIR/ilvano.xm, 2.7 MB: its first instruments only, cut inside their samples). The
// script adds the data set's scenes and textures, the 3D Studio files of Debian's
// assimp-testmodels and the real modules of scripts/xm-corpus.sh.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "platform/xm_guard.h"
#include "retrace_config.h"
#include "tga_writer.h"
#include "xm_cases.h"
#include "xm_writer.h"

namespace fs = std::filesystem;

namespace {

// Replaces any earlier file of that name. A file that cannot be opened gives false, whereas a
// directory that cannot be made throws.
bool save(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// A linear congruential generator, so the same seed gives the same corpus on every run. The byte
// comes from bits 16 to 23 because the lowest bits of such a generator repeat after very few
// steps; seed 1 gives 198 first.
std::vector<uint8_t> pattern_bytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

// Packs each set twice, plain and then in the ".exe" form, whose directory the reader looks for
// one byte further from the end. The four sets give archive0 to archive7, with the plain ones at
// even numbers.
bool archives(const fs::path& dir)
{
    // The edge cases are an archive with no members, a member with no bytes, and two members of
    // one name, where a lookup by name stops at the first, 30 bytes long.
    std::vector<std::vector<ArchiveMember>> sets = {
        {},
        {{"calc.raw", pattern_bytes(300, 1)}, {"t2.raw", pattern_bytes(99, 2)}, {"vemo.raw", {}}},
        {{"pic1.raw", pattern_bytes(30, 3)}, {"pic1.raw", pattern_bytes(12, 4)}},
    };
    // Fifty members is the most the reader accepts. Member i holds i bytes, so m0.raw is empty and
    // m49.raw has 49.
    std::vector<ArchiveMember> full;
    for (int i = 0; i < 50; ++i)
        full.push_back({"m" + std::to_string(i) + ".raw", pattern_bytes(size_t(i), unsigned(i))});
    sets.push_back(full);
    int n = 0;
    for (const auto& members : sets)
        for (bool exe : {false, true}) {
            std::vector<uint8_t> bytes;
            if (!archive_pack(members, RETRACE_ARCHIVE_PASSWORD, exe, bytes, nullptr))
                return false;
            if (!save(dir / ("archive" + std::to_string(n++)), bytes))
                return false;
        }
    return true;
}

// Values stay within -10000..9999 for 16 bits and -100..99 for 8 bits, where they fit a signed
// byte. A loop covers the middle half: length 64 starts it at 16 and runs for 32.
XmSample sample(bool sixteen, XmLoop loop, int length)
{
    XmSample s;
    s.name = "wave";
    s.sixteen_bit = sixteen;
    s.loop = loop;
    for (int i = 0; i < length; ++i)
        s.data.push_back(int16_t(sixteen ? (i * 997) % 20000 - 10000 : (i * 13) % 200 - 100));
    if (loop != XM_LOOP_NONE) {
        s.loop_start = uint32_t(length / 4);
        s.loop_length = uint32_t(length / 2);
    }
    return s;
}

bool modules(const fs::path& dir)
{
    // One module with a bit of everything the guard looks at.
    XmModule m = xm_module("seed", 4);
    m.tempo = 3;
    m.bpm = 140;
    const int p0 = xm_add_pattern(m, 16);
    const int p1 = xm_add_pattern(m, 8);
    const uint8_t effects[][2] = {
        {XM_FX_ARPEGGIO, 0x37}, {XM_FX_PORTA_UP, 4},   {XM_FX_VIBRATO, 0x44},
        {XM_FX_VOLSLIDE, 0x0F}, {XM_FX_SPEED_BPM, 4},  {XM_FX_SPEED_BPM, 0x80},
        {XM_FX_EXTENDED, 0xD2}, {XM_FX_PANNING, 0x40}, {XM_FX_TREMOLO, 0x22}};
    for (int r = 0; r < 16; ++r)
        xm_event(m, p0, r, r % 4) = {uint8_t(XM_NOTE_C4 + r), uint8_t(1 + r % 2), xm_vol(40),
                                     effects[r % 9][0], effects[r % 9][1]};
    xm_event(m, p1, 0, 0) = {XM_NOTE_OFF, 0, 0, 0, 0};
    xm_event(m, p1, 7, 1) = {XM_NOTE_C4, 2, XM_VOL_PAN | 3, XM_FX_PATTERN_BREAK, 0};
    m.orders = {uint8_t(p0), uint8_t(p1), uint8_t(p0)};
    m.restart = 1;
    XmInstrument& a = xm_add_instrument(m, "a");
    a.samples.push_back(sample(false, XM_LOOP_FORWARD, 64));
    a.volume_envelope.points = {{0, 64}, {4, 40}, {12, 20}, {30, 0}};
    a.volume_envelope.sustain = 1;
    a.volume_envelope.loop_start = 1;
    a.volume_envelope.loop_end = 2;
    a.fadeout = 512;
    XmInstrument& b = xm_add_instrument(m, "b");
    b.samples.push_back(sample(true, XM_LOOP_PINGPONG, 48));
    b.samples.push_back(sample(false, XM_LOOP_NONE, 20));
    for (int i = 48; i < 96; ++i)
        b.note_sample[size_t(i)] = 1;
    b.panning_envelope.points = {{0, 32}, {8, 64}};
    b.vibrato_type = 1;
    b.vibrato_depth = 4;
    b.vibrato_rate = 8;
    xm_add_instrument(m, "empty");
    std::string error;
    const std::vector<uint8_t> big = xm_write(m, &error);
    // And the smallest: one empty pattern, no instruments.
    XmModule small = xm_module("tiny", 2);
    small.orders = {uint8_t(xm_add_pattern(small, 1))};
    const std::vector<uint8_t> tiny = xm_write(small, &error);
    // The seeds must pass the guard, or the player behind it would never be reached.
    for (const auto* bytes : {&big, &tiny}) {
        std::string reason;
        if (!xm_guard_check(bytes->data(), bytes->size(), &reason)) {
            std::fprintf(stderr, "fuzz-seeds: seed module refused: %s\n", reason.c_str());
            return false;
        }
    }
    if (!save(dir / "module0", big) || !save(dir / "module1", tiny))
        return false;
    int n = 0;
    for (const XmHostile& h : xm_hostile_modules())
        if (!save(dir / ("hostile" + std::to_string(n++)), h.bytes))
            return false;
    return true;
}

// Inputs of the structure-aware module target: bytes that the data provider turns into
// modules of every size it builds.
bool module_choices(const fs::path& dir)
{
    int n = 0;
    for (size_t size : {16u, 200u, 1000u, 4000u, 16000u, 60000u})
        for (unsigned seed : {1u, 2u})
            if (!save(dir / ("choices" + std::to_string(n++)),
                      pattern_bytes(size, seed * 7 + unsigned(size))))
                return false;
    return true;
}

// The data set's module cut down below the input cap: the instrument count lowered to 2, 6
// and 24 (its own), the file cut inside the last one kept; those the guard passes.
bool module_cuts(const fs::path& dir, const fs::path& module)
{
    std::ifstream in(module, std::ios::binary);
    if (!in)
        return true;  // no data set: nothing to cut
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const size_t cap = 1048576;
    int n = 0;
    for (int instruments : {2, 6, 24})
        for (size_t size : {cap / 4, cap / 2, cap - 1}) {
            if (bytes.size() < 80 || size > bytes.size())
                continue;
            std::vector<uint8_t> b(bytes.begin(), bytes.begin() + long(size));
            if (instruments < (b[72] | b[73] << 8))
                b[72] = uint8_t(instruments), b[73] = 0;
            if (xm_guard_check(b.data(), b.size(), nullptr) &&
                !save(dir / ("ilvano-cut" + std::to_string(n++)), b))
                return false;
        }
    return true;
}

bool textures(const fs::path& dir)
{
    // A grey ramp: entry n is the three bytes n, n, n, so bytes 300 to 302 are all 100.
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i)
        palette[size_t(i)] = uint8_t(i / 3);
    const std::vector<uint8_t> pixels = pattern_bytes(65536, 9);
    // The first texture has 65,536 varied pixels, one for each of 256 x 256; the second is a 4 x 4
    // picture filled with index 5.
    return save(dir / "texture0", tga_write_indexed(256, 256, pixels, palette)) &&
           save(dir / "texture1", tga_write_indexed(4, 4, std::vector<uint8_t>(16, 5), palette));
}

bool configs(const fs::path& dir)
{
    // Variations on three numbers: different depths and sizes, line breaks as separators, a
    // missing third number, an empty file, negatives, and the largest unsigned 32-bit value.
    const char* texts[] = {"320 200 16\n",      "320 200 15", "320 200 32", "320 200 8",
                           "640 480 16",        "0 0 0",      "",           "320\n200\n",
                           "4294967295 200 16", "-1 -1 -1",   "320 200 24"};
    int n = 0;
    for (const char* t : texts) {
        // The string's length leaves out the terminating zero, so the file holds just the text.
        const std::string s = t;
        if (!save(dir / ("cfg" + std::to_string(n++)), std::vector<uint8_t>(s.begin(), s.end())))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR [DATA_DIR]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path data = argc == 3 ? argv[2] : ".";
    if (!archives(dir / "archive") || !modules(dir / "xm") || !module_choices(dir / "xm_player") ||
        !module_cuts(dir / "xm", data / "ilvano.xm") || !textures(dir / "tga") ||
        !configs(dir / "krnl_cfg")) {
        std::fprintf(stderr, "fuzz-seeds: cannot write the seeds in %s\n", argv[1]);
        return 1;
    }
    return 0;
}

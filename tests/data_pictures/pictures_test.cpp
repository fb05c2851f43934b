// The data builder's 2D half: determinism, sizes, the archive the runtime reads, and the
// constraints of each picture's use on screen.
#include "archive/archive.h"
#include "effects/tunnel.h"
#include "build.h"
#include "pictures.h"
#include "psf_font.h"
#include "retrace_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "retrace-pictures-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// One build shared by the tests of this file.
struct Built {
    TempDir dir;
    bool ok = false;
    Built() { ok = data_build_pictures(dir.path.string()); }
    std::vector<uint8_t> file(const std::string& name) const { return read_file(dir.path / name); }
};

const Built& built()
{
    static Built b;
    return b;
}

const char* const PICTURES[] = {"calc.raw",  "pic1.raw",  "sieni.raw", "ilva2.raw",
                                "cred1.raw", "cred2.raw", "ilva.raw",  "kalv.raw"};

TEST(DataPictures, SameBuildGivesTheSameBytes)
{
    ASSERT_TRUE(built().ok);
    TempDir again;
    ASSERT_TRUE(data_build_pictures(again.path.string()));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(built().dir.path)) {
        std::string name = e.path().filename().string();
        EXPECT_EQ(read_file(e.path()), read_file(again.path / name)) << name;
        ++files;
    }
    EXPECT_EQ(files, 12u);  // color.dat, ten .raw files, ilvano.dat
}

TEST(DataPictures, FilesHaveTheSizesTheLoadersRead)
{
    ASSERT_TRUE(built().ok);
    std::map<std::string, size_t> sizes = {
        {"t2.raw", 16384 * 3}, {"vemo.raw", 65536 * 3}, {"color.dat", 768}};
    for (const char* p : PICTURES)
        sizes[p] = 64000 * 3;
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(built().file(name).size(), size) << name;
}

// The palette: black at 0 (the cleared background), byte 2 unused, ramps from near-black to
// full brightness, and enough distinct levels of each shown byte that shading runs smoothly.
TEST(DataPictures, PaletteSpendsItsEntriesOnSmoothRamps)
{
    std::vector<uint8_t> p = data_palette();
    ASSERT_EQ(p.size(), 768u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    bool levels[2][256] = {};
    int brightest = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(p[3 * i + 2], 0) << i;
        levels[0][p[3 * i]] = levels[1][p[3 * i + 1]] = true;
        brightest = std::max({brightest, int(p[3 * i]), int(p[3 * i + 1])});
    }
    for (int k = 0; k < 2; ++k)
        EXPECT_GE(std::count(std::begin(levels[k]), std::end(levels[k]), true), 64) << "byte " << k;
    EXPECT_EQ(brightest, 255);
    // The darkest shades lie close together: a surface fading into the dark has no big step.
    int dark = 0;
    for (int i = 1; i < 256; ++i)
        dark += std::max(p[3 * i], p[3 * i + 1]) < 32;
    EXPECT_GE(dark, 24);
    ASSERT_TRUE(built().ok);
    std::vector<uint8_t> colour = built().file("color.dat");
    EXPECT_TRUE(std::equal(p.begin(), p.end(), colour.end() - 768));
}

// The nearest entry: every entry finds itself (or an equal one before it), and colours
// between entries find a close one.
TEST(DataPictures, NearestPaletteEntryIsClose)
{
    std::vector<uint8_t> p = data_palette();
    for (int i = 0; i < 256; ++i) {
        int n = data_palette_nearest(p[3 * i], p[3 * i + 1]);
        EXPECT_LE(n, i);
        EXPECT_EQ(p[3 * n], p[3 * i]) << i;
        EXPECT_EQ(p[3 * n + 1], p[3 * i + 1]) << i;
    }
    struct Case {
        int first, second;
    };
    const Case cases[] = {{0, 0}, {255, 255}, {140, 150}, {30, 200}, {200, 40}, {12, 10}};
    for (const Case& c : cases) {
        int n = data_palette_nearest(c.first, c.second);
        EXPECT_LE(std::abs(p[3 * n] - c.first), 40) << c.first << "," << c.second;
        EXPECT_LE(std::abs(p[3 * n + 1] - c.second), 40) << c.first << "," << c.second;
    }
    EXPECT_EQ(data_palette_nearest(0, 0), 0);
}

// The runtime's reader finds every member in the archive, with the loose file's bytes.
TEST(DataPictures, ArchiveHoldsEveryMemberTheShowReads)
{
    ASSERT_TRUE(built().ok);
    ASSERT_EQ(
        archive_open((built().dir.path / "ilvano.dat").string().c_str(), RETRACE_ARCHIVE_PASSWORD),
        ARCHIVE_OK);
    std::vector<std::string> names(std::begin(PICTURES), std::end(PICTURES));
    names.push_back("t2.raw");
    names.push_back("vemo.raw");
    EXPECT_EQ(archive_entry_count, int(names.size()));
    for (const std::string& name : names) {
        std::vector<uint8_t> loose = built().file(name);
        ASSERT_EQ(archive_open_member(name.c_str()), int64_t(loose.size())) << name;
        std::vector<uint8_t> member(loose.size());
        EXPECT_EQ(archive_read(member.data(), member.size()), loose.size()) << name;
        EXPECT_EQ(member, loose) << name;
    }
    archive_close();
}

// Byte k (0 red, 1 green, 2 blue) of pixel (x, y) of a raw picture.
uint8_t at(const std::vector<uint8_t>& raw, int x, int y, int k)
{
    return raw[(size_t(y) * 320 + x) * 3 + size_t(k)];
}

// Credits: columns 60-319 of rows 0-79 and 100-179 reach the screen; columns 0-59 would land
// at its edges and must be black. Both blocks carry text.
TEST(DataPictures, CreditsStayInsideTheirBlocks)
{
    ASSERT_TRUE(built().ok);
    for (const char* name : {"cred1.raw", "cred2.raw"}) {
        std::vector<uint8_t> raw = built().file(name);
        size_t edge = 0, block[2] = {0, 0};
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                for (int k = 0; k < 3; ++k) {
                    if (!at(raw, x, y, k))
                        continue;
                    if (x < 60)
                        ++edge;
                    else if (y < 80)
                        ++block[0];
                    else if (y >= 100 && y < 180)
                        ++block[1];
                }
        EXPECT_EQ(edge, 0u) << name;
        EXPECT_GT(block[0], 2000u) << name;
        EXPECT_GT(block[1], 2000u) << name;
        // Behind the words a dark backing that the overlay keeps: no byte 0 (transparent)
        // in the middle of a block, and dark on average so the words stand out.
        for (int b = 0; b < 2; ++b) {
            size_t holes = 0;
            double sum = 0;
            for (int y = b * 100 + 10; y < b * 100 + 70; ++y)
                for (int x = 80; x < 300; ++x)
                    for (int k = 0; k < 3; ++k) {
                        holes += at(raw, x, y, k) == 0;
                        sum += at(raw, x, y, k);
                    }
            EXPECT_EQ(holes, 0u) << name << " block " << b;
            EXPECT_LT(sum / (60 * 220 * 3), 90.0) << name << " block " << b;
        }
    }
}

// Overlays: zero is transparent. The emblem keeps blue 0 so the tunnel's blue shows through;
// the titles over the second scene leave its window (rows 16-164) nearly empty.
TEST(DataPictures, OverlaysAreMostlyTransparent)
{
    ASSERT_TRUE(built().ok);
    // The emblem is solid: a pixel is either wholly transparent (the tunnel shows) or has all
    // three bytes (no channel of the tunnel bleeds through the mark).
    std::vector<uint8_t> sieni = built().file("sieni.raw");
    size_t clear = 0, solid = 0, mixed = 0;
    for (size_t i = 0; i < sieni.size(); i += 3) {
        int set = (sieni[i] != 0) + (sieni[i + 1] != 0) + (sieni[i + 2] != 0);
        ++(set == 0 ? clear : set == 3 ? solid : mixed);
    }
    EXPECT_GT(clear, size_t(64000) * 6 / 10);
    EXPECT_GT(solid, 10000u);
    EXPECT_LT(mixed, solid / 20) << "pixels where part of the tunnel shows through the mark";
    for (const char* name : {"ilva.raw", "kalv.raw"}) {
        std::vector<uint8_t> raw = built().file(name);
        size_t lit = 0, lit_bars = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                for (int k = 0; k < 3; ++k)
                    if (at(raw, x, y, k))
                        ++(y >= 16 && y <= 164 ? lit : lit_bars);
        EXPECT_LT(lit, 320u * 149 * 3 / 50) << name;  // under 2 % of the window
        EXPECT_GT(lit_bars, 1000u) << name;
    }
}

// The last scene is drawn in blue and green over the sunset's red, rows 0-159 (below them
// the red is 0): that red is the scene's sky. Nothing of the picture's shapes may show in it
// (neighbouring pixels differ only by a smooth glow), and it reaches 0 at row 159, so that the
// window has no edge where the copied rows end.
TEST(DataPictures, SunsetRedIsASmoothSkyThatEndsAtTheCopiedRows)
{
    ASSERT_TRUE(built().ok);
    std::vector<uint8_t> pic = built().file("pic1.raw");
    int worst = 0, brightest = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 320; ++x) {
            int r = at(pic, x, y, 0);
            brightest = std::max(brightest, r);
            if (x + 1 < 320)
                worst = std::max(worst, std::abs(r - at(pic, x + 1, y, 0)));
            if (y + 1 < 160)
                worst = std::max(worst, std::abs(r - at(pic, x, y + 1, 0)));
        }
    EXPECT_LE(worst, 8) << "a step in the red backdrop";
    // A deep sky with a restrained glow: the balls in front of it keep their own colours.
    EXPECT_GT(brightest, 150) << "the sun glows";
    double sum = 0;
    int glaring = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 320; ++x) {
            sum += at(pic, x, y, 0);
            glaring += at(pic, x, y, 0) > 140;
        }
    EXPECT_LT(sum / (320 * 160), 60) << "mean red of the backdrop";
    EXPECT_LT(glaring, 320 * 160 / 50) << "pixels of bright red: the glow drowns the balls";
    int lit_last_row = 0;
    for (int x = 0; x < 320; ++x)
        lit_last_row += at(pic, x, 159, 0) != 0;
    EXPECT_EQ(lit_last_row, 0) << "pixels of row 159 with red";
    // The picture itself, shown whole in the first segment, still has its shapes in green.
    int green_edges = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x + 1 < 320; ++x)
            green_edges += std::abs(at(pic, x, y, 1) - at(pic, x + 1, y, 1)) > 24;
    EXPECT_GT(green_edges, 300);
}

// The flare map: a hot core that stays below the blue table's wrap at 128 (above it the core
// would show a gold rim), a glow that only falls from the core outward (no plateau, no ring
// of a step), nothing at the border (the flare's square must not show), and little light in
// all, so that 35 flares together light a picture rather than bleach it.
TEST(DataPictures, FlareMapGlowsFromASmallCoreBelowTheWrap)
{
    ASSERT_TRUE(built().ok);
    std::vector<uint8_t> t2 = built().file("t2.raw");
    auto m = [&](int x, int y) { return int(t2[(size_t(y) * 128 + x) * 3 + 2]); };
    EXPECT_GE(m(64, 64), 100);
    double sum = 0;
    int top = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            top = std::max(top, m(x, y));
            sum += m(x, y);
        }
    EXPECT_LT(top, 128);
    EXPECT_LT(sum / (128 * 128), 4.0) << "mean intensity";
    // Along the axes (the rays) and the diagonals, from the core out.
    struct Walk {
        int dx, dy;
    };
    for (const Walk& w : {Walk{1, 0}, Walk{-1, 0}, Walk{0, 1}, Walk{0, -1}, Walk{1, 1}, Walk{-1, 1}}) {
        int x = 64, y = 64, flat = 0;
        while (x + w.dx >= 0 && x + w.dx < 128 && y + w.dy >= 0 && y + w.dy < 128) {
            int next = m(x + w.dx, y + w.dy);
            EXPECT_LE(next, m(x, y)) << "rising at " << x + w.dx << "," << y + w.dy;
            flat += next == m(x, y) && next > 40;
            x += w.dx;
            y += w.dy;
        }
        EXPECT_LE(flat, 1) << "a bright plateau walking " << w.dx << "," << w.dy;
    }
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(m(i, 0), 0) << i;
        EXPECT_EQ(m(i, 127), 0) << i;
        EXPECT_EQ(m(0, i), 0) << i;
        EXPECT_EQ(m(127, i), 0) << i;
    }
}

// The tunnel through the engine's own tables: at every offset the tunnel steps through
// (multiples of 4), its far end, the top-left corner the rings come out of, stays dark while
// the picture moves, lit rings keep the frame from going bare, and one step of 4 texels
// changes the picture gently (a strobing grid would change it by 40 levels and more).
TEST(DataPictures, TunnelKeepsItsFarEndDarkWhileItMoves)
{
    ASSERT_TRUE(built().ok);
    std::vector<uint8_t> vemo = built().file("vemo.raw");
    ASSERT_EQ(vemo.size(), 65536u * 3);
    tunnel_init();
    ASSERT_NE(tunnel_texture, nullptr);
    for (size_t i = 0; i < 65536; ++i)
        tunnel_texture[i] = vemo[3 * i];
    std::vector<uint32_t> before(64000);
    tunnel_render(252, 252);
    std::copy(tunnel_frame, tunnel_frame + 64000, before.begin());
    for (int a = 0; a < 256; a += 4) {
        tunnel_render(uint8_t(a), uint8_t(a));
        double change = 0;
        for (int i = 0; i < 64000; ++i)
            for (int k = 0; k < 24; k += 8)
                change += std::abs(int(tunnel_frame[i] >> k & 255) - int(before[size_t(i)] >> k & 255));
        EXPECT_LT(change / (64000 * 3), 18.0) << "offset " << a << ": the step strobes";
        std::copy(tunnel_frame, tunnel_frame + 64000, before.begin());
        double corner = 0, all = 0;
        int corner_n = 0, bright = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                uint32_t p = tunnel_frame[y * 320 + x];
                int lum = (int(p >> 16 & 255) + int(p >> 8 & 255) + int(p & 255)) / 3;
                all += lum;
                bright += lum > 180;
                if (x * x + y * y < 40 * 40) {
                    corner += lum;
                    ++corner_n;
                }
            }
        EXPECT_LT(corner / corner_n, 0.5 * all / 64000) << "offset " << a;
        EXPECT_GT(bright, 64000 / 50) << "offset " << a;
        EXPECT_LT(bright, 64000 / 4) << "offset " << a;
    }
    tunnel_free();
}

// PSF fixtures written here: a PSF1 with a Unicode table and a PSF2 without one.
std::vector<uint8_t> psf1_font()
{
    std::vector<uint8_t> b = {0x36, 0x04, 0x02, 2};  // 256 glyphs of 2 rows, Unicode table
    for (int g = 0; g < 256; ++g) {
        b.push_back(uint8_t(g));
        b.push_back(0x80);
    }
    for (int g = 0; g < 256; ++g) {
        if (g == 7) {  // glyph 7 is 'A' and U+00C5, then a sequence that is ignored
            for (uint16_t c : {uint16_t('A'), uint16_t(0xC5), uint16_t(0xFFFE), uint16_t('B')}) {
                b.push_back(uint8_t(c));
                b.push_back(uint8_t(c >> 8));
            }
        }
        if (g == '?') {
            b.push_back('?');
            b.push_back(0);
        }
        b.push_back(0xFF);
        b.push_back(0xFF);
    }
    return b;
}

std::vector<uint8_t> psf2_font(uint32_t width, uint32_t height, uint32_t count)
{
    auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> b = {0x72, 0xB5, 0x4A, 0x86};
    uint32_t row = (width + 7) / 8;
    for (uint32_t v : {0u, 32u, 0u, count, row * height, height, width})
        put32(b, v);
    for (uint32_t g = 0; g < count; ++g)
        for (uint32_t i = 0; i < row * height; ++i)
            b.push_back(uint8_t(g * 7 + i));
    return b;
}

TEST(DataPictures, FontReaderFindsGlyphsAndRefusesBrokenFiles)
{
    PsfFont f;
    std::string error;
    ASSERT_TRUE(psf_parse(psf1_font(), f, &error)) << error;
    EXPECT_EQ(f.width, 8);
    EXPECT_EQ(f.height, 2);
    EXPECT_EQ(psf_glyph(f, 'A'), 7);
    EXPECT_EQ(psf_glyph(f, 0xC5), 7);
    EXPECT_EQ(psf_glyph(f, 'B'), '?');  // only in a sequence: not a glyph of its own
    EXPECT_TRUE(psf_pixel(f, 7, 0, 1));
    EXPECT_FALSE(psf_pixel(f, 7, 1, 1));
    EXPECT_FALSE(psf_pixel(f, 7, 8, 0));  // outside the cell

    ASSERT_TRUE(psf_parse(psf2_font(12, 3, 4), f, &error)) << error;
    EXPECT_EQ(f.row_bytes, 2);
    EXPECT_EQ(psf_glyph(f, 2), 2);  // no table: glyph by code

    struct Broken {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cut1 = psf1_font();
    cut1.resize(4 + 512 + 3);  // Unicode table cut short
    std::vector<uint8_t> cut2 = psf2_font(8, 16, 10);
    cut2.resize(cut2.size() - 1);
    std::vector<uint8_t> wide = psf2_font(8, 16, 1);
    wide[28] = 200;  // width 200
    const Broken broken[] = {{"empty", {}},
                             {"not a font", {1, 2, 3, 4, 5}},
                             {"psf1 table", cut1},
                             {"psf2 glyphs", cut2},
                             {"psf2 width", wide}};
    for (const Broken& b : broken)
        EXPECT_FALSE(psf_parse(b.bytes, f, &error)) << b.what;
}

}  // namespace

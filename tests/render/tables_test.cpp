// Palette, nearest colour, ramps, shade and fog tables.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/tables.h"
#include "tga_fixture.h"

namespace {

// The show's palette as "color.dat" holds it: entry i is (17 (i & 15), 17 (i >> 4), 0).
std::vector<uint8_t> file_palette()
{
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[i * 3] = static_cast<uint8_t>(17 * (i & 15));
        p[i * 3 + 1] = static_cast<uint8_t>(17 * (i >> 4));
        p[i * 3 + 2] = 0;
    }
    return p;
}

// The same shifted to 6 bits, as the renderer keeps it.
std::vector<uint8_t> show_palette()
{
    std::vector<uint8_t> p = file_palette();
    for (uint8_t& b : p)
        b >>= 2;
    return p;
}

std::vector<uint8_t> grey_palette()
{
    std::vector<uint8_t> p(768);
    for (int e = 0; e < 256; ++e)
        p[e * 3] = p[e * 3 + 1] = p[e * 3 + 2] = static_cast<uint8_t>(e / 4);
    return p;
}

TEST(NearestColor, WeightsTiesAndRange)
{
    std::vector<uint8_t> p(768, 63);  // every other entry far away at white
    auto set = [&](int e, int r, int g, int b) {
        p[e * 3] = static_cast<uint8_t>(r);
        p[e * 3 + 1] = static_cast<uint8_t>(g);
        p[e * 3 + 2] = static_cast<uint8_t>(b);
    };
    set(3, 10, 12, 10);  // green off by 2: 150 x 4 = 600
    set(5, 10, 10, 13);  // blue off by 3: 29 x 9 = 261
    set(7, 0, 0, 0);
    set(9, 0, 0, 0);  // duplicate of 7
    set(11, 63, 63, 0);
    EXPECT_EQ(nearest_color(p.data(), 10, 10, 10), 5);
    EXPECT_EQ(nearest_color(p.data(), 0, 0, 0), 7) << "duplicates give the lower index";
    EXPECT_EQ(nearest_color(p.data(), 200, 200, 0), 11) << "above 63 counts as 63";
    EXPECT_EQ(nearest_color(p.data(), 256 + 10, 10, 10), 5) << "taken as an unsigned byte";
    EXPECT_EQ(nearest_color(p.data(), -1, -1, 0), 11) << "-1 is byte 255, so 63";
}

TEST(NearestColor, NoEntryCloserThanTheStartKeepsIndexZero)
{
    // Black everywhere and white asked for: the distance 256 x 63^2 exceeds the start value.
    std::vector<uint8_t> p(768, 0);
    EXPECT_EQ(nearest_color(p.data(), 63, 63, 63), 0);
}

TEST(Palette, LastBytesOfTheFileShiftedToSixBits)
{
    std::string path = testing::TempDir() + "palette_test_" + std::to_string(getpid()) + ".dat";
    std::vector<uint8_t> file(1000, 0xAA);  // a prefix the reader must skip
    std::vector<uint8_t> pal = file_palette();
    std::copy(pal.begin(), pal.end(), file.end() - 768);
    ASSERT_TRUE(write_file(path, file));
    std::vector<uint8_t> got(768, 0);
    render_read_palette(path.c_str(), got.data());
    for (int k = 0; k < 768; ++k)
        ASSERT_EQ(got[k], pal[k] >> 2) << k;
    // Entry i: 17 (i & 15), 17 (i >> 4), 0 in 8 bits.
    EXPECT_EQ(got[0x35 * 3], (17 * 5) >> 2);
    EXPECT_EQ(got[0x35 * 3 + 1], (17 * 3) >> 2);

    // A shorter file: the seek before its start fails, the read takes the whole file into the
    // first bytes; the rest is left as it was. Shifted either way.
    struct Case {
        const char* what;
        size_t size;  // 0: no file
    } cases[] = {{"missing file", 0}, {"file shorter than a palette", 700}, {"one byte", 1}};
    for (const Case& c : cases) {
        std::remove(path.c_str());
        if (c.size) {
            ASSERT_TRUE(write_file(path, std::vector<uint8_t>(c.size, 0x10)));
        }
        std::vector<uint8_t> buf(768, 0xFF);
        render_read_palette(path.c_str(), buf.data());
        for (size_t k = 0; k < 768; ++k)
            ASSERT_EQ(buf[k], k < c.size ? 0x10 >> 2 : 0x3F) << c.what << ", byte " << k;
    }
    std::remove(path.c_str());
}

Material grey_material()
{
    Material m{};
    m.diffuse = {0.5f, 0.5f, 0.5f};
    m.ambient = {0.2f, 0.2f, 0.2f};
    m.specular = {0, 0, 0};
    return m;
}

TEST(Ramp, LevelsFromDiffuseAmbientAndHighlight)
{
    std::vector<uint8_t> p = grey_palette();  // entry e is grey e / 4: nearest of g is 4g
    Material m = grey_material();
    render_build_ramp(p.data(), m);
    // Entry 63: 63 (0.5 + 0.05) = 34.65 -> 34; entry 0: c = cos(63/64 pi/2) = 0.0245,
    // 63 (0.0123 + 0.05) = 3.92 -> 3.
    EXPECT_EQ(m.ramp[63], 4 * 34);
    EXPECT_EQ(m.ramp[0], 4 * 3);
    for (int i = 1; i < 64; ++i)
        EXPECT_GE(m.ramp[i], m.ramp[i - 1]) << i;

    // Shininess 0: c^0 = 1, so the highlight is shininess_strength at every level.
    Material flat{};
    flat.specular = {1, 1, 1};
    flat.shininess = 0;
    flat.shininess_strength = 0.5f;
    render_build_ramp(p.data(), flat);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(flat.ramp[i], 4 * 31) << i;  // 63 x 0.5 = 31.5

    // A high shininess keeps the highlight near the top of the ramp.
    Material shiny = flat;
    shiny.shininess = 0.8f;
    shiny.shininess_strength = 1;
    render_build_ramp(p.data(), shiny);
    EXPECT_EQ(shiny.ramp[63], 4 * 63);
    EXPECT_EQ(shiny.ramp[40], 0);
}

TEST(Ramp, ComponentsThatDoNotFitCountAsZero)
{
    // Colours a file can give: a component beyond 32 bits or NaN truncates to 80000000h (as
    // the x87 store does), whose low byte 0 is the component nearest_color takes.
    std::vector<uint8_t> p(768, 63);
    p[9 * 3 + 2] = 31;  // (0, 0, 31): the colour of a blue half lit at full level
    p[9 * 3] = p[9 * 3 + 1] = 0;
    struct Case {
        const char* what;
        Color diffuse;
    } cases[] = {
        {"huge red, NaN green", {1e30f, std::nanf(""), 0.5f}},
        {"huge negative red and green", {-1e30f, -3e9f, 0.5f}},
    };
    for (const Case& c : cases) {
        Material m{};
        m.diffuse = c.diffuse;
        render_build_ramp(p.data(), m);
        EXPECT_EQ(m.ramp[63], 9) << c.what;
    }
}

TEST(ShadeTable, RowsDarkenEachColour)
{
    std::vector<uint8_t> p = show_palette();
    std::vector<uint8_t> t(RENDER_TABLE_SIZE);
    render_build_shade_table(p.data(), t.data());
    for (int j = 0; j < 256; ++j) {
        int own = nearest_color(p.data(), p[j * 3], p[j * 3 + 1], p[j * 3 + 2]);
        EXPECT_EQ(t[63 * 256 + j], own) << "full brightness keeps colour " << j;
    }
    // Row 0 scales by 0.0245: every component of the show palette drops to 0 or 1.
    EXPECT_EQ(t[0 * 256 + 255], nearest_color(p.data(), 1, 1, 0));
    // Halfway: cos(31.5/64 pi/2) = 0.7242; colour 0xFF is (63, 63, 0) -> (45, 45, 0).
    int c = static_cast<int>(std::cos(32 * 0.015625 * 1.570796326795) * 63);
    EXPECT_EQ(t[31 * 256 + 255], nearest_color(p.data(), c, c, 0));
}

TEST(FogTable, RowZeroIsTheColourAndRow63TheFog)
{
    std::vector<uint8_t> p = show_palette();
    p[7 * 3] = p[3 * 3];  // make entry 7 a duplicate of entry 3
    p[7 * 3 + 1] = p[3 * 3 + 1];
    p[7 * 3 + 2] = p[3 * 3 + 2];
    std::vector<uint8_t> t(RENDER_TABLE_SIZE);
    const float fog[3] = {0.5f, 0.5f, 1.0f};
    render_build_fog_table(p.data(), fog, t.data());
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(t[j], j == 7 ? 3 : j) << j;
    int target = nearest_color(p.data(), 31, 31, 63);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(t[63 * 256 + j], target) << j;
}

}  // namespace

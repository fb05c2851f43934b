// The span fillers: scan-line and column rules, slopes, winding, lookups and wrapping.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "raster_fixture.h"

namespace {

// A ramp whose every entry is 1: coverage tests read nonzero pixels.
struct FlatRamp {
    uint8_t r[64];
    FlatRamp(uint8_t value = 1) { std::memset(r, value, 64); }
};

// A ramp that maps level k to k + 100.
struct LevelRamp {
    uint8_t r[64];
    LevelRamp()
    {
        for (int k = 0; k < 64; ++k)
            r[k] = static_cast<uint8_t>(k + 100);
    }
};

TEST(Fill, PolygonsWithoutHeightDrawNothing)
{
    RasterFixture fx;
    FlatRamp ramp;
    struct Case {
        const char* what;
        SpanVertex v[3];
    } cases[] = {
        {"all corners on one scan line", {span(10, 20), span(50, 20), span(30, 20)}},
        {"between two pixel centres", {span(10, 20.1), span(50, 20.9), span(30, 20.5)}},
        {"ending exactly on the next centre", {span(10, 20.5), span(50, 21.0), span(30, 20.5)}},
    };
    for (const Case& c : cases) {
        fx.clear();
        fill_gouraud(fx.target, c.v, 3, ramp.r, 0);
        EXPECT_EQ(fx.count_nonzero(), 0) << c.what;
    }
}

TEST(Fill, IntegerEdgesDrawLeftColumnNotRight)
{
    RasterFixture fx;
    FlatRamp ramp;
    // Chain B, forwards from the top, must be the left side: down the left, then right.
    SpanVertex quad[4] = {span(10, 20), span(10, 30), span(20, 30), span(20, 20)};
    fill_gouraud(fx.target, quad, 4, ramp.r, 0);
    for (int y = 18; y < 33; ++y)
        for (int x = 5; x < 25; ++x) {
            bool inside = y >= 20 && y < 30 && x >= 10 && x < 20;
            EXPECT_EQ(fx.at(x, y) != 0, inside) << x << "," << y;
        }
}

TEST(Fill, SharedEdgeIsDrawnOnce)
{
    RasterFixture fx;
    FlatRamp one(1), two(2);
    // Two triangles of one quad with a slanted diagonal: every pixel gets exactly one owner.
    SpanVertex a[3] = {span(10.3, 20.2), span(15.1, 70.4), span(60.7, 25.9)};
    SpanVertex b[3] = {span(60.7, 25.9), span(15.1, 70.4), span(65.2, 75.6)};
    fill_gouraud(fx.target, a, 3, one.r, 0);
    std::vector<uint8_t> first = fx.image;
    fx.clear();
    fill_gouraud(fx.target, b, 3, two.r, 0);
    int both = 0, drawn = 0;
    for (size_t k = 0; k < first.size(); ++k) {
        both += first[k] != 0 && fx.image[k] != 0;
        drawn += first[k] != 0 || fx.image[k] != 0;
    }
    EXPECT_EQ(both, 0);
    EXPECT_GT(drawn, 2000);
}

TEST(Fill, ReversedWindingDrawsNothing)
{
    RasterFixture fx;
    FlatRamp ramp;
    SpanVertex drawn[3] = {span(10, 20), span(20, 70), span(60, 30)};
    SpanVertex reversed[3] = {span(10, 20), span(60, 30), span(20, 70)};
    fill_gouraud(fx.target, reversed, 3, ramp.r, 0);
    EXPECT_EQ(fx.count_nonzero(), 0);
    fill_gouraud(fx.target, drawn, 3, ramp.r, 0);
    EXPECT_GT(fx.count_nonzero(), 0);
}

// Coverage of random triangles against the exact rule: row r for ceil(top) <= r <
// ceil(bottom), column c for x_left(r) <= c < x_right(r). Pixels whose exact edge lies
// within a hair of the column are left out: 16.16 rounding decides those.
TEST(Fill, CoverageMatchesTheExactRule)
{
    RasterFixture fx;
    FlatRamp ramp;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> xs(0, 319), ys(15, 164);
    int checked = 0;
    for (int n = 0; n < 300; ++n) {
        double px[3], py[3];
        for (int k = 0; k < 3; ++k) {
            px[k] = std::round(xs(rng) * 256) / 256;
            py[k] = std::round(ys(rng) * 256) / 256;
        }
        // Wind so that the corners after the top one run down the left side.
        double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        if (std::fabs(area) < 1)
            continue;
        if (area > 0) {
            std::swap(px[1], px[2]);
            std::swap(py[1], py[2]);
        }
        SpanVertex v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = span(px[k], py[k]);
        fx.clear();
        fill_gouraud(fx.target, v, 3, ramp.r, 0);
        for (int r = 14; r < 166; ++r) {
            // Exact span of the triangle on the line y = r.
            double lo = 1e9, hi = -1e9;
            bool hit = false;
            for (int k = 0; k < 3; ++k) {
                int j = (k + 1) % 3;
                double y0 = py[k], y1 = py[j];
                if ((r < std::min(y0, y1)) || (r > std::max(y0, y1)) || y0 == y1)
                    continue;
                double x = px[k] + (px[j] - px[k]) * (r - y0) / (y1 - y0);
                lo = std::min(lo, x);
                hi = std::max(hi, x);
                hit = true;
            }
            double top = std::min({py[0], py[1], py[2]}), bot = std::max({py[0], py[1], py[2]});
            bool row_in = r >= std::ceil(top) && r < std::ceil(bot);
            for (int c = 0; c < 320; ++c) {
                bool want = row_in && hit && c >= lo && c < hi;
                bool near_edge = hit && (std::fabs(c - lo) < 1e-3 || std::fabs(c - hi) < 1e-3);
                bool near_row = std::fabs(r - top) < 1e-3 || std::fabs(r - bot) < 1e-3;
                if (near_edge || near_row)
                    continue;
                ASSERT_EQ(fx.at(c, r) != 0, want) << "triangle " << n << " at " << c << "," << r;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100000);
}

TEST(Fill, EdgeAcrossOneScanLine)
{
    RasterFixture fx;
    FlatRamp ramp;
    // Edges that cross exactly one scan line take the reciprocal slope
    // ((q.x - p.x) x (40000000h / (q.y - p.y))) >> 14, whose truncated reciprocal lands a
    // hair short of the exact slope; the first row of the span shows which form was used.
    constexpr double U = 1.0 / 65536;  // one 16.16 unit
    struct Case {
        const char* what;
        SpanVertex v[3];
        int row, first, last;
    } cases[] = {
        // Left edge (10, 10.75) -> (40, 11.5): exactly 20 at row 11; right edge
        // (60, 10.75) -> (40, 11.5): 53.33.
        {"exact crossing", {span(10, 10.75), span(40, 11.5), span(60, 10.75)}, 11, 20, 53},
        // Left edge (1u, 10.5) -> (3 + 1u, 11.25), 4 pixels a line: 2 + 1u at row 11 by the
        // exact slope (column 3 first), 1.99998 by the reciprocal one (column 2). Right edge
        // (60, 10.5) -> (3 + 1u, 11.25): 22 exactly (column 21 last), or 22.0003 (column 22).
        {"reciprocal slope", {span(U, 10.5), span(3 + U, 11.25), span(60, 10.5)}, 11, 2, 22},
    };
    for (const Case& c : cases) {
        fx.clear();
        fill_gouraud(fx.target, c.v, 3, ramp.r, 0);
        int first = -1, last = -1;
        for (int x = 0; x < 320; ++x)
            if (fx.at(x, c.row)) {
                if (first < 0)
                    first = x;
                last = x;
            }
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

// An edge's slope is the exact quotient of its 16.16 differences, truncated toward zero. The
// heights below are ones whose double reciprocal, times the difference, lands a hair under
// the exact whole quotient: a slope one unit short shows in the first column of row 11 when
// the edge's exact x there is an integer (left side going left) or one unit past it (going
// right).
TEST(Fill, EdgeSlopesAreExactQuotients)
{
    RasterFixture fx;
    FlatRamp ramp;
    constexpr double U = 1.0 / 65536;
    struct Case {
        const char* what;
        double x0, dx, dy;  // left edge from (x0, 10) by (dx, dy), in 16.16 units
        int first;          // first column of row 11
    } cases[] = {
        {"slope 1 going right", 10 + U, 80115, 80115, 12},      // x = 11 + 1u at row 11
        {"slope 2 going right", 10 + U, 135804, 67902, 13},     // x = 12 + 1u
        {"slope 1 going left", 31, -82069, 82069, 30},          // x = 30 exactly
        {"slope 0.5 going left", 31.5, -42012, 84024, 31},      // x = 31 exactly
        {"slope 0.5 going right", 10.5 + U, 42012, 84024, 12},  // x = 11 + 1u
    };
    for (const Case& c : cases) {
        SpanVertex v[3] = {span(c.x0, 10), span(c.x0 + c.dx * U, 10 + c.dy * U), span(60, 10)};
        fx.clear();
        fill_gouraud(fx.target, v, 3, ramp.r, 0);
        int first = -1;
        for (int x = 0; x < 320 && first < 0; ++x)
            if (fx.at(x, 11))
                first = x;
        EXPECT_EQ(first, c.first) << c.what;
    }
}

TEST(Fill, ChainsStartAtTheFirstCornerWithTheSmallestY)
{
    RasterFixture fx;
    FlatRamp ramp;
    // Corners 0 and 2 share the smallest y. From corner 0, chain B runs down (10, 20) ->
    // (30, 40) and chain A down (10, 20) -> (30, 30): row 25 spans columns 15 to 19. From
    // corner 2 the chains would run (50, 20) -> (30, 30) and (50, 20) -> (30, 40) instead:
    // columns 40 to 44.
    SpanVertex v[4] = {span(10, 20), span(30, 40), span(50, 20), span(30, 30)};
    fill_gouraud(fx.target, v, 4, ramp.r, 0);
    for (int x = 0; x < 320; ++x)
        EXPECT_EQ(fx.at(x, 25) != 0, x >= 15 && x < 20) << x;
}

TEST(Fill, GouraudStepsTheIntensityByItsGradient)
{
    RasterFixture fx;
    LevelRamp ramp;
    // Intensity = x / 8 along a row: gradient 1/8 level per pixel, 0 at x = 0.
    SpanVertex v[4] = {span(0, 20, 0, 0, 0), span(0, 30, 0, 0, 0), span(400, 30, 0, 0, 50),
                       span(400, 20, 0, 0, 50)};
    fill_gouraud(fx.target, v, 4, ramp.r, 65536 / 8);
    for (int c = 0; c < 320; ++c)
        EXPECT_EQ(fx.at(c, 25), std::min(63, c / 8) + 100) << c;
}

// A span cut at column 0 starts with the values of column 0, not those of its own start.
TEST(Fill, ASpanCutAtTheLeftEdgeStartsWithTheValuesThere)
{
    RasterFixture fx;
    LevelRamp ramp;
    std::vector<uint8_t> tex(65536);
    for (int k = 0; k < 65536; ++k)
        tex[k] = static_cast<uint8_t>(k & 255);  // texel = u
    // From x = -40 to 60: i = (x + 40) / 2 levels, u = x + 40.
    SpanVertex v[4] = {span(-40, 20, 0, 0, 0), span(-40, 30, 0, 0, 0), span(60, 30, 100, 0, 50),
                       span(60, 20, 100, 0, 50)};
    fill_gouraud(fx.target, v, 4, ramp.r, 65536 / 2);
    for (int c = 0; c < 60; ++c)
        EXPECT_EQ(fx.at(c, 25), 100 + (c + 40) / 2) << "gouraud, column " << c;
    fx.clear();
    fill_texture(fx.target, v, 4, tex.data(), 65536, 0);
    for (int c = 0; c < 60; ++c)
        EXPECT_EQ(fx.at(c, 25), c + 40) << "texture, column " << c;
}

// A span of any length, short ones most of all, gives each pixel the values at its own
// column, and writes nothing past its ends.
TEST(Fill, EverySpanLengthTakesEachColumnsOwnValues)
{
    LevelRamp ramp;
    std::vector<uint8_t> tex(65536);
    for (int k = 0; k < 65536; ++k)
        tex[k] = static_cast<uint8_t>(k & 255);  // texel = u
    struct Case {
        const char* what;
        int filler;  // 0 texture, 1 gouraud, 2 gouraud with fog
        int expected_step;
    } cases[] = {
        {"texture: u = 1 + 5c", 0, 5},
        {"gouraud: level 2c", 1, 2},
        {"gouraud fog: fog row 3c", 2, 3},
    };
    for (const Case& k : cases)
        for (int n = 1; n <= 13; ++n) {
            RasterFixture fx;
            const SpanVertex v[4] = {span(10, 20, 1, 0, 0, 0), span(10, 21, 1, 0, 0, 0),
                                     span(10 + n, 21, 1, 0, 0, 0), span(10 + n, 20, 1, 0, 0, 0)};
            const int32_t g = k.expected_step * 65536;
            if (k.filler == 0)
                fill_texture(fx.target, v, 4, tex.data(), g, 0);
            if (k.filler == 1)
                fill_gouraud(fx.target, v, 4, ramp.r, g);
            if (k.filler == 2)
                fill_gouraud_fog(fx.target, v, 4, ramp.r, 0, g);
            for (int c = -1; c <= n; ++c) {
                int want = 0;
                if (c >= 0 && c < n) {
                    const int value = k.expected_step * c;
                    // fog_table[k][j] = 4k + (j & 3), over the ramp's level 0 (100)
                    want = k.filler == 0   ? 1 + value
                           : k.filler == 1 ? 100 + value
                                           : 4 * value + (100 & 3);
                }
                EXPECT_EQ(fx.at(10 + c, 20), want)
                    << k.what << ", span of " << n << ", pixel " << c;
            }
        }
}

TEST(Fill, LevelsOutsideTheTablesAreClamped)
{
    RasterFixture fx;
    LevelRamp ramp;
    // The gradient carries i from -5 to 90 levels across the span; fog goes up the same way.
    SpanVertex v[4] = {span(10, 20, 0, 0, -5, -5), span(10, 22, 0, 0, -5, -5),
                       span(105, 22, 0, 0, 90, 90), span(105, 20, 0, 0, 90, 90)};
    fill_gouraud(fx.target, v, 4, ramp.r, 65536);
    EXPECT_EQ(fx.at(10, 20), 100);
    EXPECT_EQ(fx.at(40, 20), 100 + 25);
    EXPECT_EQ(fx.at(104, 20), 100 + 63);
    fx.clear();
    fill_gouraud_fog(fx.target, v, 4, ramp.r, 65536, 65536);
    // fog_table[k][j] = 4k + (j & 3): row 0 at the left end, row 63 at the right end.
    EXPECT_EQ(fx.at(10, 20), 0 * 4 + (100 & 3));
    EXPECT_EQ(fx.at(104, 20), 63 * 4 + ((100 + 63) & 3));
}

TEST(Fill, TextureCoordinatesWrap)
{
    RasterFixture fx;
    std::vector<uint8_t> tex(65536);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u)
            tex[v * 256 + u] = static_cast<uint8_t>(u ^ (v * 16));
    // u = x + 250 (runs past 256), v = -3 (wraps to 253) along row 40.
    SpanVertex q[4] = {span(0, 40, 250, -3), span(0, 41, 250, -3), span(320, 41, 570, -3),
                       span(320, 40, 570, -3)};
    fill_texture(fx.target, q, 4, tex.data(), 65536, 0);
    for (int c = 0; c < 320; ++c)
        EXPECT_EQ(fx.at(c, 40), ((c + 250) & 255) ^ ((253 * 16) & 255)) << c;
}

TEST(Fill, LookupsComposeTexelShadeAndFog)
{
    RasterFixture fx;
    std::vector<uint8_t> tex(65536, 2);  // every texel 2 (so j & 3 = 2 in the tables)
    // Tables: shade[k][j] = fog[k][j] = 4k + (j & 3).
    SpanVertex q[4] = {span(0, 40, 0, 0, 10, 20), span(0, 41, 0, 0, 10, 20),
                       span(320, 41, 0, 0, 10, 20), span(320, 40, 0, 0, 10, 20)};
    fill_texture_shade(fx.target, q, 4, tex.data(), 0, 0, 0);
    EXPECT_EQ(fx.at(100, 40), 10 * 4 + 2) << "shade row from i";
    fill_texture_fog(fx.target, q, 4, tex.data(), 0, 0, 0);
    EXPECT_EQ(fx.at(100, 40), 20 * 4 + 2) << "fog row from f";
    fill_texture_shade_fog(fx.target, q, 4, tex.data(), 0, 0, 0, 0);
    // shade[10][2] = 42 (42 & 3 = 2), then fog[20][42] = 80 + 2.
    EXPECT_EQ(fx.at(100, 40), 20 * 4 + 2) << "fog of the shaded texel";
    fill_texture(fx.target, q, 4, tex.data(), 0, 0);
    EXPECT_EQ(fx.at(100, 40), 2) << "texel as it is";
}

// A filler writes into the target it is given and nowhere else: within its pitch and rows,
// and not at all when the image or a table the filler needs is missing.
TEST(Fill, WritesOnlyInsideItsTarget)
{
    FlatRamp ramp(7);
    std::vector<uint8_t> tex(65536, 9);
    std::vector<uint8_t> table(16384, 5);
    // A 40 x 10 image between guard bytes (room behind it for rows of a wider pitch), and a
    // polygon far larger than it.
    constexpr int PITCH = 40, ROWS = 10, GUARD = 64, TAIL = 4096;
    const SpanVertex big[4] = {span(-50, -20), span(-50, 50), span(500, 50), span(500, -20)};
    struct Case {
        const char* what;
        bool image, shade, fog;
        int filler;  // 0 gouraud, 1 texture shade, 2 texture fog
        int drawn;   // the value every pixel of the image should hold, 0 for none
    } cases[] = {
        {"gouraud", true, false, false, 0, 7},
        {"texture shade", true, true, false, 1, 5},
        {"texture fog", true, false, true, 2, 5},
        {"no image", false, true, true, 0, 0},
        {"texture shade without a shade table", true, false, true, 1, 0},
        {"texture fog without a fog table", true, true, false, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(GUARD + PITCH * ROWS + TAIL, 0);
        const RasterTarget t = {c.image ? buffer.data() + GUARD : nullptr,
                                PITCH,
                                ROWS,
                                c.shade ? table.data() : nullptr,
                                c.fog ? table.data() : nullptr,
                                {0.0f, 40.0f, 0.0f, 10.0f}};
        if (c.filler == 0)
            fill_gouraud(t, big, 4, ramp.r, 0);
        if (c.filler == 1)
            fill_texture_shade(t, big, 4, tex.data(), 0, 0, 0);
        if (c.filler == 2)
            fill_texture_fog(t, big, 4, tex.data(), 0, 0, 0);
        for (size_t k = 0; k < buffer.size(); ++k) {
            const bool inside = k >= GUARD && k < GUARD + PITCH * ROWS;
            ASSERT_EQ(buffer[k], inside ? c.drawn : 0) << c.what << " at byte " << k;
        }
    }
}

// Every inner-loop path this CPU has draws the bytes of the plain one, for each filler, over
// polygons that give spans of every length from 1 to past 40, levels beyond both ends of the
// tables, texture positions that wrap both ways, spans cut at the left and right edges, and a
// polygon of more than three corners.
TEST(FillPaths, EveryPathDrawsThePlainBytes)
{
    std::vector<uint8_t> tex(65536);
    for (int k = 0; k < 65536; ++k)
        tex[k] = static_cast<uint8_t>(k * 29 + (k >> 8) * 7 + 3);
    LevelRamp ramp;
    struct Shape {
        const char* what;
        std::vector<SpanVertex> v;
        int32_t gu, gv, gi, gf;
    } shapes[] = {
        {"a wedge widening from 1 to 45 pixels, levels -6 to 70",
         {span(20.3, 16.2, 3, 250, -6, 70), span(20.3, 60.7, 40, 300, 20, 30),
          span(65.8, 60.7, 600, -90, 70, -6)},
         13 * 65536 + 12345,
         -9 * 65536 - 777,
         65536 + 999,
         -65536 - 4242},
        {"cut at both sides, texture wrapping backwards",
         {span(-40.5, 70.1, -300, -10, 30, 1), span(-40.5, 90.9, -250, 50, 31, 2),
          span(360.2, 90.9, 700, 520, 33, 62), span(360.2, 70.1, 650, 460, 32, 61)},
         -3 * 65536 - 1,
         2 * 65536 + 3,
         4000,
         9000},
        {"a heptagon with small gradients",
         {span(150, 100), span(130, 110.5), span(128, 130.25), span(140, 150), span(170, 152),
          span(190, 130), span(185, 104)},
         20000,
         -30000,
         3000,
         -2000},
        {"steep gradients from a corner past the tables",
         {span(200.5, 20.5, 255.5, 255.5, 63.9, 0.1), span(230.5, 50.5, 0, 0, 0, 63.9),
          span(260.5, 21, 128, 0, 40, 40)},
         40 * 65536,
         -50 * 65536,
         3 * 65536,
         -4 * 65536},
    };
    const FillPath saved = fill_path();
    auto draw = [&](const Shape& s, int filler, RasterFixture& fx) {
        const SpanVertex* v = s.v.data();
        const int n = static_cast<int>(s.v.size());
        switch (filler) {
        case 0:
            return fill_gouraud(fx.target, v, n, ramp.r, s.gi);
        case 1:
            return fill_gouraud_fog(fx.target, v, n, ramp.r, s.gi, s.gf);
        case 2:
            return fill_texture(fx.target, v, n, tex.data(), s.gu, s.gv);
        case 3:
            return fill_texture_fog(fx.target, v, n, tex.data(), s.gu, s.gv, s.gf);
        case 4:
            return fill_texture_shade(fx.target, v, n, tex.data(), s.gu, s.gv, s.gi);
        default:
            return fill_texture_shade_fog(fx.target, v, n, tex.data(), s.gu, s.gv, s.gi, s.gf);
        }
    };
    int paths = 0;
    for (int p = FILL_PATH_PORTABLE + 1; p < FILL_PATHS; ++p) {
        if (!fill_use_path(static_cast<FillPath>(p)))
            continue;
        ++paths;
        for (const Shape& s : shapes)
            for (int filler = 0; filler < 6; ++filler) {
                RasterFixture plain, fast;
                ASSERT_TRUE(fill_use_path(FILL_PATH_PORTABLE));
                draw(s, filler, plain);
                ASSERT_TRUE(fill_use_path(static_cast<FillPath>(p)));
                draw(s, filler, fast);
                EXPECT_GT(plain.count_nonzero(), 300) << s.what;
                EXPECT_TRUE(plain.image == fast.image)
                    << "path " << p << ", filler " << filler << ": " << s.what;
            }
    }
    fill_use_path(saved);
    if (paths == 0)
        GTEST_SKIP() << "this CPU has only the plain path";
}

}  // namespace

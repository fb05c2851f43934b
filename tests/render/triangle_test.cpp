// Triangle set-up and the window clipper.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "raster_fixture.h"

namespace {

struct Ramp {
    uint8_t r[64];
    Ramp()
    {
        for (int k = 0; k < 64; ++k)
            r[k] = static_cast<uint8_t>(k + 1);
    }
};

TEST(Setup, OutcodesTreatTheEdgesAsInside)
{
    RasterFixture fx;
    Ramp ramp;
    struct Case {
        float x, y;
        int32_t code;
    } cases[] = {
        {0.0f, 15.0f, 0},
        {320.0f, 165.0f, 0},
        {-0.01f, 100, CLIP_LEFT},
        {320.01f, 100, CLIP_RIGHT},
        {100, 14.99f, CLIP_ABOVE},
        {100, 165.01f, CLIP_BELOW},
        {-1, -1, CLIP_LEFT | CLIP_ABOVE},
        {400, 300, CLIP_RIGHT | CLIP_BELOW},
    };
    for (const Case& c : cases) {
        SetupVertex v[3] = {corner(c.x, c.y), corner(160, 100), corner(150, 120)};
        setup_gouraud(fx.target, v, ramp.r);
        EXPECT_EQ(v[0].outcode, c.code) << c.x << "," << c.y;
    }
}

TEST(Setup, TriangleTouchingTheWindowEdgesFillsUpToThem)
{
    RasterFixture fx;
    Ramp ramp;
    // Corners on the left edge, the bottom edge and the right edge exactly.
    SetupVertex v[3] = {corner(0, 15, 0, 0, 10), corner(0, 165, 0, 0, 10),
                        corner(320, 165, 0, 0, 10)};
    setup_gouraud(fx.target, v, ramp.r);
    EXPECT_EQ(v[0].outcode | v[1].outcode | v[2].outcode, 0);
    EXPECT_EQ(fx.at(0, 16), 11);
    EXPECT_EQ(fx.at(0, 164), 11);
    EXPECT_EQ(fx.at(317, 164), 11);  // the slanted edge is at 317.87 on row 164
    EXPECT_EQ(fx.at(318, 164), 0);
    EXPECT_EQ(fx.at(0, 165), 0);  // the row of the bottom corner is never drawn
}

TEST(Setup, CornersRoundToTheNearest16_16Unit)
{
    RasterFixture fx;
    Ramp ramp;
    // A left edge at x = 10 plus a fraction of a 16.16 unit: rounded to 10 + 0u the span
    // starts at column 10, rounded up to 10 + 1u at column 11.
    constexpr float U = 1.0f / 65536;
    struct Case {
        float fraction;
        int first;
    } cases[] = {{0.25f, 10}, {0.75f, 11}};
    for (const Case& c : cases) {
        fx.clear();
        const float x = 10 + c.fraction * U;
        SetupVertex v[3] = {corner(x, 20, 0, 0, 5), corner(x, 60, 0, 0, 5),
                            corner(100, 40, 0, 0, 5)};
        setup_gouraud(fx.target, v, ramp.r);
        int first = -1;
        for (int col = 0; col < 320 && first < 0; ++col)
            if (fx.at(col, 40))
                first = col;
        EXPECT_EQ(first, c.first) << c.fraction;
    }
}

TEST(Setup, RejectedTrianglesDrawNothing)
{
    RasterFixture fx;
    Ramp ramp;
    struct Case {
        const char* what;
        SetupVertex v[3];
    } cases[] = {
        {"wholly above", {corner(10, 1), corner(10, 14), corner(100, 5)}},
        {"wholly right", {corner(330, 20), corner(330, 100), corner(400, 50)}},
        {"collinear", {corner(10, 20), corner(50, 60), corner(90, 100)}},
        {"two equal corners", {corner(10, 20), corner(10, 20), corner(90, 100)}},
        {"outside past a window corner", {corner(-50, 20), corner(-10, -30), corner(-100, -100)}},
        {"outside across two edges", {corner(-100, 50), corner(50, -100), corner(-100, -100)}},
    };
    for (const Case& c : cases) {
        SetupVertex v[3] = {c.v[0], c.v[1], c.v[2]};
        setup_gouraud(fx.target, v, ramp.r);
        EXPECT_EQ(fx.count_nonzero(), 0) << c.what;
    }
}

TEST(Setup, CoveringTriangleFillsExactlyTheWindow)
{
    RasterFixture fx;
    Ramp ramp;
    SetupVertex v[3] = {corner(-1000, -1000, 0, 0, 5), corner(-1000, 3000, 0, 0, 5),
                        corner(3000, -1000, 0, 0, 5)};
    setup_gouraud(fx.target, v, ramp.r);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(fx.at(x, y), (y >= 15 && y < 165) ? 6 : 0) << x << "," << y;
    // Nothing after the last image row either.
    for (size_t k = 64000; k < fx.image.size(); ++k)
        ASSERT_EQ(fx.image[k], 0);
}

TEST(Setup, GradientsComeFromTheUnclippedCorners)
{
    RasterFixture fx;
    Ramp ramp;
    // Intensity 0 at x = -100 up to 62.5 at x = 400: a row inside the window reads the
    // level of the unclipped plane, i = (x + 100) / 8.
    SetupVertex v[3] = {corner(-100, 20, 0, 0, 0), corner(-100, 160, 0, 0, 0),
                        corner(400, 90, 0, 0, 62.5f)};
    setup_gouraud(fx.target, v, ramp.r);
    for (int x = 0; x < 300; x += 7) {
        // At row 90 the triangle spans x from -100 to 400.
        int level = static_cast<int>((x + 100) * 62.5 / 500);
        EXPECT_NEAR(fx.at(x, 90) - 1, level, 1) << x;
    }
}

TEST(Setup, EachRoutineReadsItsOwnValues)
{
    RasterFixture fx;
    std::vector<uint8_t> tex(65536);
    for (int k = 0; k < 65536; ++k)
        tex[k] = static_cast<uint8_t>(k & 255);  // texel = u
    Ramp ramp;
    // A triangle with u = 40, i = 10, f = 20 at every corner.
    auto tri = [] {
        return std::array<SetupVertex, 3>{corner(10, 20, 40, 0, 10, 20),
                                          corner(10, 100, 40, 0, 10, 20),
                                          corner(200, 60, 40, 0, 10, 20)};
    };
    struct Case {
        const char* what;
        void (*routine)(const RasterTarget&, SetupVertex*, const uint8_t*);
        bool textured;
        int expect;
    } cases[] = {
        {"gouraud", setup_gouraud, false, 11},
        {"gouraud fog", setup_gouraud_fog, false, 20 * 4 + (11 & 3)},
        {"texture", setup_texture, true, 40},
        {"texture fog", setup_texture_fog, true, 20 * 4 + (40 & 3)},
        {"texture shade", setup_texture_shade, true, 10 * 4 + (40 & 3)},
        {"texture shade fog", setup_texture_shade_fog, true, 20 * 4 + ((10 * 4 + 0) & 3)},
    };
    for (const Case& c : cases) {
        fx.clear();
        auto v = tri();
        c.routine(fx.target, v.data(), c.textured ? tex.data() : ramp.r);
        EXPECT_EQ(fx.at(50, 60), c.expect) << c.what;
    }
}

TEST(Setup, FixedRoundIsTheX87IntegerStore)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t expect;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {1.25, 1},
        {-1.75, -2},
        {2147483647.49, INT32_MAX},
        {2147483647.5, INT32_MIN},
        {-2147483648.5, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {nan, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixed_round(c.value), c.expect) << c.value;
}

// The nearest 16.16 value as the set-up must produce it, written without the set-up's code.
int32_t reference_fixed(double value)
{
    if (!(value >= -2147483648.5 && value < 2147483647.5))
        return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(value));
}

TEST(Setup, RoutinesHandTheFillersTheRoundedCornersAndGradients)
{
    // Every routine against its filler called with corners and gradients computed here, over
    // triangles with values on rounding ties, texture positions past the wrap, levels past
    // the tables at either end.
    constexpr float T = 1.0f / 131072;  // half a 16.16 unit
    const std::array<SetupVertex, 3> triangles[] = {
        {corner(10 + T, 20.5f, 3 + T, 250, 0.5f, 62), corner(12, 150, 300, -20, 70, -3),
         corner(250.25f + T, 90 + T, 128.5f, 40 + T, -4, 30 + T)},
        {corner(300, 16, 0, 0, 62.5f, 0), corner(20, 30, 255.9f, 255.9f, 0, 62.5f),
         corner(160, 164.5f, 512, -256, 31, 31)},
        {corner(40, 40, 10, 10, 10, 10), corner(41.5f, 140, 11, 200, 60, 1),
         corner(200, 41, 250, 12, 1, 60)},
    };
    std::vector<uint8_t> tex(65536);
    for (int k = 0; k < 65536; ++k)
        tex[k] = static_cast<uint8_t>(k * 37 + (k >> 8) * 11);
    uint8_t ramp[64];
    for (int k = 0; k < 64; ++k)
        ramp[k] = static_cast<uint8_t>(k * 5 + 1);
    using Setup = void (*)(const RasterTarget&, SetupVertex*, const uint8_t*);
    using Fill = void (*)(const RasterTarget&, const SpanVertex*, const uint8_t*, const int32_t*);
    struct Case {
        const char* what;
        Setup setup;
        Fill fill;
        bool textured;
    } cases[] = {
        {"gouraud", setup_gouraud,
         [](const RasterTarget& t, const SpanVertex* s, const uint8_t* src, const int32_t* g) {
             fill_gouraud(t, s, 3, src, g[2]);
         },
         false},
        {"gouraud fog", setup_gouraud_fog,
         [](const RasterTarget& t, const SpanVertex* s, const uint8_t* src, const int32_t* g) {
             fill_gouraud_fog(t, s, 3, src, g[2], g[3]);
         },
         false},
        {"texture", setup_texture,
         [](const RasterTarget& t, const SpanVertex* s, const uint8_t* src, const int32_t* g) {
             fill_texture(t, s, 3, src, g[0], g[1]);
         },
         true},
        {"texture fog", setup_texture_fog,
         [](const RasterTarget& t, const SpanVertex* s, const uint8_t* src, const int32_t* g) {
             fill_texture_fog(t, s, 3, src, g[0], g[1], g[3]);
         },
         true},
        {"texture shade", setup_texture_shade,
         [](const RasterTarget& t, const SpanVertex* s, const uint8_t* src, const int32_t* g) {
             fill_texture_shade(t, s, 3, src, g[0], g[1], g[2]);
         },
         true},
        {"texture shade fog", setup_texture_shade_fog,
         [](const RasterTarget& t, const SpanVertex* s, const uint8_t* src, const int32_t* g) {
             fill_texture_shade_fog(t, s, 3, src, g[0], g[1], g[2], g[3]);
         },
         true},
    };
    for (const Case& c : cases)
        for (size_t n = 0; n < std::size(triangles); ++n) {
            std::array<SetupVertex, 3> v = triangles[n];
            const uint8_t* source = c.textured ? tex.data() : ramp;
            RasterFixture want, got;
            SpanVertex s[3];
            for (int k = 0; k < 3; ++k)
                s[k] = {reference_fixed(v[k].x * 65536.0f), reference_fixed(v[k].y * 65536.0f),
                        reference_fixed(v[k].u * 65536.0f), reference_fixed(v[k].v * 65536.0f),
                        reference_fixed(v[k].i * 65536.0f), reference_fixed(v[k].f * 65536.0f)};
            const double y0 = v[0].y, y1 = v[1].y, y2 = v[2].y;
            const double area =
                (double(v[0].x) - v[2].x) * (y1 - y2) - (double(v[1].x) - v[2].x) * (y0 - y2);
            int32_t g[4];
            float SetupVertex::*value[4] = {&SetupVertex::u, &SetupVertex::v, &SetupVertex::i,
                                            &SetupVertex::f};
            for (int k = 0; k < 4; ++k) {
                const double a0 = v[0].*value[k], a1 = v[1].*value[k], a2 = v[2].*value[k];
                g[k] = reference_fixed(((a0 - a2) * (y1 - y2) - (a1 - a2) * (y0 - y2)) / area *
                                       65536.0);
            }
            c.fill(want.target, s, source, g);
            c.setup(got.target, v.data(), source);
            EXPECT_GT(want.count_nonzero(), 1000) << c.what << " " << n;
            EXPECT_TRUE(want.image == got.image) << c.what << " triangle " << n;
        }
}

// Corners of a clipped triangle: the count and that each lies in the window.
struct ClipCase {
    const char* what;
    SetupVertex v[3];
    int count;
};

TEST(Clip, CornerCounts)
{
    RasterFixture fx;
    const ClipWindow& w = fx.target.clip_window;
    ClipCase cases[] = {
        {"one edge", {corner(-20, 50), corner(100, 40), corner(100, 120)}, 4},
        {"two adjacent edges, corner cut", {corner(-10, 5), corner(50, 50), corner(5, 100)}, 5},
        {"all four edges", {corner(160, -60), corner(-150, 260), corner(480, 120)}, 7},
        {"wholly inside", {corner(10, 20), corner(100, 40), corner(50, 120)}, 3},
        {"outside past a corner", {corner(-50, 20), corner(-10, -30), corner(-100, -100)}, 0},
    };
    for (const ClipCase& c : cases) {
        SetupVertex store[CLIP_STORE];
        for (int k = 0; k < 3; ++k) {
            store[k] = c.v[k];
            store[k].outcode =
                (c.v[k].y < w.top ? CLIP_ABOVE : 0) | (c.v[k].y > w.bottom ? CLIP_BELOW : 0) |
                (c.v[k].x < w.left ? CLIP_LEFT : 0) | (c.v[k].x > w.right ? CLIP_RIGHT : 0);
        }
        SetupVertex* out[CLIP_MAX_OUT + 1];
        int n = clip_polygon(fx.target.clip_window, store, out);
        EXPECT_EQ(n, c.count) << c.what;
        for (int k = 0; k < n; ++k) {
            EXPECT_GE(out[k]->x, w.left - 1e-3f) << c.what;
            EXPECT_LE(out[k]->x, w.right + 1e-3f) << c.what;
            EXPECT_GE(out[k]->y, w.top - 1e-3f) << c.what;
            EXPECT_LE(out[k]->y, w.bottom + 1e-3f) << c.what;
            EXPECT_TRUE(out[k] >= store && out[k] < store + CLIP_STORE);
        }
    }
}

TEST(Clip, CrossingPointsInterpolateEveryValue)
{
    RasterFixture fx;
    // An edge from x = -10 to x = 30 crosses the left edge a quarter of the way along.
    SetupVertex store[CLIP_STORE] = {corner(-10, 20, 0, 100, 8, 40), corner(30, 20, 40, 0, 0, 0),
                                     corner(30, 100, 40, 0, 0, 0)};
    store[0].outcode = CLIP_LEFT;
    SetupVertex* out[CLIP_MAX_OUT + 1];
    int n = clip_polygon(fx.target.clip_window, store, out);
    ASSERT_EQ(n, 4);
    // The corner made on the p = store[0] -> q = store[1] edge.
    const SetupVertex* c = nullptr;
    for (int k = 0; k < n; ++k)
        if (out[k]->x == 0.0f && out[k]->y == 20.0f)
            c = out[k];
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->u, 10);
    EXPECT_FLOAT_EQ(c->v, 75);
    EXPECT_FLOAT_EQ(c->i, 6);
    EXPECT_FLOAT_EQ(c->f, 30);
}

// The edges are clipped left, right, top, bottom: a triangle edge crossing both sides (or
// both the top and the bottom) is cut at the left (the top) first, and its corner on the
// right (the bottom) is interpolated from that new corner; in float the other order rounds
// differently.
TEST(Clip, LeftIsCutBeforeRightAndTopBeforeBottom)
{
    RasterFixture fx;
    const ClipWindow& w = fx.target.clip_window;
    auto mix = [](float p, float q, float t) { return p * (1.0f - t) + q * t; };
    struct Case {
        const char* what;
        bool vertical;  // the edge p-q crosses left and right (else top and bottom)
        float p[2], q[2], r[2];
        int32_t p_code, q_code;
    } cases[] = {
        {"left, then right", true, {-150, 20}, {330, 140}, {100, 150}, CLIP_LEFT, CLIP_RIGHT},
        {"top, then bottom", false, {41, -60}, {140, 170}, {20, 100}, CLIP_ABOVE, CLIP_BELOW},
    };
    for (const Case& c : cases) {
        SetupVertex store[CLIP_STORE] = {corner(c.p[0], c.p[1]), corner(c.q[0], c.q[1]),
                                         corner(c.r[0], c.r[1])};
        store[0].outcode = c.p_code;
        store[1].outcode = c.q_code;
        SetupVertex* out[CLIP_MAX_OUT + 1];
        const int n = clip_polygon(w, store, out);
        ASSERT_EQ(n, 5) << c.what;
        // The coordinate along the window edge (y on a vertical edge, x on a horizontal one).
        const int a = c.vertical ? 0 : 1, o = 1 - a;
        const float first_edge = c.vertical ? w.left : w.top,
                    second_edge = c.vertical ? w.right : w.bottom;
        const float t1 = (first_edge - c.p[a]) / (c.q[a] - c.p[a]);
        const float along1 = mix(c.p[o], c.q[o], t1);
        const float want = mix(along1, c.q[o], (second_edge - first_edge) / (c.q[a] - first_edge));
        ASSERT_NE(want, mix(c.p[o], c.q[o], (second_edge - c.p[a]) / (c.q[a] - c.p[a])))
            << c.what << ": the fixture tells the orders apart";
        const SetupVertex* second = nullptr;
        for (int k = 0; k < n; ++k) {
            const float at = c.vertical ? out[k]->x : out[k]->y,
                        other = c.vertical ? out[k]->y : out[k]->x;
            if (at == second_edge && std::fabs(other - want) < 0.01f)
                second = out[k];
        }
        ASSERT_NE(second, nullptr) << c.what;
        EXPECT_EQ(c.vertical ? second->y : second->x, want) << c.what;
    }
}

// A triangle across the right and top edges: the right edge makes a corner at x = 320 above
// the window, and the crossing of the top edge between it and the next corner lands 2/65536
// right of 320 (float rounding). The outcode taken after the top edge does not send it back
// through the right edge, so its spans end at column 321. The fillers cut them at the image's
// width: nothing spills into column 0 of the next row.
TEST(Setup, ACornerClippedRightOf320DoesNotWrapIntoTheNextRow)
{
    RasterFixture fx;
    Ramp ramp;
    const ClipWindow& w = fx.target.clip_window;
    const SetupVertex tri[3] = {corner(342.5f, -3, 0, 0, 9), corner(280.5f, 25, 0, 0, 9),
                                corner(306, 26.5f, 0, 0, 9)};
    SetupVertex store[CLIP_STORE] = {tri[0], tri[1], tri[2]};
    for (int k = 0; k < 3; ++k)
        store[k].outcode =
            (tri[k].y < w.top ? CLIP_ABOVE : 0) | (tri[k].x > w.right ? CLIP_RIGHT : 0);
    SetupVertex* out[CLIP_MAX_OUT + 1];
    const int n = clip_polygon(w, store, out);
    bool right_of_window = false;
    for (int k = 0; k < n; ++k)
        right_of_window |= out[k]->x > w.right;
    ASSERT_TRUE(right_of_window) << "the fixture's clipped corner lies right of 320";

    SetupVertex v[3] = {tri[0], tri[1], tri[2]};
    setup_gouraud(fx.target, v, ramp.r);
    EXPECT_EQ(fx.at(319, 15), 10) << "the triangle reaches the last column";
    for (int y = 0; y < 200; ++y)
        ASSERT_EQ(fx.at(0, y), 0) << "column 0, row " << y;
}

TEST(Setup, WildCornersStayInsideTheWindow)
{
    // Corners a degenerate projection can produce: NaN, infinities, huge values, slivers.
    RasterFixture fx;
    Ramp ramp;
    std::vector<uint8_t> tex(65536, 3);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float wild[] = {nan,   inf,    -inf, 1e30f, -1e30f, 3e9f, -3e9f,
                          40000, -40000, 160,  15,    165,    0,    320};
    void (*routines[])(const RasterTarget&, SetupVertex*, const uint8_t*) = {
        setup_gouraud,     setup_gouraud_fog,   setup_texture,
        setup_texture_fog, setup_texture_shade, setup_texture_shade_fog};
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(wild)) - 1);
    std::uniform_real_distribution<float> near(-5, 330);
    for (int n = 0; n < 3000; ++n) {
        SetupVertex v[3];
        for (auto& c : v) {
            c = corner(n % 3 ? wild[pick(rng)] : near(rng), n % 5 ? wild[pick(rng)] : near(rng),
                       wild[pick(rng)], wild[pick(rng)], wild[pick(rng)], wild[pick(rng)]);
        }
        routines[n % 6](fx.target, v, n % 6 < 2 ? ramp.r : tex.data());
    }
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 320; ++x)
            if (y < 15 || y >= 165) {
                ASSERT_EQ(fx.image[y * 320 + x], 0) << x << "," << y;
            }
}

}  // namespace

// The library's arithmetic: the table-driven root, the inverses, the quaternion corner
// cases and the view-pyramid test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene3d/lib.h"
#include "scene3d/math.h"

namespace {

// Checks the scene library's float routines against values worked out by hand or taken from the
// standard math functions. Each test is self-contained: it builds small vectors, matrices or
// quaternions, calls one or a few routines and inspects the output parameter, so the tests share
// no state and can run in any order. Where rounding matters, floats are compared as raw bit
// patterns through this helper, which tells neighbouring floats apart and also 0 from -0.
// Elsewhere the inputs are mostly powers of two or small integers, so plain equality holds, or a
// tolerance is given.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(FastSqrt, TableIsTheMantissaOfTheNearestFloatRoot)
{
    for (int k = 0; k < 256; ++k) {
        // The 256 keys cover two octaves: 0 to 127 step through [1, 2) and 128 to 255 through [2,
        // 4). Two are needed because halving an odd exponent leaves a factor of 2 under the root.
        // Key 192, for example, is 2 * (1 + 64/128) = 3.
        float x = k < 128 ? 1.0f + k / 128.0f : 2.0f * (1.0f + (k - 128) / 128.0f);
        // The square root of a float is correctly rounded, so sqrtf is the nearest float.
        EXPECT_EQ(sqrt_table[k], bits(std::sqrt(x)) & 0x7FFFFFu) << "entry " << k;
    }
    // Two fixed entries that don't depend on sqrtf: the root of 1 has an empty mantissa, and key
    // 128 holds the mantissa of the root of 2.
    EXPECT_EQ(sqrt_table[0], 0u);
    EXPECT_EQ(sqrt_table[128], 0x3504F3u);
}

TEST(FastSqrt, KnownValues)
{
    struct Case {
        float x;
        uint32_t expected_bits;
    };
    // Powers of four fall on key 0 and must come out exact. Zero has exponent field 0, that is
    // -127, which is odd: it takes key 128 and the exponent -64, so the result is 1.4142 * 2^-64
    // and not 0. Code that divides by this root therefore gets no division by zero from it.
    const Case cases[] = {
        {4.0f, bits(2.0f)},
        {2.0f, 0x3FB504F3u},                                        // 1.4142135
        {3.0f, 0x3F800000u | (bits(std::sqrt(3.0f)) & 0x7FFFFFu)},  // key 128 + 64
        {1.0f, bits(1.0f)},
        {0.25f, bits(0.5f)},
        {16.0f, bits(4.0f)},
        {0.0f, 0x1FB504F3u},  // about 7.67e-20, not 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits(fast_sqrt(c.x)), c.expected_bits) << "x = " << c.x;
    EXPECT_NEAR(fast_sqrt(0.0f), 7.67e-20f, 0.01e-20f);
}

TEST(FastSqrt, RelativeErrorStaysSmall)
{
    // Multiplying by 1.37 gives values spread over 13 decades that fall between table keys. Keys
    // are 1/128 apart, so an input may lie almost 1/128 above its key; the root then errs by about
    // half of that, 0.0039, just under the limit.
    for (float x = 1e-6f; x < 1e7f; x *= 1.37f) {
        float exact = std::sqrt(x);
        EXPECT_LT(std::fabs(fast_sqrt(x) - exact) / exact, 0.004f) << x;
    }
}

TEST(Vectors, NormalizeZeroGivesZero)
{
    // The output starts as 9s so that a routine which returned early without writing it would
    // fail.
    Vector z{0, 0, 0}, out{9, 9, 9};
    vec_normalize(z, out);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
    out = Vector{9, 9, 9};
    vec_normalize_fast(z, out);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
}

TEST(Vectors, OutputMayAliasInput)
{
    Vector a{1, 2, 3}, b{4, 5, 6};
    // The output is also the first input, so all three components must be computed before one is
    // stored. Writing x = -3 too early would make y = 3*4 - (-3)*6 = 30 instead of 6.
    vec_cross(a, b, a);
    EXPECT_EQ(a.x, -3.0f);
    EXPECT_EQ(a.y, 6.0f);
    EXPECT_EQ(a.z, -3.0f);
    Matrix m;
    mat_identity(m);
    m.m[0][3] = 5;
    Vector p{1, 1, 1};
    mat_transform(m, p, p);
    EXPECT_EQ(p.x, 6.0f);
    Matrix r;
    mat_identity(r);
    r.m[0][1] = 2;
    // r adds twice row 1 to row 0. The result overwrites m, so the product must be finished, or
    // its inputs copied, before m changes; the 5 in the translation column has to survive.
    mat_mul(r, m, m);  // out is the second input
    EXPECT_EQ(m.m[0][1], 2.0f);
    EXPECT_EQ(m.m[0][3], 5.0f);
}

TEST(Matrices, MulAppliesRightOperandFirst)
{
    Matrix t, s, ts;
    mat_identity(t);
    t.m[0][3] = 10;
    mat_scaling(Vector{2, 3, 4}, s);
    // With t on the left, the point is scaled first and then moved: 1*2 + 10 = 12. The other order
    // would give (1 + 10)*2 = 22.
    mat_mul(t, s, ts);
    Vector p{1, 1, 1}, out;
    mat_transform(ts, p, out);
    EXPECT_EQ(out.x, 12.0f);
    EXPECT_EQ(out.y, 3.0f);
    EXPECT_EQ(out.z, 4.0f);
    Matrix tr;
    // Here the translation acts before the matrix, so the offsets come out scaled: 1*2, 2*3 and
    // 3*4.
    mat_mul_translation(Vector{1, 2, 3}, s, tr);
    EXPECT_EQ(tr.m[0][3], 2.0f);
    EXPECT_EQ(tr.m[1][3], 6.0f);
    EXPECT_EQ(tr.m[2][3], 12.0f);
}

TEST(Matrices, FastInverseOfZeroFirstRowIsIdentityAndSingular)
{
    Matrix a;
    mat_zero(a);
    a.m[1][1] = 3;
    a.m[2][2] = 4;
    a.m[2][3] = 7;
    Matrix out;
    // Even on failure the output is written: callers that ignore the error code get a usable
    // identity matrix. The memcmp below covers the whole struct, translation column included.
    EXPECT_EQ(mat_fast_inverse(a, out), ERR_SINGULAR);
    Matrix id;
    mat_identity(id);
    EXPECT_EQ(std::memcmp(&out, &id, sizeof(Matrix)), 0);
}

TEST(Matrices, FastInverseOfScaledRotationIsExact)
{
    // A rotation of 90 degrees about z, scaled by 2, with a translation.
    Matrix a;
    mat_zero(a);
    a.m[0][1] = -2;
    a.m[1][0] = 2;
    a.m[2][2] = 2;
    a.m[0][3] = 1;
    a.m[1][3] = 2;
    a.m[2][3] = 3;
    Matrix inv;
    ASSERT_EQ(mat_fast_inverse(a, inv), 0u);
    // For a rotation with uniform scale s, the inverse is the transpose divided by s squared, here
    // 4. Quarters of 2 are exact in binary, so equality is fair.
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(inv.m[r][j], a.m[j][r] / 4.0f);
    Matrix both;
    // The loop above looks only at the 3x3 part. This product also covers the inverse's
    // translation, which must cancel (1, 2, 3) to give zeros in column 3.
    mat_mul(inv, a, both);
    Matrix id;
    mat_identity(id);
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(both.m[r][j], id.m[r][j]) << r << "," << j;
}

TEST(Matrices, AxesInverseDividesRowsBySquaredLength)
{
    Matrix a;
    mat_zero(a);
    a.m[0][0] = 2;
    a.m[1][1] = 4;
    a.m[2][2] = 0.5f;
    a.m[1][3] = 9;
    Matrix out;
    // Each row is divided by its squared length: 2/4 = 0.5, 4/16 = 0.25 and 0.5/0.25 = 2. The
    // translation is carried over as it is, not inverted, so the 9 stays.
    EXPECT_EQ(mat_axes_inverse(a, out), 0u);
    EXPECT_EQ(out.m[0][0], 0.5f);
    EXPECT_EQ(out.m[1][1], 0.25f);
    EXPECT_EQ(out.m[2][2], 2.0f);
    EXPECT_EQ(out.m[1][3], 9.0f);
    // One row of zero length makes the whole matrix singular, and the output becomes the identity,
    // overwriting the values of the earlier call.
    a.m[2][2] = 0;
    EXPECT_EQ(mat_axes_inverse(a, out), ERR_SINGULAR);
    EXPECT_EQ(out.m[1][1], 1.0f);
    EXPECT_EQ(out.m[1][3], 0.0f);
}

TEST(Matrices, NormalizeRowsDividesByTheLength)
{
    // Row 0: 6 / sqrt(37) and 6 * (1 / sqrt(37)) differ in the last bit; the division is
    // the one meant. Row 1 is zero and stays so (factor 1); row 2 is already unit length.
    struct Row {
        float in[4];
        float out[3];
    };
    const float len = std::sqrt(37.0f);
    const Row rows[3] = {
        {{1, 6, 0, 5}, {1 / len, 6 / len, 0}},
        {{0, 0, 0, -2}, {0, 0, 0}},
        {{0, 0, -1, 7}, {0, 0, -1}},
    };
    // Guards the test's premise: if both ways of computing gave the same bits, row 0 could no
    // longer tell a division from a multiplication by the reciprocal.
    ASSERT_NE(bits(6 / len), bits(6 * (1 / len)));
    Matrix a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            a.m[i][j] = rows[i].in[j];
    mat_normalize_rows(a, a);  // in place
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(bits(a.m[i][j]), bits(rows[i].out[j])) << i << "," << j;
        EXPECT_EQ(a.m[i][3], rows[i].in[3]) << "translation of row " << i;
    }
}

TEST(Quaternions, SlerpOfOppositePair)
{
    Quat q{0.6f, 0.8f, 0, 0}, neg{-0.6f, -0.8f, 0, 0}, out;
    quat_slerp_spin(q, neg, 0, 0.5f, out);  // -q is flipped back onto q
    EXPECT_FLOAT_EQ(out.w, 0.6f);
    EXPECT_FLOAT_EQ(out.x, 0.8f);
    EXPECT_EQ(out.y, 0.0f);
    // Without the flip the two ends cancel: 0.5*q + 0.5*(-q) = 0. The result is not a rotation, so
    // callers of this variant must pass quaternions from the same hemisphere.
    quat_slerp(q, neg, 0, 0.5f, out);  // no flip: the linear branch gives zero
    EXPECT_EQ(out.w, 0.0f);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
}

TEST(Quaternions, SlerpHalfwayBetweenAxes)
{
    Quat a, b, out;
    quat_identity(a);
    quat_from_angle_axis(MATH_PI / 2, 0, 0, 1, b);
    // Halfway from no turn to 90 degrees is 45 degrees about the same axis. Quaternions hold half
    // angles, so w is cos(22.5 degrees), about 0.924, and z about 0.383.
    quat_slerp_spin(a, b, 0, 0.5f, out);
    Quat expected;
    quat_from_angle_axis(MATH_PI / 4, 0, 0, 1, expected);
    EXPECT_NEAR(out.w, expected.w, 1e-6f);
    EXPECT_NEAR(out.z, expected.z, 1e-6f);
}

TEST(Quaternions, FromAngleAxisWithPi)
{
    Quat q;
    quat_from_angle_axis(3.14159265358979f, 0, 1, 0, q);
    // The float nearest pi/2 lies slightly above it, so its cosine is a tiny negative number and
    // not 0.
    EXPECT_NEAR(q.w, -4.37e-8f, 0.01e-8f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 1.0f);
    EXPECT_EQ(q.z, 0.0f);
}

TEST(Quaternions, LogOfPureQuaternion)
{
    Quat q{0, 1, 0, 0}, out;
    // With w = 0 the half angle is pi/2, and the logarithm is the unit axis times that angle.
    quat_log(q, out);
    EXPECT_EQ(out.w, 0.0f);
    EXPECT_EQ(out.x, MATH_HALF_PI);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
}

TEST(Quaternions, ExpOfZeroVectorPart)
{
    Quat zero{5, 0, 0, 0}, e;
    quat_exp(zero, e);  // w is ignored, theta 0
    EXPECT_EQ(e.w, 1.0f);
    EXPECT_EQ(e.x, 0.0f);
    Quat pure{0, 0, MATH_HALF_PI, 0};
    quat_exp(pure, e);
    EXPECT_NEAR(e.w, 0.0f, 1e-7f);
    EXPECT_EQ(e.y, 1.0f);
}

TEST(Quaternions, LogRatioIsHalfTheAngleBetween)
{
    Quat a, b, out;
    quat_from_angle_axis(0.4f, 1, 0, 0, a);
    quat_from_angle_axis(1.0f, 1, 0, 0, b);
    quat_log_ratio(a, b, out);
    EXPECT_EQ(out.w, 0.0f);
    // Both turns share the x axis, so the ratio is a turn of 1.0 - 0.4 = 0.6, of which the
    // logarithm keeps half.
    EXPECT_NEAR(out.x, 0.3f, 1e-6f);
    EXPECT_NEAR(out.y, 0.0f, 1e-7f);
}

TEST(Quaternions, MulInverseAndMatrix)
{
    Quat q, inv, prod;
    quat_from_angle_axis(0.7f, 0, 0, 2, q);  // not unit on purpose
    quat_inverse(q, inv);
    // The squared norm is about 1.35, so an inverse that only negated the vector part would give w
    // = 1.35 here instead of 1.
    quat_mul(q, inv, prod);
    EXPECT_NEAR(prod.w, 1.0f, 1e-6f);
    EXPECT_NEAR(prod.z, 0.0f, 1e-6f);
    Quat r;
    quat_from_angle_axis(MATH_PI / 2, 0, 0, 1, r);
    Matrix m;
    quat_to_matrix(r, m);
    Vector x{1, 0, 0}, out;
    mat_rotate(m, x, out);
    // A quarter turn about z must take +x to +y; a transposed matrix would give -y.
    EXPECT_NEAR(out.x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.y, 1.0f, 1e-6f);
    EXPECT_EQ(m.m[0][3], 0.0f);
}

TEST(SphereOutsidePyramid, Cases)
{
    struct Case {
        Vector centre;
        float radius;
        uint32_t mask;
    };
    // The mask has one bit for each side plane: 1 for -x, 2 for +x, 4 for +y and 8 for -y, so a
    // sphere beyond two planes gives 1 + 8 = 9. With slopes of 1 the sides lie at x, y = +-10 when
    // z is 10. The centre at x = 11 is only 1/sqrt(2) = 0.71 from its plane, less than the radius
    // of 1, hence mask 0.
    const Case cases[] =
        {
            {{0, 0, 10}, 1, 0},    {{20, 0, 10}, 1, 2},  {{-20, 0, 10}, 1, 1},
            {{0, 20, 10}, 1, 4},   {{0, -20, 10}, 1, 8}, {{-20, -20, 10}, 1, 9},
            {{11, 0, 10}, 1, 0},    // just outside the plane, but the sphere reaches in
            {{20, 0, 10}, 100, 0},  // a big sphere touches the pyramid
        };
    for (const Case& c : cases)
        EXPECT_EQ(sphere_outside_pyramid(1, 1, c.centre, c.radius), c.mask)
            << c.centre.x << "," << c.centre.y << " r " << c.radius;
}

TEST(AsciiUpper, OnlyLettersFold)
{
    EXPECT_EQ(ascii_upper('a'), 'A');
    EXPECT_EQ(ascii_upper('z'), 'Z');
    EXPECT_EQ(ascii_upper('A'), 'A');
    // '{' and '`' are the direct neighbours of 'z' and 'a', so they catch a range check that is
    // off by one. 0xE4 lies beyond ASCII and must pass unchanged.
    EXPECT_EQ(ascii_upper('{'), '{');
    EXPECT_EQ(ascii_upper('`'), '`');
    EXPECT_EQ(ascii_upper(0xE4), 0xE4);
}

TEST(Vectors, NormalizeFastOfUnitLength)
{
    Vector a{3, 0, 4}, out;
    vec_normalize_fast(a, out);
    // The length comes from an approximate root, hence the wide tolerance. A length of 2 is the
    // root of 4, a table key, and so is exact to the bit.
    EXPECT_NEAR(out.x, 0.6f, 0.003f);
    EXPECT_NEAR(out.z, 0.8f, 0.003f);
    EXPECT_EQ(bits(vec_length_fast(Vector{0, 2, 0})), bits(2.0f));
}

}  // namespace

/*
 * Computes the vectors, 3x4 matrices and quaternions with which scene_update places objects and
 * builds camera matrices, and supplies the table read by the inline fast_sqrt. Arithmetic results
 * are passed by value to vec_set or quat_set, or built in a local, before the output is written,
 * which is what lets an output alias an input. Quaternions become matrices through quat_to_matrix;
 * mat_mul then chains these, and mat_transform or mat_rotate applies them to points or directions.
 * The table is filled at compile time, so no call has to come first.
 */
#include "scene3d/math.h"

#include <array>
#include <cmath>
#include <cstring>

#include "scene3d/lib.h"

namespace {

uint32_t float_bits(float f)
{
    // Copied bytewise because reading a float through an integer pointer would be undefined
    // behaviour.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// floor(sqrt(n)) by integers, so that the table is exact and built at compile time.
constexpr uint64_t isqrt(uint64_t n)
{
    uint64_t r = 0;
    // Finds the root one binary digit at a time while n shrinks to the remainder. For n = 10, bit
    // 4 leaves n = 6 and r = 4; bit 1 then finds 6 >= 5 and leaves r = 3 with remainder 1.
    for (uint64_t bit = uint64_t(1) << 62; bit != 0; bit >>= 2) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

// The mantissa field of the float nearest to sqrt(n / 2^46), for n / 2^46 in [1, 4): the
// 24-bit significand is sqrt(n) rounded to the nearest integer (ties cannot occur: a square
// of an integer plus one half is never an integer).
constexpr uint32_t mantissa_of_root(uint64_t n)
{
    uint64_t r = isqrt(n);
    // (r + 1/2)^2 is r*r + r + 1/4, so an integer n lies above the halfway point exactly when it
    // exceeds r*r + r. With r = 2, n = 6 stays at 2 and n = 7 rounds up to 3.
    if (n > r * r + r)
        ++r;
    // n lies in [2^46, 2^48), so r lies in [2^23, 2^24) and the subtraction removes just the
    // implied leading one of the significand.
    return static_cast<uint32_t>(r - (uint64_t(1) << 23));
}

constexpr std::array<uint32_t, 256> make_sqrt_table()
{
    std::array<uint32_t, 256> t{};
    for (uint64_t k = 0; k < 128; ++k)
        t[k] = mantissa_of_root((128 + k) << 39);  // sqrt(1 + k/128) * 2^23
    // The second half serves odd exponents. Since k already includes the 128 of the leading one, k
    // = 128 gives n = 2^47, which is 2 on the 2^46 scale.
    for (uint64_t k = 128; k < 256; ++k)
        t[k] = mantissa_of_root(k << 40);  // sqrt(2 (1 + (k-128)/128)) * 2^23
    return t;
}

constexpr std::array<uint32_t, 256> kSqrtTable = make_sqrt_table();
// Entry 0 is the root of 1, whose mantissa field is empty; entry 128 is the root of 2, whose float
// bits are 0x3FB504F3.
static_assert(kSqrtTable[0] == 0 && kSqrtTable[128] == 0x3504F3);

}  // namespace

// --- vectors --------------------------------------------------------------------------

void vec_set(float x, float y, float z, Vector& out)
{
    out.x = x;
    out.y = y;
    out.z = z;
}

void vec_zero(Vector& out) { vec_set(0.0f, 0.0f, 0.0f, out); }

void vec_copy(const Vector& a, Vector& out) { out = a; }

void vec_add(const Vector& a, const Vector& b, Vector& out)
{
    vec_set(a.x + b.x, a.y + b.y, a.z + b.z, out);
}

void vec_sub(const Vector& a, const Vector& b, Vector& out)
{
    vec_set(a.x - b.x, a.y - b.y, a.z - b.z, out);
}

void vec_scale(const Vector& a, float s, Vector& out) { vec_set(a.x * s, a.y * s, a.z * s, out); }

void vec_negate(const Vector& a, Vector& out) { vec_set(-a.x, -a.y, -a.z, out); }

float vec_length(const Vector& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

float vec_dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void vec_cross(const Vector& a, const Vector& b, Vector& out)
{
    vec_set(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, out);
}

void vec_midpoint(const Vector& a, const Vector& b, Vector& out)
{
    vec_set((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f, out);
}

void vec_lerp(const Vector& a, const Vector& b, float t, Vector& out)
{
    // t is not clamped, so values outside [0, 1] extrapolate. t = 0 returns a exactly, while t = 1
    // may miss b by rounding.
    vec_set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, out);
}

void vec_normalize(const Vector& a, Vector& out)
{
    float len = vec_length(a);
    // Also catches vectors so short that their squares underflow to 0, such as (1e-30, 0, 0).
    if (len == 0.0f) {
        vec_zero(out);
        return;
    }
    vec_set(a.x / len, a.y / len, a.z / len, out);
}

float vec_length_fast(const Vector& a) { return fast_sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

void vec_normalize_fast(const Vector& a, Vector& out)
{
    // For a zero vector this is the tiny positive root described at vec_length_fast. Its
    // reciprocal is still finite, so scaling the zero components gives zero and not NaN. Other
    // results can be slightly longer than 1.
    float len = fast_sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    if (float_bits(len) > 0x80000000u) {
        vec_zero(out);
        return;
    }
    vec_scale(a, 1.0f / len, out);
}

// --- matrices -------------------------------------------------------------------------

void mat_zero(Matrix& out)
{
    for (auto& row : out.m)
        for (float& v : row)
            v = 0.0f;
}

void mat_identity(Matrix& out)
{
    mat_zero(out);
    out.m[0][0] = out.m[1][1] = out.m[2][2] = 1.0f;
}

void mat_copy(const Matrix& a, Matrix& out) { out = a; }

void mat_mul(const Matrix& a, const Matrix& b, Matrix& out)
{
    // Each result row reads all rows of b, so writing straight to out would spoil b when they are
    // the same matrix, as when scene_update multiplies a child's matrix by its parent's in place.
    Matrix r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            float v = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
            // The implied fourth row of b is (0, 0, 0, 1), so a's translation enters the last
            // column only.
            r.m[i][j] = j == 3 ? v + a.m[i][3] : v;
        }
    }
    out = r;
}

void mat_mul_translation(const Vector& v, const Matrix& a, Matrix& out)
{
    // Only the last column of the product differs from a, so the linear part is copied. v is
    // turned and scaled by a before being added: with a scale of 2 and no translation, v = (1, 0,
    // 0) gives (2, 0, 0).
    Matrix r = a;
    for (int i = 0; i < 3; ++i)
        r.m[i][3] = a.m[i][0] * v.x + a.m[i][1] * v.y + a.m[i][2] * v.z + a.m[i][3];
    out = r;
}

void mat_scaling(const Vector& v, Matrix& out)
{
    mat_identity(out);
    out.m[0][0] = v.x;
    out.m[1][1] = v.y;
    out.m[2][2] = v.z;
}

void mat_transform(const Matrix& a, const Vector& p, Vector& out)
{
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = a.m[i][0] * p.x + a.m[i][1] * p.y + a.m[i][2] * p.z + a.m[i][3];
    vec_set(r[0], r[1], r[2], out);
}

void mat_rotate(const Matrix& a, const Vector& d, Vector& out)
{
    float r[3];
    // The translation column is left out, since moving an object must not change its directions or
    // normals.
    for (int i = 0; i < 3; ++i)
        r[i] = a.m[i][0] * d.x + a.m[i][1] * d.y + a.m[i][2] * d.z;
    vec_set(r[0], r[1], r[2], out);
}

void mat_normalize_rows(const Matrix& a, Matrix& out)
{
    Matrix r = a;
    for (int i = 0; i < 3; ++i) {
        float len =
            std::sqrt(a.m[i][0] * a.m[i][0] + a.m[i][1] * a.m[i][1] + a.m[i][2] * a.m[i][2]);
        // Divided by the length itself, not multiplied by its reciprocal: the two differ in
        // the last bit.
        float d = len == 0.0f ? 1.0f : len;
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][j] / d;
    }
    out = r;
}

uint32_t mat_axes_inverse(const Matrix& a, Matrix& out)
{
    // Starting from a copy keeps the translation unchanged. Working in r also means that a zero
    // row found late leaves no half-converted rows in out.
    Matrix r = a;
    for (int i = 0; i < 3; ++i) {
        float d = a.m[i][0] * a.m[i][0] + a.m[i][1] * a.m[i][1] + a.m[i][2] * a.m[i][2];
        if (d == 0.0f) {
            mat_identity(out);
            return ERR_SINGULAR;
        }
        // A row (2, 0, 0) has squared length 4 and becomes (0.5, 0, 0). For perpendicular rows the
        // result is the inverse of the linear part, but still transposed.
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][j] / d;
    }
    out = r;
    return 0;
}

uint32_t mat_fast_inverse(const Matrix& a, Matrix& out)
{
    // Only the first row is measured, so the others must have the same length and be
    // perpendicular. For a scale of 2, d is 4 and an entry of 2 becomes 0.5.
    float d = a.m[0][0] * a.m[0][0] + a.m[0][1] * a.m[0][1] + a.m[0][2] * a.m[0][2];
    if (d == 0.0f) {
        mat_identity(out);
        return ERR_SINGULAR;
    }
    float k = 1.0f / d;
    Matrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[j][i] * k;
    // Needs the finished linear part of r, because the inverse translation is the old one run
    // through it and negated. Scale 2 with translation 6 gives -3, as p = 2q + 6 means q = 0.5p -
    // 3.
    for (int i = 0; i < 3; ++i)
        r.m[i][3] = -(r.m[i][0] * a.m[0][3] + r.m[i][1] * a.m[1][3] + r.m[i][2] * a.m[2][3]);
    out = r;
    return 0;
}

// --- quaternions ----------------------------------------------------------------------

void quat_set(float w, float x, float y, float z, Quat& out)
{
    out.w = w;
    out.x = x;
    out.y = y;
    out.z = z;
}

void quat_identity(Quat& out) { quat_set(1.0f, 0.0f, 0.0f, 0.0f, out); }

void quat_zero(Quat& out) { quat_set(0.0f, 0.0f, 0.0f, 0.0f, out); }

void quat_copy(const Quat& a, Quat& out) { out = a; }

void quat_from_angle_axis(float angle, float x, float y, float z, Quat& out)
{
    float half = angle / 2.0f;
    float s = std::sin(half);
    quat_set(std::cos(half), x * s, y * s, z * s, out);
}

void quat_mul(const Quat& a, const Quat& b, Quat& out)
{
    quat_set(a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
             a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
             a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
             a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, out);
}

float quat_dot(const Quat& a, const Quat& b)
{
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

void quat_inverse(const Quat& a, Quat& out)
{
    // The squared length makes a times its inverse the identity for any length: (2, 0, 0, 0) gives
    // (0.5, 0, 0, 0), where quat_unit_conjugate gives (1, 0, 0, 0). A zero quaternion divides 0 by
    // 0 and yields NaN.
    float n = a.w * a.w + a.x * a.x + a.y * a.y + a.z * a.z;
    quat_set(a.w / n, -a.x / n, -a.y / n, -a.z / n, out);
}

void quat_unit_conjugate(const Quat& a, Quat& out)
{
    float len = std::sqrt(a.w * a.w + a.x * a.x + a.y * a.y + a.z * a.z);
    quat_set(a.w / len, -a.x / len, -a.y / len, -a.z / len, out);
}

void quat_exp(const Quat& a, Quat& out)
{
    float theta = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // sin(theta) / theta tends to 1 as theta goes to 0, so the zero vector part gives the identity
    // instead of 0 / 0. The w of a is ignored.
    float k = theta > 0.0f ? std::sin(theta) / theta : 1.0f;
    quat_set(std::cos(theta), a.x * k, a.y * k, a.z * k, out);
}

void quat_log(const Quat& a, Quat& out)
{
    float s = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    float theta = a.w == 0.0f ? MATH_HALF_PI : std::atan(s / a.w);
    quat_set(0.0f, theta * a.x, theta * a.y, theta * a.z, out);
}

void quat_log_ratio(const Quat& a, const Quat& b, Quat& out)
{
    Quat inv, r;
    quat_inverse(a, inv);
    quat_mul(inv, b, r);
    float s = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    float la = std::sqrt(quat_dot(a, a));
    float lb = std::sqrt(quat_dot(b, b));
    float c = quat_dot(a, b) / (la * lb);
    // For unit inputs s and c are the sine and cosine of the angle between a and b. With c
    // nonzero, replacing b by -b flips both this atan and r, so the product is unchanged.
    float theta = c != 0.0f ? std::atan(s / c) : MATH_HALF_PI;
    if (s != 0.0f)
        theta = theta / s;
    quat_set(0.0f, theta * r.x, theta * r.y, theta * r.z, out);
}

namespace {

// The weights of a and b for the cosine c between them; the linear ones when the two
// nearly coincide (or are opposite).
void slerp_weights(float c, float spin, float t, float& k0, float& k1)
{
    // Near |c| = 1 the division by sin(theta) would blow up, and rounding can push |c| above 1,
    // where acos gives NaN; both cases take the linear weights, which ignore spin.
    if (1.0f - std::fabs(c) >= 1e-6f) {
        float theta = std::acos(c);
        // With t = 1 and spin 0, phi equals theta and the weights are 0 and 1. With spin 1, phi is
        // theta + pi and k1 is -1, so the path ends at -b, the same rotation as b.
        float phi = t * (theta + spin * MATH_PI);
        float st = std::sin(theta);
        k0 = std::sin(theta - phi) / st;
        k1 = std::sin(phi) / st;
    } else {
        k0 = 1.0f - t;
        k1 = t;
    }
}

void blend(const Quat& a, float k0, const Quat& b, float k1, Quat& out)
{
    // The sum is not renormalised; unit length comes from the spherical weights.
    quat_set(k0 * a.w + k1 * b.w, k0 * a.x + k1 * b.x, k0 * a.y + k1 * b.y, k0 * a.z + k1 * b.z,
             out);
}

}  // namespace

void quat_slerp_spin(const Quat& a, const Quat& b, float spin, float t, Quat& out)
{
    float c = quat_dot(a, b);
    float sign = 1.0f;
    // b and -b are the same rotation, and a negative cosine means -b is nearer. For c = -0.5 the
    // arc shrinks from 120 to 60 degrees; negating k1 below stands for using -b.
    if (c < 0.0f) {
        c = -c;
        sign = -1.0f;
    }
    float k0, k1;
    slerp_weights(c, spin, t, k0, k1);
    blend(a, k0, b, sign * k1, out);
}

void quat_slerp(const Quat& a, const Quat& b, float spin, float t, Quat& out)
{
    float k0, k1;
    slerp_weights(quat_dot(a, b), spin, t, k0, k1);
    blend(a, k0, b, k1, out);
}

void quat_to_matrix(const Quat& q, Matrix& out)
{
    // q must already be of unit length, as nothing here divides by it. A quarter turn about z (w =
    // z = sqrt(1/2)) gives m[0][0] = 0, m[0][1] = -1 and m[1][0] = 1, so x turns to y.
    float w = q.w, x = q.x, y = q.y, z = q.z;
    Matrix r;
    r.m[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
    r.m[0][1] = 2.0f * x * y - 2.0f * w * z;
    r.m[0][2] = 2.0f * x * z + 2.0f * w * y;
    r.m[1][0] = 2.0f * x * y + 2.0f * w * z;
    r.m[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
    r.m[1][2] = 2.0f * y * z - 2.0f * w * x;
    r.m[2][0] = 2.0f * x * z - 2.0f * w * y;
    r.m[2][1] = 2.0f * y * z + 2.0f * w * x;
    r.m[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
    r.m[0][3] = r.m[1][3] = r.m[2][3] = 0.0f;
    out = r;
}

// --- other ----------------------------------------------------------------------------

const uint32_t sqrt_table[256] = {
#define R(k) kSqrtTable[k]
#define R8(k) R(k), R(k + 1), R(k + 2), R(k + 3), R(k + 4), R(k + 5), R(k + 6), R(k + 7)
#define R64(k)                                                                                     \
    R8(k), R8(k + 8), R8(k + 16), R8(k + 24), R8(k + 32), R8(k + 40), R8(k + 48), R8(k + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

uint32_t sphere_outside_pyramid(float cx, float cy, const Vector& centre, float radius)
{
    float X = cx * centre.x;
    float Y = cy * centre.y;
    float z = centre.z;
    // A plane such as X = z has a normal of length sqrt(cx^2 + 1), so A and B turn coordinate
    // differences into distances.
    float A = 1.0f / fast_sqrt(cx * cx + 1.0f);
    float B = 1.0f / fast_sqrt(cy * cy + 1.0f);
    uint32_t mask = 0;
    if (X < -z && std::fabs((-z - X) * A) > radius)
        mask |= 1;
    // With cx = 1, centre (5, 0, 1) and radius 2, the distance is 4 * 0.707 = 2.83 and bit 2 is
    // set; radius 3 leaves it clear. A sphere that just touches a plane is not flagged. Behind the
    // eye, opposite bits can be set together.
    if (X > z && std::fabs((z - X) * A) > radius)
        mask |= 2;
    if (Y > z && std::fabs((z - Y) * B) > radius)
        mask |= 4;
    if (Y < -z && std::fabs((-z - Y) * B) > radius)
        mask |= 8;
    return mask;
}

int ascii_upper(int ch) { return ch >= 97 && ch <= 122 ? ch - 32 : ch; }
